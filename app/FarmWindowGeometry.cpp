#include "FarmWindowGeometry.h"

#include <QEvent>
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

namespace {

QMargins applyFit(QWindow *window)
{
    const QMargins frame = window->frameMargins();
    const FarmWindowGeometry fit = fitFarmWindow(window->screen()->availableGeometry(), frame);
    window->setMinimumSize(fit.minimum);
    window->resize(fit.size);
    window->setPosition(fit.position);
    return frame;
}

// A window manager frames a window only once it is mapped, so a fit made before then counted no
// frame and would push the title bar off the screen. On the window's first exposure the frame is
// known; the fit is made again when it differs from the one counted.
class FrameFollower : public QObject {
public:
    FrameFollower(QWindow *window, const QMargins &counted)
        : QObject(window)
        , m_counted(counted)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWindow *>(watched);
        if (event->type() == QEvent::Expose && window->isExposed()) {
            window->removeEventFilter(this);
            if (window->screen() && window->frameMargins() != m_counted)
                applyFit(window);
            deleteLater();
        }
        return false;
    }

private:
    QMargins m_counted;
};

} // namespace

void placeFarmWindow(QWindow *window)
{
    if (!window || !window->screen())
        return;
    const QMargins counted = applyFit(window);
    if (!window->isExposed())
        new FrameFollower(window, counted);
}

} // namespace TamselApp
