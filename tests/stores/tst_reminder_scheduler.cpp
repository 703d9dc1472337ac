/*
 * Drives a ReminderScheduler with a fake clock and checks its countdowns, its answers to reminders
 * and the exact order of its signals. Index 0 is the water reminder and index 1 the movement
 * reminder, with default intervals of 45 and 60 minutes. A test moves the clock and then calls
 * tick(), which is the step that turns an expired countdown into a due reminder with an episode
 * ID. Completing, snoozing, invalidating or disabling ends that episode, while pausing keeps it.
 * SignalLog is often attached after the setup ticks, so that it holds just the signals of the step
 * under test.
 */
#include "ReminderScheduler.h"

#include "FakeClock.h"

#include <QStringList>
#include <QTest>
#include <QUuid>

#include <memory>
#include <stdexcept>

namespace {

const QString petID = QStringLiteral("6f1c2a9e-3b4d-4c5e-8f70-112233445566");
constexpr qint64 minute = 60000;

// Parsing alone is too lenient, as QUuid also accepts braces and capital letters. Writing the
// value back gives lower case without braces, so a text such as "{6F1C2A9E-...}" parses but fails
// the comparison.
bool isCanonicalUuid(const QString &text)
{
    const QUuid id(text);
    return !id.isNull() && id.toString(QUuid::WithoutBraces) == text;
}

// Records every signal in emission order, so tests can check what fired and in which order.
struct SignalLog {
    QStringList entries;
    // The connections capture this, so a log must stay where it was built and outlive any signal
    // it is to record. Tests declare it after the scheduler.
    explicit SignalLog(ReminderScheduler &s)
    {
        QObject::connect(&s, &ReminderScheduler::changed, [this] { entries << QStringLiteral("changed"); });
        QObject::connect(&s, &ReminderScheduler::due, [this](const QString &k) { entries << "due:" + k; });
        QObject::connect(&s, &ReminderScheduler::completed, [this](const QString &k) { entries << "completed:" + k; });
        QObject::connect(&s, &ReminderScheduler::snoozed, [this](const QString &k) { entries << "snoozed:" + k; });
        QObject::connect(&s, &ReminderScheduler::confirmedEpisode,
                         [this](const QString &k, const QString &e, const QString &p) {
                             entries << "confirmed:" + k + ":" + e + ":" + p;
                         });
    }
    // Returns the entries and empties the log, so each check covers what happened since the
    // previous one.
    QStringList take() { return std::exchange(entries, {}); }
};

} // namespace

class ReminderSchedulerTest : public QObject {
    Q_OBJECT

private:
    // One test object serves all the test functions, so this clock is shared between them and
    // init() has to reset it.
    TestSupport::FakeClock clock;
    std::unique_ptr<ReminderScheduler> make()
    {
        return std::make_unique<ReminderScheduler>(petID, clock.millis(), false);
    }

private slots:
    // Qt Test calls this before each test function and each data row, so time moved by one case
    // does not leak into the next.
    void init() { clock.set(1'800'000'000'000); }

    void freshSchedulerCountsFullIntervals()
    {
        auto s = make();
        QCOMPARE(s->waterText(), QStringLiteral("45:00"));
        QCOMPARE(s->movementText(), QStringLiteral("60:00"));
        QCOMPARE(s->pendingKind(), QString());
        QCOMPARE(s->deadline(0), clock.ms() + 45 * minute);
        QCOMPARE(s->deadline(1), clock.ms() + 60 * minute);
        QCOMPARE(s->petInstanceID(), petID);

        SignalLog log(*s);
        clock.advance(1500);
        s->tick();
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
        // Part seconds round up: 2,700,000 - 1,500 = 2,698,500 ms, which counts as 2,699 seconds
        // and shows as 44:59.
        QCOMPARE(s->waterText(), QStringLiteral("44:59"));
    }

