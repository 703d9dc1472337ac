#pragma once

#include <QString>

// What a start stopped by the backup session tells the user: one line on standard error, and on a
// real display a dialog whose advice matches the cause.
namespace TamselApp {

inline constexpr int RecoveryStoppedExitCode = 22;

QString recoveryStoppedLine(const QString &sessionError);
QString recoveryDialogTitle();
QString recoveryDialogText(const QString &sessionError);
// No dialog in check mode, nor where nobody could press its button.
bool recoveryDialogWanted(bool checkMode, const QString &platformName);

// Prints the line and, when wanted, shows the modal dialog.
void reportRecoveryStopped(const QString &sessionError, bool checkMode);

// A start stopped by a store that cannot open its document (exit 3 or 11): its one line on
// standard error and, where someone can see it, the same line in a critical dialog, so a start
// from a menu does not end without a word.
QString startupFailureTitle();
void reportStartupFailure(const QString &line, bool checkMode);

// A confirmed restore whose intent may still be on disk: the backup panel's text on standard error
// and, where someone can close it, in a critical dialog; it returns once the dialog is closed. The
// shell quits only then, so that the backup coming back at the next start is no surprise.
inline constexpr const char *RestoreUncertainDialogName = "restoreUncertainNotice";
QString restoreUncertainTitle();
void reportRestoreUncertain(const QString &text, bool checkMode);

} // namespace TamselApp
