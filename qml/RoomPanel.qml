import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Choices.js" as Choices

// "农场氛围": how the room's light and weather motion follow the settings.
Dialog {
    id: dialog
    title: "农场氛围"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 32 : 420)
    closePolicy: Popup.CloseOnEscape

    readonly property var modes: [
        { value: "manual", text: "手动背景" },
        { value: "daylight", text: "跟随本机昼夜" },
        { value: "fixed", text: "固定天气与光线" }
    ]
    readonly property var phases: [
        { value: "day", text: "白天" },
        { value: "dusk", text: "黄昏" },
        { value: "night", text: "夜晚" }
    ]
    readonly property var motions: [
        { value: "standard", text: "标准" },
        { value: "light", text: "轻量" },
        { value: "off", text: "静止" }
    ]

    onAboutToShow: {
        const current = roomSettings ? roomSettings.settings : ({})
        modeBox.currentIndex = Choices.indexOf(modes, current.mode)
        phaseBox.currentIndex = Choices.indexOf(phases, current.phase)
        motionBox.currentIndex = Choices.indexOf(motions, current.motion)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            Layout.fillWidth: true
            text: "选择农场的光线和动态效果。天气沿用农场下方的手动选择，离线也能使用。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#78836c"
        }
        Label { text: "氛围模式"; textFormat: Text.PlainText }
        TamselComboBox {
            id: modeBox
            objectName: "roomModeBox"
            Layout.fillWidth: true
            model: dialog.modes
            textRole: "text"
            valueRole: "value"
        }
        Label {
            text: "固定光线"
            textFormat: Text.PlainText
            visible: modeBox.currentValue === "fixed"
        }
        TamselComboBox {
            id: phaseBox
            objectName: "roomPhaseBox"
            Layout.fillWidth: true
            visible: modeBox.currentValue === "fixed"
            model: dialog.phases
            textRole: "text"
            valueRole: "value"
        }
        Label { text: "动态效果"; textFormat: Text.PlainText }
        TamselComboBox {
            id: motionBox
            objectName: "roomMotionBox"
            Layout.fillWidth: true
            model: dialog.motions
            textRole: "text"
            valueRole: "value"
        }
        Label {
            Layout.fillWidth: true
            text: "开启“减少动态”时始终保持静止。跟随昼夜使用本机时间，不访问设备位置。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: "#89907d"
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: roomSettings ? roomSettings.error : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#a44a36"
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 10
            Item { Layout.fillWidth: true }
            TamselButton {
                text: "取消"
                onClicked: dialog.close()
            }
            TamselButton {
                objectName: "roomSaveButton"
                text: "保存"
                enabled: roomSettings ? roomSettings.healthy : false
                onClicked: {
                    if (roomSettings && roomSettings.apply(modeBox.currentValue, phaseBox.currentValue,
                                                           motionBox.currentValue))
                        dialog.close()
                }
            }
        }
    }
}
