import QtQuick

// A button of a confirmation dialog: Return and Enter press it while it has the focus, as Space does.
TamselButton {
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
