import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Tamsel.Playback 1.0
import "Choices.js" as Choices

// The farm window: the pet, the room with its nine plots, the reminders and the way to the tools.
ApplicationWindow {
    id: root
    objectName: "farmWindow"
    width: 1120
    height: 820
    minimumWidth: 640
    minimumHeight: 480
    visible: true
    title: "塔森 · 农场"
    color: "#f5f3ea"
    font.family: Qt.platform.os === "osx" ? "PingFang SC" : "Microsoft YaHei"
    font.pixelSize: 14
    palette.highlight: "#5c7850"
    palette.button: "#fffdf7"
    palette.buttonText: "#34482b"
    palette.text: "#34482b"
    palette.windowText: "#34482b"
    palette.window: "#fffdf7"
    palette.dark: "#5c7850"
    palette.brightText: "#fffdf7"

    property int selectedPlot: 0
    readonly property var settings: localTools ? localTools.settings : ({})
    readonly property string weather: settings.weather !== undefined ? settings.weather : "cloudy"
    property date sceneNow: new Date()
    readonly property var roomAtmosphere: {
        if (!roomSettings)
            return null
        // Read so that a saved room setting re-evaluates the atmosphere.
        const current = roomSettings.settings
        return roomSettings.atmosphere(weather, sceneNow)
    }
    readonly property var plots: farmStore ? farmStore.plots : []
    readonly property var selected: plots[selectedPlot] !== undefined ? plots[selectedPlot] : ({})

    readonly property bool narrow: width < 900
    readonly property int margin: narrow ? 16 : 24
    readonly property bool healthy: farmStore ? farmStore.healthy : false
    readonly property bool resources: tamselApp ? tamselApp.resourcesAvailable : false
    readonly property var player: tamselApp ? tamselApp.player : null
    readonly property bool farmShown: farmStore ? farmStore.visible : false
    readonly property bool signedIn: socialSession ? (socialSession.profile.id !== undefined
                                                      && socialSession.profile.id !== "") : false
    readonly property bool minimized: visibility === Window.Minimized
    readonly property bool sceneActive: visible && !minimized && farmShown
    readonly property var pinnedShortcuts: shortcutStore ? shortcutStore.pinned : []
    readonly property string pendingKind: localTools && localTools.reminders ? localTools.reminders.pendingKind : ""

    readonly property var weathers: [
        { value: "sunny", text: "晴天" },
        { value: "night", text: "夜晚" },
        { value: "cloudy", text: "阴天" },
        { value: "rain", text: "雨天" },
        { value: "storm", text: "雷雨" },
        { value: "snow", text: "雪天" }
    ]
    readonly property var packs: [
        { value: "H3", text: "二维 · 活力" },
        { value: "OriginalVideo", text: "二维 · 轻快" }
    ]
    readonly property var crops: [
        { value: "radish", text: "小萝卜 · 5 分钟" },
        { value: "corn", text: "玉米 · 30 分钟" },
        { value: "watermelon", text: "西瓜 · 2 小时" }
    ]
    readonly property var balances: [
        { value: "pet", text: "塔森突出" },
        { value: "balanced", text: "均衡" },
        { value: "farm", text: "农场突出" }
    ]
    // Plot centres as fractions of the scene.
    readonly property var anchorsOfPlots: [
        [0.20, 0.54], [0.50, 0.54], [0.80, 0.54],
        [0.18, 0.665], [0.50, 0.665], [0.82, 0.665],
        [0.16, 0.82], [0.50, 0.82], [0.84, 0.82]
    ]

    function renewScene() { sceneNow = new Date() }

    function hideFarm() {
        if (shortcutStore)
            shortcutStore.cancelSelection()
        shortcutsPanel.close()
        localPanel.close()
        petDialog.close()
        roomPanel.close()
        accountPanel.close()
        root.hide()
    }

    function showFarm() {
        root.showNormal()
        root.raise()
        root.requestActivate()
    }

    property bool wasMinimized: false
    onVisibleChanged: if (visible) renewScene()
    onVisibilityChanged: {
        // Read the visibility itself: the derived flag may not have followed yet.
        const nowMinimized = root.visibility === Window.Minimized
        if (wasMinimized && !nowMinimized && visible)
            renewScene()
        wasMinimized = nowMinimized
    }
    onFarmShownChanged: if (farmShown) renewScene()

    onClosing: (close) => {
        // With the pet on the desktop the application lives on: the farm only steps aside.
        if (desktopPet && desktopPet.shown && resources) {
            close.accepted = false
            hideFarm()
        }
    }

    Connections {
        target: desktopPet
        function onFarmRequested() { root.showFarm() }
    }

    // The plots' progress and countdowns move on while someone can see them; a window coming back
    // from hidden or minimised reads them at once.
    Timer {
        objectName: "farmRefreshTimer"
        interval: 1000
        repeat: true
        running: root.visible && !root.minimized
        triggeredOnStart: true
        onTriggered: if (farmStore) farmStore.refresh()
    }

    Timer {
        interval: 60000
        repeat: true
        running: root.sceneActive
        onTriggered: root.renewScene()
    }

    // Held as a property rather than a child: a window among another window's children becomes
    // its transient, and the pet must stand on the desktop on its own.
    readonly property Window petWindow: DesktopPet {}

    LocalPanel {
        id: localPanel
        objectName: "localPanel"
        parent: Overlay.overlay
    }

    ShortcutsPanel {
        id: shortcutsPanel
        objectName: "shortcutsPanel"
        parent: Overlay.overlay
    }

    RoomPanel {
        id: roomPanel
        objectName: "roomPanel"
    }

    AccountPanel {
        id: accountPanel
        objectName: "accountPanel"
    }

    SoftwarePanel {
        id: softwarePanel
    }

    DesktopPetDialog {
        id: petDialog
        objectName: "petDialog"
        onHideFarmRequested: root.hideFarm()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.margin
        spacing: 12

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(64, headerFlow.implicitHeight)
            spacing: 12

            Column {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 2
                Label {
                    width: parent.width
                    height: 40
                    text: "塔森的农场"
                    textFormat: Text.PlainText
                    font.pixelSize: 29
                    font.bold: true
                    color: "#34482b"
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                Label {
                    width: parent.width
                    height: 20
                    text: "慢慢种，陪你收获每一点日常。"
                    textFormat: Text.PlainText
                    color: "#78836c"
                    elide: Text.ElideRight
                }
            }

            Flow {
                id: headerFlow
                Layout.preferredWidth: root.narrow ? 194 : 324
                Layout.alignment: Qt.AlignVCenter
                layoutDirection: Qt.RightToLeft
                spacing: 8

                Rectangle {
                    width: 116
                    height: 42
                    radius: 20
                    color: "#ebe5cb"
                    Text {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        text: "🌾  " + (farmStore ? farmStore.coins : 0) + " 金币"
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.bold: true
                        color: "#34482b"
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                TamselButton {
                    objectName: "localToolsButton"
                    text: "日常陪伴"
                    onClicked: localPanel.open()
                }
                TamselButton {
                    objectName: "shortcutsButton"
                    text: "快捷方式"
                    onClicked: shortcutsPanel.open()
                }
            }
        }

        // The farm
        ScrollView {
            id: viewport
            objectName: "farmViewport"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 80
            clip: true
            contentWidth: Math.max(availableWidth, 940)
            contentHeight: Math.max(availableHeight, 590)
            ScrollBar.horizontal.policy: contentWidth > availableWidth ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            RowLayout {
                width: viewport.contentWidth
                height: viewport.contentHeight
                spacing: 20

                // Pet column
                Rectangle {
                    Layout.preferredWidth: 260
                    Layout.fillHeight: true
                    radius: 20
                    color: "#fffdf7"

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 18
                        spacing: 8

                        Label {
                            text: "我的塔森"
                            textFormat: Text.PlainText
                            font.pixelSize: 18
                            font.bold: true
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            CheckBox {
                                id: petShownBox
                                objectName: "desktopPetShownBox"
                                text: "显示桌宠"
                                checked: desktopPet ? desktopPet.shown : false
                                enabled: root.resources && desktopPet !== null
                                         && (desktopPet.available || desktopPet.shown)
                                onToggled: {
                                    if (desktopPet)
                                        desktopPet.setShown(checked)
                                    checked = Qt.binding(() => desktopPet ? desktopPet.shown : false)
                                }
                            }
                            Item { Layout.fillWidth: true }
                            TamselButton {
                                objectName: "petSettingsButton"
                                text: "桌宠设置"
                                onClicked: petDialog.open()
                            }
                        }
                        Item {
                            Layout.preferredWidth: 208
                            Layout.preferredHeight: 208
                            Layout.alignment: Qt.AlignHCenter

                            PetSprite {
                                objectName: "previewSprite"
                                anchors.fill: parent
                                controller: root.player
                            }
                            Label {
                                anchors.centerIn: parent
                                width: parent.width - 24
                                visible: !root.resources
                                text: "塔森正在休息，资源准备好后就会出现。"
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                color: "#89907d"
                            }
                        }
                        TamselComboBox {
                            id: packBox
                            objectName: "packBox"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 38
                            model: root.packs
                            textRole: "text"
                            valueRole: "value"
                            enabled: root.resources
                            currentIndex: Choices.indexOf(root.packs, tamselApp ? tamselApp.pack : "")
                            onActivated: (index) => {
                                if (tamselApp)
                                    tamselApp.selectPack(root.packs[index].value)
                                currentIndex = Qt.binding(() => Choices.indexOf(root.packs, tamselApp ? tamselApp.pack : ""))
                            }
                        }
                        Switch {
                            id: soundSwitch
                            objectName: "petSoundSwitch"
                            text: "动作声音"
                            checked: root.settings.soundEnabled === true
                            onToggled: {
                                if (localTools)
                                    localTools.setSetting("soundEnabled", checked)
                                checked = Qt.binding(() => root.settings.soundEnabled === true)
                            }
                        }
                        ListView {
                            id: actionList
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.minimumHeight: 88
                            clip: true
                            spacing: 6
                            boundsBehavior: Flickable.StopAtBounds
                            model: root.player ? root.player.actions : []
                            ScrollBar.vertical: ScrollBar { policy: actionList.contentHeight > actionList.height
                                                                    ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
                            delegate: TamselButton {
                                required property var modelData
                                width: 215
                                text: modelData.id === "stretch" && modelData.title === "stretch"
                                      ? "伸展" : modelData.title
                                enabled: root.resources
                                onClicked: tamselApp.playAction(modelData.id)
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            TamselButton {
                                Layout.fillWidth: true
                                text: root.player && root.player.paused ? "继续" : "暂停"
                                enabled: root.resources
                                onClicked: tamselApp.togglePause()
                            }
                            TamselButton {
                                Layout.fillWidth: true
                                text: "休息"
                                enabled: root.resources
                                onClicked: tamselApp.rest()
                            }
                        }
                    }
                }

                // Scene column
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 38
                        spacing: 12
                        Label {
                            Layout.fillWidth: true
                            text: "九块地，一点小期待"
                            textFormat: Text.PlainText
                            font.pixelSize: 17
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        CheckBox {
                            id: farmShownBox
                            text: "显示农场"
                            checked: root.farmShown
                            enabled: root.healthy
                            onToggled: {
                                if (farmStore)
                                    farmStore.visible = checked
                                checked = Qt.binding(() => root.farmShown)
                            }
                        }
                    }

                    Item {
                        id: sceneArea
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true

                        Item {
                            id: scene
                            objectName: "farmScene"
                            visible: root.farmShown
                            width: Math.min(sceneArea.width, sceneArea.height * 1086 / 1448)
                                   * Math.min(1.08, (farmStore ? farmStore.scale : 0.85) / 0.85)
                            height: width * 1448 / 1086
                            anchors.centerIn: parent

                            FarmBackdrop {
                                anchors.fill: parent
                                imagePrefix: farmResources ? farmResources.imagePrefix : ""
                                atmosphere: root.roomAtmosphere
                                active: root.sceneActive
                                reduceMotion: root.settings.reduceMotion === true
                            }

                            PetSprite {
                                objectName: "farmSprite"
                                readonly property string balance: farmStore ? farmStore.balance : "balanced"
                                width: 0.4 * scene.width * (balance === "pet" ? 1.18 : (balance === "farm" ? 0.82 : 1))
                                height: width
                                x: (scene.width - width) / 2
                                y: scene.height * 0.52 - height
                                controller: root.player
                            }

                            Repeater {
                                model: 9
                                delegate: Rectangle {
                                    id: plotItem
                                    required property int index
                                    readonly property var plot: root.plots[index] !== undefined ? root.plots[index] : ({})
                                    readonly property int plotId: plot.id !== undefined ? plot.id : index
                                    readonly property bool hasCrop: plot.crop !== undefined && plot.crop !== ""
                                    readonly property bool isSelected: root.selectedPlot === plotId
                                    objectName: "plot" + index
                                    visible: root.plots[index] !== undefined
                                    width: scene.width * 0.26
                                    height: scene.height * 0.10
                                    x: root.anchorsOfPlots[plotId][0] * scene.width - width / 2
                                    y: root.anchorsOfPlots[plotId][1] * scene.height - height / 2
                                    radius: 18
                                    color: isSelected ? "#36fff5cb" : "transparent"
                                    border.width: isSelected ? 2 : 0
                                    border.color: "#fff2ab"

                                    Column {
                                        anchors.centerIn: parent
                                        spacing: 0
                                        Text {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            text: plotItem.hasCrop
                                                  ? (plotItem.plot.ready ? plotItem.plot.symbol : "🌱")
                                                  : (plotItem.plot.tilled ? "≋" : String(plotItem.plotId + 1))
                                            textFormat: Text.PlainText
                                            font.pixelSize: plotItem.hasCrop ? 30 : 20
                                            font.bold: true
                                            color: "#fff2d0"
                                        }
                                        Text {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            visible: plotItem.hasCrop
                                            text: plotItem.plot.ready ? "可收获"
                                                  : Math.floor((plotItem.plot.progress !== undefined
                                                                ? plotItem.plot.progress : 0) * 100) + "%"
                                            textFormat: Text.PlainText
                                            font.pixelSize: 12
                                            font.bold: true
                                            color: "#fff2d0"
                                        }
                                    }

                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: root.selectedPlot = plotItem.plotId
                                    }
                                }
                            }
                        }

                        Label {
                            anchors.centerIn: parent
                            visible: !root.farmShown
                            text: "农场休息中，作物仍在慢慢长大。"
                            textFormat: Text.PlainText
                            color: "#78836c"
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        TamselComboBox {
                            id: weatherBox
                            objectName: "weatherBox"
                            Layout.preferredWidth: 140
                            Layout.preferredHeight: 38
                            model: root.weathers
                            textRole: "text"
                            valueRole: "value"
                            enabled: !(roomSettings && roomSettings.settings.mode === "daylight")
                            currentIndex: Choices.indexOf(root.weathers, root.weather)
                            onActivated: (index) => {
                                if (localTools)
                                    localTools.setSetting("weather", root.weathers[index].value)
                                currentIndex = Qt.binding(() => Choices.indexOf(root.weathers, root.weather))
                            }
                        }
                        TamselButton {
                            objectName: "roomButton"
                            text: "氛围"
                            onClicked: roomPanel.open()
                        }
                        Item { Layout.fillWidth: true }
                    }
                }

                // Plot column
                Rectangle {
                    Layout.preferredWidth: 244
                    Layout.fillHeight: true
                    radius: 20
                    color: "#fffdf7"

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 18
                        spacing: 14

                        Label {
                            objectName: "plotTitle"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 28
                            text: "第 " + (root.selectedPlot + 1) + " 块地"
                            textFormat: Text.PlainText
                            font.pixelSize: 20
                            font.bold: true
                            verticalAlignment: Text.AlignVCenter
                        }
                        Label {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 20
                            text: root.selected.countdown !== undefined ? root.selected.countdown : ""
                            textFormat: Text.PlainText
                            color: "#78836c"
                            elide: Text.ElideRight
                            verticalAlignment: Text.AlignVCenter
                        }
                        // Reserved height, so the buttons below stay where they are when a crop appears.
                        Item {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 8
                            ProgressBar {
                                anchors.fill: parent
                                visible: root.selected.crop !== undefined && root.selected.crop !== ""
                                from: 0
                                to: 1
                                value: root.selected.progress !== undefined ? root.selected.progress : 0
                            }
                        }
                        TamselButton {
                            objectName: "loosenButton"
                            Layout.fillWidth: true
                            text: "松土"
                            enabled: root.healthy && root.selected.tilled === false
                            onClicked: farmStore.loosen(root.selectedPlot)
                        }
                        TamselComboBox {
                            id: cropBox
                            objectName: "cropBox"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 38
                            model: root.crops
                            textRole: "text"
                            valueRole: "value"
                        }
                        TamselButton {
                            objectName: "sowButton"
                            Layout.fillWidth: true
                            text: "播种"
                            enabled: root.healthy && root.selected.tilled === true && root.selected.crop === ""
                            onClicked: farmStore.sow(root.selectedPlot, root.crops[cropBox.currentIndex].value)
                        }
                        TamselButton {
                            objectName: "waterButton"
                            Layout.fillWidth: true
                            text: root.selected.watered === true ? "已经浇水" : "浇水"
                            enabled: root.healthy && root.selected.crop !== undefined && root.selected.crop !== ""
                                     && root.selected.watered === false && root.selected.ready === false
                            onClicked: farmStore.water(root.selectedPlot)
                        }
                        TamselButton {
                            objectName: "harvestButton"
                            Layout.fillWidth: true
                            text: "收获"
                            enabled: root.healthy && root.selected.ready === true
                            onClicked: farmStore.harvest(root.selectedPlot)
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "浇水后成熟时间缩短 20%\n收获时有 15% 机会获得双倍金币"
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: "#89907d"
                        }
                        Item { Layout.fillHeight: true }
                        Label {
                            text: "农场大小"
                            textFormat: Text.PlainText
                        }
                        Slider {
                            objectName: "farmScaleSlider"
                            Layout.fillWidth: true
                            from: 0.6
                            to: 1.2
                            enabled: root.healthy
                            value: farmStore ? farmStore.scale : 0.85
                            onMoved: farmStore.scale = value
                        }
                        TamselComboBox {
                            objectName: "balanceBox"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 38
                            model: root.balances
                            textRole: "text"
                            valueRole: "value"
                            enabled: root.healthy
                            currentIndex: Choices.indexOf(root.balances, farmStore ? farmStore.balance : "")
                            onActivated: (index) => {
                                farmStore.balance = root.balances[index].value
                                currentIndex = Qt.binding(() => Choices.indexOf(root.balances, farmStore ? farmStore.balance : ""))
                            }
                        }
                    }
                }
            }
        }

        // Reminder bar
        Rectangle {
            objectName: "reminderBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 54
            visible: root.pendingKind !== ""
            radius: 14
            color: "#fff6dc"
            border.color: "#ebe5cb"

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 8
                Label {
                    objectName: "reminderText"
                    Layout.fillWidth: true
                    text: root.pendingKind === "water" ? "喝点水，照顾好自己。" : "站起来走一走吧。"
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    elide: Text.ElideRight
                }
                TamselButton {
                    objectName: "reminderCompleteButton"
                    text: "已完成"
                    onClicked: localTools.reminders.complete(root.pendingKind)
                }
                TamselButton {
                    text: "五分钟后"
                    onClicked: localTools.reminders.snooze(root.pendingKind)
                }
            }
        }

        // Status line
        Label {
            objectName: "statusLine"
            Layout.fillWidth: true
            visible: text !== ""
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            textFormat: Text.PlainText
            color: root.healthy ? "#5c7850" : "#a44a36"
            text: {
                const candidates = [
                    localTools ? localTools.error : "",
                    farmStore ? farmStore.error : "",
                    tamselApp ? tamselApp.error : "",
                    desktopPet ? desktopPet.message : "",
                    farmStore ? farmStore.status : ""
                ]
                for (let i = 0; i < candidates.length; ++i) {
                    if (candidates[i])
                        return candidates[i]
                }
                return ""
            }
        }

        // Pinned shortcuts
        Flow {
            objectName: "pinnedShortcuts"
            Layout.fillWidth: true
            spacing: 8
            visible: root.pinnedShortcuts.length > 0
            Repeater {
                model: root.pinnedShortcuts
                delegate: TamselButton {
                    required property var modelData
                    width: Math.min(180, implicitWidth)
                    text: modelData.needsSelection ? "重新选择 · " + modelData.name : modelData.name
                    enabled: shortcutStore ? shortcutStore.healthy : false
                    onClicked: {
                        if (modelData.needsSelection)
                            shortcutsPanel.editEntry(modelData.id)
                        else
                            shortcutStore.open(modelData.id)
                    }
                }
            }
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Label {
                objectName: "footerIdentity"
                Layout.fillWidth: true
                text: (root.signedIn ? socialSession.profile.name : "游客") + " · 农场进度保存在本机"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#949a89"
                elide: Text.ElideRight
            }
            Label {
                objectName: "resourceUpdateMessage"
                Layout.fillWidth: true
                visible: text !== ""
                text: resourceUpdates ? resourceUpdates.status : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 12
                color: "#949a89"
            }
            TamselButton {
                objectName: "checkResourceUpdates"
                visible: resourceUpdates !== null
                text: resourceUpdates && resourceUpdates.busy ? "正在检查素材…" : "检查素材更新"
                enabled: resourceUpdates !== null && resourceUpdates.available && !resourceUpdates.busy
                onClicked: resourceUpdates.check()
            }
            // Only with a social client; in check mode the button does not exist at all.
            Loader {
                active: socialSession !== null
                sourceComponent: TamselButton {
                    objectName: "accountButton"
                    text: root.signedIn ? "账号" : "登录"
                    onClicked: accountPanel.open()
                }
            }
            // Made only while there is a software update controller.
            Loader {
                active: typeof softwareController !== "undefined" && softwareController !== null
                sourceComponent: TamselButton {
                    objectName: "softwareButton"
                    text: "软件更新"
                    onClicked: softwarePanel.open()
                }
            }
            TamselButton {
                objectName: "quitButton"
                text: "退出"
                onClicked: Qt.quit()
            }
        }
    }
}
