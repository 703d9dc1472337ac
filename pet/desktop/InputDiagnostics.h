#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWindow;

// The pet window's input diagnostics hook. Built with an empty log path it stays disabled: it
// records nothing, writes no file, installs no event filter and holds no window.
class InputDiagnostics : public QObject {
public:
    using Context = std::function<QJsonObject()>;

    explicit InputDiagnostics(const QString &logPath);
    ~InputDiagnostics() override;

    void record(const char *stage, const QJsonObject &payload, bool final);
    bool enabled() const;
    bool attached() const;
    QJsonObject summary() const;

    bool eventFilter(QObject *watched, QEvent *event) override;
    bool nativeMessage(void *message, quint32 messageNumber, quint64 wParam, qint64 lParam);

    void attach(QWindow *window, Context context);
    void tick(Context context);
    void frameSwapped();
    void detach();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
