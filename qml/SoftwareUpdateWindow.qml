import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The software update's own small window. It is never modal: the application stays restart-safe
// while it shows. It offers install or later, never skipping a version.
Window {
    id: window
    objectName: "softwareUpdateWindow"
    title: "软件更新"
    width: 400
    height: 280
    minimumWidth: 320
    minimumHeight: 220
    modality: Qt.NonModal
    flags: Qt.Dialog
    color: "#fffdf7"

    readonly property var driver: typeof softwareUpdate !== "undefined" ? softwareUpdate : null
    readonly property string stage: driver ? driver.stage : "idle"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Label {
            objectName: "softwareUpdateMessage"
            Layout.fillWidth: true
            text: window.driver ? window.driver.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: window.stage === "found" && notesText.text.length > 0
            TextArea {
                id: notesText
                objectName: "softwareUpdateNotes"
                readOnly: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: window.driver ? window.driver.notes : ""
            }
        }
        ProgressBar {
            objectName: "softwareUpdateProgress"
            Layout.fillWidth: true
            visible: window.stage === "checking" || window.stage === "downloading" || window.stage === "extracting"
            indeterminate: !window.driver || window.driver.progress < 0
            value: window.driver && window.driver.progress >= 0 ? window.driver.progress : 0
        }
        Item {
            Layout.fillHeight: true
            visible: !(window.stage === "found" && notesText.text.length > 0)
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            TamselButton {
                objectName: "softwareUpdateLater"
                text: "以后再说"
                visible: window.driver ? window.driver.canChoose : false
                onClicked: window.driver.later()
            }
            TamselButton {
                objectName: "softwareUpdateInstall"
                text: window.stage === "ready" ? "退出并安装" : "安装"
                highlighted: true
                visible: window.driver ? window.driver.canChoose : false
                onClicked: window.driver.install()
            }
            TamselButton {
                objectName: "softwareUpdateCancel"
                text: "取消"
                visible: window.driver ? window.driver.canCancel : false
                onClicked: window.driver.cancel()
            }
            TamselButton {
                objectName: "softwareUpdateOk"
                text: "好"
                visible: window.driver ? window.driver.canAcknowledge : false
                onClicked: window.driver.acknowledge()
            }
        }
    }
}
