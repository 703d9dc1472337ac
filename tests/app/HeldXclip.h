#pragma once

#include "GroupedProcess.h"
#include "HangLimits.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

// xclip owning a text, in the foreground (strace counts the writes of each process apart), traced
// by strace in a process group of its own, each of its X writes once it owns the selection (each
// one answers a request) held that long: a slow owner, or (held for minutes) one that takes the
// clipboard and then answers nothing. Or only the writes strace's `when` names: the thirteenth is
// the notice that begins its answer to a reader's request for the clipboard's text, after the
// formats.
class HeldXclip {
public:
    // The trace goes to that file. Returns once xclip owns the selection (the clipboard unless
    // told: "primary" is the middle-click selection); reports a failure to the running test
    // function otherwise. No `held`: every write that answers a request is held.
    void start(const QByteArray &text, qint64 holdMicroseconds, const QString &trace, const QString &held = {},
               const QString &selection = QStringLiteral("clipboard"))
    {
        QVERIFY(m_file.open());
        QCOMPARE(m_file.write(text), text.size());
        QVERIFY(m_file.flush());
        m_trace = trace;
        // xclip names the clipboard with one write more than the selection, whose name is known.
        m_ownedAfter = selection == QLatin1String("primary") ? OwnedAfterWrites - 1 : OwnedAfterWrites;
        m_process = std::make_unique<TestSupport::GroupedProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("strace"),
                         {QStringLiteral("-f"), QStringLiteral("-o"), m_trace, QStringLiteral("-e"),
                          QStringLiteral("trace=writev"), QStringLiteral("-e"),
                          QStringLiteral("inject=writev:delay_enter=%1:when=%2")
                              .arg(holdMicroseconds)
                              .arg(held.isEmpty() ? QStringLiteral("%1+").arg(m_ownedAfter + 1) : held),
                          QStringLiteral("xclip"), QStringLiteral("-quiet"), QStringLiteral("-selection"), selection,
                          m_file.fileName()});
        QVERIFY(m_process->waitForStarted());
        // The ninth write sets the owner of the clipboard.
        QVERIFY2(QTest::qWaitFor([&] { return writes(true) >= m_ownedAfter || !running(); },
                                 TestSupport::kHelperLimitMs),
                 "xclip owns the selection");
        QVERIFY2(running(), m_process->readAll().constData());
    }

    // The X writes strace saw xclip finish, or begin: each one past those that made it the owner
    // (OwnedAfterWrites for the clipboard) answers a request some program made of it.
    int writes(bool finished) const
    {
        QFile log(m_trace);
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return int(log.readAll().count(finished ? ") = " : "writev("));
    }

    // A program asked it something since it owned the selection.
    bool asked() const { return writes(false) > m_ownedAfter; }

    bool running() const { return m_process && m_process->state() == QProcess::Running; }

    void end()
    {
        if (m_process)
            m_process->end();
        m_process.reset();
    }

    // The writes that make xclip the owner of the clipboard.
    static constexpr int OwnedAfterWrites = 9;

private:
    QTemporaryFile m_file;
    QString m_trace;
    int m_ownedAfter = OwnedAfterWrites;
    std::unique_ptr<TestSupport::GroupedProcess> m_process;
};
