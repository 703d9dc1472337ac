/*
 * Stands between an update engine and the driver that shows the windows, and lets an install go
 * ahead only while the cycle is valid, the item is allowed and the application is ready. The
 * engine's pending reply or cancellation is kept in a member, so that invalidateCycle() can still
 * answer it when the user does not. Each new step raises m_epoch, and callbacks given to the
 * windows or the scheduler carry the epoch they were made in, so a late one does nothing.
 */
#include "TamselGuardedUserDriver.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

namespace TamselSoftware {

UpdateScheduler qtUpdateScheduler()
{
    // With the application object as context, the task runs in that object's thread and is dropped
    // if the object is destroyed first.
    return [](int delayMs, std::function<void()> task) {
        QTimer::singleShot(delayMs, QCoreApplication::instance(), std::move(task));
    };
}

std::shared_ptr<TamselGuardedUserDriver> TamselGuardedUserDriver::create(std::shared_ptr<UserDriver> base,
                                                                         UpdateScheduler scheduler)
{
    // The guard must be owned by a shared_ptr, because its callbacks rely on weak_from_this().
    return std::shared_ptr<TamselGuardedUserDriver>(
        new TamselGuardedUserDriver(std::move(base), scheduler ? std::move(scheduler) : qtUpdateScheduler()));
}

TamselGuardedUserDriver::TamselGuardedUserDriver(std::shared_ptr<UserDriver> base, UpdateScheduler scheduler)
    : m_base(std::move(base))
    , m_scheduler(std::move(scheduler))
{
}

bool TamselGuardedUserDriver::valid() const
{
    // An unset hook counts as a refusal, so a guard whose hooks were emptied is invalid.
    return !m_invalid && current && current();
}

bool TamselGuardedUserDriver::validItem(const ItemPtr &item) const
{
    return valid() && item && allowedItem && allowedItem(item);
}

void TamselGuardedUserDriver::deferred() const
{
    if (installDeferred)
        installDeferred();
}

void TamselGuardedUserDriver::beginCycle()
{
    // Ends whatever the last cycle left pending. It has to run first, since it sets m_invalid,
    // which is cleared below.
    invalidateCycle();
    m_item.reset();
    m_invalid = false;
}

void TamselGuardedUserDriver::invalidateCycle()
{
    // Flag, epoch and members change before the engine is called, so a call back into the guard
    // sees a closed cycle and cannot answer twice. A pending choice takes precedence, and the
    // cancellation is called only when there is none.
    m_invalid = true;
    ++m_epoch;
    ChoiceReply choice = std::exchange(m_choice, nullptr);
    UpdateAction cancel = std::exchange(m_cancel, nullptr);
    if (choice)
        choice(UpdateChoice::End);
    else if (cancel)
        cancel();
    m_base->dismissUpdateInstallation();
}

void TamselGuardedUserDriver::dismissUpdateInstallation()
{
    // Here the engine itself ends the session, so its callbacks are dropped uncalled. The guard
    // then stays invalid until beginCycle().
    m_invalid = true;
    m_cancel = nullptr;
    m_choice = nullptr;
    m_item.reset();
    ++m_epoch;
    m_base->dismissUpdateInstallation();
}

void TamselGuardedUserDriver::waitForInstallReadiness(quint64 epoch, std::function<void()> resume)
{
    // Looks again every 100 ms until ready() holds. If a wait began in epoch 7 and a cancel has
    // raised it to 8, the next look stops here. If the item is no longer valid, invalidateCycle()
    // answers the stored choice with End.
    if (epoch != m_epoch)
        return;
    if (!validItem(m_item)) {
        invalidateCycle();
        return;
    }
    if (ready()) {
        resume();
        return;
    }
    m_scheduler(100, [weak = weak_from_this(), epoch, resume = std::move(resume)] {
        if (const auto guard = weak.lock())
            guard->waitForInstallReadiness(epoch, resume);
    });
}

// Stores the framework's cancellation and returns the wrapper to hand on.
UpdateAction TamselGuardedUserDriver::storeCancellation(UpdateAction cancellation)
{
    m_cancel = std::move(cancellation);
    // The wrapper works once and only in this epoch. Made in epoch 4, it raises the epoch to 5
    // when used, so a second click does nothing.
    const quint64 epoch = ++m_epoch;
    return [weak = weak_from_this(), epoch] {
        const auto guard = weak.lock();
        if (!guard || guard->m_epoch != epoch)
            return;
        UpdateAction cancel = std::exchange(guard->m_cancel, nullptr);
        ++guard->m_epoch;
        if (cancel)
            cancel();
    };
}

void TamselGuardedUserDriver::showUpdatePermissionRequest(PermissionReply reply)
{
    // Never shown: this application never checks on its own and sends no profile.
    reply(UpdatePermissionResponse { false, false, false });
}

void TamselGuardedUserDriver::showUserInitiatedUpdateCheck(UpdateAction cancellation)
{
    if (!valid()) {
        cancellation();
        return;
    }
    m_base->showUserInitiatedUpdateCheck(storeCancellation(std::move(cancellation)));
}

void TamselGuardedUserDriver::showUpdateFound(ItemPtr item, UpdateState state, ChoiceReply reply)
{
    // The check is over, so its cancellation must not be called any more.
    m_cancel = nullptr;
    m_item = item;
    if (!validItem(item)) {
        reply(UpdateChoice::End);
        return;
    }
    // Kept as well as captured, so that invalidateCycle() can answer End while the window is open.
    m_choice = reply;
    const quint64 epoch = ++m_epoch;
    m_base->showUpdateFound(item, state, [weak = weak_from_this(), epoch, item, state, reply](UpdateChoice choice) {
        if (const auto guard = weak.lock())
            guard->answerUpdateFound(epoch, item, state, reply, choice);
    });
}

void TamselGuardedUserDriver::answerUpdateFound(quint64 epoch, const ItemPtr &item, UpdateState state,
                                                const ChoiceReply &reply, UpdateChoice choice)
{
    if (m_epoch != epoch)
        return;
    const bool installing = state.stage == UpdateStage::Installing;
    // Only an update already in the Installing stage waits here. The stored choice and the epoch
    // stay untouched, so the wait goes on and a cancel can still answer the engine. Once ready,
    // the offer is shown again and the user must confirm anew.
    if (choice == UpdateChoice::Install && installing && validItem(item) && !ready()) {
        deferred();
        // Closes the base driver's window only; the guard's own dismissal would drop the choice
        // and end the cycle.
        m_base->dismissUpdateInstallation();
        waitForInstallReadiness(epoch, [weak = weak_from_this(), item, state, reply] {
            if (const auto guard = weak.lock())
                guard->showUpdateFound(item, state, reply);
        });
        return;
    }
    ChoiceReply taken = std::exchange(m_choice, nullptr);
    ++m_epoch;
    // An invalid item turns any answer into End. Dismiss also becomes End while Installing, but
    // passes unchanged in other stages.
    UpdateChoice answer = choice;
    if (!validItem(item))
        answer = UpdateChoice::End;
    else if (choice == UpdateChoice::Dismiss && installing)
        answer = UpdateChoice::End;
    if (taken)
        taken(answer);
}

void TamselGuardedUserDriver::showUpdateReleaseNotes(const QByteArray &data)
{
    if (valid())
        m_base->showUpdateReleaseNotes(data);
}

void TamselGuardedUserDriver::showUpdateReleaseNotesFailedToDownload(const UpdateError &error)
{
    if (valid())
        m_base->showUpdateReleaseNotesFailedToDownload(error);
}

void TamselGuardedUserDriver::showUpdateNotFound(const UpdateError &error, UpdateAction acknowledgement)
{
    if (valid())
        m_base->showUpdateNotFound(error, std::move(acknowledgement));
    else
        acknowledgement();
}

void TamselGuardedUserDriver::showUpdaterError(const UpdateError &error, UpdateAction acknowledgement)
{
    if (valid())
        m_base->showUpdaterError(error, std::move(acknowledgement));
    else
        acknowledgement();
}

void TamselGuardedUserDriver::showDownloadInitiated(UpdateAction cancellation)
{
    // A leftover choice would be called by invalidateCycle() in place of the download's
    // cancellation.
    m_choice = nullptr;
    if (!valid()) {
        cancellation();
        return;
    }
    m_base->showDownloadInitiated(storeCancellation(std::move(cancellation)));
}

void TamselGuardedUserDriver::showDownloadDidReceiveExpectedContentLength(quint64 length)
{
    if (valid())
        m_base->showDownloadDidReceiveExpectedContentLength(length);
}

void TamselGuardedUserDriver::showDownloadDidReceiveDataOfLength(quint64 length)
{
    if (valid())
        m_base->showDownloadDidReceiveDataOfLength(length);
}

void TamselGuardedUserDriver::showDownloadDidStartExtractingUpdate()
{
    // Extraction cannot be cancelled through the old wrapper, as its epoch has passed. If the
    // cycle is invalidated now, the engine gets End when it reports that it is ready to install.
    m_cancel = nullptr;
    ++m_epoch;
    if (valid())
        m_base->showDownloadDidStartExtractingUpdate();
}

void TamselGuardedUserDriver::showExtractionReceivedProgress(double progress)
{
    if (valid())
        m_base->showExtractionReceivedProgress(progress);
}

void TamselGuardedUserDriver::showReadyToInstallAndRelaunch(ChoiceReply reply)
{
    m_cancel = nullptr;
    if (!validItem(m_item)) {
        reply(UpdateChoice::End);
        return;
    }
    m_choice = reply;
    const quint64 epoch = ++m_epoch;
    if (ready()) {
        m_base->showReadyToInstallAndRelaunch([weak = weak_from_this(), epoch, reply](UpdateChoice choice) {
            if (const auto guard = weak.lock())
                guard->answerReadyToInstall(epoch, reply, choice);
        });
        return;
    }
    // No window is shown yet. The choice is already stored, so a cancel during the wait still
    // reaches the engine.
    deferred();
    waitForInstallReadiness(epoch, [weak = weak_from_this(), reply] {
        if (const auto guard = weak.lock())
            guard->showReadyToInstallAndRelaunch(reply);
    });
}

void TamselGuardedUserDriver::answerReadyToInstall(quint64 epoch, const ChoiceReply &reply, UpdateChoice choice)
{
    if (m_epoch != epoch)
        return;
    // Readiness may have been lost while the window was open, so it is checked again on the click.
    // The choice stays stored during the wait, and the window then returns for a fresh
    // confirmation.
    if (choice == UpdateChoice::Install && validItem(m_item) && !ready()) {
        deferred();
        m_base->dismissUpdateInstallation();
        waitForInstallReadiness(epoch, [weak = weak_from_this(), reply] {
            if (const auto guard = weak.lock())
                guard->showReadyToInstallAndRelaunch(reply);
        });
        return;
    }
    ChoiceReply taken = std::exchange(m_choice, nullptr);
    ++m_epoch;
    // Stricter than for a found update: anything but Install of a valid item, Dismiss included, is
    // sent as End.
    const bool install = choice == UpdateChoice::Install && validItem(m_item);
    if (taken)
        taken(install ? UpdateChoice::Install : UpdateChoice::End);
}

void TamselGuardedUserDriver::showInstallingUpdate(bool applicationTerminated, UpdateAction retryTerminatingApplication)
{
    // Stays empty when the engine offers no retry. Otherwise validity and readiness are checked at
    // the time of the click, and a retry does nothing if the application had already terminated.
    UpdateAction retry;
    if (retryTerminatingApplication) {
        retry = [weak = weak_from_this(), applicationTerminated, inner = std::move(retryTerminatingApplication)] {
            const auto guard = weak.lock();
            if (guard && guard->valid() && guard->ready() && !applicationTerminated)
                inner();
        };
    }
    m_base->showInstallingUpdate(applicationTerminated, std::move(retry));
}

void TamselGuardedUserDriver::showUpdateInstalledAndRelaunched(bool relaunched, UpdateAction acknowledgement)
{
    m_base->showUpdateInstalledAndRelaunched(relaunched, std::move(acknowledgement));
}

void TamselGuardedUserDriver::showUpdateInFocus()
{
    if (valid())
        m_base->showUpdateInFocus();
}

} // namespace TamselSoftware
