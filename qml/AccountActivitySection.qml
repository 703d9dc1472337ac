import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shared dances of the signed-in account. This application never presents them on the desktop,
// so an invitation can only be declined and an open activity only ended.
ColumnLayout {
    id: section
    spacing: 6

    property var session: null
    readonly property string ownId: session && session.profile.id ? session.profile.id : ""
    // Replaced only when the list itself changed, so rows and scrolling stay put across syncs.
    property var activities: []

    function statusText(status) {
        switch (status) {
        case "invited": return "等待回应"
        case "preparing": return "准备中"
        case "scheduled": return "即将开始"
        case "completed": return "已完成"
        case "declined": return "已婉拒"
        case "cancelled": return "已取消"
        case "disconnected": return "连接中断"
        case "failed": return "未能完成"
        case "expired": return "已过期"
        }
        return status
    }
    function open(status) {
        return status === "invited" || status === "preparing" || status === "scheduled"
    }
    function reload() {
        const next = session ? session.activities : []
        if (JSON.stringify(next) !== JSON.stringify(activities))
            activities = next
    }

    onSessionChanged: reload()
    Component.onCompleted: reload()
    Connections {
        target: section.session
        function onChanged() { section.reload() }
    }

    Label {
        Layout.fillWidth: true
        text: "共同活动"
        font.bold: true
        color: "#34482b"
    }
    Label {
        Layout.fillWidth: true
        visible: section.activities.length === 0
        text: "暂无共同活动"
        color: "#98a08c"
    }
    Column {
        objectName: "activityList"
        Layout.fillWidth: true
        visible: section.activities.length > 0
        spacing: 4

        Repeater {
            model: section.activities
            delegate: RowLayout {
                required property var modelData
                width: parent ? parent.width : 0
                spacing: 8

                Label {
                    objectName: "activityPeople"
                    Layout.fillWidth: true
                    text: (modelData.initiator ? modelData.initiator.name : "") + " → "
                          + (modelData.recipient ? modelData.recipient.name : "")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "#34482b"
                }
                Label {
                    objectName: "activityStatus"
                    text: section.statusText(modelData.status)
                    textFormat: Text.PlainText
                    color: "#78836c"
                }
                TamselButton {
                    objectName: "declineActivityButton"
                    text: "婉拒"
                    visible: modelData.status === "invited" && modelData.recipient !== undefined
                             && modelData.recipient.id === section.ownId
                    onClicked: if (section.session) section.session.declineActivity(modelData.id)
                }
                TamselButton {
                    objectName: "stopActivityButton"
                    text: "结束"
                    visible: section.open(modelData.status)
                    onClicked: if (section.session) section.session.stopActivity(modelData.id)
                }
            }
        }
    }
}
