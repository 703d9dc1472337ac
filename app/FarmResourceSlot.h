#pragma once

#include "ResourceSnapshot.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>

// The resource snapshot the farm window's room backdrop draws from. Every change of it bumps a
// generation that is part of the image URL prefix, so QML images reload after a content update
// and a request still naming an old generation yields nothing.
//
// setSnapshot and imagePrefix run on the GUI thread; image runs on the QML image loader thread.
class FarmResourceSlot : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString imagePrefix READ imagePrefix NOTIFY changed)

public:
    static constexpr int kRoomWidth = 1086;
    static constexpr int kRoomHeight = 1448;
    static constexpr qint64 kRoomMaxBytes = 33'554'432;

    explicit FarmResourceSlot(QObject *parent = nullptr);
    // Drops the snapshot reference without revoking it.
    ~FarmResourceSlot() override;

    // Keeps an equal valid snapshot; otherwise revokes the held one and stores next when valid.
    void setSnapshot(std::shared_ptr<TamselResources::ResourceSnapshot> next);
    // "image://farm/<generation>/" while a valid snapshot is held, else empty.
    QString imagePrefix() const;
    quint64 generation() const;
    // The room picture for "<generation>/<weather>", or a null image with *size (-1, -1).
    QImage image(const QString &id, QSize *size, const QSize &requestedSize) const;

signals:
    void changed();

private:
    mutable QMutex m_mutex;
    std::shared_ptr<TamselResources::ResourceSnapshot> m_snapshot;
    quint64 m_generation = 0;
};
