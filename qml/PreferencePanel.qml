import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "带回陪伴偏好": eight companion preferences from a configuration file of an earlier release,
// previewed first and confirmed in a dialog; and the switch back to the preferences in force
// before the last adoption. The preference import reads; the local tools store writes.
ColumnLayout {
    id: section
    objectName: "preferencePanel"
    spacing: 8

    readonly property bool healthy: localTools ? localTools.healthy : false
    readonly property var preview: preferenceMigration ? preferenceMigration.preview : ({})

    function onOff(value) {
        return value === true ? "开启" : "关闭"
    }

    // The confirmation text of a preview, line by line.
    function summaryText(p) {
        if (!p || p.kind === undefined)
            return ""
        if (p.kind === "restore")
            return "切回将舍弃采用以来对这 8 项陪伴偏好的调整，并使用采用前的值。手动背景与其它资料保持当前状态。切回后此快照会被消费。"
        const s = p.settings || ({})
        const lines = [
            "来源：" + p.source + "（" + p.format + "）",
            "喝水：" + onOff(s.waterEnabled) + "，" + s.waterMinutes + " 分钟",
            "活动：" + onOff(s.movementEnabled) + "，" + s.movementMinutes + " 分钟",
            "呼吸：" + s.breathingMinutes + " 分钟",
            "声音：" + onOff(s.soundEnabled) + "；减少动态：" + onOff(s.reduceMotion),
            "动作素材：" + (s.petAssetPack === "H3" ? "二维 · 活力" : "二维 · 轻快"),
            "",
            "明确排除：" + p.excluded + "。这些部分未作完整恢复校验，也不会采用。",
            "确认会替换当前这 8 项偏好，并保留采用前快照供切回。"
        ]
        if (p.replacesRollback === true)
            lines.push("此前的切回快照将被本次快照替换。")
        return lines.join("\n")
    }

    // Called when the panel that holds this section closes.
    function dismiss() {
        confirmation.close()
        if (preferenceMigration)
            preferenceMigration.cancel()
    }

    Label {
        text: "带回陪伴偏好"
        textFormat: Text.PlainText
        font.bold: true
    }
    Label {
        Layout.fillWidth: true
        text: "从旧塔森配置、个人备份或分享文件中，仅采用喝水与活动提醒、呼吸时长、声音、减少动态和动作素材选择。先预览再确认。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }
    Flow {
        Layout.fillWidth: true
        spacing: 8
        TamselButton {
            objectName: "preferenceNative"
            text: "预览这台电脑的旧偏好"
            visible: preferenceMigration ? preferenceMigration.nativeAvailable : false
            enabled: section.healthy
            onClicked: {
                if (preferenceMigration && preferenceMigration.previewNative())
                    confirmation.open()
            }
        }
        TamselButton {
            objectName: "preferenceChoose"
            text: "选择旧配置或备份 JSON"
            enabled: section.healthy
            onClicked: {
                if (preferenceMigration && preferenceMigration.chooseFile())
                    confirmation.open()
            }
        }
        TamselButton {
            objectName: "preferenceRestore"
            text: "切回采用前的偏好"
            enabled: section.healthy && (localTools ? localTools.canRestoreSettings : false)
            onClicked: {
                if (preferenceMigration && preferenceMigration.prepareRestore())
                    confirmation.open()
            }
        }
    }
    Label {
        objectName: "preferenceResult"
        Layout.fillWidth: true
        visible: text !== ""
        text: preferenceMigration ? preferenceMigration.message : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#64764c"
    }
    Label {
        Layout.fillWidth: true
        text: "这不是完整备份恢复。农场请使用旧农场入口；桌面位置、缩放、小屋、作息、快捷方式、账号、授权和剪贴板不会迁移。原文件保留。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }

    ImportConfirmation {
        id: confirmation
        objectName: "preferenceConfirmation"
        readonly property bool restoring: confirmation.shown.kind === "restore"
        title: restoring ? "切回采用前的偏好" : "仅采用陪伴偏好"
        importer: preferenceMigration
        names: "preference"
        summary: section.summaryText(confirmation.shown)
        confirmText: restoring ? "确认切回" : "确认仅采用偏好"
    }
}
