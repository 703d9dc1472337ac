#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>

namespace TamselBackup {

// The identity a local profile's documents belong to.
struct Owner {
    QString profileID;
    QString petInstanceID;
    QString device;
};

// One store that takes part in backups. The session knows stores only through this record, so a
// store joins by handing over its names, its size bound and its own document checks.
struct Module {
    QString key;
    QString filename;
    QString lockFilename;
    qint32 maxBytes = 0;
    bool core = false;
    std::function<bool(const QJsonObject &localDocument, const Owner &)> validateLocal;
    std::function<QJsonObject(const QJsonObject &localDocument)> exportFromLocal;
    std::function<bool(const QJsonObject &backupDocument)> validateBackup;
    std::function<QJsonObject(const QJsonObject &backupDocument, const Owner &receiving, bool copyMode)> importToLocal;
    std::function<bool(const QJsonObject &localDocument, const Owner &)> validateRestored;

    bool codecsSet() const
    {
        return validateLocal && exportFromLocal && validateBackup && importToLocal && validateRestored;
    }
};

using Revisions = QMap<QString, QString>;

// A captured package and the digest of each live file's bytes as read for it.
struct Snapshot {
    QJsonObject package;
    Revisions digests;
};

} // namespace TamselBackup
