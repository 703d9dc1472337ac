import QtQuick

// A root object that is not a window.
Item {
    width: 1120
    height: 820
}
