#pragma once

#include <QPoint>
#include <QString>

class QWindow;
struct WindowSilhouette;

// The pet window's native seam. On X11 (platform "xcb") the window floats above normal windows on
// every workspace with a transparent surface, and click-through is the window's X input shape.
// On "offscreen" these functions only record what was asked and touch nothing.

// Transparent, frameless surface above other windows on all workspaces. Creates the native window.
// On X11 the window is one the window manager leaves alone (override-redirect): no frame to catch
// clicks or shift its position, no taskbar or pager entry, on every workspace whatever the window
// manager does on a hide; it is kept above other windows by PetDesktopWatch. The workspace and
// skip-taskbar hints are still set for tools that read them. Safe to call again before each map.
void configurePetWindow(QWindow *window);
// True: the whole window lets every mouse event through; false: it receives them again.
void setPetIgnoresMouse(QWindow *window, bool ignore);
QString nativeAdaptation();

// Where the window's top-left corner is on the X server, whatever Qt last heard; elsewhere (or
// without a native window) Qt's own position.
QPoint petWindowPosition(const QWindow *window);

// Now: sent at once, and what the shape takes in is reported exposed, to be drawn again.
// AheadOfFrame: for the frame about to be drawn, which covers what the shape takes in. The request
// waits in Qt's connection to go out just ahead of the frame, and nothing is reported exposed.
enum class ShapeTiming { Now, AheadOfFrame };

// The window's X bounding shape: the silhouette's pixels, or, with null, the whole window again.
// Nothing happens off X11.
void setPetWindowShape(QWindow *window, const WindowSilhouette *silhouette, ShapeTiming timing = ShapeTiming::Now);

// For a window the pet may stand over. Without a compositor, each pet frame whose silhouette
// leaves pixels of the window below uncovers them, and the X server asks that window to draw
// again: the farm window redrew whole once per pet frame. Asks the server to keep the window's
// pixels while it is mapped (backing store) and put them back itself; again whenever the native
// window is made anew. Nothing happens off X11.
void keepContentsUnderPet(QWindow *window);

// Where the mouse is and whether its left button is down, as the desktop sees it, not only as Qt
// last delivered it to one of our windows. The pet's 16 ms poll asks both while a drag lasts; on
// X11 they are asked on a connection of its own, as on Qt's every reply also woke Qt's event
// reader thread. Without that connection the button is Qt's last word on it.
bool globalLeftButtonDown();
// The pointer in Qt's global coordinates. Where screens are scaled, off X11 or without the
// connection above, it is QCursor::pos().
QPoint desktopPointer();

// What the seam last did (or, offscreen, would have done) to a window.
struct PetWindowNativeRecord {
    bool configured = false;
    bool ignoresMouse = false;
    int inputSwitches = 0; // how many times the input switch was applied
    int shapeUpdates = 0;  // how many times the bounding shape was set or dropped
    bool shaped = false;   // a bounding shape is set
    bool keepsContents = false; // keepContentsUnderPet applies to it
};
PetWindowNativeRecord petWindowNativeRecord(const QWindow *window);
