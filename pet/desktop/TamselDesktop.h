#pragma once

#include "DesktopPlacement.h"
#include "PetWindowController.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QQuickWindow;
class QWindow;

namespace PetPlayback {
class PetSpriteItem;
}

// Keeps the pet window on the desktop: places it at the remembered position and scale, keeps it
// on a screen when screens come, go or change, shows and hides it, and saves every position the
// user settles on. Published to QML as "desktopPet"; its pet window controller as "desktopInput".
class TamselDesktop : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(int scale READ scale NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    static constexpr int kBaseEdge = 320;

    TamselDesktop(const QString &directory, const QString &profileID, const QString &petInstanceID, bool nativeInput,
                  QObject *parent = nullptr);
    ~TamselDesktop() override;

    bool attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite, bool show);
    void detach();

    bool shown() const;
    bool available() const;
    int scale() const;
    QString message() const;
    QJsonObject diagnostics() const;

    PetWindowController *input() { return &m_input; }
    const DesktopPlacement &placement() const { return m_placement; }

    // The available geometry of every screen, in the application's order. Empty: the screens of
    // the GUI application. Tests give fixed lists, for screens the platform cannot unplug.
    void setScreenSource(std::function<QList<QRect>()> source);

    Q_INVOKABLE bool setShown(bool shown);
    Q_INVOKABLE bool setScale(int scale);
    Q_INVOKABLE bool recenter();
    Q_INVOKABLE void showFarm();

signals:
    void changed();
    void farmRequested();

private:
    QList<QRect> screens() const;
    QRect planned(int scale, bool center) const;
    // Plans the window at the scale (centred, or kept where it is), saves and applies it.
    bool place(int scale, bool center);
    static void keepTopLevel(QQuickWindow *window);
    void watchScreens();
    void constrain();
    void settle();
    void endDragQuietly();
    void inputStateChanged();

    DesktopPlacement m_placement;
    PetWindowController m_input;
    // A QWindow pointer: the window's last signals arrive while ~QWindow runs.
    QPointer<QWindow> m_window;
    std::vector<QMetaObject::Connection> m_windowConnections;
    std::vector<QMetaObject::Connection> m_screenConnections;
    std::function<QList<QRect>()> m_screenSource;
    bool m_nativeInput = false;
    bool m_attached = false;
    bool m_wasDragging = false;
    bool m_busy = false;
    QString m_message;
};
