#include "InputDiagnostics.h"

#include <QPointer>
#include <QWindow>

struct InputDiagnostics::Private {
    bool enabled = false;
    Context context;
    QPointer<QWindow> window;
};

InputDiagnostics::InputDiagnostics(const QString &logPath)
    : QObject(nullptr)
    , d(std::make_unique<Private>())
{
    // The pet window controller never gives a path, so nothing below ever opens a log file.
    d->enabled = !logPath.isEmpty();
}

InputDiagnostics::~InputDiagnostics() = default;

void InputDiagnostics::record(const char *stage, const QJsonObject &payload, bool final)
{
    Q_UNUSED(stage);
    Q_UNUSED(payload);
    Q_UNUSED(final);
    // No log writer exists: an enabled hook would have nowhere agreed to write to.
}

bool InputDiagnostics::enabled() const
{
    return d->enabled;
}

bool InputDiagnostics::attached() const
{
    return d->enabled && !d->window.isNull();
}

QJsonObject InputDiagnostics::summary() const
{
    return QJsonObject{{QStringLiteral("enabled"), d->enabled}};
}

bool InputDiagnostics::eventFilter(QObject *, QEvent *)
{
    return false;
}

bool InputDiagnostics::nativeMessage(void *, quint32, quint64, qint64)
{
    return false;
}

void InputDiagnostics::attach(QWindow *window, Context context)
{
    if (!d->enabled)
        return;
    d->window = window;
    d->context = std::move(context);
}

void InputDiagnostics::tick(Context)
{
}

void InputDiagnostics::frameSwapped()
{
}

void InputDiagnostics::detach()
{
    if (d->window) {
        d->window->removeEventFilter(this);
        disconnect(d->window, nullptr, this, nullptr);
    }
    d->window.clear();
    d->context = {};
}
