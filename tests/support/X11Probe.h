#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

class QWindow;

// What the X server itself says about windows, read over the test's own Qt connection: the truth
// a window manager may have moved away from what Qt believes. Only on the "xcb" platform.
namespace X11Probe {

using Window = quint32;

Window idOf(const QWindow *window);
Window root();
Window parentOf(Window window);
// The child of the root that holds the window: the window manager's frame, or the window itself.
Window topLevelOf(Window window);
// Position on the root and size, in device pixels.
QRect geometryOnRoot(Window window);
bool viewable(Window window);
bool overrideRedirect(Window window);
// The root's children from bottom to top.
QList<Window> stacking();
// The atoms' names of a property of type ATOM, or the numbers of a CARDINAL one, as text.
QStringList atomNames(Window window, const char *property);
QList<quint32> cardinals(Window window, const char *property);
// Whether a press at `onRoot` would land in the window: inside its input region (its input
// shape, or without one its bounding region). A click-through window takes nothing outside it.
bool takesInputAt(Window window, const QPoint &onRoot);
// Whether any client owns the selection (e.g. "_NET_WM_CM_S0").
bool selectionOwned(const char *selection);
// Asks the window manager to close a client's window (_NET_CLOSE_WINDOW), as its close button does.
void requestClose(Window window);
// The name of the running window manager from the environment the matrix sets, "none" without.
QString windowManager();
// The screen as shown, from the root window.
QImage screenshot();

} // namespace X11Probe
