#pragma once

#include "Updater.h"

#include <functional>
#include <memory>

namespace TamselSoftware {

// Runs a task once after a delay in milliseconds.
using UpdateScheduler = std::function<void(int delayMs, std::function<void()> task)>;

// A single-shot Qt timer with the application object as its context.
UpdateScheduler qtUpdateScheduler();

// Wraps the user driver that shows the update windows. Prompts of the current cycle are passed on;
// a closed or stale cycle's prompts are answered here (choice End, or the cancellation run). Every
// callback handed on is stored and wrapped with the epoch it was stored at, so an outdated wrapper
// does nothing and nothing is answered twice. A choice to install now is held back, polling every
// 100 ms, until the application may restart. Wrappers and the poll hold the guard weakly.
class TamselGuardedUserDriver final : public UserDriver, public std::enable_shared_from_this<TamselGuardedUserDriver> {
public:
    // Closed until beginCycle. An empty scheduler means qtUpdateScheduler().
    static std::shared_ptr<TamselGuardedUserDriver> create(std::shared_ptr<UserDriver> base,
                                                           UpdateScheduler scheduler = {});

    std::function<bool()> current;
    std::function<bool()> installReady;
    std::function<void()> installDeferred;
    std::function<bool(const ItemPtr &)> allowedItem;

    bool valid() const;
    bool validItem(const ItemPtr &item) const;
    void waitForInstallReadiness(quint64 epoch, std::function<void()> resume);
    void beginCycle();
    void invalidateCycle();

    quint64 epoch() const { return m_epoch; }

    void showUpdatePermissionRequest(PermissionReply reply) override;
    void showUserInitiatedUpdateCheck(UpdateAction cancellation) override;
    void showUpdateFound(ItemPtr item, UpdateState state, ChoiceReply reply) override;
    void showUpdateReleaseNotes(const QByteArray &data) override;
    void showUpdateReleaseNotesFailedToDownload(const UpdateError &error) override;
    void showUpdateNotFound(const UpdateError &error, UpdateAction acknowledgement) override;
    void showUpdaterError(const UpdateError &error, UpdateAction acknowledgement) override;
    void showDownloadInitiated(UpdateAction cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
    void showDownloadDidReceiveDataOfLength(quint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(ChoiceReply reply) override;
    void showInstallingUpdate(bool applicationTerminated, UpdateAction retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, UpdateAction acknowledgement) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

private:
    TamselGuardedUserDriver(std::shared_ptr<UserDriver> base, UpdateScheduler scheduler);

    bool ready() const { return installReady && installReady(); }
    void deferred() const;
    UpdateAction storeCancellation(UpdateAction cancellation);
    void answerUpdateFound(quint64 epoch, const ItemPtr &item, UpdateState state, const ChoiceReply &reply,
                           UpdateChoice choice);
    void answerReadyToInstall(quint64 epoch, const ChoiceReply &reply, UpdateChoice choice);

    std::shared_ptr<UserDriver> m_base;
    UpdateScheduler m_scheduler;
    ItemPtr m_item;
    UpdateAction m_cancel;
    ChoiceReply m_choice;
    quint64 m_epoch = 0;
    bool m_invalid = true;
};

} // namespace TamselSoftware
