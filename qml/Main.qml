import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tamsel.Playback 1.0

ApplicationWindow {
    id: root
    objectName: "farmWindow"
    width: 1120
    height: 820
    minimumWidth: 640
    minimumHeight: 480
    visible: true
    title: "塔森 · 农场"
    color: "#f5f3ea"

    Connections {
        target: desktopPet
        function onFarmRequested() {
            root.showNormal()
            root.raise()
            root.requestActivate()
        }
    }

    DesktopPet {
        id: petWindow
    }
}
