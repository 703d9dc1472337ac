import QtQuick
import QtQuick.Controls
import QtQuick.Window

// A pet window whose sprite is missing.
ApplicationWindow {
    width: 1120
    height: 820
    visible: true
    title: "塔森 · 农场"
    property Window petWindow: Window {
        objectName: "desktopPetWindow"
        width: 320
        height: 320
        Item {
            objectName: "desktopPetSprite" // not a sprite item
            anchors.fill: parent
        }
    }
}
