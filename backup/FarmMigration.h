#pragma once

#include "LegacyImport.h"

#include <QByteArray>
#include <QString>

#include <functional>

class FarmStore;

// Adopts a farm snapshot of the earlier release into the guest farm, after a preview, and switches
// back to the farm in force before the last adoption. It only reads the sources and compares: the
// farm store parses the legacy format, adopts and keeps the switch-back point.
class FarmMigration : public LegacyImport {
    Q_OBJECT

public:
    static constexpr qint64 maxBytes = 16384;
    // The earlier release's settings file is left unparsed above this size.
    static constexpr qint64 maxSettingsBytes = 1048576;

    // An empty clock means the steady clock in milliseconds.
    FarmMigration(FarmStore *store, Clock clock, QObject *parent = nullptr);

    Q_INVOKABLE bool previewNative();
    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool prepareRestore();
    Q_INVOKABLE bool confirm(const QString &id);
    Q_INVOKABLE void cancel();

    bool prepare(Reader reader, const QString &source);

    // A chosen file: a regular file of 1..16384 bytes reached without any link.
    static QByteArray readFile(const QString &path, QString *error);

private:
    // expiry - 120000 <= clock() <= expiry: the expiry itself still counts.
    bool fresh(qint64 expiry) const;

    FarmStore *m_store;
    Reader m_reader;
    QByteArray m_sourceBytes;
};

// The settings file in which the earlier release kept this computer's farm: the user-scope INI file
// of the organisation "local.pet-tamsel.demo" (~/.config/local.pet-tamsel.demo.ini).
QString legacyTamselFarmSettingsPath();
// The farm under "desktopFarm.v1" in that file: a byte array of 1..16384 bytes. The file is only
// read, never written or synced; what Qt parses are the bytes read from the path that was checked.
// `afterCheck`, when set, runs between the check of the path for links and the read.
QByteArray readLegacyTamselFarm(QString *error, const std::function<void()> &afterCheck = {});
