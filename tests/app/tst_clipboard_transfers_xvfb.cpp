// The real application recording the clipboard under Xvfb while other programs copy texts far
// over the history's limit, which their owners hand out in pieces: xclip (which serves one
// program at a time and waits for each to finish), a Qt program and xsel. After the application
// has asked for each, another program still pastes all of it, byte for byte; nothing of it is
// recorded, and the short text copied next is. The transfer the application gives up on is let go
// of until its owner ends it: an xclip that loses the clipboard meanwhile still finishes it and
// leaves, a slow one or one answering however late is still pasted whole afterwards, and an owner
// that stops halfway keeps nothing of the application once it has left or stayed silent for the
// hang bound.

#include "DrivenApplication.h"
#include "GroupedProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>

namespace {

// SlowXclip: xclip whose X writes from the tenth on wait 300 ms each, so that its transfer outlasts
// the application's time for the text. LateXclip: xclip whose thirteenth write, the notice that
// begins its answer to the application's request for the text, waits as long as the row says: the
// answer comes after the application has stopped waiting for it.
enum class Owner { Xclip, SlowXclip, LateXclip, Qt, Xsel };

// How long the application lets go of a transfer whose owner sends nothing (a test build's seam).
constexpr int kOwnerHangMs = 15000;
// An answer this late comes after the application has stopped waiting (5 s), within the hang bound.
constexpr int kLateMs = 6000;
// And one this late comes after the hang bound too, counted from when the application stopped
// waiting: the seam's stand-in for an answer 65 s late to the product's bound of a minute.
constexpr int kAfterTheBoundMs = 5000 + kOwnerHangMs + 5000;
// What the application's resident memory may move by over a few copies once it has stopped
// growing (sanitizers included, as its caches turn over): far less than what a stalled owner
// sends before it stops.
constexpr qint64 kMemoryToleranceKiB = 96 * 1024;

// A file of so many mebibytes of text, for an owner to read: the test itself holds none of it.
bool fill(QTemporaryFile &file, int mebibytes)
{
    if (!file.open())
        return false;
    const QByteArray mebibyte = QByteArray("0123456789abcdef").repeated(1 << 16);
    for (int i = 0; i < mebibytes; ++i) {
        if (file.write(mebibyte) != mebibyte.size())
            return false;
    }
    return file.flush();
}

// The windows on the X server, as the children of the root window.
int rootWindows()
{
    const QString tree = XdoTool::run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    const QRegularExpressionMatch count = QRegularExpression(QStringLiteral("(\\d+) child(ren)?[:.]")).match(tree);
    return count.hasMatch() ? count.captured(1).toInt() : -1;
}

// The process's resident memory in KiB, from the kernel's account.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch rss = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return rss.hasMatch() ? rss.captured(1).toLongLong() : -1;
}

} // namespace

class ClipboardTransfersXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    std::vector<std::unique_ptr<QProcess>> m_owners;
    QByteArray m_said; // what the owner of the large text said
    QProcess *m_lastShort = nullptr; // the owner of the short text copied last
    QProcess *m_stalled = nullptr; // an owner that stopped halfway, ended with the row
    std::vector<TestSupport::GroupedProcess *> m_traced; // strace over xclip, ended with the row
    QString m_trace; // the traced xclip's log of X writes
    int m_traces = 0;

    TestDriverClient &driver() { return m_app.driver(); }
    int recorded() { return driver().property(QStringLiteral("clipboardList"), QStringLiteral("count")).toInt(); }

    QProcess &start(const QString &program, const QStringList &arguments, const QString &input = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // the test itself runs offscreen
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        if (!input.isEmpty())
            process->setStandardInputFile(input);
        process->start(program, arguments);
        m_owners.push_back(std::move(process));
        return *m_owners.back();
    }

    // Waits until the owner's output holds the line that says a program asked for the text; false
    // when the owner ends first or never says it.
    bool waitForSaying(QProcess &owner, const std::function<bool(const QByteArray &)> &said)
    {
        m_said.clear();
        return QTest::qWaitFor(
            [&] {
                m_said += owner.readAll();
                return said(m_said) || owner.state() == QProcess::NotRunning;
            },
            TestSupport::kHelperLimitMs)
            && said(m_said);
    }

    // Another program copies the short text; returns once the application has recorded it and
    // the program that owned the clipboard before it, when it was the last short text's, has left.
    void copyAndAwaitRecord(const QByteArray &text)
    {
        const int before = recorded();
        QProcess *previous = m_lastShort;
        m_lastShort = &start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                       QStringLiteral("clipboard")});
        m_lastShort->write(text);
        m_lastShort->closeWriteChannel();
        // Waits that fail at their limit, not at three times it as QTRY's do.
        QVERIFY2(QTest::qWaitFor([&] { return recorded() == before + 1; }, TestSupport::kHelperLimitMs),
                 ("the application records the text: " + text).constData());
        if (previous)
            QVERIFY2(ended(*previous), "the program that owned the clipboard before leaves");
    }

    static bool ended(QProcess &process)
    {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, TestSupport::kHelperLimitMs);
    }

    // xclip owning the file's text and telling of each request it has served (-verbose), traced
    // by strace in a process group of its own: its X writes go to the log, and those strace's
    // `when` names (from the tenth on, unless told) each wait delayMs first, when given. Ended as
    // a whole, tracer and xclip, with the row.
    QProcess &startTracedXclip(const QString &file, int delayMs, const QString &when = QStringLiteral("10+"))
    {
        m_trace = m_home.filePath(QStringLiteral("xclip-%1.trace").arg(++m_traces));
        QStringList arguments{QStringLiteral("-f"), QStringLiteral("-o"), m_trace, QStringLiteral("-e"),
                              QStringLiteral("trace=writev")};
        if (delayMs > 0)
            arguments << QStringLiteral("-e") << QStringLiteral("inject=writev:delay_enter=%1:when=%2").arg(delayMs * 1000).arg(when);
        arguments << QStringLiteral("xclip") << QStringLiteral("-verbose") << QStringLiteral("-selection")
                  << QStringLiteral("clipboard") << file;
        auto process = std::make_unique<TestSupport::GroupedProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral("strace"), arguments);
        process->waitForStarted();
        m_traced.push_back(process.get());
        m_owners.push_back(std::move(process));
        return *m_owners.back();
    }

    // The traced xclip's X writes that strace delayed, as its log shows them.
    QStringList delayedByStrace() const
    {
        QFile log(m_trace);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(log.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral("(DELAYED)"));
    }

    // What the traced xclip has written to the X server so far, in bytes.
    qint64 sentByTracedXclip() const
    {
        QFile log(m_trace);
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        static const QRegularExpression written(QStringLiteral("^\\d+ +writev\\(.*\\) = (\\d+)( \\(DELAYED\\))?$"),
                                                QRegularExpression::MultilineOption);
        qint64 sent = 0;
        for (auto match = written.globalMatch(QString::fromLatin1(log.readAll())); match.hasNext();)
            sent += match.next().captured(1).toLongLong();
        return sent;
    }

    // What another program pastes now, into a file.
    static bool pasteInto(const QString &path)
    {
        QProcess xclip;
        xclip.setStandardOutputFile(path);
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        if (xclip.waitForFinished(TestSupport::kHelperLimitMs))
            return xclip.exitStatus() == QProcess::NormalExit && xclip.exitCode() == 0;
        xclip.kill();
        xclip.waitForFinished();
        return false;
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "xclip", "xsel", "xwininfo", "strace"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        qputenv("TAMSEL_TEST_CLIPBOARD_HANG_MS", QByteArray::number(kOwnerHangMs));
        m_app.start(m_home);
        m_app.startRecordingClipboard();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(recorded(), 0);
    }

    void cleanup()
    {
        for (TestSupport::GroupedProcess *traced : std::exchange(m_traced, {}))
            traced->end();
        if (QProcess *stalled = std::exchange(m_stalled, nullptr)) {
            stalled->kill();
            stalled->waitForFinished();
        }
    }

    void cleanupTestCase()
    {
        m_app.stop();
        for (auto &process : m_owners) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    void largeCopyStaysPastable_data()
    {
        QTest::addColumn<int>("owner");
        QTest::addColumn<int>("mebibytes");
        QTest::addColumn<int>("lateMs"); // for LateXclip

        QTest::newRow("2 MiB by xclip") << int(Owner::Xclip) << 2 << 0;
        QTest::newRow("64 MiB by xclip") << int(Owner::Xclip) << 64 << 0;
        QTest::newRow("6 MiB by a slow xclip") << int(Owner::SlowXclip) << 6 << 0;
        QTest::newRow("2 MiB by an xclip answering late") << int(Owner::LateXclip) << 2 << kLateMs;
        QTest::newRow("2 MiB by an xclip answering after the hang bound") << int(Owner::LateXclip) << 2 << kAfterTheBoundMs;
        QTest::newRow("2 MiB by a Qt program") << int(Owner::Qt) << 2 << 0;
        QTest::newRow("2 MiB by xsel") << int(Owner::Xsel) << 2 << 0;
    }

    void largeCopyStaysPastable()
    {
        QFETCH(int, owner);
        QFETCH(int, mebibytes);
        QFETCH(int, lateMs);

        QTemporaryFile copied;
        QVERIFY(fill(copied, mebibytes));
        const int before = recorded();

        // Each owner is judged by its own account of the application's request for the text.
        // xclip and xsel serve one program at a time (a second asking meanwhile breaks xsel's
        // transfer), so another program pastes once they have ended the application's transfer;
        // the Qt program serves several at once, and says when the request arrives.
        QProcess *xclip = nullptr;
        switch (Owner(owner)) {
        case Owner::Xclip:
        case Owner::SlowXclip:
        case Owner::LateXclip: {
            // The slow one's transfer is given up on long before its end, and the late one's
            // before it has begun; each is still let finish.
            if (Owner(owner) == Owner::SlowXclip)
                xclip = &startTracedXclip(copied.fileName(), 300);
            else if (Owner(owner) == Owner::LateXclip)
                xclip = &startTracedXclip(copied.fileName(), lateMs, QStringLiteral("13"));
            else
                xclip = &start(QStringLiteral("xclip"), {QStringLiteral("-verbose"), QStringLiteral("-selection"),
                                                         QStringLiteral("clipboard"), copied.fileName()});
            QVERIFY2(waitForSaying(*xclip, [](const QByteArray &out) { return out.contains("request number 2"); }),
                     "the application's request for the text ends");
            if (Owner(owner) == Owner::LateXclip) {
                // The delayed write began the answer: a notice of an incremental transfer (a
                // property change of 6 words: no number), with the event that tells of it.
                const QStringList delayed = delayedByStrace();
                QVERIFY2(delayed.size() == 1 && delayed.first().contains(QLatin1String("iov_base=\"\\22\\0\\6\\0")),
                         qPrintable(delayed.join(QLatin1Char('\n'))));
            }
            break;
        }
        case Owner::Qt: {
            QProcess &qt = start(QStringLiteral(QT_OWNER), {QStringLiteral("--file"), copied.fileName()});
            // Qt in the application itself asks for the formats too, never for the text.
            QVERIFY2(waitForSaying(qt, [](const QByteArray &out) { return out.count("asked ") > out.count("asked TARGETS"); }),
                     "the application asks for the text");
            break;
        }
        case Owner::Xsel: {
            QProcess &xsel = start(QStringLiteral("xsel"), {QStringLiteral("-vvvv"), QStringLiteral("--clipboard"),
                                                            QStringLiteral("--input"), QStringLiteral("--nodetach")},
                                   copied.fileName());
            QVERIFY2(waitForSaying(xsel,
                                   [](const QByteArray &out) {
                                       const qsizetype transfer = out.indexOf("large data transfer");
                                       return transfer >= 0 && out.indexOf("Confirming conversion", transfer) >= 0;
                                   }),
                     "the application's request for the text ends");
            break;
        }
        }

        QTemporaryFile pasted;
        QVERIFY(pasted.open());
        const bool pastes = pasteInto(pasted.fileName());
        if (!pastes)
            qWarning().noquote() << (m_said + m_owners.back()->readAll()).right(6000);
        QVERIFY2(pastes, "another program pastes");
        QCOMPARE(QFileInfo(pasted.fileName()).size(), copied.size());
        int differs = -1;
        XdoTool::run(QStringLiteral("cmp"), {QStringLiteral("-s"), pasted.fileName(), copied.fileName()}, &differs);
        QCOMPARE(differs, 0);
        QCOMPARE(recorded(), before);

        copyAndAwaitRecord("after " + QByteArray(QTest::currentDataTag()));
        // xclip leaves once another program has copied and no transfer of its is left.
        if (xclip)
            QVERIFY2(ended(*xclip), "xclip leaves");
    }

    // xclip loses the clipboard while the application lets go of its text: the next text is
    // recorded as always (for a slow xclip, before that transfer has ended), and the old xclip,
    // which finishes a transfer before it leaves, ends by itself.
    void ownerLosingTheClipboardLeaves_data()
    {
        QTest::addColumn<int>("mebibytes");
        QTest::addColumn<int>("delayMs"); // before each X write of xclip's from the tenth on
        QTest::addColumn<qint64>("sentBeforeCopy");
        QTest::addColumn<bool>("recordedMeanwhile");

        // xclip's pieces are a mebibyte each; the application gives up on the first.
        QTest::newRow("64 MiB, after its fourth piece") << 64 << 0 << qint64(4) * (1 << 20) << false;
        QTest::newRow("2 MiB, after its first piece") << 2 << 300 << qint64(1 << 20) << false;
        QTest::newRow("6 MiB, slowly") << 6 << 300 << qint64(1 << 20) << true;
    }

    void ownerLosingTheClipboardLeaves()
    {
        QFETCH(int, mebibytes);
        QFETCH(int, delayMs);
        QFETCH(qint64, sentBeforeCopy);
        QFETCH(bool, recordedMeanwhile);

        QTemporaryFile copied;
        QVERIFY(fill(copied, mebibytes));
        const int before = recorded();
        QProcess &xclip = startTracedXclip(copied.fileName(), delayMs);
        QVERIFY2(QTest::qWaitFor([&] { return sentByTracedXclip() >= sentBeforeCopy || xclip.state() == QProcess::NotRunning; },
                                 TestSupport::kHelperLimitMs),
                 "the application asks for the text");
        QVERIFY2(xclip.state() == QProcess::Running, xclip.readAll().constData());

        copyAndAwaitRecord("after the large text of " + QByteArray(QTest::currentDataTag()));
        QCOMPARE(recorded(), before + 1);
        m_said = xclip.readAll();
        if (recordedMeanwhile)
            QVERIFY2(!m_said.contains("request number 2"), "recorded while the transfer is still let go of");
        QVERIFY2(ended(xclip), "the old xclip ends by itself");
        // strace ends as xclip did.
        QCOMPARE(xclip.exitStatus(), QProcess::NormalExit);
        QCOMPARE(xclip.exitCode(), 0);
    }

    // An owner that stops halfway through the transfer the application lets go of, and another
    // text copied after it: that text is recorded at once, while the letting go goes on (its
    // reader's window stays) until the owner leaves, which ends it at once, or until the owner
    // has sent nothing for the hang bound. Then the application's windows and memory are back
    // where they were.
    void stalledOwnerCostsNothingOnceDone_data()
    {
        QTest::addColumn<bool>("xclip"); // xclip stopped by a signal, or the test's xcb owner stalling
        QTest::addColumn<bool>("ownerLeaves");

        QTest::newRow("the owner leaves") << false << true;
        QTest::newRow("the owner stays") << false << false;
        QTest::newRow("xclip stopped halfway, then killed") << true << true;
    }

    void stalledOwnerCostsNothingOnceDone()
    {
        QFETCH(bool, xclip);
        QFETCH(bool, ownerLeaves);

        const QByteArray tag(QTest::currentDataTag());
        m_app.click(QStringLiteral("clipboardClearButton"));
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), 0, TestSupport::kHelperLimitMs);
        // From where the memory stops growing: a freshly started application fills its caches.
        const qint64 pid = m_app.process().processId();
        qint64 memory = residentKiB(pid);
        for (int copies = 1;; ++copies) {
            copyAndAwaitRecord("before the stalled owner, " + QByteArray::number(copies) + ", " + tag);
            if (QTest::currentTestFailed())
                return;
            const qint64 now = residentKiB(pid);
            if (now <= std::exchange(memory, now))
                break;
        }
        const int windows = rootWindows();
        QVERIFY(windows > 0 && memory > 0);

        // 192 MiB go through the letting go before the owner stops; xclip, slowed, is stopped once
        // the application has given up on its text, long before its end.
        QTemporaryFile copied;
        QVERIFY(fill(copied, xclip ? 64 : 200));
        QProcess *owner = nullptr;
        if (xclip) {
            owner = &startTracedXclip(copied.fileName(), 300);
            QVERIFY2(QTest::qWaitFor([&] { return sentByTracedXclip() >= qint64(2) << 20 || owner->state() == QProcess::NotRunning; },
                                     TestSupport::kHelperLimitMs),
                     "the application lets go of the text");
            QVERIFY2(owner->state() == QProcess::Running, owner->readAll().constData());
            m_traced.back()->signalGroup(SIGSTOP);
            QVERIFY2(sentByTracedXclip() < copied.size(), "stopped halfway");
        } else {
            owner = &start(QStringLiteral(X11_OWNER), {QStringLiteral("--incr"), QStringLiteral("--chunk"),
                                                      QString::number(1 << 20), QStringLiteral("--stall-after"),
                                                      QStringLiteral("192"), "UTF8_STRING=" + copied.fileName()});
            m_stalled = owner;
            QVERIFY2(waitForSaying(*owner, [](const QByteArray &out) { return out.contains("stalled"); }), m_said.constData());
        }
        copyAndAwaitRecord("after the stalled owner, " + tag);
        // One window more for the stalled owner, and one for the transfer still let go of.
        QCOMPARE(rootWindows(), windows + 2);

        if (ownerLeaves) {
            if (xclip) {
                m_traced.back()->end(); // strace and xclip, stopped as they are
            } else {
                owner->kill();
                QVERIFY(owner->waitForFinished());
            }
            // The letting go has ended before the second of these reads began.
            copyAndAwaitRecord("once the stalled owner left, " + tag);
            copyAndAwaitRecord("again once the stalled owner left, " + tag);
            QCOMPARE(rootWindows(), windows);
        } else {
            // Each read lets the readers done with before it go; the stalled one's goes once
            // its letting go has ended.
            const QDeadlineTimer hang(kOwnerHangMs + TestSupport::kHelperLimitMs);
            for (int copies = 1; rootWindows() != windows + 1; ++copies) {
                QVERIFY2(!hang.hasExpired(), "the letting go ends");
                copyAndAwaitRecord("while the stalled owner stays, " + QByteArray::number(copies) + ", " + tag);
                if (QTest::currentTestFailed())
                    return;
            }
            QCOMPARE(owner->state(), QProcess::Running);
        }
        const qint64 grown = residentKiB(pid) - memory;
        QVERIFY2(grown < kMemoryToleranceKiB, qPrintable(QStringLiteral("%1 KiB more").arg(grown)));
    }
};

QTEST_MAIN(ClipboardTransfersXvfb)
#include "tst_clipboard_transfers_xvfb.moc"
