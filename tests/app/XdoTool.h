#pragma once

#include "HangLimits.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

// Small wrappers over the X tools the window tests drive a real application with.
namespace XdoTool {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Runs a tool to its end (killed if it hangs) and returns its trimmed standard output.
inline QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(TestSupport::kHelperLimitMs)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The first visible window with this title, or empty when none appears in time or the process that
// should show it (when given) has ended.
inline QString findWindow(const QString &title, int timeoutMs, QProcess *owner = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && (!owner || owner->state() != QProcess::NotRunning)) {
        const QString found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                             QStringLiteral("--name"), title});
        if (!found.isEmpty())
            return found.split(QLatin1Char('\n')).first();
        // Waiting on the owner returns at once when it ends, and brings its state up to date.
        if (owner)
            owner->waitForFinished(100);
        else
            QThread::msleep(100);
    }
    return {};
}

inline Geometry geometryOf(const QString &window)
{
    Geometry g;
    const QString shell = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString &line : shell.split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("X")) g.x = value;
        else if (key == QLatin1String("Y")) g.y = value;
        else if (key == QLatin1String("WIDTH")) g.width = value;
        else if (key == QLatin1String("HEIGHT")) g.height = value;
    }
    return g;
}

// The named windows under the pointer: the top-level window there and, where a window manager
// framed it, the client window inside the frame. None over the bare root window.
inline QStringList windowsUnderPointer()
{
    QString under;
    for (const QString &line : run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")})
                                   .split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WINDOW=")))
            under = line.mid(7);
    }
    if (under.isEmpty())
        return {};
    const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), under});
    if (tree.contains(QLatin1String("Parent window id: 0x0 ")))
        return {};
    // "xwininfo: Window id: 0x400010 "name"" for the window itself, "0x40000c "name": ..." below it.
    static const QRegularExpression named(QStringLiteral("(0x[0-9a-f]+) \"[^\"]*\""));
    QStringList windows;
    for (auto match = named.globalMatch(tree); match.hasNext();)
        windows << QString::number(match.next().captured(1).toULongLong(nullptr, 16));
    return windows;
}

// A left click at a position inside a window.
inline void clickIn(const Geometry &window, int x, int y)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(window.x + x), QString::number(window.y + y),
                                    QStringLiteral("sleep"), QStringLiteral("0.15"), QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace XdoTool
