/*
 * Supplies the backup code with module descriptions whose callbacks work on two tiny JSON shapes.
 * Export keeps only the payload under a schema version, and import puts it back under the owner it
 * is given, so a package made for one owner can be restored for another. storeModules() assembles
 * such descriptions into a list, and owner() gives matching identities.
 */
#pragma once

#include "BackupPrimitives.h"
#include "BackupRecords.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <stdexcept>

// Small stand-ins for the store modules: a live document {"owner", "pet", "payload"} whose backup
// form is {"schemaVersion": 1, "payload"}. The payload is free text so a test can grow a package.
namespace FakeModules {

inline QJsonObject localDocument(const TamselBackup::Owner &owner, const QString &payload)
{
    return QJsonObject { { "owner", owner.profileID }, { "pet", owner.petInstanceID }, { "payload", payload } };
}

inline bool exactKeys(const QJsonObject &object, const QStringList &keys)
{
    // requireExactKeys() reports a mismatch by throwing; validators need a yes or no, so a
    // runtime_error becomes false. Other exception types pass through.
    try {
        TamselBackup::requireExactKeys(object, keys);
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

inline bool validLocal(const QJsonObject &document, const TamselBackup::Owner &owner)
{
    // The device key is not compared, so owners that differ only in their device accept the same
    // document. An empty payload passes too.
    return exactKeys(document, { "owner", "pet", "payload" }) && document.value("owner") == owner.profileID
        && document.value("pet") == owner.petInstanceID && document.value("payload").isString();
}

inline TamselBackup::Module module(const QString &key, const QString &filename, const QString &lockFilename,
                                   bool core, qint32 maxBytes = 16384)
{
    TamselBackup::Module m;
    m.key = key;
    m.filename = filename;
    m.lockFilename = lockFilename;
    m.maxBytes = maxBytes;
    m.core = core;
    m.validateLocal = validLocal;
    m.exportFromLocal = [](const QJsonObject &document) {
        return QJsonObject { { "schemaVersion", 1 }, { "payload", document.value("payload") } };
    };
    m.validateBackup = [](const QJsonObject &document) {
        return exactKeys(document, { "schemaVersion", "payload" }) && document.value("schemaVersion") == 1
            && document.value("payload").isString();
    };
    m.importToLocal = [](const QJsonObject &document, const TamselBackup::Owner &owner, bool) {
        // The last argument is ignored. A payload that is not text would turn into an empty one
        // here, which validateBackup rejects beforehand if it is run first.
        return localDocument(owner, document.value("payload").toString());
    };
    m.validateRestored = validLocal;
    return m;
}

// The store list in its usual shape: three core modules, then the optional schedule.
inline QList<TamselBackup::Module> storeModules(bool withSchedule = true)
{
    // Farm and preferences keep the 16384 byte limit; shortcuts get 1 MiB, leaving room for large
    // payloads.
    QList<TamselBackup::Module> list {
        module("farm", "farm-v1.json", "farm.lock", true),
        module("preferences", "local-tools-v1.json", "local-tools-v1.json.lock", true),
        module("shortcuts", "shortcuts-local-v1.json", "shortcuts-local-v1.json.lock", true, 1048576),
    };
    if (withSchedule)
        list.append(module("schedule", "schedule-local-v1.json", "schedule-local-v1.json.lock", false, 1048576));
    return list;
}

inline TamselBackup::Owner owner(const QString &device = QStringLiteral("device-key-for-tests"))
{
    return { QStringLiteral("0b6f1f5e-2a4c-4c1b-9d53-7e0f4f0a1c21"),
             QStringLiteral("5c0c7a0e-9f1e-4f2a-8a41-3a6a8d1b2e90"), device };
}

} // namespace FakeModules
