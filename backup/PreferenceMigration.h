#pragma once

#include "OpenFileChooser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class LocalTools;

// Brings eight companion preferences over from a configuration file of an earlier release into
// the local tools store, after a preview, and switches back to the preferences in force before
// the last such adoption. It only reads: the store does the writing and keeps the switch-back
// point. Everything else in the file is named in the preview as excluded and never applied.
class PreferenceMigration : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool nativeAvailable READ nativeAvailable CONSTANT)

public:
    using Reader = std::function<QByteArray(QString *error)>;
    using Clock = std::function<long long()>;

    static constexpr qint64 previewMs = 120000;
    static constexpr qint64 maxBytes = 8388608;

    // An empty clock means the steady clock in milliseconds.
    PreferenceMigration(LocalTools *tools, Clock clock, QObject *parent = nullptr);

    QVariantMap preview() const { return m_preview; }
    QString message() const { return m_message; }
    bool nativeAvailable() const { return true; }

    Q_INVOKABLE bool previewNative();
    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool prepareRestore();
    Q_INVOKABLE bool confirm(const QString &id);
    Q_INVOKABLE void cancel();

    bool prepare(Reader reader, const QString &source);
    // expiry - 120000 <= clock() < expiry
    bool fresh(qint64 expiry) const;
    // The open-file dialog; the platform's own unless replaced.
    void setChooser(OpenFileChooser chooser);

    // This computer's configuration file of the earlier release.
    static QString nativePath();
    // A regular file of 1..8 MiB reached without any link on the whole path.
    static QByteArray readFile(const QString &path, QString *error);
    // The eight preferences of a native schema-1 configuration, a backup package or a share
    // file, or an empty object with *error set. Lighter than the shortcut import's parser: no
    // duplicate-name or nesting scan, and the other fragments are only counted.
    static QJsonObject parse(const QByteArray &bytes, QString *format, QString *excluded, QString *error);

signals:
    void changed();

private:
    bool toolsReady() const;
    QString toolsToken() const;
    bool fail(const QString &message);

    LocalTools *m_tools;
    Reader m_reader;
    Clock m_clock;
    OpenFileChooser m_chooser;
    QVariantMap m_preview;
    QJsonObject m_settings;
    QByteArray m_sourceDigest;
    QString m_message;
    qint64 m_expiry = 0;
};
