#include "PetWindowController.h"

#include "InputDiagnostics.h"
#include "PetDesktopWatch.h"
#include "PetSpriteItem.h"
#include "PetWindowNative.h"
#include "WindowAlphaInput.h"
#include "WindowSilhouette.h"

#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kAttachRefused = QStringLiteral("Attach requires a hidden pet window and its sprite");

// Equal within a relative 1e-12; a zero on either side allows an absolute 1e-12.
bool fuzzyEqual(double a, double b)
{
    const double difference = std::abs(a - b);
    if (a == 0.0 || b == 0.0)
        return difference <= 1e-12;
    return difference * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// Past ~QQuickWindow a window's own hide, visibility and surface reports are its teardown: acting
// on them (ending a drag, polling, announcing a change to bindings) would reach into a
// half-destroyed window. Its destroyed signal detaches once it is gone.
bool tearingDown(const QObject *window)
{
    return window && !qobject_cast<const QQuickWindow *>(window);
}

} // namespace

struct PetWindowController::State {
    struct Mailbox {
        QMutex mutex;
        QSize pendingWindowSize{-1, -1};
        QSize committedWindowSize{-1, -1};
        double pendingDevicePixelRatio = 0;
        double committedDevicePixelRatio = 0;
        PetPlayback::AlphaSnapshot pendingSnapshot;
        PetPlayback::AlphaSnapshot committedSnapshot;
        bool synchronized = false;
        bool frameCommitted = false;
        quint64 submittedFrames = 0;
    };

    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    // Held as a QWindow: its hide and surface events still arrive while ~QWindow runs, when the
    // object is no longer a QQuickWindow.
    QPointer<QWindow> window;
    QPointer<PetPlayback::PetSpriteItem> sprite;
    InputDiagnostics diagnostics{QString()};
    std::unique_ptr<WindowAlphaInput> alphaInput;
    QTimer timer;
    std::vector<QMetaObject::Connection> connections;
    QPoint cursorAtDragStart;
    QPoint windowAtDragStart;
    bool attached = false;
    bool dragging = false;
    bool mouseGrabbed = false;
    bool ignoringMouse = true;
    QString status = QStringLiteral("detached");

    // Qt 6.4 has no pixel-ratio change event: the screen's dpi signals and the ratio the poll
    // saw last stand in for it.
    std::vector<QMetaObject::Connection> screenConnections;
    double lastDevicePixelRatio = 0;

    std::function<QPoint()> pointerPosition;
    std::function<bool()> pointerLeftButton;

    // Without a compositing manager the bounding shape follows the presented frame's silhouette;
    // empty while the window has no shape of ours.
    std::unique_ptr<PetDesktopWatch> desktop;
    std::optional<WindowSilhouette> shape;
    // What the shape was last computed from: a frame presented again (a redraw without a new
    // frame) costs a comparison, not a new silhouette. Invalid while the shape is no frame's
    // outline (the one-pixel seed).
    struct ShapeSource {
        qint64 alphaKey = 0;
        QRectF target;
        QSizeF item;
        QSize pixels;
        double ratio = 0;
        bool smooth = false;
        bool valid = false;
        bool operator==(const ShapeSource &) const = default;
        static ShapeSource of(const PetPlayback::AlphaSnapshot &snapshot, const QSize &pixels, double ratio)
        {
            return {snapshot.alpha.cacheKey(), snapshot.target, QSizeF(snapshot.itemWidth, snapshot.itemHeight),
                    pixels, ratio, snapshot.smooth, snapshot.valid};
        }
    } shapeSource;
    // The silhouette last computed, kept for the frame that is presented after it was foreseen.
    struct Outline {
        ShapeSource source;
        WindowSilhouette silhouette;
        bool known = false;
    } outline;
};

PetWindowController::PetWindowController(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<State>())
{
    d->timer.setInterval(16);
    d->timer.setTimerType(Qt::PreciseTimer);
    connect(&d->timer, &QTimer::timeout, this, &PetWindowController::poll);
}

PetWindowController::~PetWindowController()
{
    detach();
    d.reset();
}

