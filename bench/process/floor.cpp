// The floor of the process benchmark: the least a Qt Quick pet can cost. One decoded page of
// 320 x 320 frames behind a clipping item in a 320 x 320 transparent frameless window, moved to
// the next frame at the pet's frame rate and drawn as the pet's sprite draws a frame: unfiltered
// on the software renderer, filtered where OpenGL draws it. The pet is measured beside it in the
// same X session.
// With --pet-timers it also runs the two timers the pet cannot do without, doing nothing but
// what any tick must: the 8 ms precise playback tick and the 16 ms cursor poll, which asks the
// X server where the pointer is, as the pet does, on a connection of its own. That is the least
// the pet's timers can cost.
//
//   tamsel_bench_floor <page.png> [frames] [fps] [--pet-timers]
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool petTimers = args.removeAll(QStringLiteral("--pet-timers")) > 0;
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tamsel_bench_floor <page.png> [frames] [fps] [--pet-timers]\n");
        return 2;
    }
    const QImage page(args.at(1));
    if (page.isNull() || page.width() < 320 || page.height() < 320) {
        std::fprintf(stderr, "no 320 x 320-framed page at %s\n", qPrintable(args.at(1)));
        return 2;
    }
    const int columns = page.width() / 320;
    const int cells = columns * (page.height() / 320);
    const int frames = args.size() > 2 ? qBound(1, args.at(2).toInt(), cells) : cells;
    const double fps = args.size() > 3 ? args.at(3).toDouble() : 24.0;

    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("floorPage"), QUrl::fromLocalFile(args.at(1)));
    engine.rootContext()->setContextProperty(QStringLiteral("floorColumns"), columns);
    engine.rootContext()->setContextProperty(QStringLiteral("floorFrames"), frames);
    engine.rootContext()->setContextProperty(QStringLiteral("floorInterval"), qRound(1000.0 / fps));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
Window {
    width: 320; height: 320; visible: true; color: "transparent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    title: "tamsel bench floor"
    property int frame: 0
    Item {
        anchors.fill: parent
        clip: true
        Image {
            source: floorPage
            x: -(frame % floorColumns) * 320
            y: -Math.floor(frame / floorColumns) * 320
            // As the pet's sprite draws: filtered where a GPU draws it, unfiltered on the software
            // renderer, whose raster engine would draw a filtered image span by span.
            smooth: GraphicsInfo.api !== GraphicsInfo.Software
        }
    }
    Timer { interval: floorInterval; repeat: true; running: true; onTriggered: frame = (frame + 1) % floorFrames }
}
)",
                      QUrl());
    std::unique_ptr<QObject> window(component.create());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 2;
    }
    QTimer tick;
    QTimer poll;
    QPoint cursor;
    if (petTimers) {
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(8);
        poll.setTimerType(Qt::PreciseTimer);
        xcb_connection_t *own = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(own)) {
            std::fprintf(stderr, "no X server for the pointer poll\n");
            return 2;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(own)).data->root;
        QObject::connect(&poll, &QTimer::timeout, [&cursor, own, root] {
            if (xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(own, xcb_query_pointer(own, root), nullptr)) {
                cursor = QPoint(reply->root_x, reply->root_y);
                std::free(reply);
            }
        });
        poll.start(16);
    }
    return app.exec();
}
