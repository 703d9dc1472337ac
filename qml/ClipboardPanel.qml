import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "剪贴板": the recent texts copied while recording is on, to copy one back.
// Rows have fixed heights, so each control sits at a known place in the drawer.
ColumnLayout {
    id: panel
    objectName: "clipboardPanel"
    spacing: 8

    readonly property bool recording: clipboardHistory ? clipboardHistory.enabled : false
    readonly property var entries: clipboardHistory ? clipboardHistory.entries : []
    readonly property string message: clipboardHistory ? clipboardHistory.message : ""
    property bool copyFailed: false

    function copyEntry(id) {
        if (!clipboardHistory)
            return
        const written = clipboardHistory.copy(id)
        panel.copyFailed = !written && clipboardHistory.message !== ""
    }

    function capturedText(iso) {
        const when = new Date(iso)
        return isNaN(when.getTime()) ? "" : Qt.formatDateTime(when, "yyyy-MM-dd HH:mm:ss")
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.preferredHeight: 40
        spacing: 8

        Switch {
            id: recordSwitch
            objectName: "clipboardRecordSwitch"
            text: "记录剪贴板"
            checked: panel.recording
            onToggled: {
                if (clipboardHistory)
                    clipboardHistory.enabled = checked
                checked = Qt.binding(() => panel.recording)
            }
        }
        Switch {
            id: pauseSwitch
            objectName: "clipboardPauseSwitch"
            text: "暂停"
            visible: panel.recording
            checked: clipboardHistory ? clipboardHistory.paused : false
            onToggled: {
                if (clipboardHistory)
                    clipboardHistory.paused = checked
                checked = Qt.binding(() => clipboardHistory ? clipboardHistory.paused : false)
            }
        }
        Item { Layout.fillWidth: true }
        TamselButton {
            objectName: "clipboardClearButton"
            text: "清空"
            enabled: panel.entries.length > 0
            onClicked: {
                if (clipboardHistory)
                    clipboardHistory.clear()
            }
        }
    }

    Label {
        objectName: "clipboardMessage"
        Layout.fillWidth: true
        Layout.preferredHeight: 20
        text: panel.message
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: panel.copyFailed ? "#a44a36" : "#5c7850"
    }

    ListView {
        id: list
        objectName: "clipboardList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 8
        model: panel.entries
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            required property var modelData
            width: ListView.view ? ListView.view.width : 0
            height: 96
            radius: 12
            color: "#f7f5ec"
            border.color: "#dfe6d3"

            Label {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                height: 40
                text: modelData && modelData.text !== undefined ? modelData.text : ""
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                color: "#34482b"
            }
            Label {
                anchors.left: parent.left
                anchors.right: copyButton.left
                anchors.leftMargin: 10
                anchors.rightMargin: 8
                anchors.verticalCenter: copyButton.verticalCenter
                text: modelData ? panel.capturedText(modelData.capturedAt) : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: "#89907d"
            }
            TamselButton {
                id: copyButton
                objectName: "clipboardCopyButton"
                anchors.right: removeButton.left
                anchors.rightMargin: 8
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 8
                width: 72
                text: "复制"
                onClicked: panel.copyEntry(modelData.id)
            }
            TamselButton {
                id: removeButton
                objectName: "clipboardRemoveButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 8
                width: 72
                text: "删除"
                onClicked: {
                    if (clipboardHistory)
                        clipboardHistory.remove(modelData.id)
                }
            }
        }
    }

    Label {
        Layout.fillWidth: true
        text: "只保存在内存中，每次启动默认关闭，关闭记录即清空；密码等被标记的内容和复制的文件不会记录。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }
}
