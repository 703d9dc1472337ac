import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tamsel.Playback 1.0

// The same farm window with a handler that reads a parameter it does not declare: Qt logs that
// under "qt.qml.context" when the handler runs, not through the engine's warnings.
ApplicationWindow {
    id: root
    width: 1120
    height: 820
    visible: true
    title: "塔森 · 农场"
    signal planted(int plot)
    onPlanted: root.lastPlot = plot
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
