import QtQuick
import QtQuick.Controls

// Does not compile: the engine makes no root object.
ApplicationWindow {
    width: 1120
    height: 820
    visible: true
    NoSuchType {}
}
