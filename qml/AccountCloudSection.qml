import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The signed-in account's own settings: do-not-disturb, clearing this computer's message cache,
// and the configuration kept on the service (read it, then save this computer's over it).
ColumnLayout {
    id: section
    spacing: 8

    property var session: null
    readonly property var cloud: session ? session.cloudConfiguration : ({})
    readonly property var portable: cloud.portable ? cloud.portable : ({})

    // What a read record holds, in a line.
    function summary() {
        if (!cloud.loaded)
            return ""
        if (cloud.revision === null || cloud.revision === undefined)
            return "云端暂无内容"
        const parts = []
        if (portable.preferences)
            parts.push("陪伴偏好")
        if (portable.schedule) {
            const plan = portable.schedule.workPlan
            parts.push(plan ? "作息（每周 " + plan.weekdays.length + " 天）" : "作息（未设置）")
        }
        if (portable.shortcuts)
            parts.push("快捷方式 " + portable.shortcuts.items.length + " 项、分组 "
                       + portable.shortcuts.groups.length + " 个")
        return parts.length > 0 ? "云端保存了：" + parts.join("；") : "云端配置为空"
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Switch {
            objectName: "doNotDisturbSwitch"
            text: "勿扰"
            checked: section.session ? section.session.doNotDisturb : false
            onToggled: {
                if (section.session)
                    section.session.doNotDisturb = checked
                checked = Qt.binding(() => section.session ? section.session.doNotDisturb : false)
            }
        }
        Item { Layout.fillWidth: true }
        TamselButton {
            objectName: "clearCacheButton"
            text: "清除本机消息缓存"
            onClicked: if (section.session) section.session.clearLocalCache()
        }
    }

    Label {
        Layout.fillWidth: true
        text: "云端配置"
        font.bold: true
        color: "#34482b"
    }
    Label {
        objectName: "cloudStatus"
        Layout.fillWidth: true
        text: section.cloud.status ? section.cloud.status : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#5d6a52"
    }
    Label {
        objectName: "cloudRevision"
        Layout.fillWidth: true
        visible: text !== ""
        text: section.cloud.loaded ? (section.cloud.revision ? "云端版本 " + section.cloud.revision : "云端版本：无") : ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: "#78836c"
    }
    Label {
        objectName: "cloudSummary"
        Layout.fillWidth: true
        visible: text !== ""
        text: section.summary()
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#78836c"
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        TamselButton {
            objectName: "readCloudButton"
            text: "读取云端配置"
            enabled: section.session !== null && !section.cloud.busy
            onClicked: section.session.getCloudConfiguration()
        }
        TamselButton {
            objectName: "saveCloudButton"
            text: "保存到云端"
            enabled: section.session !== null && section.cloud.loaded === true && !section.cloud.busy
            onClicked: section.session.putLocalConfiguration()
        }
    }
    Label {
        Layout.fillWidth: true
        text: "保存的是这台电脑的陪伴偏好、作息和快捷方式（不含本机路径）；读取的配置不会写回这台电脑。"
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#98a08c"
    }
}
