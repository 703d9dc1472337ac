#include "SettingsWindowChrome.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>

namespace TamselApp {

namespace {

std::atomic<int> g_nativeApplications { 0 };

class SettingsChrome final : public QObject {
public:
    explicit SettingsChrome(QQuickWindow *window)
        : QObject(window)
        , m_window(window)
    {
    }

    void applyIfShown()
    {
        if (m_window->isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen"))
            applyNativeSettingsWindowChrome(m_window);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WindowActivate:
        case QEvent::ApplicationPaletteChange:
        case QEvent::PlatformSurface:
            // After Qt and the platform have finished with the event; the timer dies with this object.
            QTimer::singleShot(0, Qt::PreciseTimer, this, [this] { applyIfShown(); });
            break;
        default:
            break;
        }
        return false; // never consumes an event
    }

private:
    QQuickWindow *m_window;
};

} // namespace

QIcon productIcon()
{
    return QIcon(QStringLiteral(":/tamsel/assets/AppIcon.png"));
}

void installSettingsWindowChrome(QQuickWindow *window)
{
    if (!window)
        return;
    auto *chrome = new SettingsChrome(window);
    observeNativeSettingsWindowChrome(window);
    window->setIcon(QGuiApplication::windowIcon());
    window->installEventFilter(chrome);
    QObject::connect(window, &QQuickWindow::colorChanged, chrome, [chrome] { chrome->applyIfShown(); });
    chrome->applyIfShown();
}

void observeNativeSettingsWindowChrome(QQuickWindow *)
{
}

void applyNativeSettingsWindowChrome(QQuickWindow *window)
{
    // The title bar belongs to the window manager on Linux: nothing to style natively.
    if (window)
        ++g_nativeApplications;
}

int nativeChromeApplications()
{
    return g_nativeApplications.load();
}

} // namespace TamselApp
