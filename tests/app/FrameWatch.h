#pragma once

#include "GroupedProcess.h"
#include "HangLimits.h"
#include "TestDriverClient.h"

#include <QElapsedTimer>
#include <QList>
#include <QTest>

#include <algorithm>
#include <functional>

// The monotonic clock window_frames stamps each frame with.
inline qint64 monotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

// The frames of one window: window_frames watching it, each change on the monotonic clock.
class FrameWatch {
public:
    bool start(const QString &window)
    {
        m_process.start(QStringLiteral(WINDOW_FRAMES), {window});
        return QTest::qWaitFor([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                               TestSupport::kHelperLimitMs)
            && m_process.readLine() == "watching\n";
    }

    void end() { m_process.end(); }

    qsizetype count()
    {
        collect();
        return m_times.size();
    }

    // How long the frames since that moment have gone on, first to last.
    qint64 playedSince(qint64 from)
    {
        collect();
        const auto first = std::upper_bound(m_times.cbegin(), m_times.cend(), from);
        return first == m_times.cend() ? 0 : m_times.last() - *first;
    }

    // The longest time without a frame from that moment on, up to the first frame after `to`: a
    // pause under way at `to` counts whole. The watcher's output is read until it tells of that
    // frame (what it printed meanwhile may not have reached this process yet), or for the helpers'
    // hang limit, after which the pause counts up to now.
    qint64 longestPause(qint64 from, qint64 to)
    {
        (void)QTest::qWaitFor(
            [&] {
                collect();
                return !m_times.isEmpty() && m_times.last() > to;
            },
            TestSupport::kHelperLimitMs);
        qint64 previous = from;
        qint64 longest = 0;
        for (const qint64 at : std::as_const(m_times)) {
            if (at <= from)
                continue;
            longest = std::max(longest, at - previous);
            if (at > to)
                return longest;
            previous = at;
        }
        return std::max(longest, monotonicMs() - previous);
    }

private:
    void collect()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("frame "))
                m_times << line.mid(6).toLongLong();
        }
    }

    TestSupport::GroupedProcess m_process;
    QList<qint64> m_times;
};

// Neither the pet's frames (when given) nor the test driver's answers (it answers on the
// application's GUI thread) paused between the two moments for longer than the bound: three times
// what the machine's load cost the control window meanwhile, a window that animates without pause
// and has nothing to do with the application (which, built with the sanitizers, feels the load
// more), never less than the least bound, nor than what the application's own work is allowed
// meanwhile. A pause under way at `to` counts whole. Prints what it measured; reports a failure to
// the running test function.
inline void expectNoPause(FrameWatch *pet, FrameWatch &control, qint64 from, qint64 to, qint64 driverLongest,
                          qint64 leastBound, qint64 allowance = 0)
{
    const qint64 petPause = pet ? pet->longestPause(from, to) : 0;
    const qint64 controlPause = control.longestPause(from, to);
    const qint64 bound = std::max({leastBound, 3 * controlPause, allowance});
    const QString measured = QStringLiteral("the pet showed no frame for %1 ms and the driver's longest answer took %2 ms; "
                                            "the control window's longest pause %3 ms, bound %4 ms")
                                 .arg(petPause)
                                 .arg(driverLongest)
                                 .arg(controlPause)
                                 .arg(bound);
    qInfo("%s", qPrintable(measured));
    QVERIFY2(petPause < bound && driverLongest < bound, qPrintable(measured));
}

// Asks the driver one question about the pet, which shows throughout, over and over, a little
// apart, until `done` holds (or for the helpers' hang limit): the driver answers on the
// application's GUI thread and times each answer (TestDriverClient::takeLongestAnswerMs). False
// when an answer never came.
inline bool keepAskingUntil(TestDriverClient &driver, const std::function<bool()> &done)
{
    const qint64 limit = monotonicMs() + TestSupport::kHelperLimitMs;
    do {
        const QJsonObject answer = driver.ask(
            {{"op", "property"}, {"name", "desktopPetSprite"}, {"property", "visible"}}, TestSupport::kHelperLimitMs);
        if (answer.value(QLatin1String("value")).toString() != QLatin1String("true"))
            return false;
        QTest::qWait(100);
    } while (!done() && monotonicMs() < limit);
    return true;
}
