#pragma once

#include "StoreDocument.h"

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

// Where the pet window stands on this device's desktop, how large it is and whether it is shown:
// the document "desktop-placement-v1.json" in the storage root, guarded by its lock file and the
// SHA-256 of the bytes last read or written. Never throws; the outcome is healthy() and message().
class DesktopPlacement {
public:
    static constexpr qint64 kReadLimit = 16384;
    static constexpr int kMinScale = 80;
    static constexpr int kMaxScale = 140;
    static constexpr int kCoordinateLimit = 1000000;

    DesktopPlacement(const QString &directory, const QString &profileID, const QString &petInstanceID);
    DesktopPlacement(const DesktopPlacement &) = delete;
    DesktopPlacement &operator=(const DesktopPlacement &) = delete;

    bool healthy() const { return m_document.healthy(); }
    // The text of the first failure; empty while nothing has failed.
    QString message() const { return m_document.error(); }
    QString path() const { return m_document.documentPath(); }

    int scale() const;
    QPoint position() const;
    bool positioned() const;
    bool shown() const;

    // The only way the settings change. An out-of-range argument returns false without failing.
    bool save(QPoint position, int scale, bool shown);

    static bool valid(const QJsonObject &settings);
    QJsonObject document(const QJsonObject &settings) const;

    // Fits a window onto the screen it overlaps most (nearest centre when none), shrinking it to
    // the screen and clamping it inside; with center it is centred there. An invalid rectangle
    // means no usable screen.
    static QRect constrain(const QRect &window, const QList<QRect> &screens, bool center);

    static QJsonObject defaults();

private:
    bool write(const QJsonObject &settings);

    QString m_profileID;
    QString m_petInstanceID;
    QJsonObject m_settings;
    StoreDocument m_document;
};
