/*
 * Decides from plain records whether a backup, a content switch or a restart may happen now, and
 * gathers the store revisions. A single blocking field is enough for a no. The content and restart
 * rules share nothingPending and demand idle breathing, while the backup rule is looser.
 */
#include "SafeStatePredicates.h"

namespace TamselApp {

namespace {

const QString kIdle = QStringLiteral("idle");

bool nothingPending(const PendingWork &p)
{
    return !p.restoreQueued && !p.backupPreviewOpen && !p.farmImportPreviewOpen && !p.preferenceImportPreviewOpen
        && !p.shortcutImportPreviewOpen;
}

} // namespace

bool backupSafeNow(const BackupSafety &s)
{
    // Only a running or paused exercise blocks a backup; any other state passes, whereas the two
    // rules below accept "idle" alone.
    return s.farmHealthy && s.toolsHealthy && s.shortcutsHealthy && s.breathingState != QLatin1String("running")
        && s.breathingState != QLatin1String("paused") && s.scheduleHealthy && !s.scheduleEditing;
}

bool contentUpdateSafeNow(const ContentUpdateSafety &s)
{
    return !s.quitting && !s.tools.breathingPresented && s.tools.breathingState == kIdle && s.tools.healthy
        && !s.petDragging && nothingPending(s.pending) && !s.scheduleEditing && !s.modalActive
        && !s.softwareUpdateBusy.value_or(false);
}

bool restartSafeNow(const RestartSafety &s)
{
    // A missing petAction counts as idle, so a run without a player can still restart.
    return !s.quitting && !s.contentUpdateBusy && s.farmHealthy && s.tools.healthy && !s.tools.breathingPresented
        && s.tools.breathingState == kIdle && s.scheduleHealthy && !s.scheduleEditing && !s.modalActive
        && !s.petDragging && s.backupLockHeld && s.backupSessionHealthy && nothingPending(s.pending)
        && s.petAction.value_or(kIdle) == kIdle;
}

QMap<QString, QString> currentRevisions(const RevisionSources &s)
{
    // All four keys are present even when the schedule is unhealthy; its revision is then empty.
    return { { QStringLiteral("farm"), s.farm },
             { QStringLiteral("preferences"), s.preferences },
             { QStringLiteral("shortcuts"), s.shortcuts },
             { QStringLiteral("schedule"), s.scheduleHealthy ? s.schedule : QString() } };
}

} // namespace TamselApp
