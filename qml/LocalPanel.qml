import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "日常陪伴": preferences and reminders, the breathing exercise, the work schedule and the
// clipboard history. The title and the tabs have fixed heights, so the tabs' contents start at
// a known place.
Drawer {
    id: drawer
    edge: Qt.RightEdge
    dragMargin: 0
    width: Math.min(440, parent ? parent.width * 0.92 : 440)
    height: parent ? parent.height : 600

    readonly property var settings: localTools ? localTools.settings : ({})
    readonly property var breathing: localTools ? localTools.breathing : ({})
    readonly property string breathingState: breathing.state !== undefined ? breathing.state : "idle"
    readonly property bool breathingTab: tabs.currentIndex === 1
    readonly property var minuteChoices: [1, 2, 3, 5]

    function setSwitch(control, key) {
        if (localTools)
            localTools.setSetting(key, control.checked)
        // A refused change must not leave the switch showing a value that was never saved.
        control.checked = Qt.binding(() => drawer.settings[key] === true)
    }

    onAboutToShow: {
        if (localTools)
            localTools.presentBreathing(breathingTab)
    }
    onClosed: {
        if (localTools) {
            localTools.resetBreathing()
            localTools.presentBreathing(false)
        }
        if (scheduleStore)
            scheduleStore.cancelEditing()
        preferenceSection.dismiss()
        backupSection.dismiss()
        farmImportSection.dismiss()
    }

    background: Rectangle { color: "#fffdf7" }

    ColumnLayout {
        objectName: "localPanelContent"
        anchors.fill: parent
        anchors.margins: 18
        spacing: 12

        Label {
            Layout.preferredHeight: 30
            text: "日常陪伴"
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            verticalAlignment: Text.AlignVCenter
        }

        TabBar {
            id: tabs
            objectName: "localTabs"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            TamselTab { objectName: "localSettingsTab"; text: "设置与提醒" }
            TamselTab { objectName: "localBreathingTab"; text: "呼吸" }
            TamselTab { objectName: "localClipboardTab"; text: "剪贴板" }
            onCurrentIndexChanged: {
                if (!localTools)
                    return
                // Read the index itself: the drawer's derived flag may not have followed yet.
                const onBreathing = currentIndex === 1
                localTools.presentBreathing(drawer.opened && onBreathing)
                if (!onBreathing)
                    localTools.resetBreathing()
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            ScrollView {
                id: settingsScroll
                clip: true
                contentWidth: availableWidth

                ColumnLayout {
                    width: settingsScroll.availableWidth
                    spacing: 8

                    Switch {
                        id: soundSwitch
                        objectName: "soundSwitch"
                        text: "动作声音"
                        checked: drawer.settings.soundEnabled === true
                        onToggled: drawer.setSwitch(soundSwitch, "soundEnabled")
                    }
                    Switch {
                        id: motionSwitch
                        objectName: "reduceMotionSwitch"
                        text: "减少动态"
                        checked: drawer.settings.reduceMotion === true
                        onToggled: drawer.setSwitch(motionSwitch, "reduceMotion")
                    }
                    Switch {
                        id: waterSwitch
                        objectName: "waterSwitch"
                        text: "喝水提醒"
                        checked: drawer.settings.waterEnabled === true
                        onToggled: drawer.setSwitch(waterSwitch, "waterEnabled")
                    }
                    RowLayout {
                        spacing: 8
                        Label { text: "间隔（分钟）"; textFormat: Text.PlainText }
                        SpinBox {
                            id: waterMinutes
                            objectName: "waterMinutesBox"
                            from: 1; to: 240
                            editable: true
                            value: drawer.settings.waterMinutes !== undefined ? drawer.settings.waterMinutes : 45
                            onValueModified: {
                                if (localTools)
                                    localTools.setSetting("waterMinutes", value)
                                value = Qt.binding(() => drawer.settings.waterMinutes !== undefined
                                                   ? drawer.settings.waterMinutes : 45)
                            }
                        }
                    }
                    Switch {
                        id: movementSwitch
                        objectName: "movementSwitch"
                        text: "起身活动提醒"
                        checked: drawer.settings.movementEnabled === true
                        onToggled: drawer.setSwitch(movementSwitch, "movementEnabled")
                    }
                    RowLayout {
                        spacing: 8
                        Label { text: "间隔（分钟）"; textFormat: Text.PlainText }
                        SpinBox {
                            id: movementMinutes
                            objectName: "movementMinutesBox"
                            from: 1; to: 240
                            editable: true
                            value: drawer.settings.movementMinutes !== undefined ? drawer.settings.movementMinutes : 60
                            onValueModified: {
                                if (localTools)
                                    localTools.setSetting("movementMinutes", value)
                                value = Qt.binding(() => drawer.settings.movementMinutes !== undefined
                                                   ? drawer.settings.movementMinutes : 60)
                            }
                        }
                    }
                    Label {
                        objectName: "waterCountdown"
                        text: "下一次喝水：" + (localTools && localTools.reminders ? localTools.reminders.waterText : "")
                        textFormat: Text.PlainText
                    }
                    Label {
                        text: "下一次活动：" + (localTools && localTools.reminders ? localTools.reminders.movementText : "")
                        textFormat: Text.PlainText
                    }
                    Switch {
                        id: pauseSwitch
                        objectName: "remindersPausedSwitch"
                        text: "暂时暂停提醒"
                        checked: localTools ? localTools.remindersPaused : false
                        onToggled: {
                            if (localTools)
                                localTools.setRemindersPaused(checked)
                            checked = Qt.binding(() => localTools ? localTools.remindersPaused : false)
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "设置保存在此游客档案，离线可用。"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: "#89907d"
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "减少动态时待机和呼吸保持静止；你主动选的动作仍可播放。"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: "#89907d"
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "暂停与倒计时仅在本次运行有效；重启从完整间隔开始。"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: "#89907d"
                    }
                    Label {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: localTools ? localTools.error : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: "#a44a36"
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        implicitHeight: 1
                        color: "#dfe6d3"
                    }

                    SchedulePanel {
                        Layout.fillWidth: true
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        implicitHeight: 1
                        color: "#dfe6d3"
                    }

                    BackupPanel {
                        id: backupSection
                        Layout.fillWidth: true
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        implicitHeight: 1
                        color: "#dfe6d3"
                    }

                    PreferencePanel {
                        id: preferenceSection
                        Layout.fillWidth: true
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        implicitHeight: 1
                        color: "#dfe6d3"
                    }

                    FarmImportPanel {
                        id: farmImportSection
                        Layout.fillWidth: true
                    }
                }
            }

            ColumnLayout {
                spacing: 12

                Label {
                    text: "跟塔森慢慢呼吸"
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    text: "四秒吸气，四秒呼气，不屏息。关闭面板会结束这次练习。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "#78836c"
                }
                TamselComboBox {
                    id: minutesBox
                    objectName: "breathingMinutesBox"
                    Layout.fillWidth: true
                    model: ["1 分钟", "2 分钟", "3 分钟", "5 分钟"]
                    enabled: drawer.breathingState !== "running" && drawer.breathingState !== "paused"
                    currentIndex: Math.max(0, drawer.minuteChoices.indexOf(Number(drawer.settings.breathingMinutes)))
                    onActivated: (index) => {
                        if (localTools)
                            localTools.setSetting("breathingMinutes", drawer.minuteChoices[index])
                        currentIndex = Qt.binding(() => Math.max(0, drawer.minuteChoices.indexOf(
                                                                     Number(drawer.settings.breathingMinutes))))
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 220

                    Rectangle {
                        id: circle
                        anchors.centerIn: parent
                        readonly property real expansion: drawer.breathing.expansion !== undefined
                                                          ? drawer.breathing.expansion : 0
                        width: 132 + (drawer.settings.reduceMotion === true ? 0 : expansion * 68)
                        height: width
                        radius: width / 2
                        color: "#e3ecd6"
                        border.color: "#b7c9a2"
                        border.width: 2

                        Column {
                            anchors.centerIn: parent
                            spacing: 4
                            Label {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: drawer.breathingState === "running"
                                      ? (drawer.breathing.inhaling ? "慢慢吸气" : "缓缓呼气")
                                      : drawer.breathingState === "completed" ? "练习完成"
                                      : drawer.breathingState === "paused" ? "已暂停" : "准备好了"
                                textFormat: Text.PlainText
                                font.pixelSize: 16
                                font.bold: true
                            }
                            Label {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: drawer.breathing.remainingText !== undefined ? drawer.breathing.remainingText : ""
                                textFormat: Text.PlainText
                                color: "#78836c"
                            }
                        }
                    }
                }
                RowLayout {
                    spacing: 8
                    TamselButton {
                        objectName: "breathingStartButton"
                        text: "开始"
                        enabled: localTools !== null && localTools.healthy
                                 && (drawer.breathingState === "idle" || drawer.breathingState === "completed")
                        onClicked: localTools.startBreathing()
                    }
                    TamselButton {
                        text: drawer.breathingState === "paused" ? "继续" : "暂停"
                        enabled: drawer.breathingState === "running" || drawer.breathingState === "paused"
                        onClicked: {
                            if (drawer.breathingState === "paused")
                                localTools.resumeBreathing()
                            else
                                localTools.pauseBreathing()
                        }
                    }
                    TamselButton {
                        text: "结束"
                        onClicked: localTools.resetBreathing()
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: "练习期间暂停提醒与动作声音。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: "#89907d"
                }
                Item { Layout.fillHeight: true }
            }

            ClipboardPanel {}
        }
    }
}
