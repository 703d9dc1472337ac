#include "GroupedProcess.h"

#include "HangLimits.h"
#include "ProcessesBelow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace TestSupport {

namespace {

// Whether a process of the group has not yet exited (a zombie only waits for its parent to collect
// it), by the process table.
bool groupRuns(qint64 group)
{
    for (const pid_t pid : processIds()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp …", where the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields.at(0) != "Z" && fields.at(0) != "X" && fields.at(2).toLongLong() == group)
            return true;
    }
    return false;
}

} // namespace

GroupedProcess::GroupedProcess(QObject *parent)
    : QProcess(parent)
{
    setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(this, &QProcess::started, this, [this] { m_group = processId(); });
    // A group none of whose processes runs any more is forgotten: its id may be taken again.
    connect(this, &QProcess::finished, this, [this] {
        if (!groupRuns(m_group))
            m_group = 0;
    });
}

GroupedProcess::~GroupedProcess()
{
    end();
}

// The group's id is its first process's: known while that one runs, remembered once it started.
qint64 GroupedProcess::group() const
{
    return state() != NotRunning && processId() > 0 ? processId() : m_group;
}

void GroupedProcess::signalGroup(int signal)
{
    const qint64 id = group();
    if (id > 0 && groupRuns(id))
        ::kill(pid_t(-id), signal);
}

void GroupedProcess::end()
{
    const qint64 id = group();
    if (id > 0 && groupRuns(id))
        ::kill(pid_t(-id), SIGKILL);
    if (state() != NotRunning) {
        // Started a moment ago, the child may not have made its group yet.
        kill();
        waitForFinished(kHelperLimitMs);
    }
    QElapsedTimer waited;
    waited.start();
    while (id > 0 && groupRuns(id) && waited.elapsed() < kHelperLimitMs)
        QThread::msleep(20);
    m_group = 0;
}

bool runKilledAtRename(const QString &program, const QStringList &arguments)
{
    GroupedProcess process;
    process.start(QStringLiteral("strace"),
                  QStringList { "-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                                "inject=rename,renameat,renameat2:signal=KILL", program }
                      + arguments);
    if (!process.waitForFinished(kHelperLimitMs)) {
        qWarning("%s was not killed at its rename", qPrintable(program));
        return false;
    }
    // strace ends as its program did: killed, which it reports as 128 + the signal.
    if (process.exitStatus() == QProcess::CrashExit || process.exitCode() == 128 + SIGKILL)
        return true;
    qWarning("%s exited with %d before a rename", qPrintable(program), process.exitCode());
    return false;
}

} // namespace TestSupport
