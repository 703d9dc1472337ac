#pragma once

#include "AlphaSnapshot.h"
#include "Catalog.h"
#include "PetPlaybackController.h"

#include <QImage>
#include <QMutex>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

namespace PetPlayback {

// The alpha hit test on a snapshot: whether the pixel drawn at the point (item coordinates) is
// not fully transparent. Nearest sample on the software renderer, bilinear when drawn smooth,
// so the answer matches what the scene graph actually put on screen. Safe on any thread.
bool snapshotContains(const AlphaSnapshot &snapshot, const QPointF &point);

// Draws the current frame of a playback controller through the scene graph, placed with the
// clip's presentation rectangle, and publishes the alpha of every drawn frame for hit testing.
// QML type "PetSprite" of "Tamsel.Playback" 1.0.
class PetSpriteItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(PetPlayback::PetPlaybackController *controller READ controller WRITE setController NOTIFY
                   controllerChanged)

public:
    explicit PetSpriteItem(QQuickItem *parent = nullptr);
    ~PetSpriteItem() override;

    bool contains(const QPointF &point) const override;

    // Null while none is set or once it has been destroyed.
    PetPlaybackController *controller() const;
    void setController(PetPlaybackController *controller);

    Q_INVOKABLE bool hit(double x, double y) const;

    // Commits the reset snapshot: nothing of the item counts as opaque until the next draw.
    void invalidateSnapshot();
    // A copy of the snapshot last committed; any thread.
    AlphaSnapshot committedSnapshot() const;
    // The snapshot the next draw will commit, from what the item holds now (GUI thread, or the
    // render thread while the scene graph synchronises). Invalid when nothing would be drawn.
    AlphaSnapshot pendingSnapshot() const;

public slots:
    // Takes the controller's current frame (GUI thread).
    void refresh();

signals:
    void controllerChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void releaseResources() override;

private:
    void commit(const AlphaSnapshot &snapshot);

    QPointer<PetPlaybackController> m_controller;
    QImage m_frame;
    QImage m_alpha; // Format_Alpha8 of m_frame; null when m_frame is null
    QRect m_opaqueBounds; // where m_frame is not fully transparent
    Presentation m_presentation;
    quint64 m_frameSerial = 0;
    mutable QMutex m_snapshotMutex; // guards m_committed only
    AlphaSnapshot m_committed;
};

} // namespace PetPlayback
