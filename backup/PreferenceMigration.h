#pragma once

#include "LegacyImport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class LocalTools;

// Brings eight companion preferences over from a configuration file of an earlier release into
// the local tools store, after a preview, and switches back to the preferences in force before
// the last such adoption. It only reads: the store does the writing and keeps the switch-back
// point. Everything else in the file is named in the preview as excluded and never applied.
class PreferenceMigration : public LegacyImport {
    Q_OBJECT

public:
    static constexpr qint64 maxBytes = 8388608;

    // An empty clock means the steady clock in milliseconds.
    PreferenceMigration(LocalTools *tools, Clock clock, QObject *parent = nullptr);

    Q_INVOKABLE bool previewNative();
    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool prepareRestore();
    Q_INVOKABLE bool confirm(const QString &id);
    Q_INVOKABLE void cancel();

    bool prepare(Reader reader, const QString &source);
    // expiry - 120000 <= clock() < expiry
    bool fresh(qint64 expiry) const;

    // This computer's configuration file of the earlier release.
    static QString nativePath();
    // A regular file of 1..8 MiB reached without any link on the whole path.
    static QByteArray readFile(const QString &path, QString *error);
    // The eight preferences of a native schema-1 configuration, a backup package or a share
    // file, or an empty object with *error set. Lighter than the shortcut import's parser: no
    // duplicate-name or nesting scan, and the other fragments are only counted.
    static QJsonObject parse(const QByteArray &bytes, QString *format, QString *excluded, QString *error);

private:
    bool toolsReady() const;
    QString toolsToken() const;

    LocalTools *m_tools;
    Reader m_reader;
    QJsonObject m_settings;
    QByteArray m_sourceDigest;
};
