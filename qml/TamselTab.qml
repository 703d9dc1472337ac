import QtQuick
import QtQuick.Controls

// A tab of the panels' tab bars. The selected tab carries the window's highlight green with pale
// text; the others look like the farm window's buttons, so the selection reads at a glance.
TabButton {
    id: control
    implicitHeight: 36

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.bold: control.checked
        color: !control.enabled ? "#a6ab9a" : (control.checked ? "#fffdf7" : "#34482b")
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitHeight: 36
        radius: 9
        color: control.checked ? "#5c7850" : (control.down ? "#dce5cd" : "#edf1e4")
        border.width: 1
        border.color: control.checked ? "#5c7850" : "#dfe6d3"
    }
}
