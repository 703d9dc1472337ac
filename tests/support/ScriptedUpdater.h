#pragma once

#include "Updater.h"

#include <QNetworkRequest>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace TestSupport {

// An updater engine whose cycle advances one step at a time when the test calls step(), in the
// order every engine follows (Updater.h). The user driver's answers take effect at once: choice
// End and cancellations end the cycle with an error inside the call, Dismiss ends it without one.
// The engine logs what it asked and what it was told, and counts callbacks answered twice or
// after their step had passed.
class ScriptedUpdater final : public TamselSoftware::Updater {
public:
    // What the next cycle finds.
    struct Script {
        TamselSoftware::ItemPtr item;                           // none: "no update found"
        std::optional<TamselSoftware::UpdateError> feedError;   // the feed cannot be read
        std::optional<TamselSoftware::UpdateError> downloadError;
        TamselSoftware::UpdateCheck kind = TamselSoftware::UpdateCheck::UserInitiated;
    };

    ScriptedUpdater(std::shared_ptr<TamselSoftware::UserDriver> driver,
                    std::shared_ptr<TamselSoftware::UpdaterDelegate> delegate);

    Script script;
    std::optional<TamselSoftware::UpdateError> startError; // start() fails with it
    bool refuseChecks = false;                             // canCheckForUpdates false

    // Runs the next step; false while the cycle waits for the user driver or none runs.
    bool step();
    // Runs steps until the cycle waits for the user driver or ends.
    void run();

    bool started() const { return m_started; }
    bool handedOff() const { return m_handedOff; }
    int starts() const { return m_starts; }
    int finishedCycles() const { return m_finished; }
    std::optional<TamselSoftware::UpdateError> lastCycleError() const { return m_lastError; }
    QNetworkRequest downloadRequest() const { return m_request; }
    QString feedUrl() const { return m_feedUrl; }
    int misuse() const { return m_misuse; }   // second or stale answers
    QStringList log;                          // the delegate's answers, one line each
    bool automaticChecks = true, automaticDownloads = true, systemProfile = true;

    bool start(TamselSoftware::UpdateError &error) override;
    void checkForUpdates() override;
    bool sessionInProgress() const override { return m_session; }
    bool canCheckForUpdates() const override { return m_started && !m_session && !refuseChecks; }
    void setAutomaticallyChecksForUpdates(bool on) override { automaticChecks = on; }
    void setAutomaticallyDownloadsUpdates(bool on) override { automaticDownloads = on; }
    void setSendsSystemProfile(bool on) override { systemProfile = on; }

private:
    enum class Phase { Idle, Checking, Found, Downloading, Extracting, Ready, Installing, Failed };

    std::function<void()> once(Phase phase, std::function<void()> action);
    std::function<void(TamselSoftware::UpdateChoice)> choice(Phase phase, std::function<void()> install);
    void fail(const TamselSoftware::UpdateError &error);
    void finish(const TamselSoftware::UpdateError *error);
    void askPermission();
    void readFeed();
    void offer();
    void download();
    void downloaded();
    void extract();
    void relaunch();

    std::shared_ptr<TamselSoftware::UserDriver> m_driver;
    std::shared_ptr<TamselSoftware::UpdaterDelegate> m_delegate;
    std::function<void()> m_next;
    Phase m_phase = Phase::Idle;
    quint64 m_cycle = 0;
    bool m_started = false;
    bool m_session = false;
    bool m_handedOff = false;
    int m_starts = 0;
    int m_finished = 0;
    int m_misuse = 0;
    std::optional<TamselSoftware::UpdateError> m_lastError;
    QNetworkRequest m_request;
    QString m_feedUrl;
    Script m_script; // the running cycle's copy
};

} // namespace TestSupport
