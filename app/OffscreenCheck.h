#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <functional>

class FarmStore;
class LocalTools;
class QQuickWindow;
class ScheduleStore;

namespace TamselApp {

// Exit codes of the check: its own, beside those of the start-up.
enum CheckExitCode : int {
    CheckPassed = 0,
    CheckFailed = 8,
    CheckEvidenceNotWritten = 10,
    CheckWindowStayedOpen = 18,
};

// What the check looks at. Each probe answers for a component of this run; the shell leaves a
// probe empty when the component does not exist, and an empty probe passes.
struct CheckSubjects {
    std::function<bool()> qmlWarningsSeen;   // the engine's warnings and the qt.qml log
    FarmStore *farm = nullptr;
    LocalTools *tools = nullptr;
    ScheduleStore *schedule = nullptr;
    std::function<bool()> resourcesAbsent;   // no snapshot, or one that is not valid
    std::function<bool()> playerAbsent;
    std::function<bool()> imagePrefixEmpty;
    std::function<bool()> desktopPetIdle;    // neither available nor shown
    std::function<QJsonObject()> diagnostics;
    QQuickWindow *farmWindow = nullptr;
    QString outputDirectory;                 // empty: write no evidence
};

struct CheckOutcome {
    int exitCode = CheckFailed;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs the whole check once: state, farm play, evidence, and closing the farm window. It only
// computes the outcome; the caller prints it and ends the event loop with its code.
CheckOutcome runOffscreenCheck(const CheckSubjects &subjects);

// Replaces "farm-offscreen.png" and "ui-evidence.json" in the directory (made with its parents).
// Any evidence of an earlier run is removed first, each file is written in full to a temporary
// file and renamed over, so a failed or cut-short write leaves no file that looks like evidence.
// The screenshot is written before the JSON; a failure of the JSON leaves the screenshot.
bool writeCheckEvidence(const QString &directory, const QImage &farmImage, const QJsonObject &diagnostics);

// The standard-output line of a passed check, and the standard-error line of a failed one.
QByteArray checkPassedLine();
QByteArray checkFailedLine();

// Prints the outcome and asks the event loop to end with its code.
void finishOffscreenCheck(const CheckOutcome &outcome);

} // namespace TamselApp
