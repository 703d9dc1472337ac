/*
 * Keeps one X11 window above its ordinary neighbours and tracks whether a compositing manager owns
 * its screen's selection. The constructor finds the root window, subscribes to selection and
 * substructure events on Qt's own connection, takes the first compositor reading and installs the
 * native event filter last. From then on the filter drives everything: selection events update the
 * compositor flag and emit the signal, while stacking events start a short timer that ends in a
 * raise. The root's event mask is shared through a file-wide count, so the last watch to go
 * restores it.
 */
#include "PetDesktopWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Null on any platform other than xcb; callers take that as nothing to watch.
xcb_connection_t *x11Connection()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Creates the atom when it does not exist yet, so a selection can be watched before any compositor
// has claimed it. The reply is heap memory owned by the caller.
xcb_atom_t internAtom(xcb_connection_t *connection, const std::string &name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
    if (!reply)
        return XCB_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The root's substructure events are selected while any watch lives, and dropped with the last
// one when Qt had not asked for them itself.
int rootWatchers = 0;
bool rootEventsAdded = false;

} // namespace

PetDesktopWatch::PetDesktopWatch(QWindow *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    // Restacks come in bursts (a window manager raises a frame and its transients together):
    // one raise per burst, and a raise war with another always-on-top client stays bounded.
    m_raise.setSingleShot(true);
    m_raise.setInterval(16);
    connect(&m_raise, &QTimer::timeout, this, &PetDesktopWatch::raise);

    xcb_connection_t *connection = x11Connection();
    if (!connection || !window)
        return;
    // winId() creates the native window if there is none yet, so from here on the window has an X
    // id.
    const xcb_window_t id = xcb_window_t(window->winId());
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry)
        return;
    m_root = geometry->root;
    std::free(geometry);

    // The compositing manager's selection is named after the screen whose root holds the window.
    int screen = 0;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it), ++screen) {
        if (it.data->root == m_root)
            break;
    }
    // A window on the second screen, index 1, watches _NET_WM_CM_S1.
    m_compositorSelection = internAtom(connection, "_NET_WM_CM_S" + std::to_string(screen));

    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present && m_compositorSelection != XCB_NONE) {
        // XFixes expects a client to negotiate the version before its other requests. Without a
        // reply m_xfixesEvent stays -1 and selection events are never matched.
        xcb_xfixes_query_version_reply_t *version = xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr);
        if (version) {
            std::free(version);
            m_xfixesEvent = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
            xcb_xfixes_select_selection_input(connection, m_root, m_compositorSelection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }

    // Other windows' maps and restacks, added to whatever Qt already selected on the root.
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, m_root), nullptr);
    if (attributes) {
        // An X client has one event mask per window and setting it replaces the old one. Qt shares
        // this connection, so its bits must be carried over or it would stop receiving its own
        // root events.
        const uint32_t mask = attributes->your_event_mask;
        std::free(attributes);
        if (rootWatchers == 0) {
            rootEventsAdded = !(mask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
            const uint32_t wanted = mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &wanted);
        }
        ++rootWatchers;
        m_stackEventsOurs = rootEventsAdded;
        m_watchingStack = true;
    }
    xcb_flush(connection);
    // Read after subscribing: an owner change in between still arrives as an event and is compared
    // with this value.
    m_compositing = readCompositing();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

PetDesktopWatch::~PetDesktopWatch()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    // The order of the tests matters: a watch that never counted itself must not decrement. With
    // two watches the first to go takes the count from 2 to 1 and returns; the second reaches 0
    // and goes on, unless Qt had selected the events itself.
    if (!m_watchingStack || --rootWatchers > 0 || !rootEventsAdded)
        return;
    if (xcb_connection_t *connection = x11Connection()) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, m_root), nullptr);
        if (attributes) {
            // The mask is read again because Qt may have changed its selection since construction;
            // only the substructure bit is taken out.
            const uint32_t mask = attributes->your_event_mask & ~uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
            std::free(attributes);
            xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(connection);
        }
    }
    rootEventsAdded = false;
}

// Without X11 or a selection atom the answer is true, so no shape is asked for; a failed query
// counts as no compositor.
bool PetDesktopWatch::readCompositing() const
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || m_compositorSelection == XCB_NONE)
        return true;
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, m_compositorSelection), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

void PetDesktopWatch::raise()
{
    QWindow *window = m_window.data();
    xcb_connection_t *connection = x11Connection();
    // The handle is tested before winId(), which would otherwise create a native window.
    if (!connection || !window || !window->handle() || !window->isVisible())
        return;
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, xcb_window_t(window->winId()), XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(connection);
}

// Returning true keeps an event from Qt, false lets it through.
bool PetDesktopWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !m_root)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client: 150 becomes 22, a ConfigureNotify.
    const int type = event->response_type & ~0x80;
    if (m_xfixesEvent >= 0 && type == m_xfixesEvent) {
        const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
        if (notify->selection == m_compositorSelection && notify->window == m_root) {
            const bool now = notify->owner != XCB_NONE;
            // A handover from one compositor straight to another leaves the flag true and emits
            // nothing.
            if (now != m_compositing) {
                m_compositing = now;
                emit compositingChanged(now);
            }
        }
        return false;
    }
    if (!m_watchingStack)
        return false;
    const QWindow *window = m_window.data();
    const xcb_window_t pet = window && window->handle() ? xcb_window_t(window->winId()) : XCB_NONE;
    // Only the copies reported to the root for its children: the pet's own structure events come
    // separately, and those Qt asked for are left to it.
    switch (type) {
    case XCB_MAP_NOTIFY: {
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        if (map->event != m_root)
            return false;
        if (map->window != pet && !map->override_redirect)
            m_raise.start();
        return m_stackEventsOurs;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        // The root's own configure event, such as a screen resize, is passed on to Qt.
        if (configure->event != m_root || configure->window == m_root)
            return false;
        // Skipping the pet's own restack keeps a raise from triggering the next one. A running
        // timer is not restarted, so a steady stream of events cannot postpone the raise: with
        // events at 0, 10 and 15 ms it comes at about 16 ms.
        if (configure->window != pet && !configure->override_redirect && !m_raise.isActive())
            m_raise.start();
        return m_stackEventsOurs;
    }
    case XCB_CIRCULATE_NOTIFY:
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_GRAVITY_NOTIFY: {
        // Every one of these starts with the event window right after the sequence number.
        xcb_window_t reported = XCB_NONE;
        std::memcpy(&reported, reinterpret_cast<const char *>(event) + 4, sizeof reported);
        if (reported != m_root)
            return false;
        if (type == XCB_CIRCULATE_NOTIFY)
            m_raise.start();
        return m_stackEventsOurs;
    }
    default:
        return false;
    }
}
