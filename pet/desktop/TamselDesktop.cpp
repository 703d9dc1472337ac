/*
 * Drives one desktop window from a saved DesktopPlacement and the drag state of a
 * PetWindowController. After attach takes a hidden window, geometry follows one path: planned
 * builds a square from the window's present position, DesktopPlacement::constrain fits it to the
 * screens, and the caller applies it and may save it. m_busy keeps signals raised during that work
 * from starting it again. Work on the window ends with changed, so QML reads the properties
 * afresh.
 */
#include "TamselDesktop.h"

#include "PetSpriteItem.h"
#include "PetWindowNative.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace {

// The scale is a percentage: 100 gives 320 and 50 gives 160. Dividing last rounds down only once,
// so 33 gives 105.
int edgeFor(int scale)
{
    return scale * TamselDesktop::kBaseEdge / 100;
}

} // namespace

TamselDesktop::TamselDesktop(const QString &directory, const QString &profileID, const QString &petInstanceID,
                             bool nativeInput, QObject *parent)
    : QObject(parent)
    , m_placement(directory, profileID, petInstanceID)
    , m_input(nullptr)
    , m_nativeInput(nativeInput)
{
    // A drag's end reaches settle only through this connection.
    connect(&m_input, &PetWindowController::stateChanged, this, &TamselDesktop::inputStateChanged);
}

TamselDesktop::~TamselDesktop()
{
    detach();
    // The input controller goes before this object's QObject part; its last signals find no one.
    disconnect(&m_input, nullptr, this, nullptr);
}

// Takes effect at the next placement; the window is not moved here.
void TamselDesktop::setScreenSource(std::function<QList<QRect>()> source)
{
    m_screenSource = std::move(source);
}

QList<QRect> TamselDesktop::screens() const
{
    if (m_screenSource)
        return m_screenSource();
    QList<QRect> result;
    const QList<QScreen *> all = QGuiApplication::screens();
    for (const QScreen *screen : all)
        result.append(screen->availableGeometry());
    return result;
}

// Callers must check isValid() before using the result: they take an invalid rectangle to mean
// that no screen is usable.
QRect TamselDesktop::planned(int scale, bool center) const
{
    const QWindow *window = m_window.data();
    // Where the window really stands: the X server's word, not what Qt last heard.
    QPoint origin = window ? petWindowPosition(window) : m_placement.position();
    const int edge = edgeFor(scale);
    if (center && window) {
        const QRect geometry(origin, window->size());
        // Half the new edge, 80 at scale 50. A window spanning 100 to 419 has its middle at 259,
        // so the new left is 179 before the fit.
        const int half = scale * kBaseEdge / 200;
        origin = QPoint((geometry.left() + geometry.right()) / 2 - half, (geometry.top() + geometry.bottom()) / 2 - half);
    }
    return DesktopPlacement::constrain(QRect(origin, QSize(edge, edge)), screens(), center);
}

