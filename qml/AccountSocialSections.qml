import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "ListSync.js" as ListSync

// The signed-in account's own sections: profile, friends, blocked accounts, devices, messages,
// dances and what still waits to be sent. Everything the service sends is shown as plain text.
// The lists follow the client through ListSync, never by replacing their models, because the
// client announces a change on every status line and every sync.
ColumnLayout {
    id: sections
    spacing: 10

    property var session: null
    readonly property string ownId: session && session.profile.id ? session.profile.id : ""
    readonly property bool busy: session ? session.busy : false
    // The message being answered; empty while writing a new one.
    property string replyTo: ""
    property string replyToName: ""

    readonly property var operationNames: ({
        "send": "捎话", "read": "已读回执", "received": "送达回执", "action.send": "舞蹈",
        "action.received": "舞蹈送达回执", "action.started": "舞蹈开始回执", "action.completed": "舞蹈完成回执",
        "action.stopped": "舞蹈停止回执", "action.failed": "舞蹈失败回执", "activity.cancel": "取消共同活动",
        "activity.decline": "拒绝共同活动", "activity.failed": "共同活动失败"
    })
    readonly property var resultNames: ({
        "completed": "已完成", "stopped": "已停止", "failed": "未能播放", "cancelled": "已取消", "expired": "已过期"
    })

    ListModel { id: friendModel }
    ListModel { id: acceptedModel }
    ListModel { id: blockedModel }
    ListModel { id: deviceModel }
    ListModel { id: messageModel }
    ListModel { id: performanceModel }
    ListModel { id: operationModel }

    function timeText(ms) {
        return ms > 0 ? Qt.formatDateTime(new Date(ms), "yyyy-MM-dd hh:mm") : ""
    }

    function newestFirst(records) {
        return records.slice().sort((a, b) => (b.acceptedAt || 0) - (a.acceptedAt || 0))
    }

    // Each list is brought up to date only when what the client holds for it changed.
    property var signatures: ({})
    function follow(name, records, model, rowOf) {
        const signature = JSON.stringify(records)
        if (signatures[name] === signature)
            return
        signatures[name] = signature
        ListSync.sync(model, records.map(rowOf))
    }

    function refreshLists() {
        if (!session)
            return
        const friends = session.friends
        follow("friends", friends, friendModel, f => ({
            key: f.profile.id, name: f.profile.name, pending: f.status !== "accepted",
            askedByMe: f.requestedBy === ownId, receiveText: f.receiveText === true, desktop: f.desktop === true,
            receiveActions: f.receiveActions === true, receiveInvites: f.receiveInvites === true,
            canSendActions: f.canSendActions === true
        }))
        follow("accepted", friends.filter(f => f.status === "accepted"), acceptedModel,
               f => ({ key: f.profile.id, name: f.profile.name }))
        follow("blocked", session.blocked, blockedModel, id => ({ key: id }))
        follow("devices", session.devices, deviceModel, d => ({
            key: d.id, name: d.name, local: d.id === session.deviceId, expires: timeText(d.expires)
        }))
        follow("messages", newestFirst(session.messages), messageModel, m => ({
            key: m.id, sender: m.senderName, body: m.body, time: timeText(m.acceptedAt),
            received: m.recipientID === ownId, unread: m.recipientID === ownId && (m.readAt === undefined || m.readAt === null)
        }))
        follow("performances", newestFirst(session.performances), performanceModel, p => ({
            key: p.id, sender: p.senderName, time: timeText(p.acceptedAt), received: p.recipientID === ownId,
            result: p.result ? (resultNames[p.result] || p.result) : ""
        }))
        follow("operations", session.operations, operationModel, o => ({
            key: o.id, kind: operationNames[o.kind] || o.kind, detail: o.body || "",
            failure: o.failure || "", failed: (o.failure || "") !== ""
        }))
    }

    function sendWritten() {
        if (!session)
            return
        const sent = replyTo !== "" ? session.reply(replyTo, messageField.text)
                                    : session.sendMessage(messageRecipientBox.currentValue || "", messageField.text)
        if (sent) {
            messageField.text = ""
            replyTo = ""
            replyToName = ""
        }
    }

    Connections {
        target: sections.session
        function onChanged() { sections.refreshLists() }
    }
    Component.onCompleted: refreshLists()
    onSessionChanged: {
        if (!session) {
            // Signed out: nothing of the account stays behind for the next one.
            for (const model of [friendModel, acceptedModel, blockedModel, deviceModel, messageModel,
                                 performanceModel, operationModel])
                model.clear()
            signatures = {}
            replyTo = ""
            replyToName = ""
        }
        refreshLists()
    }

    component Heading: Label {
        Layout.fillWidth: true
        Layout.topMargin: 6
        textFormat: Text.PlainText
        font.pixelSize: 16
        color: "#34482b"
    }
    component Plain: Label {
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: "#34482b"
    }
    component Note: Label {
        textFormat: Text.PlainText
        color: "#78836c"
    }
    component Box: CheckBox {
        id: box
        // Shows what the service holds; a click asks for the change, which the next sync shows.
        checkable: false
        enabled: !sections.busy
        contentItem: Text {
            leftPadding: box.indicator.width + box.spacing
            text: box.text
            textFormat: Text.PlainText
            color: box.enabled ? "#34482b" : "#a6ab9a"
            verticalAlignment: Text.AlignVCenter
        }
    }
    component Rows: ListView {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 260)
        clip: true
        spacing: 4
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
    }

    // Profile.
    Heading { text: "昵称" }
    RowLayout {
        Layout.fillWidth: true
        TextField {
            id: profileNameField
            objectName: "profileNameField"
            Layout.fillWidth: true
            placeholderText: "昵称"
            text: sections.session && sections.session.profile.name ? sections.session.profile.name : ""
        }
        TamselButton {
            objectName: "saveProfileButton"
            text: "保存昵称"
            enabled: !sections.busy
            onClicked: if (sections.session) sections.session.updateProfile(profileNameField.text)
        }
    }

    // Friends.
    Heading { text: "好友" }
    RowLayout {
        Layout.fillWidth: true
        TextField {
            id: friendCodeField
            objectName: "friendCodeField"
            Layout.fillWidth: true
            placeholderText: "对方的好友码"
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        }
        TamselButton {
            objectName: "requestFriendButton"
            text: "添加好友"
            enabled: !sections.busy
            onClicked: if (sections.session) sections.session.requestFriend(friendCodeField.text)
        }
    }
    Rows {
        objectName: "friendList"
        model: friendModel
        delegate: ColumnLayout {
            width: ListView.view.width
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                Plain { objectName: "friendName"; Layout.fillWidth: true; text: model.name }
                Note { objectName: "friendWaiting"; visible: model.pending && model.askedByMe; text: "等待对方接受" }
                TamselButton {
                    objectName: "acceptFriendButton"
                    visible: model.pending && !model.askedByMe
                    enabled: !sections.busy
                    text: "接受"
                    onClicked: sections.session.acceptFriend(model.key)
                }
                TamselButton {
                    objectName: "sendPerformanceButton"
                    visible: !model.pending
                    enabled: model.canSendActions && !sections.busy
                    text: "送一段舞"
                    onClicked: sections.session.sendPerformance(model.key)
                }
                TamselButton {
                    objectName: "removeFriendButton"
                    enabled: !sections.busy
                    text: "删除"
                    onClicked: sections.session.removeFriend(model.key)
                }
                TamselButton {
                    objectName: "blockFriendButton"
                    enabled: !sections.busy
                    text: "屏蔽"
                    onClicked: sections.session.blockFriend(model.key)
                }
            }
            Flow {
                Layout.fillWidth: true
                visible: !model.pending
                spacing: 4
                Box {
                    objectName: "receiveTextBox"
                    text: "接收捎话"
                    checked: model.receiveText
                    // Clearing it clears the desktop too, in the same request.
                    onClicked: sections.session.setFriendPermissions(model.key, !model.receiveText,
                                                                     model.receiveText ? false : model.desktop,
                                                                     model.receiveActions)
                }
                Box {
                    objectName: "desktopBox"
                    text: "在桌面显示"
                    checked: model.desktop
                    enabled: model.receiveText && !sections.busy
                    onClicked: sections.session.setFriendPermissions(model.key, model.receiveText, !model.desktop,
                                                                     model.receiveActions)
                }
                Box {
                    objectName: "receiveActionsBox"
                    text: "接收舞蹈"
                    checked: model.receiveActions
                    onClicked: sections.session.setFriendPermissions(model.key, model.receiveText, model.desktop,
                                                                     !model.receiveActions)
                }
                Box {
                    objectName: "activityInvitesBox"
                    text: "接收共同活动邀请"
                    checked: model.receiveInvites
                    onClicked: sections.session.setActivityPermission(model.key, !model.receiveInvites)
                }
            }
        }
    }

    // Blocked accounts.
    Heading { text: "已屏蔽"; visible: blockedModel.count > 0 }
    Rows {
        objectName: "blockedList"
        model: blockedModel
        delegate: RowLayout {
            width: ListView.view.width
            Plain { Layout.fillWidth: true; text: model.key; color: "#78836c" }
            TamselButton {
                objectName: "unblockButton"
                enabled: !sections.busy
                text: "解除屏蔽"
                onClicked: sections.session.unblockFriend(model.key)
            }
        }
    }

    // Devices.
    Heading { text: "设备" }
    Rows {
        objectName: "deviceList"
        model: deviceModel
        delegate: RowLayout {
            width: ListView.view.width
            Plain { objectName: "deviceName"; Layout.fillWidth: true; text: model.name }
            Note { objectName: "deviceLocal"; visible: model.local; text: "本机" }
            TamselButton {
                objectName: "revokeDeviceButton"
                visible: !model.local
                enabled: !sections.busy
                text: "移除设备"
                onClicked: sections.session.revokeDevice(model.key)
            }
        }
    }

    // Messages: newest first, then the writing area.
    Heading { text: "捎话" }
    Rows {
        id: messageList
        objectName: "messageList"
        model: messageModel
        delegate: ColumnLayout {
            width: ListView.view.width
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                Plain { objectName: "messageSender"; Layout.fillWidth: true; text: model.sender; font.bold: model.unread }
                Note { objectName: "messageTime"; text: model.time }
            }
            Label {
                objectName: "messageBody"
                Layout.fillWidth: true
                text: model.body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#34482b"
            }
            RowLayout {
                visible: model.received
                TamselButton {
                    objectName: "replyButton"
                    text: "回复"
                    onClicked: {
                        sections.replyTo = model.key
                        sections.replyToName = model.sender
                        messageField.forceActiveFocus()
                    }
                }
                TamselButton {
                    objectName: "markReadButton"
                    visible: model.unread
                    text: "标为已读"
                    onClicked: sections.session.markRead(model.key)
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: sections.replyTo !== ""
        Plain { Layout.fillWidth: true; text: "回复 " + sections.replyToName }
        TamselButton {
            objectName: "cancelReplyButton"
            text: "取消回复"
            onClicked: {
                sections.replyTo = ""
                sections.replyToName = ""
            }
        }
    }
    TamselComboBox {
        id: messageRecipientBox
        objectName: "messageRecipientBox"
        Layout.fillWidth: true
        visible: sections.replyTo === ""
        model: acceptedModel
        textRole: "name"
        valueRole: "key"
        displayText: currentIndex >= 0 ? currentText : "选择好友"
        delegate: ItemDelegate {
            width: messageRecipientBox.width
            contentItem: Text {
                text: model.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: "#34482b"
            }
            highlighted: messageRecipientBox.highlightedIndex === index
        }
    }
    TextArea {
        id: messageField
        objectName: "messageField"
        Layout.fillWidth: true
        Layout.preferredHeight: 72
        placeholderText: "想说的话"
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        background: Rectangle { color: "#ffffff"; border.color: "#dfe6d3"; radius: 8 }
    }
    RowLayout {
        Layout.fillWidth: true
        Note {
            objectName: "messageCount"
            Layout.fillWidth: true
            // Code points, as the service counts them.
            text: [...messageField.text.trim()].length + "/1000"
        }
        TamselButton {
            objectName: "sendMessageButton"
            text: "发送"
            onClicked: sections.sendWritten()
        }
    }

    // Dances.
    Heading { text: "舞蹈" }
    Rows {
        objectName: "performanceList"
        model: performanceModel
        delegate: RowLayout {
            width: ListView.view.width
            Plain { Layout.fillWidth: true; text: (model.received ? "" : "送出 · ") + model.sender }
            Note { text: model.result }
            Note { text: model.time }
        }
    }

    // What waits to be sent, and what the service refused for good.
    Heading { text: "待发送"; visible: operationModel.count > 0 }
    Rows {
        objectName: "operationList"
        model: operationModel
        delegate: RowLayout {
            width: ListView.view.width
            Plain { Layout.fillWidth: true; text: model.detail !== "" ? model.kind + " · " + model.detail : model.kind }
            Note { objectName: "operationFailure"; text: model.failed ? model.failure : "待同步"; color: model.failed ? "#b0533c" : "#78836c" }
            TamselButton {
                objectName: "cancelOperationButton"
                visible: model.failed
                text: "移除"
                onClicked: sections.session.cancelOperation(model.key)
            }
        }
    }
}
