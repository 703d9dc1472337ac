#pragma once

#include <QString>
#include <QVariantMap>

// The guided breathing exercise as a plain value: four seconds in, four seconds out, repeated
// until the chosen length has passed. The owner reads its monotonic clock and hands every reading
// in, so the whole state machine runs on test-driven time.
class BreathingExercise {
public:
    enum class State { Idle, Running, Paused, Completed };

    enum class TickResult {
        NotRunning, // nothing happened
        Continues,  // time is left; the view moved on
        Completed,  // the time ran out
        Paused,     // the clock was not finite or ran backwards; the time left is kept
    };

    explicit BreathingExercise(double fullSeconds = 180.0) : m_remaining(fullSeconds) {}

    static QString stateName(State state);

    State state() const { return m_state; }
    QString stateName() const { return stateName(m_state); }
    double remaining() const { return m_remaining; }
    double deadline() const { return m_deadline; }
    double lastClock() const { return m_lastClock; }

    // From idle or completed with a finite reading; false (nothing changes) otherwise.
    bool start(double reading, double fullSeconds);
    TickResult tick(double reading);
    // Only while running: stops the countdown, keeping the time left. The caller ticks first, so
    // an exercise whose time is up completes instead of pausing.
    bool pause();
    // From paused with a finite reading; false otherwise.
    bool resume(double reading);
    // Back to idle with the full time, whatever the state.
    void reset(double fullSeconds);
    // Back to idle without a deadline, keeping the time left as it stood: the store's failure
    // step, which must stop the exercise without pretending it was reset.
    void halt();

    // The view the user interface binds to. minutes is the chosen length; reading is the clock
    // now and only matters while running.
    QVariantMap view(int minutes, double reading) const;
    double remainingAt(double reading) const;

    // Where the pet's breathing pose stands in a looped strip of frameCount frames at the given
    // point of the eight-second cycle (0 ≤ cycleProgress < 1).
    static double framePosition(double cycleProgress, int frameCount, int restFrame, int peakFrame);

private:
    State m_state = State::Idle;
    double m_remaining;
    double m_deadline = 0;
    double m_lastClock = 0;
};
