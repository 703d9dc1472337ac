#include "PetWindowNative.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QVariant>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

const char kConfigured[] = "_tamsel_petConfigured";
const char kIgnoresMouse[] = "_tamsel_petIgnoresMouse";
const char kInputSwitches[] = "_tamsel_petInputSwitches";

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

// All workspaces: _NET_WM_DESKTOP 0xFFFFFFFF and the sticky state. Set as properties while the
// window is unmapped (Qt merges its own _NET_WM_STATE atoms into the existing list at map time);
// asked of the window manager by client message once it is mapped.
void joinAllWorkspaces(xcb_connection_t *connection, QWindow *window)
{
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(connection, "_NET_WM_STATE_STICKY");
    if (desktop == XCB_NONE || state == XCB_NONE || sticky == XCB_NONE)
        return;
    const uint32_t allDesktops = 0xFFFFFFFFu;
    if (!window->isVisible()) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    } else {
        sendRootMessage(connection, id, desktop, {allDesktops, 1, 0, 0, 0});
        sendRootMessage(connection, id, state, {1 /* _NET_WM_STATE_ADD */, sticky, 0, 1, 0});
    }
}

bool shapeAvailable(xcb_connection_t *connection)
{
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
    return shape && shape->present;
}

void record(QWindow *window, const char *name, const QVariant &value)
{
    window->setProperty(name, value);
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
                joinAllWorkspaces(connection, window);
                xcb_flush(connection);
            }
        }
    }
    record(window, kConfigured, true);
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
    record(window, kIgnoresMouse, ignore);
    record(window, kInputSwitches, window->property(kInputSwitches).toInt() + 1);
}

QString nativeAdaptation()
{
    return QStringLiteral("AppKit NSWindow ignoresMouseEvents cursor/alpha polling; real cross-app input acceptance pending");
}

bool globalLeftButtonDown()
{
    if (platform() == Platform::X11) {
        if (xcb_connection_t *connection = x11Connection()) {
            xcb_query_pointer_reply_t *reply =
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, rootWindow(connection)), nullptr);
            if (reply) {
                const bool down = (reply->mask & XCB_BUTTON_MASK_1) != 0;
                std::free(reply);
                return down;
            }
        }
    }
    return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
}

PetWindowNativeRecord petWindowNativeRecord(const QWindow *window)
{
    PetWindowNativeRecord result;
    if (!window)
        return result;
    result.configured = window->property(kConfigured).toBool();
    result.ignoresMouse = window->property(kIgnoresMouse).toBool();
    result.inputSwitches = window->property(kInputSwitches).toInt();
    return result;
}
