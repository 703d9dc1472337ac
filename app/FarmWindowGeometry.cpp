#include "FarmWindowGeometry.h"

#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace TamselApp {

FarmWindowGeometry fitFarmWindow(const QRect &available, const QMargins &frame)
{
    const int usableWidth = std::max(available.width() - frame.left() - frame.right(), 25) - 24;
    const int usableHeight = std::max(available.height() - frame.top() - frame.bottom(), 25) - 24;
    return { QSize(std::min(usableWidth, 640), std::min(usableHeight, 480)),
             QSize(std::min(usableWidth, 1120), std::min(usableHeight, 820)),
             QPoint(available.x() + frame.left() + 12, available.y() + frame.top() + 12) };
}

void placeFarmWindow(QWindow *window)
{
    if (!window || !window->screen())
        return;
    const FarmWindowGeometry fit = fitFarmWindow(window->screen()->availableGeometry(), window->frameMargins());
    window->setMinimumSize(fit.minimum);
    window->resize(fit.size);
    window->setPosition(fit.position);
}

} // namespace TamselApp
