import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "把旧农场带过来": a farm of the earlier release, from this computer's old settings or from a
// chosen file, previewed first and adopted in a dialog; and the switch back to the farm in force
// before the last adoption. The farm import reads; the farm store writes.
ColumnLayout {
    id: section
    objectName: "farmImportPanel"
    spacing: 8

    readonly property bool healthy: farmStore ? farmStore.healthy : false
    readonly property var preview: farmMigration ? farmMigration.preview : ({})

    function count(value) {
        return value !== undefined && value !== null ? value : 0
    }

    // The confirmation text of a preview, line by line.
    function summaryText(p) {
        if (!p || p.kind === undefined)
            return ""
        if (p.kind === "restore")
            return "切回后将舍弃采用以来的新进度，包括播种和收获。确认切回？"
        const lines = [
            "来源：" + p.source,
            "旧农场：" + count(p.coins) + " 金币，" + count(p.sourcePlots) + " 块地，" + count(p.planted) + " 块已播种。",
            "当前：" + count(p.currentCoins) + " 金币。采用将替换当前农场，并保留本次采用前快照供切回。"
        ]
        if (p.replacesRollback === true)
            lines.push("此前的切回快照将被本次快照替换。")
        return lines.join("\n")
    }

    // Called when the panel that holds this section closes.
    function dismiss() {
        confirmation.close()
        if (farmMigration)
            farmMigration.cancel()
    }

    Label {
        text: "把旧农场带过来"
        textFormat: Text.PlainText
        font.bold: true
    }
    Label {
        Layout.fillWidth: true
        text: "先看快照，再决定是否采用。只迁移金币、地块和农场布局；原塔森存档不会修改，两边进度不会自动合并。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }
    Flow {
        Layout.fillWidth: true
        spacing: 8
        TamselButton {
            objectName: "farmImportNative"
            text: "预览这台电脑的旧农场"
            visible: farmMigration ? farmMigration.nativeAvailable : false
            enabled: section.healthy
            onClicked: {
                if (farmMigration && farmMigration.previewNative())
                    confirmation.open()
            }
        }
        TamselButton {
            objectName: "farmImportChoose"
            text: "选择旧农场 JSON"
            enabled: section.healthy
            onClicked: {
                if (farmMigration && farmMigration.chooseFile())
                    confirmation.open()
            }
        }
        TamselButton {
            objectName: "farmImportRestore"
            text: "切回采用前的农场"
            enabled: section.healthy && (farmStore ? farmStore.canRestore : false)
            onClicked: {
                if (farmMigration && farmMigration.prepareRestore())
                    confirmation.open()
            }
        }
    }
    Label {
        objectName: "farmImportMessage"
        Layout.fillWidth: true
        visible: text !== ""
        text: farmMigration ? farmMigration.message : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#64764c"
    }
    Label {
        Layout.fillWidth: true
        text: "采用不转移账号、授权、设置、私钥或文件权限。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }

    ImportConfirmation {
        id: confirmation
        objectName: "farmImportConfirmation"
        readonly property bool restoring: confirmation.shown.kind === "restore"
        title: restoring ? "切回采用前的农场" : "采用旧农场快照"
        importer: farmMigration
        names: "farmImport"
        summary: section.summaryText(confirmation.shown)
        confirmText: restoring ? "确认切回" : "确认采用"
    }
}