bool TamselDesktop::attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite, bool show)
{
    // An earlier window is let go before the checks, so a refused attach leaves nothing attached.
    detach();
    if (!window || !sprite || !m_placement.healthy() || sprite->window() != window || window->isVisible()) {
        m_message = QStringLiteral("桌宠窗口尚不可用。");
        emit changed();
        return false;
    }
    m_window = window;
    window->setTransientParent(nullptr);
    keepTopLevel(window);
    if (m_nativeInput && !m_input.attach(window, sprite)) {
        m_message = m_input.status();
        m_window.clear();
        emit changed();
        return false;
    }
    m_attached = true;

    // planned starts from the window's own position, so the saved or default spot has to be set on
    // it first.
    if (m_placement.positioned()) {
        window->setPosition(m_placement.position());
    } else if (const QScreen *primary = QGuiApplication::primaryScreen()) {
        // A fixed 160 whatever the scale: the fit below pulls a larger window back onto the screen.
        window->setPosition(primary->availableGeometry().center() - QPoint(160, 160));
    }
    const QRect target = planned(m_placement.scale(), false);
    if (!target.isValid()) {
        detach();
        m_message = QStringLiteral("没有可用屏幕。");
        emit changed();
        return false;
    }
    window->setGeometry(target);

    m_windowConnections.push_back(connect(window, &QWindow::visibleChanged, this, &TamselDesktop::changed));
    // The fit waits for the next turn of the event loop. During a drag it is skipped, since settle
    // fits the window when the drag ends.
    m_windowConnections.push_back(connect(window, &QWindow::screenChanged, this, [this] {
        if (!m_input.dragging())
            QTimer::singleShot(0, this, &TamselDesktop::constrain);
    }));
    // With the pointer cleared, detach skips hiding the dying window but still drops the
    // connections and resets the flags.
    m_windowConnections.push_back(connect(window, &QObject::destroyed, this, [this] {
        m_window.clear();
        detach();
    }));
    m_windowConnections.push_back(connect(qGuiApp, &QGuiApplication::screenAdded, this, [this] {
        watchScreens();
        constrain();
    }));
    m_windowConnections.push_back(connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
        watchScreens();
        QTimer::singleShot(0, this, &TamselDesktop::constrain);
    }));
    watchScreens();

    if (show && m_placement.shown())
        window->show();
    emit changed();
    return true;
}

// A window that is a QObject child of another window (as a Window declared inside another in QML
// is) has its native window made a child of that window's native window whenever the latter is
// created again, after a close for instance: the pet would vanish into the farm window. Under the
// parent window's content item it keeps the same owner and lifetime but stays a window of its own.
void TamselDesktop::keepTopLevel(QQuickWindow *window)
{
    // The QObject:: prefix matters: QWindow has its own parent() and setParent(), which deal in
    // native parent windows.
    auto *owner = qobject_cast<QQuickWindow *>(window->QObject::parent());
    if (owner && owner->contentItem())
        window->QObject::setParent(owner->contentItem());
}

// Rebuilds the whole set, so a screen present before and after a change is not connected twice.
void TamselDesktop::watchScreens()
{
    for (const QMetaObject::Connection &connection : m_screenConnections)
        disconnect(connection);
    m_screenConnections.clear();
    const QList<QScreen *> all = QGuiApplication::screens();
    for (QScreen *screen : all) {
        m_screenConnections.push_back(
            connect(screen, &QScreen::availableGeometryChanged, this, &TamselDesktop::constrain));
        m_screenConnections.push_back(
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, &TamselDesktop::constrain));
    }
}

// Can be called with nothing attached. It saves nothing, so the remembered shown state lasts until
// the next start.
void TamselDesktop::detach()
{
    // Keeps inputStateChanged from settling if the controller reports a drag ending here.
    m_busy = true;
    m_input.detach();
    m_wasDragging = false;
    for (const QMetaObject::Connection &connection : m_windowConnections)
        disconnect(connection);
    m_windowConnections.clear();
    for (const QMetaObject::Connection &connection : m_screenConnections)
        disconnect(connection);
    m_screenConnections.clear();
    // The window's connections are already gone, so hiding it does not emit changed a second time.
    if (m_window)
        m_window->hide();
    m_window.clear();
    m_attached = false;
    m_busy = false;
    emit changed();
}

// The window's real visibility, which can differ from the saved flag after constrain has hidden
// it.
bool TamselDesktop::shown() const
{
    return m_attached && m_window && m_window->isVisible();
}

bool TamselDesktop::available() const
{
    return m_placement.healthy() && m_attached;
}

int TamselDesktop::scale() const
{
    return m_placement.scale();
}

QString TamselDesktop::message() const
{
    const QString placementMessage = m_placement.message();
    return placementMessage.isEmpty() ? m_message : placementMessage;
}

// Ends a running drag without letting its end settle separately: the caller places and saves.
void TamselDesktop::endDragQuietly()
{
    // Still true on return: the caller must clear it, or constrain and settle keep returning
    // early.
    m_busy = true;
    m_input.endDrag();
    m_wasDragging = false;
}

