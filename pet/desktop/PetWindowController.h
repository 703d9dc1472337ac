#pragma once

#include "AlphaSnapshot.h"

#include <QJsonObject>
#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>

class QQuickWindow;
class QSize;
struct WindowSilhouette;

namespace PetPlayback {
class PetSpriteItem;
}

// Gives the frameless pet window the behaviour of a shaped window: clicks pass through wherever
// the pet is not drawn, and the pet can be dragged by its opaque pixels. A 16 ms precise poll of
// the cursor, tested against the alpha of the frame actually presented, switches the native
// window between ignoring and accepting the mouse. The presented frame's alpha, window size and
// pixel ratio reach the GUI thread through a mailbox written by the render thread.
class PetWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)

public:
    struct State;

    explicit PetWindowController(QObject *parent = nullptr);
    ~PetWindowController() override;

    bool attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite);
    void detach();

    bool dragging() const;
    QString status() const;
    bool geometryCommitted() const;
    QJsonObject diagnostics() const;

    Q_INVOKABLE bool acceptsPress(double spriteX, double spriteY);
    Q_INVOKABLE bool beginDrag();
    Q_INVOKABLE void updateDrag();
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void setDragging(bool dragging);

    // Whether the native window currently lets the mouse through.
    bool ignoringMouse() const;
    // The cursor poll; the timer runs it every 16 ms while the window is visible.
    void poll();

    // Where the global pointer is and whether its left button is down. Empty functions mean the
    // desktop's own (the cursor position and, on X11, the server's button state).
    void setPointer(std::function<QPoint()> position, std::function<bool()> leftButtonDown);

signals:
    void stateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void invalidateFrame();
    void seedShape();
    void followSilhouette();
    void shapeAheadOfFrame();
    bool shapingWindow() const;
    const WindowSilhouette &outlineOf(const PetPlayback::AlphaSnapshot &snapshot, const QSize &pixels, double ratio);
    void watchScreen();
    void moveWithCursor();
    QPoint cursor() const;
    bool leftButtonDown() const;

    std::unique_ptr<State> d;
};
