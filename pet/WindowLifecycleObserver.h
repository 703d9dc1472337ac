#pragma once

#include <QAbstractNativeEventFilter>
#include <QJsonObject>
#include <QObject>

#include <memory>

class QWindow;

// A bounded log of the application's lifecycle as the pet's playback sees it, for the summary
// "qt-window-lifecycle-observation/v1". Lives on the GUI thread. An observation runs from attach to
// detach; a later attach starts a new one, so an owner that detaches before every attach still
// follows the application state of each window it is given.
class WindowLifecycleObserver : public QObject, public QAbstractNativeEventFilter {
public:
    explicit WindowLifecycleObserver(QObject *parent = nullptr);
    ~WindowLifecycleObserver() override;

    // Starts an observation unless one is running. The window itself is not used on this platform.
    void attach(QWindow *window);
    // Ends the running observation (or marks a fresh observer detached); nothing when already detached.
    void detach();
    // Appends a record with "diagnosticNs", "event" and "elapsedMs" added; refused once 128 are held.
    void record(const QString &event, QJsonObject fields);
    QJsonObject summary() const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