    void emptyPetInstanceThrows()
    {
        try {
            ReminderScheduler s(QString(), clock.millis(), false);
            QFAIL("no exception");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("Reminder scheduler requires a pet instance"));
        }
    }

    void countdownText_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<QString>("text");
        QTest::newRow("full water") << qint64(2700000) << QStringLiteral("45:00");
        // 59,001 ms rounds up to 60 seconds, which carries into the minutes as 01:00 and not
        // 00:60.
        QTest::newRow("rounds up to a minute") << qint64(59001) << QStringLiteral("01:00");
        QTest::newRow("one millisecond") << qint64(1) << QStringLiteral("00:01");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00");
        // Minutes are not split into hours, so the field grows to three digits.
        QTest::newRow("longest interval") << qint64(240 * minute) << QStringLiteral("240:00");
        QTest::newRow("just under a second boundary") << qint64(61000) << QStringLiteral("01:01");
    }
    void countdownText()
    {
        QFETCH(qint64, remaining);
        QFETCH(QString, text);
        auto s = make();
        s->schedule(0, remaining);
        QCOMPARE(s->text(0), text);
        QCOMPARE(s->deadline(0), clock.ms() + remaining);
    }

    void waterFallsDueAfterItsInterval()
    {
        auto s = make();
        SignalLog log(*s);
        // One millisecond before the deadline the reminder must still be counting; the next
        // millisecond makes remaining time zero, which is already due.
        clock.advance(45 * minute - 1);
        s->tick();
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
        QCOMPARE(s->waterText(), QStringLiteral("00:01"));

        clock.advance(1);
        s->tick();
        QCOMPARE(log.take(), (QStringList{QStringLiteral("due:water"), QStringLiteral("changed")}));
        QCOMPARE(s->pendingKind(), QStringLiteral("water"));
        QCOMPARE(s->waterText(), QStringLiteral("该休息啦"));
        // A due reminder has no countdown, and deadline() reports that as 0.
        QCOMPARE(s->deadline(0), qint64(0));
        QVERIFY(isCanonicalUuid(s->episodeID(0)));
        QCOMPARE(s->movementText(), QStringLiteral("15:00"));

        // A due reminder does not fall due again on later ticks.
        clock.advance(5000);
        s->tick();
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
    }

    void bothDueAnswersWaterFirst()
    {
        auto s = make();
        SignalLog log(*s);
        // Water is 15 minutes overdue and movement is exactly due, so a single tick raises both.
        // Water is announced first, and one changed signal follows for the pair.
        clock.advance(60 * minute);
        s->tick();
        QCOMPARE(log.take(), (QStringList{QStringLiteral("due:water"), QStringLiteral("due:movement"),
                                          QStringLiteral("changed")}));
        QVERIFY(s->episodeID(0) != s->episodeID(1));
        QCOMPARE(s->pendingKind(), QStringLiteral("water"));
        // Answering water restarts it and lets movement, which was due all along, become the
        // pending kind.
        s->complete(QStringLiteral("water"));
        QCOMPARE(s->pendingKind(), QStringLiteral("movement"));
        QCOMPARE(s->waterText(), QStringLiteral("45:00"));
        s->snooze(QStringLiteral("movement"));
        QCOMPARE(s->pendingKind(), QString());
    }

    void completeConfirmsTheEpisode()
    {
        auto s = make();
        clock.advance(45 * minute);
        s->tick();
        // Keep the ID now, because complete() clears it before the test can compare it with the
        // confirmed signal.
        const QString episode = s->episodeID(0);
        SignalLog log(*s);
        clock.advance(3 * minute);
        s->complete(QStringLiteral("water"));
        QCOMPARE(log.take(), (QStringList{QStringLiteral("changed"), QStringLiteral("completed:water"),
                                          "confirmed:water:" + episode + ":" + petID}));
        QCOMPARE(s->episodeID(0), QString());
        // The new interval runs from the answer, not from the missed deadline: due at minute 45,
        // answered at minute 48, next due at minute 93.
        QCOMPARE(s->deadline(0), clock.ms() + 45 * minute);
        QCOMPARE(s->waterText(), QStringLiteral("45:00"));
    }

    void completeOfCountingReminderOnlyRestarts()
    {
        auto s = make();
        clock.advance(20 * minute);
        s->tick();
        SignalLog log(*s);
        // Movement still has 40 minutes left, so there is no episode to confirm: the countdown
        // goes back to 60:00 and neither completed nor confirmed is sent.
        s->complete(QStringLiteral("movement"));
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
        QCOMPARE(s->movementText(), QStringLiteral("60:00"));
        QCOMPARE(s->deadline(1), clock.ms() + 60 * minute);
    }

    void unknownKindsAreIgnored_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("other word") << QStringLiteral("coffee");
        QTest::newRow("case differs") << QStringLiteral("Water");
        QTest::newRow("empty") << QString();
    }
    void unknownKindsAreIgnored()
    {
        QFETCH(QString, kind);
        auto s = make();
        // Both reminders are made due first, so a kind matched by mistake would change the state
        // and show up in the log.
        clock.advance(60 * minute);
        s->tick();
        SignalLog log(*s);
        s->complete(kind);
        s->snooze(kind);
        QCOMPARE(log.take(), QStringList());
        QVERIFY(s->isPending(0));
        QVERIFY(s->isPending(1));
        QCOMPARE(ReminderScheduler::indexOf(kind), -1);
    }

    // A handler of completed() that drops the episode must keep it from being confirmed.
    void confirmationDroppedWhenInvalidatedMeanwhile_data()
    {
        QTest::addColumn<bool>("switchPet");
        QTest::newRow("episodes invalidated") << false;
        QTest::newRow("pet switched") << true;
    }
    void confirmationDroppedWhenInvalidatedMeanwhile()
    {
        QFETCH(bool, switchPet);
        auto s = make();
        clock.advance(45 * minute);
        s->tick();
        SignalLog log(*s);
        // The log was connected earlier, so its slot runs before this one and records
        // "completed:water" ahead of the changed signal caused here. Both branches raise the
        // episode generation to 1, and complete() then sends no confirmation.
        connect(s.get(), &ReminderScheduler::completed, s.get(), [&] {
            if (switchPet)
                s->setPetInstanceID(QStringLiteral("0a0b0c0d-1111-4222-8333-444455556666"));
            else
                s->invalidatePending();
        });
        s->complete(QStringLiteral("water"));
        QCOMPARE(log.take(), (QStringList{QStringLiteral("changed"), QStringLiteral("completed:water"),
                                          QStringLiteral("changed")}));
        QCOMPARE(s->episodeGeneration(), quint64(1));
    }

    void setPetInstanceIDIgnoresEmptyAndSame()
    {
        auto s = make();
        SignalLog log(*s);
        s->setPetInstanceID(QString());
        s->setPetInstanceID(petID);
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(s->episodeGeneration(), quint64(0));
    }

    void invalidatePendingRestartsBoth()
    {
        auto s = make();
        clock.advance(60 * minute);
        s->tick();
        SignalLog log(*s);
        // Both reminders are due at this point. They return to full intervals with one changed
        // signal, and no completed or snoozed signal is sent.
        s->invalidatePending();
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
        QCOMPARE(s->pendingKind(), QString());
        QCOMPARE(s->waterText(), QStringLiteral("45:00"));
        QCOMPARE(s->movementText(), QStringLiteral("60:00"));
        QCOMPARE(s->episodeID(0), QString());
    }

    void snoozeGivesFiveMinutes()
    {
        auto s = make();
        clock.advance(45 * minute);
        s->tick();
        SignalLog log(*s);
        s->snooze(QStringLiteral("water"));
        QCOMPARE(log.take(), (QStringList{QStringLiteral("changed"), QStringLiteral("snoozed:water")}));
        QCOMPARE(s->waterText(), QStringLiteral("05:00"));
        QCOMPARE(s->episodeID(0), QString());
        QCOMPARE(s->pendingKind(), QString());

        // The reminder is counting again after the first snooze, so a second one does nothing and
        // cannot extend the five minutes.
        s->snooze(QStringLiteral("water"));
        QCOMPARE(log.take(), QStringList());

        clock.advance(5 * minute);
        s->tick();
        QCOMPARE(log.take(), (QStringList{QStringLiteral("due:water"), QStringLiteral("changed")}));
    }

    void pauseFreezesAndResumeKeepsTheRemainder()
    {
        auto s = make();
        clock.advance(35 * minute);
        s->tick();
        SignalLog log(*s);
        s->setPaused(true);
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
        QVERIFY(s->paused());
        QCOMPARE(s->waterText(), QStringLiteral("已暂停"));
        QCOMPARE(s->deadline(0), qint64(0));
        QCOMPARE(s->deadline(1), qint64(0));

        // An hour passes, longer than either remainder, yet a tick while paused sends nothing and
        // makes nothing due. Pausing again is silent too.
        clock.advance(60 * minute);
        s->tick();
        s->setPaused(true);
        QCOMPARE(log.take(), QStringList());

        s->setPaused(false);
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
        // Pausing at minute 35 stored 45 - 35 = 10 and 60 - 35 = 25 minutes. Resuming sets new
        // deadlines from the current time, so the paused hour does not count.
        QCOMPARE(s->waterText(), QStringLiteral("10:00"));
        QCOMPARE(s->movementText(), QStringLiteral("25:00"));
        QCOMPARE(s->deadline(0), clock.ms() + 10 * minute);
    }

    void pauseHidesDueReminderUntilResumed()
    {
        auto s = make();
        clock.advance(45 * minute);
        s->tick();
        s->setPaused(true);
        QCOMPARE(s->pendingKind(), QString());
        QCOMPARE(s->waterText(), QStringLiteral("已暂停"));
        // The episode survives the pause: pendingKind() hides it, but isPending() still reports
        // it, so it can be answered.
        QVERIFY(s->isPending(0));

        // Answers while paused leave the countdown frozen at its new value.
        s->snooze(QStringLiteral("water"));
        QCOMPARE(s->deadline(0), qint64(0));
        QCOMPARE(s->remaining(0), 5 * minute);
        clock.advance(30 * minute);
        s->setPaused(false);
        QCOMPARE(s->waterText(), QStringLiteral("05:00"));

        clock.advance(5 * minute);
        s->tick();
        s->setPaused(true);
        s->setPaused(false);
        QCOMPARE(s->pendingKind(), QStringLiteral("water"));
        QCOMPARE(s->deadline(0), qint64(0)); // still due: no countdown on resume
    }

    void dueHandlerPausingStopsMovementCheck()
    {
        auto s = make();
        SignalLog log(*s);
        // Pausing from inside the due signal happens in the middle of tick(). The first changed
        // signal comes from the pause and the second from the end of the tick.
        connect(s.get(), &ReminderScheduler::due, s.get(), [&] { s->setPaused(true); });
        clock.advance(60 * minute);
        s->tick();
        QCOMPARE(log.take(), (QStringList{QStringLiteral("due:water"), QStringLiteral("changed"),
                                          QStringLiteral("changed")}));
        QVERIFY(!s->isPending(1));
        // Movement had used up its 60 minutes when the pause stored its remainder, so it is frozen
        // at 0 without having been made due.
        QCOMPARE(s->remaining(1), qint64(0));
    }

    void configureOutOfRangeIsIgnored_data()
    {
        QTest::addColumn<int>("water");
        QTest::addColumn<int>("movement");
        QTest::newRow("water zero") << 0 << 30;
        QTest::newRow("movement 241") << 30 << 241;
        QTest::newRow("negative") << -5 << 60;
    }
    void configureOutOfRangeIsIgnored()
    {
        QFETCH(int, water);
        QFETCH(int, movement);
        auto s = make();
        SignalLog log(*s);
        // Each row has one bad value. It rejects the whole call, so the valid interval beside it
        // and both switches to off are dropped as well.
        s->configure(false, water, false, movement);
        QCOMPARE(log.take(), QStringList());
        QVERIFY(s->isEnabled(0));
        QCOMPARE(s->minutes(0), 45);
        QCOMPARE(s->minutes(1), 60);
    }

    void configureChangesOnlyWhatDiffers()
    {
        auto s = make();
        SignalLog log(*s);
        s->configure(true, 45, true, 60);
        QCOMPARE(log.take(), QStringList());

        clock.advance(10 * minute);
        s->configure(true, 20, true, 60);
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
        // A changed interval starts again in full from now, so the 10 minutes already counted are
        // not taken off the 20.
        QCOMPARE(s->waterText(), QStringLiteral("20:00"));
        QCOMPARE(s->deadline(1), clock.ms() - 10 * minute + 60 * minute); // untouched
        // 240 and 1 are both accepted, and they mark the two ends of the allowed range.
        s->configure(true, 240, true, 1);
        QCOMPARE(s->waterText(), QStringLiteral("240:00"));
        QCOMPARE(s->movementText(), QStringLiteral("01:00"));
    }

    void disablingDueReminderClearsItSilently()
    {
        auto s = make();
        clock.advance(45 * minute);
        s->tick();
        SignalLog log(*s);
        // Switching off ends the episode without a completed or snoozed signal, so listeners do
        // not take it for an answer.
        s->configure(false, 45, true, 60);
        QCOMPARE(log.take(), QStringList{QStringLiteral("changed")});
        QCOMPARE(s->pendingKind(), QString());
        QCOMPARE(s->waterText(), QStringLiteral("已关闭"));
        QCOMPARE(s->deadline(0), qint64(0));
        QCOMPARE(s->episodeID(0), QString());

        // Off stays off through ticks and resumes; enabling again starts a full interval.
        clock.advance(90 * minute);
        s->setPaused(true);
        s->setPaused(false);
        s->tick();
        QCOMPARE(s->deadline(0), qint64(0));
        s->configure(true, 45, true, 60);
        QCOMPARE(s->waterText(), QStringLiteral("45:00"));
        QCOMPARE(s->deadline(0), clock.ms() + 45 * minute);
    }

    void wallClockJumpsMoveDeadlines()
    {
        auto s = make();
        // Deadlines are absolute times, so setting the clock back 30 minutes lengthens the wait
        // from 45 to 75 minutes.
        clock.advance(-30 * minute);
        s->tick();
        QCOMPARE(s->waterText(), QStringLiteral("75:00"));
        // The clock now stands 270 minutes after the start, past both deadlines, so one tick makes
        // both reminders due however large the jump.
        clock.advance(5 * 60 * minute);
        s->tick();
        QCOMPARE(s->pendingKind(), QStringLiteral("water"));
        QVERIFY(s->isPending(1));
    }
};

QTEST_GUILESS_MAIN(ReminderSchedulerTest)
#include "tst_reminder_scheduler.moc"
