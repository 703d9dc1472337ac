import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "本地备份": exports the farm, preferences, shortcuts and schedule to a file, and previews a
// backup to restore into this profile or copy into it, or the data from before the last restore.
// Confirming saves the plan; Tamsel quits and the next start applies it.
ColumnLayout {
    id: section
    objectName: "backupPanel"
    spacing: 8

    readonly property bool ready: backupController ? backupController.available : false
    readonly property var preview: backupController ? backupController.preview : ({})

    function count(value) {
        return typeof value === "number" && isFinite(value) ? value : 0
    }

    // The confirmation text of a preview, line by line.
    function summaryText(p) {
        if (!p || p.id === undefined)
            return ""
        const copy = p.mode === "copy"
        return [
            "来源：" + (p.source !== undefined ? p.source : ""),
            "当前 " + count(p.currentCoins) + " 金币 → 备份 " + count(p.coins) + " 金币。",
            count(p.shortcuts) + " 个快捷方式，" + count(p.groups) + " 个分组，其中 " + count(p.reselect)
                + " 个本机目标需重新选择。",
            p.includesSchedule === true ? "将恢复备份中的日程。" : "此备份没有日程，保留当前日程。",
            copy ? "保留当前档案和宠物身份，重新生成快捷方式与分组标识。" : "延续当前档案和宠物身份。",
            "确认后塔森退出；请重新打开，启动时完成恢复。恢复前的数据会另存一份供切回；已有切回快照将被替换。"
        ].join("\n")
    }

    function openWhenPreviewed(previewed) {
        if (previewed && backupController && backupController.preview.id !== undefined) {
            confirmation.copyMode = backupController.preview.mode === "copy"
            confirmation.open()
        }
    }

    // Called when the panel that holds this section closes.
    function dismiss() {
        confirmation.close()
        if (backupController)
            backupController.cancel()
    }

    onVisibleChanged: if (!visible) dismiss()

    Label {
        text: "本地备份"
        textFormat: Text.PlainText
        font.bold: true
    }
    Label {
        objectName: "backupUnavailable"
        Layout.fillWidth: true
        visible: !backupController
        text: "本地备份暂不可用。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#a44a36"
    }
    Label {
        Layout.fillWidth: true
        visible: !!backupController
        text: "保存农场、本地偏好、快捷方式与已启用的日程。恢复会替换对应数据，文件与应用目标需要重新选择。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }
    Flow {
        Layout.fillWidth: true
        visible: !!backupController
        spacing: 8
        TamselButton {
            objectName: "backupExport"
            text: "导出备份…"
            enabled: section.ready
            onClicked: backupController.chooseExport()
        }
        TamselButton {
            objectName: "backupRestore"
            text: "恢复此档案的备份…"
            enabled: section.ready
            onClicked: section.openWhenPreviewed(backupController.chooseRestore("restore"))
        }
        TamselButton {
            objectName: "backupCopy"
            text: "复制备份到当前档案…"
            enabled: section.ready
            onClicked: section.openWhenPreviewed(backupController.chooseRestore("copy"))
        }
        TamselButton {
            objectName: "backupPrevious"
            text: "切回上次恢复前的数据"
            enabled: section.ready && backupController.hasPrevious
            onClicked: section.openWhenPreviewed(backupController.previewPrevious())
        }
    }
    Label {
        Layout.fillWidth: true
        visible: !!backupController
        text: "恢复延续当前档案和宠物身份；复制保留当前身份，并为快捷方式与分组生成新标识。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }
    Label {
        objectName: "backupMessage"
        Layout.fillWidth: true
        visible: text !== ""
        text: backupController ? backupController.message : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#64764c"
    }
    Label {
        Layout.fillWidth: true
        visible: !!backupController
        text: "不包含剪贴板内容、凭据、系统权限、文件目标授权、桌面位置或房间环境。当前呼吸／提醒倒计时及旧导入的切回记录也不会保存。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }

    Dialog {
        id: confirmation
        objectName: "backupConfirmation"
        property bool copyMode: false
        title: copyMode ? "复制到当前档案" : "恢复本地备份"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent ? parent.width - 32 : 440)
        closePolicy: Popup.CloseOnEscape

        onOpened: cancelButton.forceActiveFocus()
        // Every way of closing drops the preview; after a confirm it is already gone.
        onClosed: {
            if (backupController)
                backupController.cancel()
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 10
            Label {
                objectName: "backupSummary"
                Layout.fillWidth: true
                visible: text !== ""
                text: section.summaryText(section.preview)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            // A preview dropped while the dialog is open (a store changed) says why here.
            Label {
                Layout.fillWidth: true
                visible: section.preview.id === undefined && text !== ""
                text: backupController ? backupController.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#a44a36"
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                DialogButton {
                    id: cancelButton
                    objectName: "backupCancel"
                    text: "取消"
                    onClicked: confirmation.close()
                }
                DialogButton {
                    objectName: "backupConfirm"
                    text: "确认并退出"
                    enabled: section.preview.id !== undefined && section.ready
                    onClicked: {
                        const id = section.preview.id
                        if (backupController)
                            backupController.confirm(id)
                        confirmation.close()
                    }
                }
            }
        }
    }
}
