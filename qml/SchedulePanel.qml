import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "工作与休息": the live work status and the editor of the weekly plan.
ColumnLayout {
    id: panel
    spacing: 10

    readonly property bool editing: scheduleStore ? scheduleStore.editing : false
    readonly property bool healthy: scheduleStore ? scheduleStore.healthy : false
    readonly property var scopes: ["default", "weekly", "date"]
    readonly property string scope: scopes[Math.max(0, tabs.currentIndex)]
    readonly property string key: scope === "weekly" ? String(weekdayBox.currentIndex + 1)
                                  : (scope === "date" ? dateField.text : "")

    readonly property int periodPageSize: 10
    // Two digits between the step buttons; the style's own 140 would push a shift row past the drawer.
    readonly property int spinWidth: 104
    readonly property int datePageSize: 20
    property var rows: []
    property int periodPage: 0
    property var overrideDates: []
    property int datePage: 0
    property bool overridden: false
    property var weekdays: []

    readonly property int periodPages: Math.max(1, Math.ceil(rows.length / periodPageSize))
    readonly property int datePages: Math.max(1, Math.ceil(overrideDates.length / datePageSize))

    function reload() {
        if (!scheduleStore || !editing) {
            rows = []
            overrideDates = []
            weekdays = []
            overridden = false
            return
        }
        const draft = scheduleStore.draft
        rows = scheduleStore.periods(scope, key)
        periodPage = Math.min(periodPage, periodPages - 1)
        overridden = scheduleStore.hasOverride(scope, key)
        weekdays = draft.weekdays ? draft.weekdays : []
        const dates = draft.dateOverrides ? Object.keys(draft.dateOverrides) : []
        dates.sort()
        overrideDates = dates
        datePage = Math.min(datePage, datePages - 1)
    }

    function hasWeekday(day) {
        for (let i = 0; i < weekdays.length; ++i) {
            if (Number(weekdays[i]) === day)
                return true
        }
        return false
    }

    function twoDigits(n) { return n < 10 ? "0" + n : String(n) }

    onScopeChanged: { periodPage = 0; reload() }
    onKeyChanged: { periodPage = 0; reload() }
    onEditingChanged: reload()

    Connections {
        target: scheduleStore
        function onDraftChanged() { panel.reload() }
    }

    Label {
        text: "工作与休息"
        textFormat: Text.PlainText
        font.pixelSize: 17
        font.bold: true
    }
    Label {
        Layout.fillWidth: true
        objectName: "scheduleStatus"
        text: scheduleStore && scheduleStore.status.text !== undefined ? scheduleStore.status.text : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 16
        color: "#5c7850"
    }
    Label {
        Layout.fillWidth: true
        text: "按本机时间计算，离线可用。只显示倒计时，不弹出系统通知。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: "#89907d"
    }
    TamselButton {
        objectName: "scheduleEditButton"
        text: "编辑班次"
        visible: !panel.editing
        enabled: panel.healthy
        onClicked: {
            const today = scheduleStore.status.today
            dateField.text = today !== undefined ? today : ""
            scheduleStore.beginEditing()
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: panel.editing
        spacing: 8

        TabBar {
            id: tabs
            objectName: "scheduleTabs"
            Layout.fillWidth: true
            TamselTab { objectName: "scheduleDefaultTab"; text: "默认" }
            TamselTab { objectName: "scheduleWeeklyTab"; text: "每周" }
            TamselTab { objectName: "scheduleDateTab"; text: "按日期" }
        }

        Flow {
            Layout.fillWidth: true
            visible: panel.scope === "default"
            spacing: 0
            Repeater {
                model: ["日", "一", "二", "三", "四", "五", "六"]
                delegate: CheckBox {
                    required property int index
                    required property string modelData
                    text: modelData
                    padding: 4
                    checked: panel.hasWeekday(index + 1)
                    onToggled: scheduleStore.setWeekday(index + 1, checked)
                }
            }
        }

        TamselComboBox {
            id: weekdayBox
            objectName: "scheduleWeekdayBox"
            Layout.fillWidth: true
            visible: panel.scope === "weekly"
            model: ["周日", "周一", "周二", "周三", "周四", "周五", "周六"]
        }

        TextField {
            id: dateField
            objectName: "scheduleDateField"
            Layout.fillWidth: true
            visible: panel.scope === "date"
            placeholderText: "YYYY-MM-DD，例如 2026-10-04"
            maximumLength: 10
        }

        Label {
            objectName: "scheduleOverrideLine"
            Layout.fillWidth: true
            visible: panel.scope !== "default"
            text: panel.overridden ? "此项已单独设置，优先于默认安排。" : "当前沿用安排；修改后会单独保存。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: "开始晚于结束表示跨夜；重叠或相接班次按连续工作计算。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: "#89907d"
        }
        Label {
            visible: panel.rows.length === 0
            text: "没有班次（休息）"
            textFormat: Text.PlainText
            color: "#78836c"
        }

        Repeater {
            model: panel.rows.slice(panel.periodPage * panel.periodPageSize,
                                    (panel.periodPage + 1) * panel.periodPageSize)
            delegate: Rectangle {
                id: row
                objectName: "periodRow" + index
                required property int index
                required property var modelData
                readonly property int rowIndex: panel.periodPage * panel.periodPageSize + index
                Layout.fillWidth: true
                implicitHeight: rowLayout.implicitHeight + 12
                radius: 9
                color: "#f4f2e9"

                function commit() {
                    scheduleStore.updatePeriod(panel.scope, panel.key, rowIndex,
                                               startHour.value * 60 + startMinute.value,
                                               endHour.value * 60 + endMinute.value,
                                               enabledBox.checked)
                }

                GridLayout {
                    id: rowLayout
                    anchors.fill: parent
                    anchors.margins: 6
                    columns: 5
                    rowSpacing: 4
                    columnSpacing: 6

                    // The check box spans the label and hour columns, so that the row fits the
                    // drawer at the farm window's minimum width with its button in view.
                    CheckBox {
                        id: enabledBox
                        Layout.columnSpan: 2
                        text: "启用"
                        checked: row.modelData.enabled
                        onToggled: row.commit()
                    }
                    Item { Layout.fillWidth: true; Layout.columnSpan: 2 }
                    TamselButton {
                        objectName: "removePeriodButton"
                        text: "删除"
                        onClicked: scheduleStore.removePeriod(panel.scope, panel.key, row.rowIndex)
                    }

                    Label { text: "开始"; textFormat: Text.PlainText }
                    SpinBox {
                        id: startHour
                        objectName: "startHour"
                        from: 0; to: 23
                        editable: true
                        Layout.preferredWidth: panel.spinWidth
                        value: Math.floor(row.modelData.start / 60)
                        textFromValue: (v) => panel.twoDigits(v)
                        onValueModified: row.commit()
                    }
                    Label { text: ":"; textFormat: Text.PlainText }
                    SpinBox {
                        id: startMinute
                        objectName: "startMinute"
                        from: 0; to: 59
                        editable: true
                        Layout.preferredWidth: panel.spinWidth
                        value: row.modelData.start % 60
                        textFromValue: (v) => panel.twoDigits(v)
                        onValueModified: row.commit()
                    }
                    Item { Layout.fillWidth: true }

                    Label { text: "结束"; textFormat: Text.PlainText }
                    SpinBox {
                        id: endHour
                        objectName: "endHour"
                        from: 0; to: 23
                        editable: true
                        Layout.preferredWidth: panel.spinWidth
                        value: Math.floor(row.modelData.end / 60)
                        textFromValue: (v) => panel.twoDigits(v)
                        onValueModified: row.commit()
                    }
                    Label { text: ":"; textFormat: Text.PlainText }
                    SpinBox {
                        id: endMinute
                        objectName: "endMinute"
                        from: 0; to: 59
                        editable: true
                        Layout.preferredWidth: panel.spinWidth
                        value: row.modelData.end % 60
                        textFromValue: (v) => panel.twoDigits(v)
                        onValueModified: row.commit()
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }

        RowLayout {
            visible: panel.rows.length > panel.periodPageSize
            spacing: 8
            TamselButton {
                text: "上一组班次"
                enabled: panel.periodPage > 0
                onClicked: panel.periodPage -= 1
            }
            Label {
                text: (panel.periodPage + 1) + " / " + panel.periodPages
                textFormat: Text.PlainText
            }
            TamselButton {
                text: "下一组班次"
                enabled: panel.periodPage + 1 < panel.periodPages
                onClicked: panel.periodPage += 1
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: 8
            TamselButton {
                objectName: "addPeriodButton"
                text: "添加班次"
                onClicked: scheduleStore.addPeriod(panel.scope, panel.key)
            }
            TamselButton {
                text: "设为休息"
                onClicked: scheduleStore.setRest(panel.scope, panel.key)
            }
            TamselButton {
                text: "恢复沿用"
                visible: panel.scope !== "default"
                onClicked: scheduleStore.inherit(panel.scope, panel.key)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: panel.scope === "date"
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: "把所选日期的班次（或休息）应用到一段日期，最多 365 天。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            TextField {
                id: rangeFirst
                objectName: "scheduleRangeFirst"
                Layout.fillWidth: true
                placeholderText: "开始日期 YYYY-MM-DD"
                maximumLength: 10
            }
            TextField {
                id: rangeLast
                objectName: "scheduleRangeLast"
                Layout.fillWidth: true
                placeholderText: "结束日期 YYYY-MM-DD"
                maximumLength: 10
            }
            TamselButton {
                text: "应用到日期范围"
                onClicked: scheduleStore.applyDateRange(dateField.text, rangeFirst.text, rangeLast.text)
            }
        }

        Label {
            visible: panel.overrideDates.length > 0
            text: "已单独安排的日期"
            textFormat: Text.PlainText
            font.bold: true
        }
        Repeater {
            model: panel.overrideDates.slice(panel.datePage * panel.datePageSize,
                                             (panel.datePage + 1) * panel.datePageSize)
            delegate: RowLayout {
                required property string modelData
                Layout.fillWidth: true
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                }
                TamselButton {
                    text: "查看"
                    onClicked: {
                        dateField.text = modelData
                        tabs.currentIndex = 2
                    }
                }
                TamselButton {
                    text: "沿用"
                    onClicked: scheduleStore.inherit("date", modelData)
                }
            }
        }
        RowLayout {
            visible: panel.overrideDates.length > panel.datePageSize
            spacing: 8
            TamselButton {
                text: "上一组日期"
                enabled: panel.datePage > 0
                onClicked: panel.datePage -= 1
            }
            Label {
                text: (panel.datePage + 1) + " / " + panel.datePages
                textFormat: Text.PlainText
            }
            TamselButton {
                text: "下一组日期"
                enabled: panel.datePage + 1 < panel.datePages
                onClicked: panel.datePage += 1
            }
        }

        RowLayout {
            spacing: 8
            TamselButton {
                text: "取消"
                onClicked: scheduleStore.cancelEditing()
            }
            TamselButton {
                objectName: "saveScheduleButton"
                text: "保存安排"
                enabled: panel.healthy
                onClicked: scheduleStore.saveDraft()
            }
        }
    }

    Label {
        Layout.fillWidth: true
        visible: text !== ""
        text: scheduleStore ? scheduleStore.error : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#a44a36"
    }
}
