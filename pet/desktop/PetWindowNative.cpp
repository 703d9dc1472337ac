#include "PetWindowNative.h"

#include "WindowSilhouette.h"

#include <QCursor>
#include <QGlobalStatic>
#include <QGuiApplication>
#include <QHash>
#include <QPlatformSurfaceEvent>
#include <QQuickWindow>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace {

enum class Platform { X11, Offscreen, Other };

Platform platform()
{
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("xcb"))
        return Platform::X11;
    if (name == QLatin1String("offscreen") || name == QLatin1String("minimal"))
        return Platform::Offscreen;
    return Platform::Other;
}

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem > 0 ? it.data->root : XCB_NONE;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    if (!reply)
        return XCB_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

void sendRootMessage(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5])
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (int i = 0; i < 5; ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(connection, 0, rootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

bool mapped(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *reply =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!reply)
        return false;
    const bool result = reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return result;
}

// All workspaces (_NET_WM_DESKTOP 0xFFFFFFFF and the sticky state) and no taskbar or pager
// entry. Set as properties while the window is unmapped (Qt merges its own _NET_WM_STATE atoms
// into the existing list at map time); asked of the window manager by client message once mapped.
void setDesktopHints(xcb_connection_t *connection, xcb_window_t id)
{
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {internAtom(connection, "_NET_WM_STATE_STICKY"),
                                 internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    if (desktop == XCB_NONE || state == XCB_NONE || std::find(std::begin(wanted), std::end(wanted), XCB_NONE) != std::end(wanted))
        return;
    const uint32_t allDesktops = 0xFFFFFFFFu;
    if (!mapped(connection, id)) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        // Appended only where missing, so a window shown again keeps one copy of each.
        std::vector<xcb_atom_t> present;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr);
        if (reply) {
            const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
            present.assign(atoms, atoms + xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t)));
            std::free(reply);
        }
        for (xcb_atom_t atom : wanted) {
            if (std::find(present.begin(), present.end(), atom) == present.end())
                xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &atom);
        }
    } else {
        sendRootMessage(connection, id, desktop, {allDesktops, 1, 0, 0, 0});
        sendRootMessage(connection, id, state, {1 /* _NET_WM_STATE_ADD */, wanted[0], 0, 1, 0});
        sendRootMessage(connection, id, state, {1, wanted[1], wanted[2], 1, 0});
    }
}

// Takes effect at the next map; Qt writes the attribute only when it creates the window or its
// flags change, and the pet's flags are set before the native window is made.
void bypassWindowManager(xcb_connection_t *connection, xcb_window_t id)
{
    const uint32_t overrideRedirect = 1;
    xcb_change_window_attributes(connection, id, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
}

bool shapeAvailable(xcb_connection_t *connection)
{
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
    return shape && shape->present;
}

// What the seam did to each window, and the event mask Qt selected on its native window. Kept
// beside the windows rather than in their dynamic properties: setting one is an event through the
// window's filters, and the shape is set once a frame.
struct WindowState {
    PetWindowNativeRecord record;
    xcb_window_t maskOf = XCB_NONE;
    uint32_t eventMask = 0;
};
using WindowStates = QHash<const QWindow *, WindowState>;
Q_GLOBAL_STATIC(WindowStates, windowStates)

WindowState &stateOf(QWindow *window)
{
    auto it = windowStates->find(window);
    if (it == windowStates->end()) {
        it = windowStates->insert(window, WindowState{});
        QObject::connect(window, &QObject::destroyed, [window] {
            if (!windowStates.isDestroyed())
                windowStates->remove(window);
        });
    }
    return *it;
}

PetWindowNativeRecord &recordOf(QWindow *window)
{
    return stateOf(window).record;
}

// The events this client selected on the window's native window, as Qt chose them when it made
// it; asked of the server once per native window. Zero when the server did not answer.
uint32_t selectedEvents(WindowState &state, xcb_connection_t *connection, xcb_window_t id)
{
    if (state.maskOf != id) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
        if (!attributes)
            return 0;
        state.eventMask = attributes->your_event_mask;
        state.maskOf = id;
        std::free(attributes);
    }
    return state.eventMask;
}

} // namespace

void configurePetWindow(QWindow *window)
{
    if (!window)
        return;
    if (platform() != Platform::Offscreen) {
        // A surface with an alpha channel, chosen before the native window exists.
        if (!window->handle()) {
            QSurfaceFormat format = window->format();
            format.setAlphaBufferSize(8);
            window->setFormat(format);
        }
        window->winId();
        if (platform() == Platform::X11) {
            if (xcb_connection_t *connection = x11Connection()) {
                const xcb_window_t id = xcb_window_t(window->winId());
                if (!mapped(connection, id))
                    bypassWindowManager(connection, id);
                setDesktopHints(connection, id);
                xcb_flush(connection);
            }
        }
    }
    recordOf(window).configured = true;
}

void setPetIgnoresMouse(QWindow *window, bool ignore)
{
    if (!window)
        return;
    switch (platform()) {
    case Platform::X11:
        if (xcb_connection_t *connection = x11Connection(); connection && shapeAvailable(connection)) {
            const xcb_window_t id = xcb_window_t(window->winId());
            if (ignore)
                xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id,
                                     0, 0, 0, nullptr);
            else
                xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
            xcb_flush(connection);
        }
        break;
    case Platform::Other:
        window->setFlag(Qt::WindowTransparentForInput, ignore);
        break;
    case Platform::Offscreen:
        break;
    }
    PetWindowNativeRecord &record = recordOf(window);
    record.ignoresMouse = ignore;
    ++record.inputSwitches;
}

