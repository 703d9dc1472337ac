#pragma once

#include "GroupedProcess.h"
#include "HangLimits.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

// xclip owning a text, in the foreground (strace counts the writes of each process apart), traced
// by strace in a process group of its own, each of its X writes from the tenth on (once it owns
// the clipboard, each one answers a request) held that long: a slow owner, or (held for minutes)
// one that takes the clipboard and then answers nothing. Or only the writes strace's `when` names:
// the thirteenth is the notice that begins its answer to a reader's request for the text, after
// the formats.
class HeldXclip {
public:
    // The trace goes to that file. Returns once xclip owns the clipboard; reports a failure to the
    // running test function otherwise.
    void start(const QByteArray &text, qint64 holdMicroseconds, const QString &trace,
               const QString &held = QStringLiteral("10+"))
    {
        QVERIFY(m_file.open());
        QCOMPARE(m_file.write(text), text.size());
        QVERIFY(m_file.flush());
        m_trace = trace;
        m_process = std::make_unique<TestSupport::GroupedProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("strace"),
                         {QStringLiteral("-f"), QStringLiteral("-o"), m_trace, QStringLiteral("-e"),
                          QStringLiteral("trace=writev"), QStringLiteral("-e"),
                          QStringLiteral("inject=writev:delay_enter=%1:when=%2").arg(holdMicroseconds).arg(held),
                          QStringLiteral("xclip"), QStringLiteral("-quiet"), QStringLiteral("-selection"),
                          QStringLiteral("clipboard"), m_file.fileName()});
        QVERIFY(m_process->waitForStarted());
        // The ninth write sets the owner.
        QVERIFY2(QTest::qWaitFor([&] { return writes(true) >= OwnedAfterWrites || !running(); },
                                 TestSupport::kHelperLimitMs),
                 "xclip owns the clipboard");
        QVERIFY2(running(), m_process->readAll().constData());
    }

    // The X writes strace saw xclip finish, or begin: each one past OwnedAfterWrites answers a
    // request some program made of it.
    int writes(bool finished) const
    {
        QFile log(m_trace);
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return int(log.readAll().count(finished ? ") = " : "writev("));
    }

    bool running() const { return m_process && m_process->state() == QProcess::Running; }

    void end()
    {
        if (m_process)
            m_process->end();
        m_process.reset();
    }

    static constexpr int OwnedAfterWrites = 9;

private:
    QTemporaryFile m_file;
    QString m_trace;
    std::unique_ptr<TestSupport::GroupedProcess> m_process;
};
