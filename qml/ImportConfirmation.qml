import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The confirmation of an import preview: its summary, "取消" with the focus, and the button that
// hands the preview's token to the importer. Return and Enter press the focused button, Escape
// cancels. Every way of closing drops the preview; after a confirm it is already gone.
Dialog {
    id: confirmation

    // The importer behind the dialog: its preview, confirm(id) and cancel().
    property var importer: null
    // The objectNames of the parts are this prefix + "Summary", "Cancel" and "Confirm".
    property string names: ""
    property string summary: ""
    property string confirmText: ""
    readonly property var preview: importer ? importer.preview : ({})
    // The preview as it stood when the dialog opened. Its title and words are made from this, so
    // they stay as they were while the dialog closes, after a confirm or cancel has dropped the
    // preview.
    property var shown: ({})

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 32 : 420)
    closePolicy: Popup.CloseOnEscape

    onAboutToShow: shown = preview
    onOpened: cancelButton.forceActiveFocus()
    onClosed: {
        if (importer)
            importer.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Label {
            objectName: confirmation.names + "Summary"
            Layout.fillWidth: true
            text: confirmation.summary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            DialogButton {
                id: cancelButton
                objectName: confirmation.names + "Cancel"
                text: "取消"
                onClicked: confirmation.close()
            }
            DialogButton {
                objectName: confirmation.names + "Confirm"
                text: confirmation.confirmText
                enabled: confirmation.preview.id !== undefined
                onClicked: {
                    const id = confirmation.preview.id
                    if (confirmation.importer)
                        confirmation.importer.confirm(id)
                    confirmation.close()
                }
            }
        }
    }
}
