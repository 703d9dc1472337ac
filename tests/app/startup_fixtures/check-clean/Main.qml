import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tamsel.Playback 1.0

// A farm window with its pet window and sprite whose handlers declare what they use: the offscreen
// check passes over it.
ApplicationWindow {
    id: root
    width: 1120
    height: 820
    visible: true
    title: "塔森 · 农场"
    signal planted(int plot)
    onPlanted: (plot) => root.lastPlot = plot
    property int lastPlot: -1
    Component.onCompleted: planted(3)
    property Window petWindow: Window {
        objectName: "desktopPetWindow"
        width: 320
        height: 320
        PetSprite {
            objectName: "desktopPetSprite"
            anchors.fill: parent
        }
    }
}
