#include "StoreModules.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"

namespace TamselBackup {

namespace {

Module named(const char *key, const QString &filename, const QString &lockFilename, qint64 maxBytes, bool core)
{
    Module m;
    m.key = QString::fromLatin1(key);
    m.filename = filename;
    m.lockFilename = lockFilename;
    m.maxBytes = qint32(maxBytes);
    m.core = core;
    return m;
}

// A store whose document codecs do not exist yet: it keeps its place (file, lock, size bound)
// but refuses every document, so no package is captured or restored without it.
Module refusing(Module m)
{
    m.validateLocal = [](const QJsonObject &, const Owner &) { return false; };
    m.exportFromLocal = [](const QJsonObject &) { return QJsonObject(); };
    m.validateBackup = [](const QJsonObject &) { return false; };
    m.importToLocal = [](const QJsonObject &, const Owner &, bool) { return QJsonObject(); };
    m.validateRestored = [](const QJsonObject &, const Owner &) { return false; };
    return m;
}

Module preferencesModule()
{
    Module m = named("preferences", LocalTools::documentName(), LocalTools::documentName() + QStringLiteral(".lock"),
                     LocalTools::readLimit, true);
    m.validateLocal = [](const QJsonObject &document, const Owner &owner) {
        return LocalTools::validateLocalDocument(document, owner.profileID, owner.petInstanceID);
    };
    m.exportFromLocal = LocalTools::backupDocumentFromLocal;
    m.validateBackup = LocalTools::validateBackupDocument;
    m.importToLocal = [](const QJsonObject &document, const Owner &owner, bool) {
        return LocalTools::localDocumentForBackup(document, owner.profileID, owner.petInstanceID);
    };
    m.validateRestored = m.validateLocal;
    return m;
}

// Shortcuts travel in their backup form; a restored document must hold every native item unbound.
Module shortcutsModule()
{
    Module m = named("shortcuts", ShortcutStore::documentName(), ShortcutStore::documentName() + QStringLiteral(".lock"),
                     ShortcutStore::maxDocumentBytes, true);
    m.validateLocal = [](const QJsonObject &document, const Owner &owner) {
        return ShortcutStore::validateLocalDocument(document, owner.profileID, owner.petInstanceID, owner.device);
    };
    m.exportFromLocal = ShortcutStore::backupDocumentFromLocal;
    m.validateBackup = ShortcutStore::validateBackupDocument;
    m.importToLocal = [](const QJsonObject &document, const Owner &owner, bool copyMode) {
        return ShortcutStore::localDocumentForBackup(document, owner.profileID, owner.petInstanceID, owner.device,
                                                     copyMode);
    };
    m.validateRestored = [](const QJsonObject &document, const Owner &owner) {
        return ShortcutStore::validateRestoredDocument(document, owner.profileID, owner.petInstanceID, owner.device);
    };
    return m;
}

} // namespace

Module scheduleModule()
{
    Module m = named("schedule", QStringLiteral("schedule-local-v1.json"), QStringLiteral("schedule-local-v1.json.lock"),
                     ScheduleStore::readLimit, false);
    m.validateLocal = [](const QJsonObject &document, const Owner &owner) {
        return ScheduleStore::validateLocalDocument(document, owner.profileID, owner.petInstanceID);
    };
    m.exportFromLocal = [](const QJsonObject &document) {
        return QJsonObject { { QStringLiteral("schemaVersion"), 1 },
                             { QStringLiteral("plan"), document.value(QStringLiteral("plan")) } };
    };
    m.validateBackup = ScheduleStore::validateBackupDocument;
    m.importToLocal = [](const QJsonObject &document, const Owner &owner, bool) {
        return ScheduleStore::localDocumentForBackup(document, owner.profileID, owner.petInstanceID);
    };
    m.validateRestored = m.validateLocal;
    return m;
}

QList<Module> coreModules()
{
    return { refusing(named("farm", QStringLiteral("farm-v1.json"), QStringLiteral("farm.lock"), FarmStore::kReadLimit, true)),
             preferencesModule(),
             shortcutsModule(),
             scheduleModule() };
}

} // namespace TamselBackup
