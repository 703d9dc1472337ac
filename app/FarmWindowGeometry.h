#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWindow;

namespace TamselApp {

// Where the farm window goes on its screen: 1120x820 (at least 640x480) inside the available
// area less the frame margins and a 12-pixel inset on each side, each axis at least one pixel.
struct FarmWindowGeometry {
    QSize minimum;
    QSize size;
    QPoint position;
};

FarmWindowGeometry fitFarmWindow(const QRect &available, const QMargins &frame);

// Applies the fit to a window that has a screen; a window without one keeps its QML size. A window
// not yet exposed gets the fit again once its window manager has framed it.
void placeFarmWindow(QWindow *window);

} // namespace TamselApp
