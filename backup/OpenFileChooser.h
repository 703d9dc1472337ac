#pragma once

#include <QString>

#include <functional>

// Asks the user for one existing file: the caption and the name filter of the dialog; the chosen
// path, or the empty text when the user cancelled. The dialog is modal and runs a nested event
// loop, so the caller re-checks its state afterwards.
using OpenFileChooser = std::function<QString(const QString &caption, const QString &filter)>;

// The platform's open-file dialog without a parent and without a start directory.
QString chooseWithNativeDialog(const QString &caption, const QString &filter);
