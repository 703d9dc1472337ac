// A Qt Quick window that animates without pause and has nothing to do with the clipboard: what the
// machine's load alone costs a window's frames, watched beside the application's under the same
// load. Runs until it is ended.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
Window {
    title: "animated control"
    width: 160
    height: 160
    x: 0
    y: 0
    visible: true
    Rectangle {
        anchors.centerIn: parent
        width: 100
        height: 100
        color: "#5c7850"
        RotationAnimation on rotation { from: 0; to: 360; duration: 2000; loops: Animation.Infinite }
    }
}
)");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
