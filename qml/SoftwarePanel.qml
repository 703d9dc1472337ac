import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "软件更新": the software update controller's one status line and its actions. Without a
// controller the panel says that this installation cannot update itself.
Dialog {
    id: dialog
    objectName: "softwarePanel"
    title: "软件更新"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 32 : 440)
    height: Math.min(320, parent ? parent.height - 32 : 320)
    standardButtons: Dialog.Close

    readonly property var controller: typeof softwareController !== "undefined" ? softwareController : null
    readonly property bool busy: controller ? controller.busy : false

    background: Rectangle {
        color: "#fffdf7"
        radius: 16
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            objectName: "softwareStatus"
            Layout.fillWidth: true
            text: dialog.controller ? dialog.controller.status : "当前安装暂不支持自动更新。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        TamselButton {
            objectName: "checkSoftware"
            text: dialog.busy ? "正在检查或准备…" : "检查更新"
            enabled: dialog.controller !== null && dialog.controller.available && !dialog.busy
            onClicked: dialog.controller.check()
        }
        TamselButton {
            objectName: "showSoftwareUpdateWindow"
            text: "显示更新窗口"
            visible: dialog.controller ? dialog.controller.canShowUpdateWindow : false
            enabled: visible
            onClicked: dialog.controller.showUpdateWindow()
        }
        TamselButton {
            objectName: "installSoftware"
            text: "退出并安装"
            visible: dialog.controller ? dialog.controller.canInstall : false
            enabled: visible
            onClicked: dialog.controller.install()
        }
        TamselButton {
            objectName: "cancelSoftware"
            text: "取消更新"
            visible: dialog.busy
            enabled: visible
            onClicked: dialog.controller.cancel()
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
