/*
 * Keeps a capped in-memory list of JSON records about the application's focus state and hands it
 * out through summary(). attach() subscribes to the state signal, detach() ends the subscription,
 * and both leave a record of their own through the same record() call that callers can use. The
 * list and its clock belong to the object, so successive observations share one cap and one time
 * base.
 */
#include "WindowLifecycleObserver.h"

#include "DiagnosticClock.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>

namespace {
constexpr qsizetype kMaxEvents = 128;
}

struct WindowLifecycleObserver::Private {
    QElapsedTimer clock;
    QJsonArray events;
    quint64 eventsDropped = 0;
    bool attached = false;
    bool detached = false;
    QMetaObject::Connection applicationState;
};

WindowLifecycleObserver::WindowLifecycleObserver(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Started here rather than in attach(), so elapsedMs keeps rising across observations.
    d->clock.start();
}

WindowLifecycleObserver::~WindowLifecycleObserver()
{
    // The connection must go first: its handler uses d, which is destroyed before the QObject base
    // would drop the connection.
    detach();
}

void WindowLifecycleObserver::attach(QWindow *)
{
    if (d->attached)
        return;
    d->attached = true;
    d->detached = false;
    // Without a GUI application there is no state signal, so only the subscription is skipped and
    // the record below is still made.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        d->applicationState = connect(app, &QGuiApplication::applicationStateChanged, this,
                                      [this](Qt::ApplicationState state) {
                                          record(QStringLiteral("application-state"),
                                                 QJsonObject{{QStringLiteral("state"), int(state)},
                                                             {QStringLiteral("playbackAction"), QStringLiteral("none")}});
                                      });
    }
    record(QStringLiteral("unsupported-native-platform"), {});
}

void WindowLifecycleObserver::detach()
{
    if (d->detached)
        return;
    d->attached = false;
    d->detached = true;
    disconnect(d->applicationState);
    d->applicationState = {};
    record(QStringLiteral("observer-detached"), {});
}

void WindowLifecycleObserver::record(const QString &event, QJsonObject fields)
{
    // When full, the earliest records are kept and new ones are only counted, so the last record
    // may not be the detach.
    if (d->events.size() >= kMaxEvents) {
        ++d->eventsDropped;
        return;
    }
    // The three inserts overwrite fields of the same name passed by the caller.
    fields.insert(QStringLiteral("diagnosticNs"), double(PetPlayback::DiagnosticClock::elapsedNs()));
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("elapsedMs"), double(d->clock.elapsed()));
    d->events.append(fields);
}

QJsonObject WindowLifecycleObserver::summary() const
{
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("qt-window-lifecycle-observation/v1")},
        {QStringLiteral("attached"), d->attached},
        {QStringLiteral("detached"), d->detached},
        {QStringLiteral("sessionNotificationRegistered"), false},
        {QStringLiteral("sessionNotificationUnregistered"), false},
        {QStringLiteral("error"), QString()},
        {QStringLiteral("events"), d->events},
        {QStringLiteral("eventsDropped"), double(d->eventsDropped)},
        {QStringLiteral("scope"),
         QStringLiteral("Own HWND/session notifications and application focus observed only; no pause/resume, "
                        "security, desktop input or device changes")},
    };
}

bool WindowLifecycleObserver::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    return false;
}