// Hiding happens even if the save fails, while showing needs a valid target and a successful save.
// The result reports the save, so a pet can be hidden and the call still return false.
bool TamselDesktop::setShown(bool show)
{
    if (!m_attached || !m_window)
        return false;
    endDragQuietly();
    m_busy = false;
    const QRect target = planned(m_placement.scale(), false);
    const bool saved = target.isValid() && m_placement.save(target.topLeft(), m_placement.scale(), show);
    if (!show) {
        m_window->hide();
    } else if (saved) {
        m_window->setGeometry(target);
        m_window->show();
    }
    emit changed();
    return saved;
}

// A scale out of range is refused, not clamped. The top-left corner stays put unless the fit moves
// it.
bool TamselDesktop::setScale(int scale)
{
    if (scale < DesktopPlacement::kMinScale || scale > DesktopPlacement::kMaxScale)
        return false;
    return place(scale, false);
}

bool TamselDesktop::recenter()
{
    return place(m_placement.scale(), true);
}

bool TamselDesktop::place(int scale, bool center)
{
    if (!m_placement.healthy() || !m_attached || !m_window)
        return false;
    endDragQuietly();
    m_busy = false;
    const QRect target = planned(scale, center);
    // Saved before it is applied, so a failed save leaves the geometry alone. The present
    // visibility is stored too, so resizing a hidden pet does not reveal it.
    const bool saved = target.isValid() && m_placement.save(target.topLeft(), scale, m_window->isVisible());
    if (saved)
        m_window->setGeometry(target);
    emit changed();
    return saved;
}

void TamselDesktop::constrain()
{
    if (!m_attached || !m_window || m_busy)
        return;
    endDragQuietly();
    const QRect target = planned(m_placement.scale(), false);
    if (!target.isValid()) {
        // Put away for want of a screen, without saving it hidden: it comes back at the next start.
        m_window->hide();
        m_message = QStringLiteral("没有可用屏幕，桌宠已收起。");
    } else {
        m_window->setGeometry(target);
        // A screen change alone does not give a pet its first saved position. The saved shown flag
        // is written back in place of isVisible(), so a pet put away for want of a screen is not
        // remembered as hidden.
        if (m_placement.positioned())
            m_placement.save(target.topLeft(), m_placement.scale(), m_placement.shown());
    }
    m_busy = false;
    emit changed();
}

// Unlike constrain, this saves even when no position was stored before, so the first drag creates
// one.
void TamselDesktop::settle()
{
    if (!m_attached || !m_window || m_busy)
        return;
    m_busy = true;
    const QRect target = planned(m_placement.scale(), false);
    if (target.isValid()) {
        m_window->setGeometry(target);
        m_placement.save(target.topLeft(), m_placement.scale(), m_window->isVisible());
    }
    m_busy = false;
    emit changed();
}

// Acts only on the step from dragging to not dragging. While m_busy is set, whoever ended the drag
// does the placing.
void TamselDesktop::inputStateChanged()
{
    const bool was = m_wasDragging;
    m_wasDragging = m_input.dragging();
    if (was && !m_wasDragging && !m_busy)
        settle();
}

void TamselDesktop::showFarm()
{
    emit farmRequested();
}

// Availability, visibility and message come from the same accessors QML uses, so both agree.
// computerPermissions is a fixed answer, not a reading.
QJsonObject TamselDesktop::diagnostics() const
{
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("tamsel-desktop/v1")},
        {QStringLiteral("available"), available()},
        {QStringLiteral("shown"), shown()},
        {QStringLiteral("scale"), m_placement.scale()},
        {QStringLiteral("nativeInputEnabled"), m_nativeInput},
        {QStringLiteral("input"), m_input.diagnostics()},
        {QStringLiteral("message"), message()},
        {QStringLiteral("computerPermissions"), false},
    };
}
