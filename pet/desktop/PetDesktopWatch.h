#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWindow;

// Watches the X desktop around the pet window: whether a compositing manager runs (the owner of
// _NET_WM_CM_S<screen>), and the stacking of other windows, so the pet, which the window manager
// does not manage, goes back above a window that is mapped or raised over it. Menus, tooltips and
// other windows the window manager does not manage either may still cover it. Off X11 it watches
// nothing and reports a compositor, since there is no bounding shape to keep.
class PetDesktopWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit PetDesktopWatch(QWindow *window, QObject *parent = nullptr);
    ~PetDesktopWatch() override;

    bool compositing() const { return m_compositing; }
    // Raises the pet window over every other window now, when it is shown.
    void raise();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void compositingChanged(bool compositing);

private:
    bool readCompositing() const;

    QPointer<QWindow> m_window;
    QTimer m_raise;
    unsigned m_root = 0;
    unsigned m_compositorSelection = 0;
    int m_xfixesEvent = -1;
    bool m_compositing = true;
    bool m_watchingStack = false;
    bool m_stackEventsOurs = false; // Qt did not ask for the root's substructure events itself
};
