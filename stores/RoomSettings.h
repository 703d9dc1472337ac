#pragma once

#include "StoreDocument.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

// How the farm window's room scene looks (light mode, fixed phase, weather motion), kept per
// device in "room-local-v1.json" under the storage root. Not part of backups. An unhealthy store
// does not stop anything: the farm window then shows the fallback atmosphere.
class RoomSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantMap settings READ settings NOTIFY changed)

public:
    static constexpr qint64 readLimit = 4096;
    static QString documentName() { return QStringLiteral("room-local-v1.json"); }

    // Never throws; every problem leaves an unhealthy store with its message.
    RoomSettings(const QString &directory, const QString &profileID, const QString &petInstanceID,
                 QObject *parent = nullptr);
    ~RoomSettings() override;

    bool healthy() const { return m_document.healthy(); }
    QString error() const { return m_document.error(); }
    QVariantMap settings() const { return m_settings.toVariantMap(); }
    QJsonObject settingsObject() const { return m_settings; }
    QString storeRevision() const { return m_document.revisionHex(); }
    QString documentPath() const { return m_document.documentPath(); }

    Q_INVOKABLE bool apply(const QString &mode, const QString &phase, const QString &motion);
    Q_INVOKABLE QVariantMap atmosphere(const QString &manualWeather, const QDateTime &now) const;

    static bool valid(const QJsonObject &settings);
    static QVariantMap resolve(const QJsonObject &settings, const QString &manualWeather, const QDateTime &now);

signals:
    void changed();

private:
    void open();
    QJsonObject document(const QJsonObject &settings) const;
    bool save(const QJsonObject &settings);
    void fail(const QString &message);

    QString m_profileID;
    QString m_petInstanceID;
    StoreDocument m_document;
    QJsonObject m_settings;
};
