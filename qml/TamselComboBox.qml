import QtQuick
import QtQuick.Controls

// The one drop-down list of the farm window and its panels. The style's own shows the choice in a
// text field that is read-only while the list is pressed or open; each time that lifts (the click
// let go of, the list closed) Qt asks the clipboard's owner on the GUI thread whether it holds
// text to paste, and an owner that never answers stops every window, the pet's too, for seconds.
// No list here is editable, so the choice is plain text, placed and coloured as the style does.
ComboBox {
    id: control

    contentItem: Text {
        leftPadding: control.mirrored ? 1 : 12
        rightPadding: control.mirrored ? 12 : 1
        topPadding: 6 - control.padding
        bottomPadding: 6 - control.padding
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        color: control.palette.buttonText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
