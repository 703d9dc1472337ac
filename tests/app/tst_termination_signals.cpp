// A signal raised in this process while the event loop is yet to run, taken by the loop when it
// runs or by a loop the start runs before it: the loop quits once, through the quit notice, with 0,
// or in check mode with 128 plus the signal's number, so that a check cut short never passes.
// (The real application quit by signals, and a second signal ending it: tst_quit_by_signal_xvfb.)

#include "TerminationSignals.h"

#include "HangLimits.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

using TamselApp::TerminationSignals;

class TerminationSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void quitsTheEventLoop_data()
    {
        QTest::addColumn<bool>("checkMode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("takenWhileStarting");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("SIGTERM") << false << int(SIGTERM) << false << 0;
        QTest::newRow("SIGINT taken while starting") << false << int(SIGINT) << true << 0;
        QTest::newRow("check cut short by SIGTERM") << true << int(SIGTERM) << false << 128 + SIGTERM;
        QTest::newRow("check cut short by SIGHUP while starting") << true << int(SIGHUP) << true << 128 + SIGHUP;
    }

    void quitsTheEventLoop()
    {
        QFETCH(bool, checkMode);
        QFETCH(int, signal);
        QFETCH(bool, takenWhileStarting);
        QFETCH(int, exitCode);

        TerminationSignals termination(checkMode);
        QSignalSpy quitNotices(qApp, &QCoreApplication::aboutToQuit);
        QCOMPARE(::raise(signal), 0);
        if (takenWhileStarting) {
            // A loop the start runs (a dialog's) takes it, where quitting ends nothing yet.
            QCoreApplication::processEvents();
        }
        // Only a loop the signal never quit gets this far.
        QTimer::singleShot(TestSupport::kWorkerLimitMs, &termination, [] { QCoreApplication::exit(-1); });
        QCOMPARE(termination.runEventLoop(), exitCode);
        QCOMPARE(quitNotices.size(), 1);
    }
};

QTEST_MAIN(TerminationSignalsTest)
#include "tst_termination_signals.moc"
