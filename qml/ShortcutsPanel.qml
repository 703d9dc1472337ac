import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Choices.js" as Choices

// "快捷方式": websites, applications, folders and files the user opens from the farm window,
// with their groups, pins and order. Every change goes through the shortcut store, which checks
// and saves the whole list; this panel only collects what the user typed and picked.
Drawer {
    id: panel
    edge: Qt.RightEdge
    dragMargin: 0
    width: Math.min(460, parent ? parent.width * 0.92 : 460)
    height: parent ? parent.height : 600

    readonly property bool healthy: shortcutStore ? shortcutStore.healthy : false
    readonly property var entries: shortcutStore ? shortcutStore.items : []
    readonly property var groupList: shortcutStore ? shortcutStore.groups : []
    readonly property var kinds: [
        { value: "website", text: "网站" },
        { value: "application", text: "应用" },
        { value: "folder", text: "文件夹" },
        { value: "file", text: "文件" }
    ]
    readonly property var colors: [
        { value: "blue", text: "蓝", swatch: "#5b8bd0" },
        { value: "red", text: "红", swatch: "#c9604d" },
        { value: "orange", text: "橙", swatch: "#e09a4a" },
        { value: "yellow", text: "黄", swatch: "#d9bd45" },
        { value: "green", text: "绿", swatch: "#6f9a58" },
        { value: "purple", text: "紫", swatch: "#8d6bb8" },
        { value: "gray", text: "灰", swatch: "#8f948a" }
    ]
    // "未分组" first, then the store's groups.
    readonly property var groupChoices: {
        const list = [{ value: "", text: "未分组" }]
        for (let i = 0; i < groupList.length; ++i)
            list.push({ value: groupList[i].id, text: groupList[i].name })
        return list
    }

    function kindText(kind) {
        const i = Choices.indexOf(kinds, kind)
        return i >= 0 ? kinds[i].text : kind
    }

    function swatch(color) {
        const i = Choices.indexOf(colors, color)
        return i >= 0 ? colors[i].swatch : "#8f948a"
    }

    function entryById(id) {
        for (let i = 0; i < entries.length; ++i) {
            if (entries[i].id === id)
                return entries[i]
        }
        return null
    }

    // Opens the panel with the editor on one entry (for a pinned shortcut that must be picked again).
    function editEntry(id) {
        open()
        const entry = entryById(id)
        if (entry)
            editor.begin(entry)
    }

    onClosed: {
        editor.close()
        groupDialog.close()
        importDialog.close()
        if (shortcutMigration)
            shortcutMigration.cancel()
        if (shortcutStore)
            shortcutStore.cancelSelection()
    }

    background: Rectangle { color: "#fffdf7" }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 10

        // Fixed row heights keep the actions and the first entry where a user (and a test) expects them.
        Label {
            Layout.preferredHeight: 30
            text: "快捷方式"
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            verticalAlignment: Text.AlignVCenter
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            spacing: 8
            TamselButton {
                objectName: "addShortcutButton"
                text: "添加"
                enabled: panel.healthy
                onClicked: editor.begin(null)
            }
            TamselButton {
                objectName: "groupsButton"
                text: "分组"
                enabled: panel.healthy
                onClicked: groupDialog.open()
            }
            TamselButton {
                objectName: "shortcutImportButton"
                text: "从旧配置复制…"
                enabled: shortcutMigration ? shortcutMigration.available : false
                onClicked: {
                    if (shortcutMigration && shortcutMigration.chooseFile() && shortcutMigration.preview.id !== undefined)
                        importDialog.open()
                }
            }
            Item { Layout.fillWidth: true }
            TamselButton {
                objectName: "undoRemoveButton"
                text: "撤销删除"
                enabled: shortcutStore ? shortcutStore.canUndo : false
                onClicked: shortcutStore.undo()
            }
        }

        Label {
            objectName: "shortcutImportMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: shortcutMigration ? shortcutMigration.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#64764c"
        }

        Label {
            Layout.fillWidth: true
            visible: panel.entries.length === 0
            text: "还没有快捷方式。添加网站、应用、文件夹或文件，置顶后会出现在农场下方。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#78836c"
        }

        // Every commit rebuilds the list (up to 200 entries), so only what is on screen is built.
        ListView {
            id: list
            objectName: "shortcutList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: panel.entries
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                width: ListView.view ? ListView.view.width : 0
                height: rowColumn.implicitHeight + 20
                radius: 12
                color: "#f7f5ec"
                border.color: modelData.needsSelection ? "#e0b9a8" : "#ebe5cb"

                ColumnLayout {
                    id: rowColumn
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 22
                        spacing: 8
                        Rectangle {
                            width: 10
                            height: 10
                            radius: 5
                            color: panel.swatch(row.modelData.color)
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        Label {
                            text: panel.kindText(row.modelData.kind) + (row.modelData.pinned ? " · 已置顶" : "")
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: "#78836c"
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 18
                        text: row.modelData.needsSelection ? "需要重新选择本机项目" : row.modelData.target
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: row.modelData.needsSelection ? "#a44a36" : "#89907d"
                        elide: Text.ElideMiddle
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        TamselButton {
                            text: "打开"
                            enabled: panel.healthy && !row.modelData.needsSelection
                            onClicked: shortcutStore.open(row.modelData.id)
                        }
                        TamselButton {
                            text: "编辑"
                            enabled: panel.healthy
                            onClicked: editor.begin(row.modelData)
                        }
                        TamselButton {
                            text: row.modelData.pinned ? "取消置顶" : "置顶"
                            enabled: panel.healthy
                            onClicked: shortcutStore.pin(row.modelData.id, !row.modelData.pinned)
                        }
                        TamselButton {
                            text: "前移"
                            visible: row.modelData.pinned
                            enabled: panel.healthy
                            onClicked: shortcutStore.move(row.modelData.id, -1)
                        }
                        TamselButton {
                            text: "后移"
                            visible: row.modelData.pinned
                            enabled: panel.healthy
                            onClicked: shortcutStore.move(row.modelData.id, 1)
                        }
                        TamselButton {
                            text: "删除"
                            enabled: panel.healthy
                            onClicked: shortcutStore.remove(row.modelData.id)
                        }
                    }
                }
            }
        }

        Label {
            objectName: "shortcutMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: shortcutStore ? shortcutStore.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: panel.healthy ? "#64764c" : "#a44a36"
        }

        TamselButton {
            Layout.alignment: Qt.AlignRight
            text: "关闭"
            onClicked: panel.close()
        }
    }

    ShortcutImportDialog {
        id: importDialog
    }

    // The shortcut editor: a new entry, or one entry edited in place (its kind then stays).
    Dialog {
        id: editor
        objectName: "shortcutEditor"
        title: editingId === "" ? "添加快捷方式" : "编辑快捷方式"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 32 : 420)
        closePolicy: Popup.CloseOnEscape

        property string editingId: ""
        property string kind: "website"
        property string token: ""
        // What a save without a new pick keeps: the stored target of the entry being edited.
        property string storedTarget: ""
        property string chosenTarget: ""

        function begin(entry) {
            editingId = entry ? entry.id : ""
            kind = entry ? entry.kind : "website"
            token = ""
            storedTarget = entry && entry.kind !== "website" ? entry.target : ""
            chosenTarget = storedTarget
            nameField.text = entry ? entry.name : ""
            websiteField.text = entry && entry.kind === "website" ? entry.target : ""
            pinSwitch.checked = entry ? entry.pinned : true
            groupBox.currentIndex = Math.max(0, Choices.indexOf(panel.groupChoices, entry ? entry.group : ""))
            colorBox.currentIndex = Math.max(0, Choices.indexOf(panel.colors, entry ? entry.color : "blue"))
            kindBox.currentIndex = Math.max(0, Choices.indexOf(panel.kinds, kind))
            open()
        }

        function choose() {
            const result = shortcutStore ? shortcutStore.chooseTarget(kind) : ({})
            if (result.token) {
                token = result.token
                chosenTarget = result.target
            } else {
                // Every choice drops the earlier pick, even a cancelled one: show what a save keeps.
                token = ""
                chosenTarget = storedTarget
            }
        }

        function save() {
            if (!shortcutStore)
                return
            if (shortcutStore.saveShortcut(editingId, nameField.text, kind, websiteField.text, token,
                                           pinSwitch.checked, groupBox.currentValue, colorBox.currentValue))
                close()
        }

        onOpened: nameField.forceActiveFocus()
        onClosed: {
            token = ""
            if (shortcutStore)
                shortcutStore.cancelSelection()
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 8

            Label { text: "名称"; textFormat: Text.PlainText }
            TextField {
                id: nameField
                objectName: "shortcutName"
                Layout.fillWidth: true
                maximumLength: 100
            }
            Label { text: "类型"; textFormat: Text.PlainText }
            TamselComboBox {
                id: kindBox
                objectName: "shortcutKind"
                Layout.fillWidth: true
                enabled: editor.editingId === ""
                model: panel.kinds
                textRole: "text"
                valueRole: "value"
                onActivated: {
                    if (editor.kind === currentValue)
                        return
                    // A target picked for another kind is no use now.
                    editor.kind = currentValue
                    editor.token = ""
                    editor.chosenTarget = ""
                    if (shortcutStore)
                        shortcutStore.cancelSelection()
                }
            }
            Label {
                text: "网址"
                textFormat: Text.PlainText
                visible: editor.kind === "website"
            }
            TextField {
                id: websiteField
                objectName: "shortcutWebsite"
                Layout.fillWidth: true
                visible: editor.kind === "website"
                placeholderText: "https://"
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            }
            RowLayout {
                Layout.fillWidth: true
                visible: editor.kind !== "website"
                spacing: 8
                Label {
                    objectName: "shortcutTarget"
                    Layout.fillWidth: true
                    text: editor.chosenTarget !== "" ? editor.chosenTarget : "尚未选择"
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: editor.chosenTarget !== "" ? "#34482b" : "#a44a36"
                }
                TamselButton {
                    objectName: "chooseTargetButton"
                    text: "选择…"
                    enabled: panel.healthy
                    onClicked: editor.choose()
                }
            }
            Switch {
                id: pinSwitch
                objectName: "shortcutPinned"
                text: "置顶"
            }
            Label { text: "分组"; textFormat: Text.PlainText }
            TamselComboBox {
                id: groupBox
                objectName: "shortcutGroup"
                Layout.fillWidth: true
                model: panel.groupChoices
                textRole: "text"
                valueRole: "value"
            }
            Label { text: "颜色"; textFormat: Text.PlainText }
            TamselComboBox {
                id: colorBox
                objectName: "shortcutColor"
                Layout.fillWidth: true
                model: panel.colors
                textRole: "text"
                valueRole: "value"
            }
            Label {
                objectName: "shortcutEditorMessage"
                Layout.fillWidth: true
                visible: text !== "" && editor.opened
                text: shortcutStore ? shortcutStore.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: panel.healthy ? "#64764c" : "#a44a36"
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                TamselButton {
                    text: "取消"
                    onClicked: editor.close()
                }
                TamselButton {
                    objectName: "saveShortcutButton"
                    text: "保存"
                    enabled: panel.healthy
                    onClicked: editor.save()
                }
            }
        }
    }

    // The groups: new, rename, remove (the shortcuts in a removed group become ungrouped).
    Dialog {
        id: groupDialog
        objectName: "shortcutGroups"
        title: "分组"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(380, parent ? parent.width - 32 : 380)
        closePolicy: Popup.CloseOnEscape

        property string editingId: ""
        property bool naming: false

        function beginNaming(id, name) {
            editingId = id
            groupName.text = name
            naming = true
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 8

            Repeater {
                model: panel.groupList
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        Layout.fillWidth: true
                        text: modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                    TamselButton {
                        text: "重命名"
                        enabled: panel.healthy
                        onClicked: groupDialog.beginNaming(modelData.id, modelData.name)
                    }
                    TamselButton {
                        text: "删除分组"
                        enabled: panel.healthy
                        onClicked: shortcutStore.removeGroup(modelData.id)
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                text: "删除分组后，其中的快捷方式移到未分组。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: "#78836c"
            }
            TamselButton {
                objectName: "newGroupButton"
                text: "新建分组"
                enabled: panel.healthy
                onClicked: groupDialog.beginNaming("", "")
            }
            RowLayout {
                Layout.fillWidth: true
                visible: groupDialog.naming
                spacing: 6
                TextField {
                    id: groupName
                    objectName: "groupName"
                    Layout.fillWidth: true
                    maximumLength: 100
                    placeholderText: "分组名称"
                }
                TamselButton {
                    objectName: "saveGroupButton"
                    text: "保存"
                    enabled: panel.healthy
                    onClicked: {
                        if (shortcutStore && shortcutStore.saveGroup(groupDialog.editingId, groupName.text))
                            groupDialog.naming = false
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                visible: text !== ""
                text: shortcutStore ? shortcutStore.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: panel.healthy ? "#64764c" : "#a44a36"
            }
            TamselButton {
                Layout.alignment: Qt.AlignRight
                text: "关闭"
                onClicked: {
                    groupDialog.naming = false
                    groupDialog.close()
                }
            }
        }
    }
}
