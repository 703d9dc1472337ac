import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "桌宠设置": size and placement of the pet on the desktop.
Dialog {
    id: dialog
    title: "桌宠设置"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 370
    standardButtons: Dialog.Close

    signal hideFarmRequested()

    readonly property bool available: desktopPet ? desktopPet.available : false

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            Layout.fillWidth: true
            text: "拖动身体可移动，右键身体返回农场。位置与大小保存在这台电脑。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#78836c"
        }
        RowLayout {
            spacing: 8
            Label { text: "桌宠大小"; textFormat: Text.PlainText }
            SpinBox {
                id: scaleBox
                objectName: "petScaleBox"
                from: 80
                to: 140
                stepSize: 10
                enabled: dialog.available
                value: desktopPet ? desktopPet.scale : 100
                textFromValue: (v) => v + "%"
                valueFromText: (text) => parseInt(text)
                onValueModified: {
                    if (desktopPet)
                        desktopPet.setScale(value)
                    value = Qt.binding(() => desktopPet ? desktopPet.scale : 100)
                }
            }
        }
        RowLayout {
            spacing: 8
            TamselButton {
                text: "回到屏幕中央"
                enabled: dialog.available
                onClicked: desktopPet.recenter()
            }
            TamselButton {
                objectName: "hideFarmButton"
                text: "收起农场"
                enabled: desktopPet ? desktopPet.shown : false
                onClicked: dialog.hideFarmRequested()
            }
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: desktopPet ? desktopPet.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#a44a36"
        }
    }
}
