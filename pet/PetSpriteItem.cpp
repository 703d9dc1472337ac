#include "PetSpriteItem.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <memory>

namespace PetPlayback {

namespace {

// Sizes are compared fuzzily so a layout pass that lands on the same size does not throw a
// valid snapshot away; exact zero needs an absolute bound because a relative one never holds.
bool sameSize(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return std::abs(a - b) <= 1e-12;
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

AlphaSnapshot resetSnapshot()
{
    return AlphaSnapshot{};
}

// The texture of a frame in a window, shared by the window's sprites that draw that frame (the
// farm window shows the pet twice): a frame is uploaded once per window, not once per sprite.
// Each window's render thread asks for its own; the last node that lets a texture go deletes it,
// on that window's render thread. Windows whose texture is gone are forgotten, so a closed window
// leaves nothing behind and a new one at its address starts afresh.
std::shared_ptr<QSGTexture> frameTexture(QQuickWindow *window, const QImage &frame)
{
    struct Last {
        qint64 frameKey = 0;
        std::weak_ptr<QSGTexture> texture;
    };
    static QMutex mutex;
    static QHash<const QQuickWindow *, Last> last;

    QMutexLocker lock(&mutex);
    Last &entry = last[window];
    if (entry.frameKey == frame.cacheKey()) {
        if (std::shared_ptr<QSGTexture> texture = entry.texture.lock())
            return texture;
    }
    std::shared_ptr<QSGTexture> texture(window->createTextureFromImage(frame));
    if (texture)
        entry = Last{frame.cacheKey(), texture};
    last.removeIf([](decltype(last)::iterator other) { return other.value().texture.expired(); });
    return texture;
}

// Alpha byte at (i, j), each index clamped to the image. Clamping happens in double, before the
// conversion to int, so no coordinate (not even NaN) can overflow it.
int alphaAt(const QImage &alpha, double i, double j)
{
    const int x = i > 0 ? int(std::min(i, double(alpha.width() - 1))) : 0;
    const int y = j > 0 ? int(std::min(j, double(alpha.height() - 1))) : 0;
    return alpha.constScanLine(y)[x];
}

} // namespace

bool snapshotContains(const AlphaSnapshot &snapshot, const QPointF &point)
{
    const QImage &alpha = snapshot.alpha;
    if (!snapshot.valid || alpha.isNull() || alpha.format() != QImage::Format_Alpha8)
        return false;
    const QRectF &target = snapshot.target;
    // Written as negations so NaN anywhere answers false.
    if (!(target.width() > 0) || !(target.height() > 0))
        return false;
    const double x = point.x();
    const double y = point.y();
    if (!(x >= 0 && x < snapshot.itemWidth && y >= 0 && y < snapshot.itemHeight))
        return false;
    if (!(x >= target.left() && x <= target.right() && y >= target.top() && y <= target.bottom()))
        return false;

    // Texel centres sit at half-integers, as the scene graph samples them.
    const double u = (x - target.x()) / target.width() * alpha.width() - 0.5;
    const double v = (y - target.y()) / target.height() * alpha.height() - 0.5;
    if (!snapshot.smooth)
        return alphaAt(alpha, std::floor(u + 0.5), std::floor(v + 0.5)) != 0;

    const double i = std::floor(u);
    const double j = std::floor(v);
    const double fu = u - i;
    const double fv = v - j;
    const double value = (1 - fv) * ((1 - fu) * alphaAt(alpha, i, j) + fu * alphaAt(alpha, i + 1, j))
        + fv * ((1 - fu) * alphaAt(alpha, i, j + 1) + fu * alphaAt(alpha, i + 1, j + 1));
    return value > 0;
}

PetSpriteItem::PetSpriteItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    setClip(true);
}

PetSpriteItem::~PetSpriteItem() = default;

PetPlaybackController *PetSpriteItem::controller() const
{
    return m_controller.data();
}

void PetSpriteItem::setController(PetPlaybackController *controller)
{
    if (m_controller.data() == controller)
        return;
    if (m_controller)
        disconnect(m_controller.data(), nullptr, this, nullptr);
    m_controller = controller;
    invalidateSnapshot();
    if (controller) {
        connect(controller, &PetPlaybackController::frameChanged, this, &PetSpriteItem::refresh);
        connect(controller, &QObject::destroyed, this, [this] {
            m_controller.clear();
            refresh();
            emit controllerChanged();
        });
    }
    refresh();
    emit controllerChanged();
}

bool PetSpriteItem::hit(double x, double y) const
{
    return contains(QPointF(x, y));
}

void PetSpriteItem::refresh()
{
    PetPlaybackController *controller = m_controller.data();
    m_frame = controller ? controller->currentFrame() : QImage();
    // The controller makes the alpha once per frame for every item that draws it.
    m_alpha = controller ? controller->currentAlpha() : QImage();
    m_opaqueBounds = controller ? controller->currentOpaqueBounds() : QRect();
    m_presentation = controller ? controller->presentation() : Presentation{};
    ++m_frameSerial;
    if (m_frame.isNull())
        invalidateSnapshot();
    update();
}

void PetSpriteItem::invalidateSnapshot()
{
    commit(resetSnapshot());
}

AlphaSnapshot PetSpriteItem::committedSnapshot() const
{
    QMutexLocker lock(&m_snapshotMutex);
    return m_committed;
}

void PetSpriteItem::commit(const AlphaSnapshot &snapshot)
{
    QMutexLocker lock(&m_snapshotMutex);
    m_committed = snapshot;
}

bool PetSpriteItem::contains(const QPointF &point) const
{
    if (!isVisible() || !(opacity() > 0))
        return false;
    const AlphaSnapshot snapshot = committedSnapshot();
    // A snapshot drawn at another size describes pixels that are no longer on screen.
    if (!sameSize(snapshot.itemWidth, width()) || !sameSize(snapshot.itemHeight, height()))
        return false;
    return snapshotContains(snapshot, point);
}

void PetSpriteItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (!sameSize(newGeometry.width(), oldGeometry.width()) || !sameSize(newGeometry.height(), oldGeometry.height()))
        invalidateSnapshot();
    update();
}

