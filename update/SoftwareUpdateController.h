#pragma once

#include "SoftwareDriver.h"
#include "UpdatableInstallation.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace TamselSoftware {

// The user's way to update the application: one check runs one driver cycle against the pinned
// feed, only while the shell's restart-safe predicate holds. Every check and every invalidation
// bumps a cycle counter, and the driver asks current() before each step, so a cycle that lost its
// safe moment goes nowhere. A 500 ms watch (and the shell's change signals through observeState)
// tears a running cycle down as soon as the application stops being safe. The status line also
// tells, once, how the installer's last run went, to the run it concerns (see InstallOutcome).
class SoftwareUpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY changed)
    Q_PROPERTY(bool canShowUpdateWindow READ canShowUpdateWindow NOTIFY changed)

public:
    // How long a run looks for the installer's outcome: the installer records an install only once
    // it has judged the new release, already running, for its trial, and has cleared out old
    // releases after that.
    static constexpr qint64 OutcomeWaitMs = 60000;

    // Throws std::invalid_argument for an origin other than the update service or an empty safe
    // predicate, and std::bad_function_call for an empty factory. An empty monotonic clock means
    // the steady clock; an empty release directory, this program's (the executable's parent).
    // installerWord is what the installer said as it started this release (see
    // InstallOutcome::takeFromEnvironment), empty for any other start.
    SoftwareUpdateController(const QUrl &origin, SoftwareDriverOptions options, std::function<bool()> safe,
                             QObject *parent, const SoftwareDriverFactory &factory,
                             std::function<qint64()> monotonicMs = {}, QString releaseDirectory = {},
                             const QByteArray &installerWord = {});
    ~SoftwareUpdateController() override;

    bool available() const { return m_driver != nullptr; }
    bool busy() const;
    QString status() const { return m_status; }
    bool canInstall() const;
    bool canShowUpdateWindow() const;

    Q_INVOKABLE void check();
    Q_INVOKABLE void showUpdateWindow();
    Q_INVOKABLE void install();
    Q_INVOKABLE void cancel();

    void observeState();
    // The watch's look for the installer's outcome, until it is known or OutcomeWaitMs have passed.
    void lookForInstallOutcome();
    void shutdown();
    void invalidate();
    bool safe() const;
    bool current() const;

    QUrl feed() const { return m_feed; }
    quint64 cycleCounter() const { return m_counter; }

signals:
    void changed();

private:
    void setStatus(const QString &text);
    void forgetInstallOutcome();

    std::unique_ptr<SoftwareDriver> m_driver;
    std::function<bool()> m_safe;
    QUrl m_feed;
    QString m_status;
    quint64 m_counter = 0;
    quint64 m_snapshot = 0;
    QTimer m_timer;
    bool m_shutDown = false;
    bool m_cancelled = false;

    std::function<qint64()> m_monotonicMs;
    QString m_stateDirectory;
    qint64 m_clientBuild = 0;
    bool m_awaitingOutcome = false;
    qint64 m_outcomeDeadline = 0;
    // This release, started by its own path while "current" still names the release that failed.
    std::optional<UpdatableInstallation> m_stranded;
    QString m_failedRelease;
};

} // namespace TamselSoftware
