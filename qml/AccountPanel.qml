import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "账号": the online account. Signed out: sign-in by e-mail code; signed in: the profile and
// sign-out. The offline pet never depends on anything here.
Dialog {
    id: dialog
    title: "账号"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 32 : 560)
    height: Math.min(640, parent ? parent.height - 32 : 640)
    standardButtons: Dialog.Close
    background: Rectangle {
        color: "#fffdf7"
        radius: 16
    }

    readonly property var session: socialSession
    readonly property bool signedIn: session !== null && session.profile.id !== undefined && session.profile.id !== ""
    readonly property bool busy: session ? session.busy : false
    readonly property bool challenged: session !== null && session.emailChallenge.challengeID !== undefined

    // The notice shown above the status has now been on screen.
    onClosed: if (session) session.statusShown()

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: parent.width
            spacing: 10

            // A damaged account cache's notice: above the status, so what the status says next
            // never hides it.
            Label {
                objectName: "accountNotice"
                Layout.fillWidth: true
                visible: text !== ""
                text: dialog.session ? dialog.session.notice : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#a44a36"
            }
            Label {
                objectName: "accountStatus"
                Layout.fillWidth: true
                text: dialog.session ? dialog.session.status : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#5d6a52"
            }

            // Signed out: e-mail, optional invite, code.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                visible: !dialog.signedIn

                TextField {
                    id: emailField
                    objectName: "emailField"
                    Layout.fillWidth: true
                    placeholderText: "邮箱"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextChanged: if (dialog.session) dialog.session.resetEmailChallenge()
                }
                TextField {
                    id: inviteField
                    objectName: "inviteField"
                    Layout.fillWidth: true
                    placeholderText: "邀请码"
                    visible: dialog.session ? dialog.session.registrationInviteRequired : false
                }
                TamselButton {
                    objectName: "requestCodeButton"
                    text: "获取验证码"
                    enabled: !dialog.busy
                    onClicked: if (dialog.session) dialog.session.requestCode(emailField.text, inviteField.text)
                }
                TextField {
                    id: codeField
                    objectName: "codeField"
                    Layout.fillWidth: true
                    placeholderText: "六位验证码"
                    inputMethodHints: Qt.ImhDigitsOnly
                    visible: dialog.challenged
                }
                TamselButton {
                    objectName: "verifyButton"
                    text: "验证并登录"
                    visible: dialog.challenged
                    enabled: !dialog.busy
                    onClicked: if (dialog.session) dialog.session.verifyCode(codeField.text)
                }
                TamselButton {
                    objectName: "retryRestoreButton"
                    text: "重新读取本机登录"
                    visible: dialog.session !== null && dialog.session.credentialError !== ""
                             && !dialog.session.restoringCredentials
                    onClicked: if (dialog.session) dialog.session.retryCredentialRestore()
                }
            }

            // Signed in: who, and the way out.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                visible: dialog.signedIn

                Label {
                    objectName: "profileName"
                    Layout.fillWidth: true
                    text: dialog.signedIn ? dialog.session.profile.name : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    elide: Text.ElideRight
                    color: "#34482b"
                }
                Label {
                    objectName: "profileFriendCode"
                    Layout.fillWidth: true
                    text: dialog.signedIn ? "好友码 " + dialog.session.profile.friendCode : ""
                    textFormat: Text.PlainText
                    color: "#78836c"
                }
                TamselButton {
                    objectName: "logoutButton"
                    text: "退出登录"
                    onClicked: if (dialog.session) dialog.session.logout()
                }

                AccountSocialSections {
                    Layout.fillWidth: true
                    session: dialog.signedIn ? dialog.session : null
                }
            }

            // Signed in: shared activities, do-not-disturb and the cloud configuration.
            AccountActivitySection {
                Layout.fillWidth: true
                visible: dialog.signedIn
                session: dialog.session
            }
            AccountCloudSection {
                Layout.fillWidth: true
                visible: dialog.signedIn
                session: dialog.session
            }

            TamselButton {
                objectName: "refreshButton"
                text: "刷新账号"
                enabled: !dialog.busy
                onClicked: if (dialog.session) dialog.session.refresh()
            }
        }
    }
}