QString nativeAdaptation()
{
    return QStringLiteral("AppKit NSWindow ignoresMouseEvents cursor/alpha polling; real cross-app input acceptance pending");
}

QPoint petWindowPosition(const QWindow *window)
{
    if (!window)
        return {};
    if (platform() == Platform::X11 && window->handle()) {
        if (xcb_connection_t *connection = x11Connection()) {
            const xcb_window_t id = xcb_window_t(window->winId());
            xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, id, rootWindow(connection), 0, 0), nullptr);
            if (reply) {
                const QPoint native(reply->dst_x, reply->dst_y);
                std::free(reply);
                // The server counts device pixels.
                return native / window->devicePixelRatio();
            }
        }
    }
    return window->position();
}

void setPetWindowShape(QWindow *window, const WindowSilhouette *silhouette, ShapeTiming timing)
{
    if (!window)
        return;
    WindowState &state = stateOf(window);
    if (platform() == Platform::X11 && window->handle()) {
        if (xcb_connection_t *connection = x11Connection(); connection && shapeAvailable(connection)) {
            const xcb_window_t id = xcb_window_t(window->winId());
            if (silhouette) {
                std::vector<xcb_rectangle_t> rectangles;
                rectangles.reserve(size_t(silhouette->bands.size()));
                for (const QRect &band : silhouette->bands)
                    rectangles.push_back(xcb_rectangle_t{int16_t(band.x()), int16_t(band.y()), uint16_t(band.width()),
                                                         uint16_t(band.height())});
                // Ahead of a frame, exposures of what the shape takes in are not selected while
                // the server sets it: the frame draws those pixels anyway, and each exposure would
                // wake the event thread once a frame. Another client's request served between these
                // three could uncover the pet unreported, but only where the frame draws next.
                const uint32_t selected = timing == ShapeTiming::AheadOfFrame ? selectedEvents(state, connection, id) : 0;
                const bool quiet = selected & XCB_EVENT_MASK_EXPOSURE;
                if (quiet) {
                    const uint32_t unexposed = selected & ~uint32_t(XCB_EVENT_MASK_EXPOSURE);
                    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &unexposed);
                }
                xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                                     id, 0, 0, uint32_t(rectangles.size()), rectangles.data());
                if (quiet)
                    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &selected);
            } else {
                xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
            }
            if (timing == ShapeTiming::Now)
                xcb_flush(connection);
        }
    }
    state.record.shaped = silhouette != nullptr;
    ++state.record.shapeUpdates;
}

namespace {

void askServerToKeepContents(QWindow *window)
{
    if (platform() != Platform::X11 || !window->handle())
        return;
    if (xcb_connection_t *connection = x11Connection()) {
        const uint32_t value = XCB_BACKING_STORE_WHEN_MAPPED;
        xcb_change_window_attributes(connection, xcb_window_t(window->winId()), XCB_CW_BACKING_STORE, &value);
        xcb_flush(connection);
    }
}

class ContentKeeper final : public QObject {
public:
    explicit ContentKeeper(QWindow *window)
        : QObject(window)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PlatformSurface
            && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceCreated)
            askServerToKeepContents(static_cast<QWindow *>(watched));
        return false;
    }
};

} // namespace

void keepContentsUnderPet(QWindow *window)
{
    if (!window || recordOf(window).keepsContents)
        return;
    window->installEventFilter(new ContentKeeper(window));
    askServerToKeepContents(window);
    recordOf(window).keepsContents = true;
}

namespace {

// Opened on first use and kept for the process; dropped for good once the server closes it.
class PointerConnection {
public:
    ~PointerConnection()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    struct Pointer {
        QPoint position; // in device pixels of the root window
        bool leftButtonDown = false;
    };

    std::optional<Pointer> query()
    {
        if (!m_connection && !m_failed) {
            // The server Qt talks to, whichever way it was named (-display or DISPLAY).
            auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            Display *display = x11 ? x11->display() : nullptr;
            m_connection = xcb_connect(display ? XDisplayString(display) : nullptr, nullptr);
            if (xcb_connection_has_error(m_connection))
                drop();
            else
                m_root = rootWindow(m_connection);
        }
        if (!m_connection)
            return std::nullopt;
        xcb_query_pointer_reply_t *reply =
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
        if (!reply) {
            if (xcb_connection_has_error(m_connection))
                drop();
            return std::nullopt;
        }
        const Pointer pointer{QPoint(reply->root_x, reply->root_y), (reply->mask & XCB_BUTTON_MASK_1) != 0};
        std::free(reply);
        return pointer;
    }

private:
    void drop()
    {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        m_failed = true;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    bool m_failed = false;
};

// Device pixels are Qt's global coordinates only while no screen is scaled.
bool unscaledScreens()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::all_of(screens.begin(), screens.end(),
                       [](const QScreen *screen) { return screen->devicePixelRatio() == 1.0; });
}

PointerConnection &pointerConnection()
{
    static PointerConnection connection;
    return connection;
}

} // namespace

bool globalLeftButtonDown()
{
    if (platform() == Platform::X11) {
        if (const std::optional<PointerConnection::Pointer> pointer = pointerConnection().query())
            return pointer->leftButtonDown;
    }
    return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
}

QPoint desktopPointer()
{
    if (platform() == Platform::X11 && unscaledScreens()) {
        if (const std::optional<PointerConnection::Pointer> pointer = pointerConnection().query())
            return pointer->position;
    }
    return QCursor::pos();
}

PetWindowNativeRecord petWindowNativeRecord(const QWindow *window)
{
    return window && windowStates.exists() ? windowStates->value(window).record : PetWindowNativeRecord{};
}
