/*
 * Runs the offscreen check as a fixed sequence and reports it through an exit code and output
 * text. runOffscreenCheck clears old evidence, tests the state, plays one round on the farm,
 * writes new evidence if a directory is given, and closes the window last; the first step that
 * fails sets the outcome and ends the run. Evidence goes through writeCheckEvidence, which
 * replaces each file as a whole. finishOffscreenCheck then prints the outcome and ends the event
 * loop.
 */
#include "OffscreenCheck.h"

#include "FarmStore.h"
#include "FileSafety.h"
#include "LocalTools.h"
#include "ScheduleStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QSaveFile>

#include <cstdio>

namespace TamselApp {

namespace {

const QString kImageName = QStringLiteral("farm-offscreen.png");
const QString kJsonName = QStringLiteral("ui-evidence.json");

bool holds(const std::function<bool()> &probe)
{
    return !probe || probe();
}

bool stateHealthy(const CheckSubjects &s)
{
    // This probe is read the other way round from those below: true means failure.
    if (s.qmlWarningsSeen && s.qmlWarningsSeen())
        return false;
    if (!s.farm || !s.farm->healthy() || !s.tools || !s.tools->healthy() || !s.schedule || !s.schedule->healthy())
        return false;
    return holds(s.resourcesAbsent) && holds(s.playerAbsent) && holds(s.imagePrefixEmpty) && holds(s.desktopPetIdle);
}

bool playFarmOnce(FarmStore &farm)
{
    // The steps run in this order on plot 0 and stop at the first that returns false. They change
    // the farm store, so the evidence shows the farm after play.
    return farm.loosen(0) && farm.sow(0, QStringLiteral("radish")) && farm.water(0);
}

// Writes all bytes to a temporary sibling and renames it over the path; nothing is left behind
// when any step fails.
bool replaceWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Without this, QSaveFile may write straight into the target when it cannot create a temporary
    // file, and a failure could leave half a file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!TamselResources::writeFully(file, bytes)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool removeStale(const QString &path)
{
    const QFileInfo info(path);
    // exists follows links and is false for a dangling one, so isSymLink is asked too. remove
    // deletes the link, not its target.
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

// Tries both files even when the first stays; true when neither is left.
bool removeEvidence(const QDir &dir)
{
    const bool imageGone = removeStale(dir.filePath(kImageName));
    const bool jsonGone = removeStale(dir.filePath(kJsonName));
    return imageGone && jsonGone;
}

} // namespace

QByteArray checkPassedLine()
{
    return QByteArrayLiteral("Unauthenticated local farm UI passed; native backend omitted.\n");
}

QByteArray checkFailedLine()
{
    return QByteArrayLiteral("Unauthenticated local UI check failed.\n");
}

bool writeCheckEvidence(const QString &directory, const QImage &farmImage, const QJsonObject &diagnostics)
{
    // An empty path is refused first because QDir would take it as the current directory.
    if (directory.isEmpty() || !QDir().mkpath(directory))
        return false;
    const QDir dir(directory);
    if (!removeEvidence(dir))
        return false;
    // Tested after the removal, so a failed grab still leaves no older files behind.
    if (farmImage.isNull())
        return false;

    // The PNG is encoded in memory first, so an encoding failure creates no file.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArrayLiteral("png"));
    if (!writer.write(farmImage) || png.isEmpty())
        return false;
    if (!replaceWhole(dir.filePath(kImageName), png))
        return false;
    return replaceWhole(dir.filePath(kJsonName), QJsonDocument(diagnostics).toJson(QJsonDocument::Indented));
}

CheckOutcome runOffscreenCheck(const CheckSubjects &s)
{
    CheckOutcome outcome;
    // Evidence of an earlier run must never stand for this one, whatever this one's outcome.
    if (!s.outputDirectory.isEmpty())
        removeEvidence(QDir(s.outputDirectory));
    // stateHealthy must come first: it rules out a null farm before the pointer is dereferenced.
    if (!stateHealthy(s) || !playFarmOnce(*s.farm)) {
        outcome.exitCode = CheckFailed;
        outcome.standardError = checkFailedLine();
        return outcome;
    }
    if (!s.outputDirectory.isEmpty()) {
        // The grab has to come before the close below. With no window the image is null, so
        // writing fails and the exit code is 10.
        const QImage image = s.farmWindow ? s.farmWindow->grabWindow() : QImage();
        const QJsonObject evidence = s.diagnostics ? s.diagnostics() : QJsonObject();
        if (!writeCheckEvidence(s.outputDirectory, image, evidence)) {
            outcome.exitCode = CheckEvidenceNotWritten;
            return outcome;
        }
    }
    // The check has passed only once the farm window is really gone.
    if (!s.farmWindow || !s.farmWindow->close()) {
        // close returns false when the window refuses to close, for example because a handler
        // rejects the closing event.
        outcome.exitCode = CheckWindowStayedOpen;
        outcome.standardError = QByteArrayLiteral("Unauthenticated local UI check failed: the farm window did not close.\n");
        return outcome;
    }
    outcome.exitCode = CheckPassed;
    outcome.standardOutput = checkPassedLine();
    return outcome;
}

void finishOffscreenCheck(const CheckOutcome &outcome)
{
    if (!outcome.standardOutput.isEmpty()) {
        std::fwrite(outcome.standardOutput.constData(), 1, size_t(outcome.standardOutput.size()), stdout);
        // Flushed at once, so the text is out before the event loop is told to end.
        std::fflush(stdout);
    }
    if (!outcome.standardError.isEmpty()) {
        std::fwrite(outcome.standardError.constData(), 1, size_t(outcome.standardError.size()), stderr);
        std::fflush(stderr);
    }
    // Takes effect only while the event loop is running; called before exec, it does nothing.
    QCoreApplication::exit(outcome.exitCode);
}

} // namespace TamselApp