QSGNode *PetSpriteItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    // Holds its share of the texture of the frame it draws, so a repaint without a new frame
    // uploads nothing.
    class Node : public QSGSimpleTextureNode {
    public:
        std::shared_ptr<QSGTexture> texture;
        qint64 frameKey = 0;
    };

    QQuickWindow *win = window();
    if (m_frame.isNull() || !win || !(width() > 0) || !(height() > 0)) {
        delete oldNode;
        invalidateSnapshot();
        return nullptr;
    }

    Node *node = oldNode ? static_cast<Node *>(oldNode) : new Node;
    if (!node->texture || node->frameKey != m_frame.cacheKey()) {
        std::shared_ptr<QSGTexture> texture = frameTexture(win, m_frame);
        if (!texture) {
            delete node;
            invalidateSnapshot();
            return nullptr;
        }
        node->setTexture(texture.get());
        node->texture = std::move(texture); // the one it replaces goes once no sprite draws it
        node->frameKey = m_frame.cacheKey();
    }

    // Only the part of the frame that shows anything is drawn, so a renderer that repaints what
    // changed repaints about half the frame's square. One texel of margin keeps the smooth
    // filter's fringe at the edges exactly as a draw of the whole frame leaves it.
    const AlphaSnapshot snapshot = pendingSnapshot();
    const QRect source = m_opaqueBounds.isEmpty() ? QRect() : m_opaqueBounds.adjusted(-1, -1, 1, 1) & m_frame.rect();
    const double scaleX = snapshot.target.width() / m_frame.width();
    const double scaleY = snapshot.target.height() / m_frame.height();
    node->setRect(QRectF(snapshot.target.x() + source.x() * scaleX, snapshot.target.y() + source.y() * scaleY,
                         source.width() * scaleX, source.height() * scaleY));
    node->setSourceRect(source);
    node->setFiltering(QSGTexture::Linear);
    commit(snapshot);
    return node;
}

AlphaSnapshot PetSpriteItem::pendingSnapshot() const
{
    QQuickWindow *win = window();
    if (m_frame.isNull() || !win || !(width() > 0) || !(height() > 0))
        return resetSnapshot();
    AlphaSnapshot snapshot;
    PetPlaybackController *controller = m_controller.data();
    snapshot.instanceID = controller ? controller->instanceID() : QString();
    snapshot.alpha = m_alpha;
    snapshot.target = m_presentation.rect(QSizeF(width(), height()));
    snapshot.itemWidth = width();
    snapshot.itemHeight = height();
    snapshot.serial = m_frameSerial;
    snapshot.valid = true;
    const QSGRendererInterface *renderer = win->rendererInterface();
    snapshot.smooth = !renderer || renderer->graphicsApi() != QSGRendererInterface::Software;
    return snapshot;
}

void PetSpriteItem::releaseResources()
{
    invalidateSnapshot();
}

} // namespace PetPlayback