void PetWindowController::setPointer(std::function<QPoint()> position, std::function<bool()> leftButtonDown)
{
    d->pointerPosition = std::move(position);
    d->pointerLeftButton = std::move(leftButtonDown);
}

QPoint PetWindowController::cursor() const
{
    return d->pointerPosition ? d->pointerPosition() : desktopPointer();
}

bool PetWindowController::leftButtonDown() const
{
    return d->pointerLeftButton ? d->pointerLeftButton() : globalLeftButtonDown();
}

bool PetWindowController::attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite)
{
    detach();
    if (!window || !sprite || sprite->window() != window || window->isVisible()) {
        d->status = kAttachRefused;
        emit stateChanged();
        return false;
    }
    d->window = window;
    d->sprite = sprite;
    d->mailbox = std::make_shared<State::Mailbox>();

    try {
        window->setColor(Qt::transparent);
        window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        configurePetWindow(window);

        d->alphaInput = std::make_unique<WindowAlphaInput>(&d->diagnostics, nullptr);
        d->alphaInput->captureEnded = [this] { endDrag(); };

        // The render-thread side keeps its own share of the mailbox, so a later attach never
        // pulls it from under a callback still running.
        const std::shared_ptr<State::Mailbox> mailbox = d->mailbox;
        d->connections.push_back(connect(
            window, &QQuickWindow::beforeSynchronizing, window,
            [mailbox, window] {
                const QSize size = window->size();
                const double ratio = window->devicePixelRatio();
                QMutexLocker lock(&mailbox->mutex);
                mailbox->pendingWindowSize = size;
                mailbox->pendingDevicePixelRatio = ratio;
                mailbox->synchronized = true;
            },
            Qt::DirectConnection));
        d->connections.push_back(connect(
            window, &QQuickWindow::afterSynchronizing, sprite,
            [mailbox, sprite] {
                // Taken before the mailbox lock: the sprite guards its snapshot with its own mutex.
                PetPlayback::AlphaSnapshot snapshot = sprite->committedSnapshot();
                QMutexLocker lock(&mailbox->mutex);
                mailbox->pendingSnapshot = std::move(snapshot);
            },
            Qt::DirectConnection));
        d->connections.push_back(connect(
            window, &QQuickWindow::frameSwapped, window,
            [mailbox] {
                QMutexLocker lock(&mailbox->mutex);
                mailbox->committedWindowSize = mailbox->pendingWindowSize;
                mailbox->committedDevicePixelRatio = mailbox->pendingDevicePixelRatio;
                mailbox->committedSnapshot = mailbox->pendingSnapshot;
                mailbox->frameCommitted = mailbox->synchronized;
                ++mailbox->submittedFrames;
            },
            Qt::DirectConnection));
        // Before the scene graph takes a frame: the shape becomes its outline.
        d->connections.push_back(connect(window, &QQuickWindow::afterAnimating, this,
                                         &PetWindowController::shapeAheadOfFrame, Qt::DirectConnection));
        // After the mailbox took the frame: on the GUI thread, the shape follows what was presented.
        d->connections.push_back(connect(window, &QQuickWindow::frameSwapped, this, &PetWindowController::followSilhouette,
                                         Qt::QueuedConnection));
        d->connections.push_back(connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (tearingDown(d->window))
                return;
            if (visible) {
                d->timer.start();
                poll();
            } else {
                endDrag();
                d->timer.stop();
                invalidateFrame();
            }
        }));
        d->connections.push_back(connect(window, &QWindow::screenChanged, this, [this] {
            if (tearingDown(d->window))
                return;
            invalidateFrame();
            watchScreen();
            poll();
        }));
        d->connections.push_back(connect(window, &QObject::destroyed, this, [this] {
            d->window.clear();
            detach();
        }));
        d->connections.push_back(connect(sprite, &QObject::destroyed, this, [this] {
            d->sprite.clear();
            endDrag();
            poll();
        }));
        watchScreen();
        d->lastDevicePixelRatio = window->devicePixelRatio();

        d->desktop = std::make_unique<PetDesktopWatch>(window);
        connect(d->desktop.get(), &PetDesktopWatch::compositingChanged, this, &PetWindowController::followSilhouette);
        seedShape();

        window->installEventFilter(this);

        d->attached = true;
        d->status = QStringLiteral("ready");
        setPetIgnoresMouse(window, true);
        d->ignoringMouse = true;
        emit stateChanged();
        return true;
    } catch (const std::exception &error) {
        detach();
        d->status = QString::fromLocal8Bit(error.what());
        emit stateChanged();
        return false;
    }
}

