/*
 * Turns the error that stopped a start into a message for the user. Every report writes to
 * standard error first, then asks recoveryDialogWanted whether a blocking dialog may follow. A
 * stopped recovery gives the raw error on standard error and a longer text with matching advice in
 * the dialog. The other two reports send one and the same line to both places through reportLine.
 */
#include "RecoveryNotice.h"

#include "Session.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace TamselApp {

namespace {

// The tests run in order and the first match wins. An error that none of them knows gets the last
// text, which tells the user how to abandon the recovery by hand.
QString advice(const QString &error)
{
    if (error == TamselBackup::SessionError::otherInstance)
        return QStringLiteral("请先关闭其他塔森实例再重新启动。");
    if (error == TamselBackup::SessionError::noDevice)
        return QStringLiteral("这台电脑没有可用的设备标识，请检查 /etc/machine-id 后再重新启动。");
    if (error == TamselBackup::SessionError::lockUnavailable)
        return QStringLiteral("本地数据目录无法写入（可能是只读的，或属于其他用户），请检查它的权限后再重新启动。");
    // These two are matched by prefix, so detail following the code does not matter. The advice
    // says the reason is below, which holds because recoveryDialogText ends with the whole error.
    if (error.startsWith(TamselBackup::SessionError::lockUntestable)
        || error.startsWith(TamselBackup::SessionError::moduleLockUntestable))
        return QStringLiteral("本地数据目录的锁文件无法检查，文件系统拒绝了文件锁（原因见下）。如果它在网络文件系统上，请确认文件锁服务可用后再重新启动。");
    if (error == TamselBackup::SessionError::noDirectory || error == TamselBackup::SessionError::linkedLock
        || error == TamselBackup::SessionError::unsafeLock)
        return QStringLiteral("本地数据目录无法使用或路径中含有符号链接，请检查后再重新启动。");
    if (error == TamselBackup::SessionError::moduleHeld)
        return QStringLiteral("另一个塔森实例仍打开着本地存档，请先关闭它再重新启动，恢复会自动完成。");
    if (error == TamselBackup::SessionError::moduleWriteFailed || error == TamselBackup::SessionError::previousWriteFailed
        || error == TamselBackup::SessionError::moduleLockUnavailable)
        return QStringLiteral("本地数据无法写入，请先释放磁盘空间再重新启动，恢复会自动完成。");
    // Nothing is ever discarded on its own: the user decides, by moving the intent aside.
    return QStringLiteral("上次的本地恢复无法完成。如要放弃这次恢复，请把本地数据目录中的 backup-pending-v1.json 移到别处再重新启动。");
}

// The line on standard error and, where someone can close it, the same line in a critical dialog;
// returns once the dialog is closed.
void reportLine(const QString &title, const QString &line, bool checkMode, const QString &dialogName = {})
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    // Flushed before the dialog, because exec() below blocks until someone closes the box.
    std::fflush(stderr);
    if (!recoveryDialogWanted(checkMode, QGuiApplication::platformName()))
        return;
    // Built by hand rather than with QMessageBox::critical, since the box needs an object name by
    // which it can be found.
    QMessageBox box(QMessageBox::Critical, title, line, QMessageBox::Ok);
    box.setObjectName(dialogName);
    box.exec();
}

} // namespace

// The line break is already part of this string, so it is printed as it is; reportLine instead
// adds one to the line it is given.
QString recoveryStoppedLine(const QString &sessionError)
{
    return QStringLiteral("Backup recovery stopped: %1\n").arg(sessionError);
}

QString recoveryDialogTitle()
{
    return QStringLiteral("本地恢复未完成");
}

QString recoveryDialogText(const QString &sessionError)
{
    return QStringLiteral("本地数据暂时无法安全打开。") + advice(sessionError)
        + QStringLiteral("恢复记录已保留，应用没有继续载入存档。\n\n") + sessionError;
}

// The platform name is a parameter, so the rule can be tested without a GUI application: "xcb"
// outside check mode gives true, "offscreen" gives false.
bool recoveryDialogWanted(bool checkMode, const QString &platformName)
{
    return !checkMode && platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal");
}

void reportRecoveryStopped(const QString &sessionError, bool checkMode)
{
    std::fputs(recoveryStoppedLine(sessionError).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    if (!recoveryDialogWanted(checkMode, QGuiApplication::platformName()))
        return;
    QMessageBox::critical(nullptr, recoveryDialogTitle(), recoveryDialogText(sessionError), QMessageBox::Ok,
                          QMessageBox::NoButton);
}

QString startupFailureTitle()
{
    return QStringLiteral("塔森无法启动");
}

void reportStartupFailure(const QString &line, bool checkMode)
{
    reportLine(startupFailureTitle(), line, checkMode);
}

QString restoreUncertainTitle()
{
    return QStringLiteral("无法确认恢复状态");
}

void reportRestoreUncertain(const QString &text, bool checkMode)
{
    reportLine(restoreUncertainTitle(), text, checkMode, QLatin1String(RestoreUncertainDialogName));
}

} // namespace TamselApp
