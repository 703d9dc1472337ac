/*
 * Drives a BreathingExercise by hand, with clock readings passed in as plain seconds, so a run of
 * minutes is tested without waiting. A run goes from start through tick, pause and resume to
 * completion, and a later reading is judged against the last one the exercise accepted. The view
 * is compared with numbers worked out from an eight-second cycle, four seconds in and four out.
 * The static framePosition is tested by itself, since it needs no running exercise.
 */
#include "BreathingExercise.h"

#include <QTest>

#include <cmath>
#include <limits>

using State = BreathingExercise::State;
using Tick = BreathingExercise::TickResult;

namespace {
// Clock readings that are not finite. Start refuses them, while a tick during a run answers them
// with a pause.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
}

class BreathingExerciseTest : public QObject {
    Q_OBJECT

private slots:
    void startAtClock100()
    {
        BreathingExercise b;
        QVERIFY(b.start(100.0, 180.0));
        QCOMPARE(b.state(), State::Running);
        // The deadline is the start reading plus the length: 100 + 180 = 280. The view at 101 then
        // has 280 - 101 = 179 seconds left.
        QCOMPARE(b.deadline(), 280.0);
        const QVariantMap v = b.view(3, 101.0);
        QCOMPARE(v.value("state").toString(), QStringLiteral("running"));
        QCOMPARE(v.value("minutes").toInt(), 3);
        QCOMPARE(v.value("remaining").toDouble(), 179.0);
        QCOMPARE(v.value("remainingText").toString(), QStringLiteral("02:59"));
        QCOMPARE(v.value("elapsed").toDouble(), 1.0);
        QCOMPARE(v.value("inhaling").toBool(), true);
        // Within a breath the expansion follows (1 - cos(pi * t / 4)) / 2, so one second in gives
        // about 0.146. The second check holds the plain number, in case the formula is wrong in
        // both places.
        QVERIFY(qAbs(v.value("expansion").toDouble() - (1 - std::cos(M_PI / 4)) / 2) < 1e-12);
        QVERIFY(qAbs(v.value("expansion").toDouble() - 0.146) < 0.001);
        QCOMPARE(v.value("cycleProgress").toDouble(), 0.125);
        // The eight keys are the ones read above, so a key added to the view has to be added to
        // this test too.
        QCOMPARE(v.size(), 8);
    }

