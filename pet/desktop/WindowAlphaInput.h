#pragma once

#include <QJsonObject>
#include <QObject>

#include <functional>
#include <memory>

class InputDiagnostics;
class QQuickWindow;

// The pet window's per-window alpha-input policy. On this platform it takes no native action: it
// describes the input policy in the diagnostics and carries the capture-ended callback.
class WindowAlphaInput : public QObject {
public:
    WindowAlphaInput(InputDiagnostics *diagnostics, QObject *parent);
    ~WindowAlphaInput() override;

    std::function<void()> captureEnded;

    void attach(QQuickWindow *window);
    void inspectStyle();
    void frameFlushed();
    void detach();
    QJsonObject summary() const;

    bool eventFilter(QObject *watched, QEvent *event) override;
    bool nativeMessage(void *window, quint32 message, quint64 wParam, qint64 lParam);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
