#pragma once

#include "AlphaSnapshot.h"

#include <QRect>
#include <QSize>
#include <QVector>

// The pixels of a window that the pet covers, as rectangles in the window's device pixels: what
// the X bounding shape is set to where no compositing manager blends the window by its alpha.
// A pixel counts when the alpha hit test at its centre would accept it, so every point that can
// take a press is inside the shape and nothing the pet leaves transparent is drawn.
struct WindowSilhouette {
    QSize pixels;            // the window's size in device pixels
    QVector<QRect> bands;    // y-x banded: sorted by row band, then by x; no overlaps
    bool operator==(const WindowSilhouette &other) const = default;
};

// The silhouette of a sprite that fills a window of the given device size and pixel ratio.
// An invalid snapshot, or one taken at another item size, covers nothing.
WindowSilhouette silhouetteOf(const PetPlayback::AlphaSnapshot &snapshot, const QSize &pixels, double devicePixelRatio);
