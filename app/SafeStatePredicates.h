#pragma once

#include <QMap>
#include <QString>

#include <optional>

// The three "is it safe now?" questions the shell answers for the backup, content-update and
// software-update controllers, and the store revisions the backup controller compares. Each is a
// pure function over a small record that the shell fills from the live objects at every call, so
// the rules can be checked without any store or window. A component that does not exist in this
// run leaves its fields at the values that do not block.
namespace TamselApp {

struct BackupSafety {
    bool farmHealthy = false;
    bool toolsHealthy = false;
    bool shortcutsHealthy = true;      // true while no shortcut store exists
    QString breathingState;            // the local tools' breathing state
    bool scheduleHealthy = false;
    bool scheduleEditing = false;
};

// The local tools' share of the content-update and restart tests.
struct ToolsActivity {
    bool healthy = false;
    bool breathingPresented = false;
    QString breathingState;
};

// What the backup controller and the three importers hold open.
struct PendingWork {
    bool restoreQueued = false;
    bool backupPreviewOpen = false;
    bool farmImportPreviewOpen = false;
    bool preferenceImportPreviewOpen = false;
    bool shortcutImportPreviewOpen = false;
};

struct ContentUpdateSafety {
    bool quitting = false;
    ToolsActivity tools;
    bool petDragging = false;
    PendingWork pending;
    bool scheduleEditing = false;
    bool modalActive = false;
    std::optional<bool> softwareUpdateBusy; // empty while no software update controller exists
};

struct RestartSafety {
    bool quitting = false;
    bool contentUpdateBusy = false;
    bool farmHealthy = false;
    ToolsActivity tools;
    bool scheduleHealthy = false;
    bool scheduleEditing = false;
    bool modalActive = false;
    bool petDragging = false;
    bool backupLockHeld = false;       // lock object present and locked
    bool backupSessionHealthy = false;
    PendingWork pending;
    std::optional<QString> petAction;  // empty while the application controller has no player
};

struct RevisionSources {
    QString farm;
    QString preferences;
    QString shortcuts;
    QString schedule;
    bool scheduleHealthy = false;
};

bool backupSafeNow(const BackupSafety &state);
bool contentUpdateSafeNow(const ContentUpdateSafety &state);
bool restartSafeNow(const RestartSafety &state);
QMap<QString, QString> currentRevisions(const RevisionSources &sources);

} // namespace TamselApp
