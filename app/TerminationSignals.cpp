#include "TerminationSignals.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace TamselApp {

namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP}; // as TerminationSignals::m_taken

// All the handler touches besides the pipe: lock-free atomics are safe to use in it.
std::atomic<int> g_writeEnd{-1};
std::atomic<bool> g_quitting{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void onTerminationSignal(int number)
{
    if (g_quitting.exchange(true)) {
        // A quit is under way already: this signal ends the process as if nothing caught it. It
        // stays blocked until the handler returns, and is delivered then.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        ::sigemptyset(&defaults.sa_mask);
        ::sigaction(number, &defaults, nullptr);
        ::raise(number);
        return;
    }
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd.load(), &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(bool checkMode)
    : m_checkMode(checkMode)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The signals keep ending the process at once, as they would without this.
        std::perror("Quitting on SIGINT, SIGTERM and SIGHUP unavailable");
        return;
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    g_writeEnd = m_writeEnd;
    g_quitting = false;
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::take);

    struct sigaction action {};
    action.sa_handler = &onTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    for (const int number : kSignals)
        ::sigaddset(&action.sa_mask, number);
    // Whatever thread the signal lands on carries on with its system call.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction inherited {};
        if (::sigaction(kSignals[i], nullptr, &inherited) != 0 || inherited.sa_handler == SIG_IGN)
            continue;
        m_taken[i] = ::sigaction(kSignals[i], &action, &m_previous[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (m_taken[i])
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    g_writeEnd = -1;
    m_notifier.reset();
    if (m_readEnd >= 0)
        ::close(m_readEnd);
    if (m_writeEnd >= 0)
        ::close(m_writeEnd);
}

int TerminationSignals::runEventLoop()
{
    // Connected after every quit handler of the start, so it runs after them; from then on the
    // next signal ends the process.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { g_quitting = true; });
    m_running = true;
    if (m_received)
        QTimer::singleShot(0, this, &TerminationSignals::quit);
    return QCoreApplication::exec();
}

void TerminationSignals::take()
{
    char number = 0;
    while (::read(m_readEnd, &number, 1) == 1) {
        if (!m_received)
            m_received = number;
    }
    if (!m_received)
        return;
    if (m_running) {
        quit();
        return;
    }
    // Still starting: a dialog the start waits on (a start-up failure's) is dismissed, so that the
    // start ends with its own code; otherwise the event loop quits as soon as it runs.
    if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
        dialog->reject();
}

void TerminationSignals::quit()
{
    if (m_checkMode)
        QCoreApplication::exit(128 + m_received);
    else
        QCoreApplication::quit();
}

} // namespace TamselApp
