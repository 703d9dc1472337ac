#pragma once

#include <QString>

#include <functional>

namespace TamselSoftware {

// What the running application hands its installer: the installation R, the checked and unpacked
// release, the release's name, and the process to wait for (pid and start time, so a recycled pid
// is never mistaken for it). Written 0600 into the state directory.
struct InstallPlan {
    QString root;
    QString staging;
    QString release;
    qint64 pid = 0;
    QString startTime;
    QString stateDirectory;

    QByteArray toJson() const;
    // Throws std::runtime_error for anything but exactly such a plan.
    static InstallPlan fromJson(const QByteArray &bytes);
};

class ReleaseSwitch;
struct InstallOutcome;

// The installer's run, after the application has quit: waits until that process is gone (giving up
// unchanged after the wait limit), copies the release into R/releases, switches "current" to it and
// starts it. A new program that exits non-zero within the trial time puts "current" back, removes
// the new release (so the same build can be installed again) and starts the previous one. It keeps
// one previous release, removes the staging and records the outcome ("install-outcome.json" in the
// state directory). A failure in the copy or the switch puts "current" back where it was and
// restarts the installed release. Every path ends with "current" on a release that ran before,
// that release started and the outcome recorded: failed renames and syncs while switching back are
// tried again, and a failed prune after a good install is only recorded. The release started after
// a failure is also told the outcome in its environment, for when even the record fails.
class SoftwareInstaller {
public:
    static constexpr int TrialMs = 10000;

    int waitLimitMs = 120000;
    int trialMs = TrialMs;

    // The outcome: "installed", "rolled-back", "failed" or "gave-up".
    QString run(const InstallPlan &plan) const;

    // The start time field of /proc/<pid>/stat, or empty when there is no such process.
    static QString processStartTime(qint64 pid);

private:
    static constexpr int SwitchAttempts = 3;

    void record(const InstallPlan &plan, const InstallOutcome &outcome) const;
    // Records the outcome of an install that did not go through and starts the earlier release,
    // telling it the outcome in its environment.
    void restartEarlier(const InstallPlan &plan, const ReleaseSwitch &releases, const QString &previous,
                        const InstallOutcome &outcome) const;
    QString switchBack(const ReleaseSwitch &releases, const QString &previous, const QString &failed) const;
    static QString runningProgram(const ReleaseSwitch &releases, const QString &previous);
};

} // namespace TamselSoftware
