#pragma once

#include "OpenFileChooser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class ShortcutStore;

// Copies the shortcuts and groups of a configuration file of an earlier release into the
// shortcut store as additional items, never replacing any. A preview lives 120000 ms of the
// clock; the confirm reads the source again and commits only while the source, the store file
// on disk and this session are unchanged. Native items arrive unbound.
class ShortcutMigration : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    using Reader = std::function<QByteArray()>;
    using Clock = std::function<long long()>;

    static constexpr qint64 previewMs = 120000;
    static constexpr int sourceLimit = 8388608;
    static constexpr int storeFileLimit = 1048576;

    // An empty clock means the steady clock in milliseconds.
    ShortcutMigration(ShortcutStore *store, Clock clock, QObject *parent = nullptr);

    bool available() const;
    QVariantMap preview() const { return m_preview; }
    QString message() const { return m_message; }

    Q_INVOKABLE bool chooseFile();
    Q_INVOKABLE bool confirm(const QString &token);
    Q_INVOKABLE void cancel();

    bool prepare(Reader reader, const QString &sourceName);
    bool fresh() const;   // previewStart <= clock() < previewExpiry
    bool current() const; // the store, in memory and on disk, is still the one previewed
    void setChooser(OpenFileChooser chooser);

public slots:
    void observe();

signals:
    void changed();

private:
    bool storeHealthy() const;
    QString storeDigestNow() const;
    bool fail(const QString &message);

    ShortcutStore *m_store;
    Clock m_clock;
    Reader m_reader;
    QJsonObject m_payload;
    QVariantMap m_preview;
    QString m_message;
    QString m_storeDigest;
    QString m_sourceDigest;
    qint64 m_previewStart = 0;
    qint64 m_previewExpiry = 0;
    quint64 m_generation = 0;
    bool m_confirming = false;
    OpenFileChooser m_chooser;
};