    // The view at points of the cycle, read while running (clock after a start at 0).
    void viewAlongTheCycle_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<double>("reading");
        QTest::addColumn<double>("remaining");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inhaling");
        QTest::addColumn<double>("expansion");
        QTest::addColumn<double>("cycleProgress");
        QTest::newRow("start") << 3 << 0.0 << 180.0 << QStringLiteral("03:00") << true << 0.0 << 0.0;
        QTest::newRow("mid inhale") << 3 << 2.0 << 178.0 << QStringLiteral("02:58") << true << 0.5 << 0.25;
        // Four seconds is already the exhale: the boundary belongs to the later half, with the
        // expansion at its top.
        QTest::newRow("exhale begins") << 3 << 4.0 << 176.0 << QStringLiteral("02:56") << false << 1.0 << 0.5;
        QTest::newRow("mid exhale") << 3 << 6.0 << 174.0 << QStringLiteral("02:54") << false << 0.5 << 0.75;
        QTest::newRow("new cycle") << 3 << 8.0 << 172.0 << QStringLiteral("02:52") << true << 0.0 << 0.0;
        // The text rounds seconds up, so 6.2 left reads 00:07 and zero shows only when nothing is
        // left. The cycle position is 113.8 - 14 * 8 = 1.8 seconds, and 1.8 / 8 = 0.225.
        QTest::newRow("rounds up") << 2 << 113.8 << 6.2 << QStringLiteral("00:07") << true
                                   << (1 - std::cos(M_PI * 1.8 / 4)) / 2 << 0.225;
        // Elapsed time stops at the length of the run. The cycle is therefore read at 60 seconds,
        // 4 into the eighth round, and not at 75, which would be 3 seconds into an inhale.
        QTest::newRow("past the deadline") << 1 << 75.0 << 0.0 << QStringLiteral("00:00") << false << 1.0 << 0.5;
        QTest::newRow("five minutes") << 5 << 0.5 << 299.5 << QStringLiteral("05:00") << true
                                      << (1 - std::cos(M_PI / 8)) / 2 << 0.0625;
    }
    void viewAlongTheCycle()
    {
        QFETCH(int, minutes);
        QFETCH(double, reading);
        QFETCH(double, remaining);
        QFETCH(QString, text);
        QFETCH(bool, inhaling);
        QFETCH(double, expansion);
        QFETCH(double, cycleProgress);
        BreathingExercise b;
        QVERIFY(b.start(0.0, minutes * 60.0));
        const QVariantMap v = b.view(minutes, reading);
        // An absolute tolerance is used because QCOMPARE compares doubles by relative difference,
        // which is of no use when the expected value is 0.
        QVERIFY(qAbs(v.value("remaining").toDouble() - remaining) < 1e-9);
        QCOMPARE(v.value("remainingText").toString(), text);
        QCOMPARE(v.value("inhaling").toBool(), inhaling);
        QVERIFY2(qAbs(v.value("expansion").toDouble() - expansion) < 1e-9,
                 qPrintable(QString::number(v.value("expansion").toDouble())));
        QVERIFY(qAbs(v.value("cycleProgress").toDouble() - cycleProgress) < 1e-9);
    }

    // Outside a run the view shows the stored remainder whatever the clock says.
    void viewWhenNotRunningIgnoresTheClock()
    {
        BreathingExercise b(120.0);
        QVariantMap v = b.view(2, 1e9);
        QCOMPARE(v.value("state").toString(), QStringLiteral("idle"));
        QCOMPARE(v.value("remaining").toDouble(), 120.0);
        QCOMPARE(v.value("elapsed").toDouble(), 0.0);

        QVERIFY(b.start(10.0, 120.0));
        // The tick stores the remainder, 130 - 40 = 90. Pause takes no clock, so it can only keep
        // what the last tick worked out.
        QCOMPARE(b.tick(40.0), Tick::Continues);
        QVERIFY(b.pause());
        v = b.view(2, 500.0);
        QCOMPARE(v.value("state").toString(), QStringLiteral("paused"));
        QCOMPARE(v.value("remaining").toDouble(), 90.0);
        // Elapsed comes from the minutes given to the view less the remainder: 120 - 90 = 30. The
        // reading of 500 plays no part.
        QCOMPARE(v.value("elapsed").toDouble(), 30.0);
        // A deadline exists only during a run; paused, completed and reset exercises report 0.
        QCOMPARE(b.deadline(), 0.0);
    }

    void tickRunsToCompletion()
    {
        BreathingExercise b;
        QVERIFY(b.start(100.0, 60.0));
        QCOMPARE(b.tick(130.0), Tick::Continues);
        QCOMPARE(b.remaining(), 30.0);
        // Reaching the deadline exactly is enough to complete; the reading need not pass it.
        QCOMPARE(b.tick(160.0), Tick::Completed);
        QCOMPARE(b.state(), State::Completed);
        QCOMPARE(b.remaining(), 0.0);
        QCOMPARE(b.deadline(), 0.0);
        QCOMPARE(b.tick(170.0), Tick::NotRunning);

        // A completed exercise may start again with the full time.
        QVERIFY(b.start(200.0, 60.0));
        QCOMPARE(b.deadline(), 260.0);
    }

    void badClockPausesAndKeepsTimeLeft_data()
    {
        QTest::addColumn<double>("reading");
        QTest::newRow("one second back") << 119.0;
        QTest::newRow("not a number") << notANumber;
        QTest::newRow("infinite") << infinity;
    }
    // A clock that jumps back or turns non-finite must not add or take time. The run pauses with
    // the remainder of the last good tick, 280 - 120 = 160, and waits for a resume.
    void badClockPausesAndKeepsTimeLeft()
    {
        QFETCH(double, reading);
        BreathingExercise b;
        QVERIFY(b.start(100.0, 180.0));
        QCOMPARE(b.tick(120.0), Tick::Continues);
        QCOMPARE(b.tick(reading), Tick::Paused);
        QCOMPARE(b.state(), State::Paused);
        QCOMPARE(b.remaining(), 160.0);
        QCOMPARE(b.deadline(), 0.0);

        // Resume accepts 119 although 120 was seen earlier, because it starts a new clock base.
        // The new deadline is 119 + 160 = 279, so the tick at 129 leaves 150.
        QVERIFY(b.resume(119.0));
        QCOMPARE(b.state(), State::Running);
        QCOMPARE(b.deadline(), 279.0);
        QCOMPARE(b.lastClock(), 119.0);
        QCOMPARE(b.tick(129.0), Tick::Continues);
        QCOMPARE(b.remaining(), 150.0);
    }

    // Pause cannot notice a passed deadline without a clock, so a caller ticks first. Once that
    // tick has completed the run, neither pause nor resume can revive it.
    void tickBeforePauseAfterDeadlineCompletes()
    {
        BreathingExercise b;
        QVERIFY(b.start(0.0, 60.0));
        QCOMPARE(b.tick(61.0), Tick::Completed);
        QVERIFY(!b.pause());
        QCOMPARE(b.state(), State::Completed);
        QVERIFY(!b.resume(62.0));
        QCOMPARE(b.state(), State::Completed);
    }

    void transitionsRefusedOutOfTurn()
    {
        BreathingExercise b;
        QVERIFY(!b.start(notANumber, 180.0));
        QVERIFY(!b.start(infinity, 180.0));
        QCOMPARE(b.state(), State::Idle);
        QVERIFY(!b.pause());
        QVERIFY(!b.resume(1.0));
        QCOMPARE(b.state(), State::Idle);

        QVERIFY(b.start(1.0, 180.0));
        QVERIFY(!b.start(2.0, 180.0)); // already running
        // The refused second start has not moved the deadline, which would otherwise be 182.
        QCOMPARE(b.deadline(), 181.0);
        QVERIFY(!b.resume(2.0));
        QVERIFY(b.pause());
        // With no tick since the start, the whole 180 seconds are kept.
        QCOMPARE(b.remaining(), 180.0);
        QVERIFY(!b.start(4.0, 180.0)); // paused
        QVERIFY(!b.resume(notANumber));
        QCOMPARE(b.state(), State::Paused);

        // Reset works from the paused state, where start is refused, and sets a new length without
        // starting.
        b.reset(300.0);
        QCOMPARE(b.state(), State::Idle);
        QCOMPARE(b.remaining(), 300.0);
        QCOMPARE(b.deadline(), 0.0);
    }

    void framePosition_data()
    {
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<int>("rest");
        QTest::addColumn<int>("peak");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("position");
        // A peak of -1 is put half a strip after rest: 2 + 12 / 2 = 8. The inhale runs from rest
        // to peak, so a quarter of the cycle is halfway, at frame 5.
        QTest::newRow("derived peak, inhale") << 12 << 2 << -1 << 0.25 << 5.0;
        QTest::newRow("derived peak, top") << 12 << 2 << -1 << 0.5 << 8.0;
        QTest::newRow("derived peak, exhale") << 12 << 2 << -1 << 0.75 << 11.0;
        QTest::newRow("derived peak, rest") << 12 << 2 << -1 << 0.0 << 2.0;
        QTest::newRow("single frame") << 1 << 0 << 0 << 0.4 << 0.0;
        QTest::newRow("no frames") << 0 << 0 << 0 << 0.4 << 0.0;
        // Rest and peak are clamped into the strip, here 9 to 5, before the position is worked
        // out.
        QTest::newRow("rest beyond the strip is the last frame") << 6 << 9 << -1 << 0.0 << 5.0;
        QTest::newRow("negative rest is the first frame") << 6 << -3 << 3 << 0.25 << 1.5;
        QTest::newRow("peak beyond the strip is the last frame") << 6 << 0 << 10 << 0.5 << 5.0;
        // Equal rest and peak would leave nothing to move through, so the cycle plays the strip
        // once from rest: 3 + 0.5 * 10 = 8. At 0.9 it reaches 12, which wraps to 2.
        QTest::newRow("peak equal to rest loops once") << 10 << 3 << 3 << 0.5 << 8.0;
        QTest::newRow("peak equal to rest wraps") << 10 << 3 << 3 << 0.9 << 2.0;
        // Frames only advance. From 8 to 2 in a strip of 10 is 4 frames forward, so half the
        // inhale gives 8 + 2 = 10, which wraps to 0. The exhale covers the other 6, and half of it
        // ends at 2 + 3 = 5.
        QTest::newRow("peak before rest wraps on inhale") << 10 << 8 << 2 << 0.25 << 0.0;
        QTest::newRow("peak before rest, exhale") << 10 << 8 << 2 << 0.75 << 5.0;
    }
    void framePosition()
    {
        QFETCH(int, frameCount);
        QFETCH(int, rest);
        QFETCH(int, peak);
        QFETCH(double, progress);
        QFETCH(double, position);
        QCOMPARE(BreathingExercise::framePosition(progress, frameCount, rest, peak), position);
    }
};

QTEST_GUILESS_MAIN(BreathingExerciseTest)
#include "tst_breathing_exercise.moc"