void PetWindowController::watchScreen()
{
    for (const QMetaObject::Connection &connection : d->screenConnections)
        disconnect(connection);
    d->screenConnections.clear();
    QScreen *screen = d->window ? d->window->screen() : nullptr;
    if (!screen)
        return;
    const auto changed = [this] {
        invalidateFrame();
        poll();
    };
    d->screenConnections.push_back(connect(screen, &QScreen::logicalDotsPerInchChanged, this, changed));
    d->screenConnections.push_back(connect(screen, &QScreen::physicalDotsPerInchChanged, this, changed));
}

void PetWindowController::detach()
{
    d->timer.stop();
    endDrag();
    for (const QMetaObject::Connection &connection : d->connections)
        disconnect(connection);
    d->connections.clear();
    for (const QMetaObject::Connection &connection : d->screenConnections)
        disconnect(connection);
    d->screenConnections.clear();
    if (QWindow *window = d->window.data()) {
        window->removeEventFilter(this);
        // Without creating a native window when there is none.
        if (window->handle()) {
            setPetIgnoresMouse(window, true);
            if (d->shape)
                setPetWindowShape(window, nullptr);
        }
    }
    d->shape.reset();
    d->shapeSource = {};
    d->desktop.reset();
    d->ignoringMouse = true;
    if (d->alphaInput) {
        d->alphaInput->detach();
        d->alphaInput.reset();
    }
    d->diagnostics.detach();
    d->window.clear();
    d->sprite.clear();
    d->attached = false;
    d->status = QStringLiteral("detached");
    invalidateFrame();
    emit stateChanged();
}

void PetWindowController::invalidateFrame()
{
    QMutexLocker lock(&d->mailbox->mutex);
    d->mailbox->frameCommitted = false;
}

bool PetWindowController::dragging() const
{
    return d->dragging;
}

QString PetWindowController::status() const
{
    return d->status;
}

bool PetWindowController::ignoringMouse() const
{
    return d->ignoringMouse;
}

bool PetWindowController::geometryCommitted() const
{
    const QWindow *window = d->window.data();
    if (!window || !d->sprite || !window->isVisible())
        return false;
    const QSize size = window->size();
    const double ratio = window->devicePixelRatio();
    QMutexLocker lock(&d->mailbox->mutex);
    return d->mailbox->frameCommitted && d->mailbox->committedWindowSize == size
        && fuzzyEqual(d->mailbox->committedDevicePixelRatio, ratio);
}

bool PetWindowController::acceptsPress(double spriteX, double spriteY)
{
    QWindow *window = d->window.data();
    PetPlayback::PetSpriteItem *sprite = d->sprite.data();
    if (!d->attached || !window || !sprite || !window->isVisible())
        return false;
    if (spriteX < 0 || spriteY < 0 || !(spriteX < sprite->width()) || !(spriteY < sprite->height()))
        return false;
    if (!geometryCommitted())
        return false;
    if (!sprite->isVisible() || !(sprite->opacity() > 0))
        return false;
    if (!sprite->committedSnapshot().valid)
        return false;
    PetPlayback::AlphaSnapshot presented;
    {
        QMutexLocker lock(&d->mailbox->mutex);
        presented = d->mailbox->committedSnapshot;
    }
    if (!fuzzyEqual(presented.itemWidth, sprite->width()) || !fuzzyEqual(presented.itemHeight, sprite->height()))
        return false;
    return PetPlayback::snapshotContains(presented, QPointF(spriteX, spriteY));
}

