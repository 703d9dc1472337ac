#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <memory>

class QSocketNotifier;

namespace TamselApp {

// SIGINT (Ctrl+C in a terminal), SIGTERM (a logout, `kill`) and SIGHUP (the terminal gone) quit the
// application as its own quit does, so its quit handlers run and its objects go in their order. A
// signal handler may do next to nothing, so it only writes the signal's number to a pipe, which the
// GUI thread reads. Once a quit is under way, by a signal or otherwise, the next signal ends the
// process at once by its default action, so a quit held up can still be cut short. A signal the
// process was started with ignored (nohup) stays ignored.
//
// One at a time, made on the GUI thread once the application object exists and gone before it; a
// signal before then ends the process as it always would.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // In check mode the run's exit code is its verdict: a check that a signal cut short ends with
    // 128 plus the signal's number, as a shell reports a command a signal ended, never as passed.
    explicit TerminationSignals(bool checkMode);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // Runs the application's event loop and returns its result. A quit asked for before the loop
    // runs does nothing, so a signal taken during the start quits the loop as soon as it runs.
    int runEventLoop();

private:
    void take();
    void quit();

    const bool m_checkMode;
    // Of SIGINT, SIGTERM and SIGHUP in turn: whether its action was taken over, and the one before.
    std::array<bool, 3> m_taken = {};
    std::array<struct sigaction, 3> m_previous = {};
    int m_readEnd = -1;
    int m_writeEnd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_running = false;
    int m_received = 0; // the signal taken, or 0
};

} // namespace TamselApp
