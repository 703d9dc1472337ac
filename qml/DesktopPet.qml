import QtQuick
import QtQuick.Window
import Tamsel.Playback 1.0

// The pet on the desktop: a frameless, transparent window that only takes presses on the pet's own pixels.
Window {
    id: petWindow
    objectName: "desktopPetWindow"
    width: 320
    height: 320
    color: "transparent"
    visible: false
    transientParent: null
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    title: "塔森桌宠 · Qt 内测"

    PetSprite {
        id: sprite
        objectName: "desktopPetSprite"
        anchors.fill: parent
        controller: tamselApp ? tamselApp.player : null
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        // The area fills the window, so its coordinates are the sprite's.
        onPressed: (mouse) => {
            if (!desktopInput || !desktopInput.acceptsPress(mouse.x, mouse.y)) {
                mouse.accepted = false
                return
            }
            if (mouse.button === Qt.RightButton) {
                if (desktopPet)
                    desktopPet.showFarm()
                return
            }
            if (!desktopInput.beginDrag())
                mouse.accepted = false
        }
        onPositionChanged: {
            if (pressed && desktopInput)
                desktopInput.updateDrag()
        }
        onReleased: {
            if (desktopInput)
                desktopInput.endDrag()
        }
        onCanceled: {
            if (desktopInput)
                desktopInput.endDrag()
        }
    }
}
