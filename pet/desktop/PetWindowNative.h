#pragma once

#include <QString>

class QWindow;

// The pet window's native seam. On X11 (platform "xcb") the window floats above normal windows on
// every workspace with a transparent surface, and click-through is the window's X input shape.
// On "offscreen" these functions only record what was asked and touch nothing.

// Transparent, frameless surface above other windows on all workspaces. Creates the native window.
void configurePetWindow(QWindow *window);
// True: the whole window lets every mouse event through; false: it receives them again.
void setPetIgnoresMouse(QWindow *window, bool ignore);
QString nativeAdaptation();

// Where the mouse is and whether its left button is down, as the desktop sees it, not only as Qt
// last delivered it to one of our windows.
bool globalLeftButtonDown();

// What the seam last did (or, offscreen, would have done) to a window.
struct PetWindowNativeRecord {
    bool configured = false;
    bool ignoresMouse = false;
    int inputSwitches = 0; // how many times the input switch was applied
};
PetWindowNativeRecord petWindowNativeRecord(const QWindow *window);
