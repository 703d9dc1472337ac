/*
 * Runs a countdown as a small state machine fed with clock readings, and derives from the time
 * left what the screen and the pet's pose need. start and resume fix an absolute deadline, tick
 * measures against it, and pausing keeps only the time left. The view methods change nothing, so
 * they can be called between ticks.
 */
#include "BreathingExercise.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double cycleSeconds = 8.0;
constexpr double inhaleSeconds = 4.0;

} // namespace

QString BreathingExercise::stateName(State state)
{
    switch (state) {
    case State::Idle:
        return QStringLiteral("idle");
    case State::Running:
        return QStringLiteral("running");
    case State::Paused:
        return QStringLiteral("paused");
    case State::Completed:
        return QStringLiteral("completed");
    }
    return QStringLiteral("idle");
}

bool BreathingExercise::start(double reading, double fullSeconds)
{
    // Refused while running or paused, so a second start cannot throw away an exercise in
    // progress.
    if (m_state != State::Idle && m_state != State::Completed)
        return false;
    if (!std::isfinite(reading))
        return false;
    m_remaining = fullSeconds;
    m_deadline = reading + fullSeconds;
    m_lastClock = reading;
    m_state = State::Running;
    return true;
}

BreathingExercise::TickResult BreathingExercise::tick(double reading)
{
    if (m_state != State::Running)
        return TickResult::NotRunning;
    // An equal reading is accepted. A smaller or non-finite one pauses instead, with m_remaining
    // as the last good tick left it.
    if (std::isfinite(reading) && reading >= m_lastClock) {
        m_lastClock = reading;
        m_remaining = std::max(m_deadline - reading, 0.0);
        if (m_remaining > 0)
            return TickResult::Continues;
        m_deadline = 0;
        m_state = State::Completed;
        return TickResult::Completed;
    }
    m_deadline = 0;
    m_state = State::Paused;
    return TickResult::Paused;
}

bool BreathingExercise::pause()
{
    if (m_state != State::Running)
        return false;
    m_deadline = 0;
    m_state = State::Paused;
    return true;
}

bool BreathingExercise::resume(double reading)
{
    if (m_state != State::Paused || !std::isfinite(reading))
        return false;
    // A new deadline from the saved rest, so paused time does not count: 120 seconds left at
    // reading 500 gives 620.
    m_deadline = reading + m_remaining;
    m_lastClock = reading;
    m_state = State::Running;
    return true;
}

void BreathingExercise::reset(double fullSeconds)
{
    m_deadline = 0;
    m_remaining = fullSeconds;
    m_state = State::Idle;
}

void BreathingExercise::halt()
{
    m_deadline = 0;
    m_state = State::Idle;
}

double BreathingExercise::remainingAt(double reading) const
{
    if (m_state != State::Running)
        return m_remaining;
    const double left = m_deadline - reading;
    // Capped by the last tick's value, so a reading older than that tick cannot make the time left
    // grow.
    return left < 0 ? 0.0 : std::min(m_remaining, left);
}

// Example: 3 minutes with 174.5 seconds left gives elapsed 5.5, the text 02:55 (rounded up),
// breathing out, and cycleProgress 0.6875.
QVariantMap BreathingExercise::view(int minutes, double reading) const
{
    const double remaining = remainingAt(reading);
    const double elapsed = std::max(minutes * 60.0 - remaining, 0.0);
    const double t = std::fmod(elapsed, cycleSeconds);
    const auto whole = static_cast<qint64>(std::ceil(std::max(remaining, 0.0)));
    const QString text = QStringLiteral("%1:%2")
                             .arg(whole / 60, 2, 10, QLatin1Char('0'))
                             .arg(whole % 60, 2, 10, QLatin1Char('0'));
    return {
        {QStringLiteral("state"), stateName(m_state)},
        {QStringLiteral("minutes"), minutes},
        {QStringLiteral("remaining"), remaining},
        {QStringLiteral("remainingText"), text},
        {QStringLiteral("elapsed"), elapsed},
        {QStringLiteral("inhaling"), t < inhaleSeconds},
        {QStringLiteral("expansion"), (1.0 - std::cos(std::numbers::pi * t / inhaleSeconds)) / 2.0},
        {QStringLiteral("cycleProgress"), t / cycleSeconds},
    };
}

// The first half cycle runs forward from rest to peak, the second forward from peak round to rest.
// With 12 frames, rest 2 and peak -1, the peak becomes 8 and span 6: progress 0.25 gives frame 5,
// 0.75 gives 11.
double BreathingExercise::framePosition(double cycleProgress, int frameCount, int restFrame, int peakFrame)
{
    if (frameCount < 2)
        return 0;
    const int rest = std::clamp(restFrame, 0, frameCount - 1);
    int peak = peakFrame < 0 ? (rest + frameCount / 2) % frameCount : peakFrame;
    peak = std::min(peak, frameCount - 1);
    const double g = cycleProgress;
    const int span = (frameCount - rest + peak) % frameCount;
    const double count = frameCount;
    // Rest and peak coincide, so the strip plays once evenly per cycle.
    if (span == 0)
        return std::fmod(rest + g * count, count);
    const double position = g < 0.5 ? rest + 2.0 * g * span
                                     : rest + span + 2.0 * (g - 0.5) * (count - span);
    return std::fmod(position, count);
}
