/*
 * Answers questions about windows, properties, selections and the screen by asking the X server
 * over the connection Qt already holds. A query sends its xcb request and blocks until the reply
 * arrives, and owned() frees that reply when the function returns. Where a null reply is checked,
 * it becomes zero, false or an empty result, so a window that has gone reads like one with nothing
 * to report. Closing a window differs: it sends an event and waits for no answer.
 */
#include "X11Probe.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace X11Probe {

namespace {

// Null without a QGuiApplication or when Qt runs on a platform other than X11.
xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// xcb allocates replies with malloc, so they need free rather than delete. A null reply is fine:
// unique_ptr then skips the deleter.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T *reply)
{
    return {reply, &std::free};
}

xcb_atom_t atom(const char *name)
{
    // The 0 is only_if_exists, so a name the server hasn't seen yet is interned instead of giving
    // XCB_NONE.
    auto reply = owned(xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

QByteArray atomName(xcb_atom_t value)
{
    auto reply = owned(xcb_get_atom_name_reply(connection(), xcb_get_atom_name(connection(), value), nullptr));
    if (!reply)
        return {};
    // The name in the reply has no terminating zero, so its length must be passed along.
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

QList<quint32> property32(Window window, const char *property, xcb_atom_t type)
{
    QList<quint32> values;
    // The 0 after the connection leaves the property in place. Offset and length count 32-bit
    // units, so at most the first 1024 values are read.
    auto reply = owned(xcb_get_property_reply(
        connection(), xcb_get_property(connection(), 0, window, atom(property), type, 0, 1024), nullptr));
    if (!reply || reply->format != 32)
        return values;
    const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make three values.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        values.append(data[i]);
    return values;
}

} // namespace

Window idOf(const QWindow *window)
{
    // winId() creates the native window if the QWindow has none yet, so asking for the id can
    // itself have an effect.
    return window ? Window(window->winId()) : 0;
}

Window root()
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

Window parentOf(Window window)
{
    auto reply = owned(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), window), nullptr));
    return reply ? reply->parent : 0;
}

// Climbs until the parent is the root. With client 30 inside frame 20 on root 1, the first step
// moves to 20, whose parent is 1, so 20 is returned. A parent of 0, from a failed query or the
// root itself, also ends the climb.
Window topLevelOf(Window window)
{
    const Window top = root();
    for (Window parent = parentOf(window); parent && parent != top; parent = parentOf(window))
        window = parent;
    return window;
}

QRect geometryOnRoot(Window window)
{
    auto geometry = owned(xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), window), nullptr));
    // The geometry reply places a window relative to its parent, which may be a frame, so only its
    // size is used. Translating the window's own (0, 0) gives the position on the root.
    auto at = owned(xcb_translate_coordinates_reply(
        connection(), xcb_translate_coordinates(connection(), window, root(), 0, 0), nullptr));
    if (!geometry || !at)
        return {};
    return QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
}

bool viewable(Window window)
{
    auto reply = owned(
        xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), window), nullptr));
    // A mapped window with an unmapped ancestor has another map state and counts as not viewable.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool overrideRedirect(Window window)
{
    auto reply = owned(
        xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), window), nullptr));
    return reply && reply->override_redirect;
}

QList<Window> stacking()
{
    QList<Window> result;
    auto reply = owned(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), root()), nullptr));
    if (!reply)
        return result;
    const xcb_window_t *children = xcb_query_tree_children(reply.get());
    for (int i = 0; i < xcb_query_tree_children_length(reply.get()); ++i)
        result.append(children[i]);
    return result;
}

QStringList atomNames(Window window, const char *property)
{
    QStringList names;
    for (quint32 value : property32(window, property, XCB_ATOM_ATOM))
        names.append(QString::fromLatin1(atomName(value)));
    return names;
}

QList<quint32> cardinals(Window window, const char *property)
{
    return property32(window, property, XCB_ATOM_CARDINAL);
}

bool takesInputAt(Window window, const QPoint &onRoot)
{
    // Shape rectangles are relative to the window's origin. For a window at (100, 50), a press at
    // (130, 70) is tested as (30, 20).
    const QPoint local = onRoot - geometryOnRoot(window).topLeft();
    auto reply = owned(xcb_shape_get_rectangles_reply(
        connection(), xcb_shape_get_rectangles(connection(), window, XCB_SHAPE_SK_INPUT), nullptr));
    if (!reply)
        return false;
    const xcb_rectangle_t *rectangles = xcb_shape_get_rectangles_rectangles(reply.get());
    const int count = xcb_shape_get_rectangles_rectangles_length(reply.get());
    for (int i = 0; i < count; ++i) {
        if (QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height).contains(local))
            return true;
    }
    return false;
}

bool selectionOwned(const char *selection)
{
    auto reply = owned(xcb_get_selection_owner_reply(connection(), xcb_get_selection_owner(connection(), atom(selection)), nullptr));
    return reply && reply->owner != XCB_NONE;
}

void requestClose(Window window)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // from a pager: what a user's taskbar or title bar asks
    // Sent to the root with the substructure masks, the event reaches the window manager;
    // event.window tells it which client is meant.
    xcb_send_event(connection(), 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // No reply is awaited here, so without the flush the event could stay in xcb's output buffer.
    xcb_flush(connection());
}

QString windowManager()
{
    const QString name = qEnvironmentVariable("TAMSEL_WINDOW_MANAGER");
    return name.isEmpty() ? QStringLiteral("none") : name;
}

QImage screenshot()
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection())).data;
    auto reply = owned(xcb_get_image_reply(connection(),
                                           xcb_get_image(connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                                         screen->width_in_pixels, screen->height_in_pixels, ~0u),
                                           nullptr));
    // The copy below relies on four bytes per pixel without row padding. Other depths and replies
    // that are too short give a null image; a 1920x1080 screen needs 8294400 bytes.
    if (!reply || reply->depth != 24)
        return {};
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const int length = xcb_get_image_data_length(reply.get());
    if (length < width * height * 4)
        return {};
    // 24-bit depth comes as 32 bits per pixel, little-endian BGRx, as QImage's RGB32 lays it out.
    QImage image(width, height, QImage::Format_RGB32);
    const uint8_t *data = xcb_get_image_data(reply.get());
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), data + size_t(y) * size_t(width) * 4, size_t(width) * 4);
    return image;
}

} // namespace X11Probe
