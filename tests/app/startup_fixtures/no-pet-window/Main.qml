import QtQuick
import QtQuick.Controls

// A farm window that declares no pet window.
ApplicationWindow {
    width: 1120
    height: 820
    visible: true
    title: "塔森 · 农场"
}