void PetWindowController::moveWithCursor()
{
    if (QWindow *window = d->window.data())
        window->setPosition(d->windowAtDragStart + (cursor() - d->cursorAtDragStart));
}

void PetWindowController::poll()
{
    QWindow *window = d->window.data();
    if (!d->attached || !window || !window->handle() || !window->isVisible())
        return;
    const double ratio = window->devicePixelRatio();
    if (ratio != d->lastDevicePixelRatio) {
        d->lastDevicePixelRatio = ratio;
        invalidateFrame();
    }
    if (d->dragging) {
        if (!leftButtonDown()) {
            endDrag();
            return;
        }
        moveWithCursor();
    }
    bool hit = false;
    if (geometryCommitted() && d->sprite) {
        const QPoint inWindow = window->mapFromGlobal(cursor());
        const QPointF inSprite = d->sprite->mapFromScene(QPointF(inWindow));
        hit = acceptsPress(inSprite.x(), inSprite.y());
    }
    const bool ignore = !hit && !d->dragging;
    if (ignore != d->ignoringMouse) {
        setPetIgnoresMouse(window, ignore);
        d->ignoringMouse = ignore;
    }
}

// A shown window with no compositor and no frame yet shows one pixel, enough to be exposed and
// drawn; its first presented frame sets the real silhouette. Without it the window would stand
// as an opaque square until then.
void PetWindowController::seedShape()
{
    QWindow *window = d->window.data();
    if (!window || !d->desktop || d->desktop->compositing())
        return;
    WindowSilhouette seed;
    seed.pixels = window->size() * window->devicePixelRatio();
    seed.bands = {QRect(0, 0, 1, 1)};
    setPetWindowShape(window, &seed);
    d->shape = seed;
    d->shapeSource = {};
}

const WindowSilhouette &PetWindowController::outlineOf(const PetPlayback::AlphaSnapshot &snapshot, const QSize &pixels,
                                                       double ratio)
{
    const State::ShapeSource source = State::ShapeSource::of(snapshot, pixels, ratio);
    if (!d->outline.known || !(d->outline.source == source)) {
        d->outline.silhouette = silhouetteOf(snapshot, pixels, ratio);
        d->outline.source = source;
        d->outline.known = true;
    }
    return d->outline.silhouette;
}

bool PetWindowController::shapingWindow() const
{
    QWindow *window = d->window.data();
    return d->attached && window && window->handle() && d->desktop && !d->desktop->compositing();
}

// The frame about to be drawn may cover pixels the shape of the frame on screen leaves out. A
// shape set after the frame would have cut it off, and the X server would report those pixels
// exposed, so the whole window would be drawn a second time. Instead the shape becomes the new
// frame's outline just before the frame is drawn, one request per frame, with no exposures: what
// it takes in is drawn by that frame, and what it leaves out the frame would clear anyway.
// followSilhouette corrects it should another frame be presented.
void PetWindowController::shapeAheadOfFrame()
{
    if (!shapingWindow() || !d->shape)
        return;
    QWindow *window = d->window.data();
    PetPlayback::PetSpriteItem *sprite = d->sprite.data();
    if (!sprite || !sprite->isVisible() || !(sprite->opacity() > 0))
        return;
    const double ratio = window->devicePixelRatio();
    const QSize pixels(qRound(window->width() * ratio), qRound(window->height() * ratio));
    if (d->shape->pixels != pixels)
        return;
    const PetPlayback::AlphaSnapshot next = sprite->pendingSnapshot();
    if (!next.valid)
        return;
    const WindowSilhouette &outline = outlineOf(next, pixels, ratio);
    if (outline == *d->shape)
        return;
    setPetWindowShape(window, &outline, ShapeTiming::AheadOfFrame);
    d->shape = outline;
    d->shapeSource = d->outline.source;
}

