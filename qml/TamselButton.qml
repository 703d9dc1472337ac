import QtQuick
import QtQuick.Controls

// The one button look of the farm window and its panels.
Button {
    id: control
    implicitHeight: 38
    implicitWidth: Math.max(72, contentItem.implicitWidth + leftPadding + rightPadding)
    leftPadding: 12
    rightPadding: 12

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? "#34482b" : "#a6ab9a"
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitHeight: 38
        radius: 9
        color: !control.enabled ? "#f4f2e9" : (control.down ? "#dce5cd" : "#edf1e4")
        border.width: 1
        border.color: control.enabled ? "#dfe6d3" : "#f4f2e9"
    }
}
