// What the process benchmark needs of the application beside the X tools:
//   tamsel_bench_helper profile <weather> <pet shown: 0|1>
//     fills the storage root that the application will use under the current environment
//     (XDG_DATA_HOME) through the application's own stores: the guest identity, the farm's weather
//     and whether the desktop pet is shown, in the middle of the screen.
//   tamsel_bench_helper close <window id>
//     asks an X11 window to close as a window manager would (WM_DELETE_WINDOW).
#include "ApplicationIdentity.h"
#include "DesktopPlacement.h"
#include "FarmStore.h"
#include "LocalTools.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return result;
}

int closeWindow(const char *id)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 2;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(std::strtoul(id, nullptr, 0));
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
    xcb_disconnect(connection);
    return 0;
}

int prepareProfile(const QString &weather, bool petShown)
{
    TamselApp::applyApplicationIdentity();
    const QString root =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/f1-guest");
    if (!QDir().mkpath(root))
        return 2;
    QString profileID;
    QString petInstanceID;
    {
        FarmStore farm(root, QString(), QString());
        if (!farm.healthy()) {
            std::fprintf(stderr, "farm: %s\n", qPrintable(farm.error()));
            return 2;
        }
        profileID = farm.profileID();
        petInstanceID = farm.petInstanceID();
    }
    {
        LocalTools tools(root, profileID, petInstanceID, nullptr, nullptr, false);
        if (!tools.healthy() || !tools.setSetting(QStringLiteral("weather"), weather)) {
            std::fprintf(stderr, "local tools: %s\n", qPrintable(tools.error()));
            return 2;
        }
    }
    DesktopPlacement placement(root, profileID, petInstanceID);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (!placement.save(screen.center() - QPoint(160, 160), 100, petShown)) {
        std::fprintf(stderr, "placement: %s\n", qPrintable(placement.message()));
        return 2;
    }
    std::printf("%s\n", qPrintable(root));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        return closeWindow(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "profile") == 0) {
        QGuiApplication app(argc, argv);
        return prepareProfile(QString::fromLocal8Bit(argv[2]), std::strcmp(argv[3], "1") == 0);
    }
    std::fprintf(stderr, "usage: tamsel_bench_helper profile <weather> <0|1> | close <window id>\n");
    return 2;
}