void PetWindowController::followSilhouette()
{
    QWindow *window = d->window.data();
    if (!d->attached || !window || !window->handle() || !d->desktop)
        return;
    if (d->desktop->compositing()) {
        if (d->shape) {
            setPetWindowShape(window, nullptr);
            d->shape.reset();
            d->shapeSource = {};
        }
        return;
    }
    PetPlayback::AlphaSnapshot presented;
    QSize size;
    double ratio = 0;
    {
        QMutexLocker lock(&d->mailbox->mutex);
        if (!d->mailbox->frameCommitted)
            return;
        presented = d->mailbox->committedSnapshot;
        size = d->mailbox->committedWindowSize;
        ratio = d->mailbox->committedDevicePixelRatio;
    }
    // A sprite that is not drawn leaves nothing to show.
    PetPlayback::PetSpriteItem *sprite = d->sprite.data();
    if (!sprite || !sprite->isVisible() || !(sprite->opacity() > 0))
        presented = PetPlayback::AlphaSnapshot{};
    const QSize pixels(qRound(size.width() * ratio), qRound(size.height() * ratio));
    const State::ShapeSource source = State::ShapeSource::of(presented, pixels, ratio);
    if (d->shape && d->shapeSource == source)
        return;
    const WindowSilhouette &silhouette = outlineOf(presented, pixels, ratio);
    d->shapeSource = source;
    if (d->shape && *d->shape == silhouette)
        return;
    setPetWindowShape(window, &silhouette);
    d->shape = silhouette;
}

bool PetWindowController::beginDrag()
{
    if (d->dragging)
        return true;
    QWindow *window = d->window.data();
    if (!d->attached || !window || !window->isVisible() || !leftButtonDown())
        return false;
    d->cursorAtDragStart = cursor();
    d->windowAtDragStart = petWindowPosition(window);
    d->dragging = true;
    d->mouseGrabbed = window->setMouseGrabEnabled(true);
    setPetIgnoresMouse(window, false);
    d->ignoringMouse = false;
    d->timer.start();
    emit stateChanged();
    return true;
}

void PetWindowController::updateDrag()
{
    if (d->dragging && d->window)
        moveWithCursor();
}

void PetWindowController::endDrag()
{
    if (!d->dragging && !d->mouseGrabbed)
        return;
    const bool grabbed = d->mouseGrabbed;
    d->dragging = false;
    d->mouseGrabbed = false;
    if (grabbed && d->window && d->window->handle())
        d->window->setMouseGrabEnabled(false);
    emit stateChanged();
    poll();
}

void PetWindowController::setDragging(bool dragging)
{
    if (dragging)
        beginDrag();
    else
        endDrag();
}

bool PetWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->window.data() && !tearingDown(watched)) {
        switch (event->type()) {
        case QEvent::Show:
            // Before the map: a window shown again gets its desktop settings back.
            configurePetWindow(d->window.data());
            break;
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::UngrabMouse:
            endDrag();
            break;
        case QEvent::MouseButtonRelease:
            if (!leftButtonDown())
                endDrag();
            break;
        case QEvent::Resize:
            invalidateFrame();
            poll();
            break;
        case QEvent::PlatformSurface:
            if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
                endDrag();
                d->timer.stop();
                invalidateFrame();
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

QJsonObject PetWindowController::diagnostics() const
{
    quint64 submitted = 0;
    {
        QMutexLocker lock(&d->mailbox->mutex);
        submitted = d->mailbox->submittedFrames;
    }
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("pet-window-input/v1")},
        {QStringLiteral("attached"), d->attached},
        {QStringLiteral("status"), d->status},
        {QStringLiteral("dragging"), d->dragging},
        {QStringLiteral("geometryCommitted"), geometryCommitted()},
        {QStringLiteral("submittedFrames"), double(submitted)},
        {QStringLiteral("nativeStrategy"), nativeAdaptation()},
        {QStringLiteral("nativeAlpha"), d->alphaInput ? d->alphaInput->summary() : QJsonObject()},
        {QStringLiteral("newComputerPermissions"), false},
        {QStringLiteral("scope"), QStringLiteral("Runtime input policy; real cross-application mouse, monitor DPI and "
                                                 "compositor acceptance remain required")},
    };
}
