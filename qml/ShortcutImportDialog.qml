import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "从旧配置追加复制": what an append-copy of an older configuration's shortcuts would add, and
// its confirmation. "取消" has the focus when it opens; Return and Enter press the focused button,
// Escape cancels. Closing the dialog in any way drops the preview.
Dialog {
    id: dialog
    objectName: "shortcutImportDialog"
    title: "从旧配置追加复制"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 32 : 440)
    height: Math.min(560, parent ? parent.height - 32 : 560)
    closePolicy: Popup.CloseOnEscape

    readonly property var preview: shortcutMigration ? shortcutMigration.preview : ({})
    readonly property var groups: preview.groups || []
    readonly property var items: preview.items || []

    function kindText(kind) {
        switch (kind) {
        case "website": return "网址"
        case "application": return "应用"
        case "folder": return "文件夹"
        default: return "文件"
        }
    }

    function summaryText(p) {
        if (!p || p.id === undefined)
            return ""
        return "来源：" + p.source + "（" + p.format + "）\n"
            + "追加 " + p.addedItems + " 项、" + p.addedGroups + " 个分组。"
            + p.reselect + " 个本机目标需要重新选择；" + p.renamedGroups + " 个同名分组会加序号，"
            + p.unpinnedItems + " 项因置顶已满改为不置顶。\n"
            + "现有项目与授权保持原样。只复制下列内容；农场、偏好、日程、设备位置、旧路径和书签均不采用。"
    }

    onOpened: cancelButton.forceActiveFocus()
    onClosed: {
        if (shortcutMigration)
            shortcutMigration.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 6

                Label {
                    objectName: "shortcutImportSummary"
                    Layout.fillWidth: true
                    text: dialog.summaryText(dialog.preview)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: dialog.groups
                    delegate: Label {
                        required property var modelData
                        required property int index
                        objectName: "shortcutImportGroup" + index
                        Layout.fillWidth: true
                        text: "分组：" + modelData.sourceName
                              + (modelData.name !== modelData.sourceName ? " → " + modelData.name : "")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.bold: true
                    }
                }
                Repeater {
                    model: dialog.items
                    delegate: Label {
                        required property var modelData
                        required property int index
                        objectName: "shortcutImportItem" + index
                        Layout.fillWidth: true
                        text: modelData.name + " · " + dialog.kindText(modelData.kind) + (modelData.pinned ? " · 置顶" : "")
                              + "\n" + (modelData.kind === "website" ? modelData.website : "复制后通过选择器重新选择目标")
                              + (modelData.groupName ? "  分组：" + modelData.groupName : "")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            DialogButton {
                id: cancelButton
                objectName: "shortcutImportCancel"
                text: "取消"
                onClicked: dialog.close()
            }
            DialogButton {
                objectName: "shortcutImportConfirm"
                text: "确认追加复制"
                enabled: (shortcutMigration ? shortcutMigration.available : false) && dialog.preview.id !== undefined
                onClicked: {
                    const id = dialog.preview.id
                    if (shortcutMigration)
                        shortcutMigration.confirm(id)
                    dialog.close()
                }
            }
        }
    }
}
