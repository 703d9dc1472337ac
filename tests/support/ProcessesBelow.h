#pragma once

#include "HangLimits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace TestSupport {

// The ids in the process table, this process's included: what /proc lists now.
inline QList<pid_t> processIds()
{
    QList<pid_t> ids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number)
            ids << pid;
    }
    return ids;
}

// The processes other than this one whose command line names a path below folder: the programs a
// test started from its own temporary folder, and whatever they started from there in turn.
inline QList<pid_t> processesBelow(const QString &folder)
{
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    QList<pid_t> found;
    for (const pid_t pid : processIds()) {
        if (pid == ::getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &argument : cmdline.readAll().split('\0')) {
            if (argument.startsWith(prefix)) {
                found << pid;
                break;
            }
        }
    }
    return found;
}

// Ends every process run from below folder, with the whole process group where it leads one (a
// start in a session of its own, a tracer and what it traces), even when the test that started
// them failed half-way; true once none is left.
inline bool endProcessesBelow(const QString &folder)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QList<pid_t> left = processesBelow(folder);
        if (left.isEmpty())
            return true;
        if (waited.elapsed() > kHelperLimitMs)
            return false;
        for (const pid_t pid : left) {
            if (::getpgid(pid) == pid && pid != ::getpgrp())
                ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        QThread::msleep(20);
    }
}

} // namespace TestSupport
