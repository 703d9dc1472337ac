/*
 * Describes the profile's store documents as Module records, so that backup and restore code can
 * treat them alike. Each record names a file, its lock and its size limit, and carries callbacks
 * that check a local document, turn it into its backup form, check that form, turn it back for a
 * given owner and check the result. Most callbacks forward to static functions of the store
 * classes, with the owner's fields spread into their arguments.
 */
#include "StoreModules.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"

namespace TamselBackup {

namespace {

// Fills the plain fields; the five callbacks are left for the caller to assign. The limit is
// narrowed to 32 bits, so it must not exceed 2147483647.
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

// A restored farm or preferences file is written in schema 2 with an empty rollback point: a
// restore never carries a legacy adoption or a preference-import switch-back along.
bool emptyRollback(const QJsonObject &document, const char *rollbackKey)
{
    // A missing key yields an undefined value, which is not an object, so {"schemaVersion": 2}
    // alone is refused while {"schemaVersion": 2, "adoption": {}} passes for the key "adoption".
    const QJsonValue rollback = document.value(QLatin1String(rollbackKey));
    return document.value(QStringLiteral("schemaVersion")) == QJsonValue(2) && rollback.isObject()
        && rollback.toObject().isEmpty();
}

Module farmModule()
{
    Module m = named("farm", QStringLiteral("farm-v1.json"), QStringLiteral("farm.lock"), FarmStore::kReadLimit, true);
    m.validateLocal = [](const QJsonObject &document, const Owner &owner) {
        return FarmStore::validateLocalDocument(document, owner.profileID, owner.petInstanceID);
    };
    m.exportFromLocal = FarmStore::backupDocumentFromLocal;
    m.validateBackup = FarmStore::validateBackupDocument;
    // The unnamed flag is the copy mode, which makes no difference to a farm document: ownership
    // comes from the two ids alone.
    m.importToLocal = [](const QJsonObject &document, const Owner &owner, bool) {
        return FarmStore::localDocumentForBackup(document, owner.profileID, owner.petInstanceID);
    };
    // Stricter than validateLocal: a live farm file with a filled "adoption" can be valid locally
    // and still be refused as the result of a restore.
    m.validateRestored = [](const QJsonObject &document, const Owner &owner) {
        return FarmStore::validateLocalDocument(document, owner.profileID, owner.petInstanceID)
            && emptyRollback(document, "adoption");
    };
    return m;
}

Module preferencesModule()
{
    // The lock name is derived from the document name, so the two change together.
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
    // The same pairing as for the farm, with "beforePreferenceImport" as the member that has to be
    // present and empty.
    m.validateRestored = [](const QJsonObject &document, const Owner &owner) {
        return LocalTools::validateLocalDocument(document, owner.profileID, owner.petInstanceID)
            && emptyRollback(document, "beforePreferenceImport");
    };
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
    // Unlike the other modules, this one passes on the copy mode, and it needs the device as well
    // as the two ids.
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
    // The false marks the schedule as not core, although coreModules() lists it too.
    Module m = named("schedule", QStringLiteral("schedule-local-v1.json"), QStringLiteral("schedule-local-v1.json.lock"),
                     ScheduleStore::readLimit, false);
    m.validateLocal = [](const QJsonObject &document, const Owner &owner) {
        return ScheduleStore::validateLocalDocument(document, owner.profileID, owner.petInstanceID);
    };
    // Builds the backup form here: the plan is carried over unchanged and every other member of
    // the local document is dropped. If "plan" is missing, the undefined value adds no member and
    // the result holds just the schema version.
    m.exportFromLocal = [](const QJsonObject &document) {
        return QJsonObject { { QStringLiteral("schemaVersion"), 1 },
                             { QStringLiteral("plan"), document.value(QStringLiteral("plan")) } };
    };
    m.validateBackup = ScheduleStore::validateBackupDocument;
    m.importToLocal = [](const QJsonObject &document, const Owner &owner, bool) {
        return ScheduleStore::localDocumentForBackup(document, owner.profileID, owner.petInstanceID);
    };
    // Takes the callback assigned above, so it has to come after it. A restored schedule has no
    // rollback member to check and meets the same test as a live one.
    m.validateRestored = m.validateLocal;
    return m;
}

QList<Module> coreModules()
{
    // The order of this list is the package order, so a new module's position matters.
    return { farmModule(),
             preferencesModule(),
             shortcutsModule(),
             scheduleModule() };
}

} // namespace TamselBackup
