/*
 * Drives an observer through attach, detach and record, and checks what its JSON summary reports
 * afterwards. Application state changes are emitted by hand, so the tests need no shown window or
 * real focus change. Event names are compared as whole ordered lists, so a missing, extra or
 * misplaced record fails. The lists expect "unsupported-native-platform" after an effective
 * attach, which ties them to a platform the observer reports that way.
 */
#include "WindowLifecycleObserver.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QWindow>
#include <QtTest>

namespace {

// A record without a string "event" yields an empty name, so it still shows up as an extra entry
// in the comparison.
QStringList eventNames(const WindowLifecycleObserver &observer)
{
    QStringList names;
    for (const QJsonValue &record : observer.summary().value("events").toArray())
        names.append(record.toObject().value("event").toString());
    return names;
}

// Emitting the signal leaves qGuiApp's own applicationState() unchanged; the announced value
// travels only as the signal's argument.
void announceState(Qt::ApplicationState state)
{
    emit qGuiApp->applicationStateChanged(state);
}

} // namespace

class TestWindowLifecycleObserver : public QObject {
    Q_OBJECT
private slots:
    void summaryOfFreshObserver();
    void attachDetachAttachFollowsEachObservation();
    void secondAttachDoesNothing();
    void detachWithoutAttach();
    void recordsAreBounded();
};

void TestWindowLifecycleObserver::summaryOfFreshObserver()
{
    WindowLifecycleObserver observer;
    const QJsonObject summary = observer.summary();
    QCOMPARE(summary.value("schema").toString(), QStringLiteral("qt-window-lifecycle-observation/v1"));
    // The default of true makes a missing or non-boolean key fail here instead of passing as
    // false.
    QCOMPARE(summary.value("attached").toBool(true), false);
    QCOMPARE(summary.value("detached").toBool(true), false);
    QCOMPARE(summary.value("sessionNotificationRegistered").toBool(true), false);
    QCOMPARE(summary.value("sessionNotificationUnregistered").toBool(true), false);
    // toString() also gives an empty string for a missing key, so the type is checked separately.
    QVERIFY(summary.value("error").isString());
    QCOMPARE(summary.value("error").toString(), QString());
    QCOMPARE(summary.value("events").toArray().size(), 0);
    QVERIFY(summary.value("eventsDropped").isDouble());
    QCOMPARE(summary.value("scope").toString(),
             QStringLiteral("Own HWND/session notifications and application focus observed only; no pause/resume, "
                            "security, desktop input or device changes"));
    QCOMPARE(summary.size(), 9);
    int ignored = 0;
    // The message points to a plain int, not an xcb event, so the filter must not read it as one.
    QVERIFY(!observer.nativeEventFilter("xcb_generic_event_t", &ignored, nullptr));
}

void TestWindowLifecycleObserver::attachDetachAttachFollowsEachObservation()
{
    QWindow first;
    QWindow second;
    // Declared after the windows, so it is destroyed before them.
    WindowLifecycleObserver observer;
    observer.attach(&first);
    announceState(Qt::ApplicationInactive);
    observer.detach();
    announceState(Qt::ApplicationActive); // between observations: not recorded
    QCOMPARE(observer.summary().value("attached").toBool(), false);
    QCOMPARE(observer.summary().value("detached").toBool(), true);

    observer.attach(&second);
    announceState(Qt::ApplicationHidden);
    const QJsonObject summary = observer.summary();
    QCOMPARE(summary.value("attached").toBool(), true);
    // A new attach clears the flag but keeps the earlier records, including "observer-detached".
    QCOMPARE(summary.value("detached").toBool(), false);
    QCOMPARE(eventNames(observer),
             QStringList({"unsupported-native-platform", "application-state", "observer-detached",
                          "unsupported-native-platform", "application-state"}));
    const QJsonArray events = summary.value("events").toArray();
    const QJsonObject inactive = events.at(1).toObject();
    QCOMPARE(inactive.value("state").toInt(), int(Qt::ApplicationInactive));
    QCOMPARE(inactive.value("playbackAction").toString(), QStringLiteral("none"));
    QCOMPARE(events.at(4).toObject().value("state").toInt(), int(Qt::ApplicationHidden));
    for (const QJsonValue &record : events) {
        QVERIFY(record.toObject().value("diagnosticNs").toDouble() >= 0);
        QVERIFY(record.toObject().value("elapsedMs").toDouble() >= 0);
    }
    // Times must not run backwards across the second attach; equal values pass.
    QVERIFY(events.at(4).toObject().value("diagnosticNs").toDouble()
            >= events.at(0).toObject().value("diagnosticNs").toDouble());
}

void TestWindowLifecycleObserver::secondAttachDoesNothing()
{
    QWindow window;
    WindowLifecycleObserver observer;
    observer.attach(&window);
    observer.attach(&window);
    announceState(Qt::ApplicationActive);
    // One connection only: the state change is recorded once.
    QCOMPARE(eventNames(observer), QStringList({"unsupported-native-platform", "application-state"}));
}

void TestWindowLifecycleObserver::detachWithoutAttach()
{
    WindowLifecycleObserver observer;
    observer.detach();
    // The repeated detach must add no second record.
    observer.detach();
    QCOMPARE(observer.summary().value("detached").toBool(), true);
    QCOMPARE(eventNames(observer), QStringList({"observer-detached"}));
}

void TestWindowLifecycleObserver::recordsAreBounded()
{
    WindowLifecycleObserver observer;
    // Indexes 0 to 127 fill all 128 places without a drop.
    for (int i = 0; i < 128; ++i)
        observer.record(QStringLiteral("probe"), QJsonObject{{"index", i}});
    QCOMPARE(observer.summary().value("eventsDropped").toDouble(), 0.0);
    observer.record(QStringLiteral("probe"), QJsonObject{{"index", 128}});
    // Probe 128 and the detach record both find the list full, giving two drops. Index 127 stays
    // last, so new records are refused rather than old ones pushed out, and the detached flag is
    // still set.
    observer.detach();
    const QJsonObject summary = observer.summary();
    QCOMPARE(summary.value("events").toArray().size(), 128);
    QCOMPARE(summary.value("eventsDropped").toDouble(), 2.0);
    QCOMPARE(summary.value("events").toArray().last().toObject().value("index").toInt(), 127);
    QCOMPARE(summary.value("detached").toBool(), true);
}

QTEST_MAIN(TestWindowLifecycleObserver)
#include "tst_window_lifecycle_observer.moc"
