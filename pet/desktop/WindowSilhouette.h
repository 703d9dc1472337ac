#pragma once

#include "AlphaSnapshot.h"

#include <QRect>
#include <QSize>
#include <QVector>

// The pixels of a window that the pet covers, as rectangles in the window's device pixels: what
// the X bounding shape is set to where no compositing manager blends the window by its alpha.
// There the X server shows the window's pixels as drawn, unblended, so a pixel the pet draws
// mostly transparent (a soft shadow, the fringe of an edge) would stand dark over the desktop. A
// pixel counts when the frame's alpha, sampled at its centre as the scene graph samples it
// (nearest on the software renderer, bilinear otherwise), is at least one half. Such a pixel is
// one the alpha hit test accepts, so the shape never holds a pixel that lets presses through.
struct WindowSilhouette {
    QSize pixels;            // the window's size in device pixels
    QVector<QRect> bands;    // y-x banded: sorted by row band, then by x; no overlaps
    bool operator==(const WindowSilhouette &other) const = default;
};

// The silhouette of a sprite that fills a window of the given device size and pixel ratio.
// An invalid snapshot, or one taken at another item size, covers nothing.
WindowSilhouette silhouetteOf(const PetPlayback::AlphaSnapshot &snapshot, const QSize &pixels, double devicePixelRatio);
