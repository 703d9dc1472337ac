#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

namespace PetPlayback {

// What a sprite item last drew: which of its pixels are opaque. Published from the render
// thread after every drawn frame and read for hit testing and click-through.
struct AlphaSnapshot {
    QString instanceID; // the controller's instance ID at commit; empty without a controller
    QImage alpha;       // Format_Alpha8 mask of the drawn frame, in frame pixels
    QRectF target;      // where the frame was drawn, in item coordinates
    double itemWidth = -1;
    double itemHeight = -1;
    quint64 serial = 0;
    bool valid = false;
    bool smooth = true; // linear filtering: the scene graph is not the software renderer
};

// The smallest rectangle holding every pixel of a Format_Alpha8 mask that is not fully
// transparent; empty when there is none.
QRect opaqueBounds(const QImage &alpha);
// The same for the pixels that are at least half opaque (alpha 128 or more).
QRect halfOpaqueBounds(const QImage &alpha);

} // namespace PetPlayback
