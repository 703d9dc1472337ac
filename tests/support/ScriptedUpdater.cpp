/*
 * Plays an update cycle as a chain of small steps: checkForUpdates() puts the first one in m_next,
 * step() runs it, and each step consults the delegate or the driver and then queues its successor
 * or leaves m_next empty to wait for an answer. The full path is permission, feed, offer,
 * download, extraction, relaunch. fail() shows an error and waits for its acknowledgement, while
 * finish() closes the cycle and tells the delegate. m_phase and m_cycle together decide whether a
 * callback still counts. start() must have succeeded before a check is accepted.
 */
#include "ScriptedUpdater.h"

using namespace TamselSoftware;

namespace TestSupport {

namespace {
UpdateError engineError(int code, const char *text)
{
    return { QStringLiteral("ScriptedUpdater"), code, QString::fromLatin1(text) };
}
} // namespace

ScriptedUpdater::ScriptedUpdater(std::shared_ptr<UserDriver> driver, std::shared_ptr<UpdaterDelegate> delegate)
    : m_driver(std::move(driver))
    , m_delegate(std::move(delegate))
{
}

bool ScriptedUpdater::start(UpdateError &error)
{
    // Counted before the outcome is known, so starts() includes failed attempts.
    ++m_starts;
    if (startError) {
        error = *startError;
        return false;
    }
    m_started = true;
    return true;
}

void ScriptedUpdater::checkForUpdates()
{
    if (!canCheckForUpdates()) {
        log << QStringLiteral("check ignored");
        return;
    }
    m_session = true;
    m_handedOff = false;
    // The running cycle works on this copy, so a test that edits script halfway changes the next
    // check only.
    m_script = script;
    ++m_cycle;
    m_next = [this] { askPermission(); };
}

bool ScriptedUpdater::step()
{
    if (!m_next)
        return false;
    // Taken out and cleared before it runs, because the step usually stores its successor in
    // m_next; clearing afterwards would drop that and stall the cycle.
    std::function<void()> next = std::move(m_next);
    m_next = nullptr;
    next();
    return true;
}

void ScriptedUpdater::run()
{
    while (step()) {
    }
}

// A callback valid once, and only while the cycle is still in the phase that handed it out.
std::function<void()> ScriptedUpdater::once(Phase phase, std::function<void()> action)
{
    // Shared by all copies of the returned std::function, so answering through one copy spends the
    // others too.
    auto spent = std::make_shared<bool>(false);
    return [this, phase, cycle = m_cycle, spent, action = std::move(action)] {
        if (*spent || cycle != m_cycle || phase != m_phase) {
            ++m_misuse;
            return;
        }
        *spent = true;
        action();
    };
}

// Guarded like once(). Install runs the given continuation, Dismiss finishes without an error, and
// what remains finishes with error 2.
std::function<void(UpdateChoice)> ScriptedUpdater::choice(Phase phase, std::function<void()> install)
{
    auto spent = std::make_shared<bool>(false);
    return [this, phase, cycle = m_cycle, spent, install = std::move(install)](UpdateChoice choice) {
        if (*spent || cycle != m_cycle || phase != m_phase) {
            ++m_misuse;
            return;
        }
        *spent = true;
        log << QStringLiteral("choice %1").arg(int(choice));
        if (choice == UpdateChoice::Install) {
            install();
        } else if (choice == UpdateChoice::Dismiss) {
            finish(nullptr);
        } else {
            const UpdateError ended = engineError(2, "update cycle ended");
            finish(&ended);
        }
    };
}

void ScriptedUpdater::fail(const UpdateError &error)
{
    // Set before the driver is called, since the callback is valid only in this phase and the
    // driver may acknowledge inside the call. Until it does, the session stays in progress and new
    // checks are ignored.
    m_phase = Phase::Failed;
    m_driver->showUpdaterError(error, once(Phase::Failed, [this, error] { finish(&error); }));
}

void ScriptedUpdater::finish(const UpdateError *error)
{
    // All state is settled before the delegate hears of the end, so it already sees no session in
    // progress and could start another check from its callback.
    m_phase = Phase::Idle;
    m_next = nullptr;
    m_session = false;
    ++m_finished;
    m_lastError = error ? std::optional<UpdateError>(*error) : std::nullopt;
    // Checks raise the number as well: the first cycle runs as 1, its end makes it 2, and the next
    // check runs as 3, so a callback holding 1 never matches again.
    ++m_cycle; // every callback of the ended cycle is stale now
    m_delegate->didFinishUpdateCycle(m_script.kind, error);
}

void ScriptedUpdater::askPermission()
{
    UpdateError refusal;
    const bool allowed = m_delegate->mayPerformUpdateCheck(m_script.kind, &refusal);
    log << QStringLiteral("mayPerformUpdateCheck %1").arg(allowed ? "yes" : "no");
    if (!allowed) {
        fail(refusal);
        return;
    }
    m_feedUrl = m_delegate->feedURLString();
    log << QStringLiteral("feed %1").arg(m_feedUrl);
    m_phase = Phase::Checking;
    const UpdateError cancelled = engineError(3, "check cancelled");
    m_driver->showUserInitiatedUpdateCheck(once(Phase::Checking, [this, cancelled] { finish(&cancelled); }));
    // The driver may cancel inside the call above, and finish() then leaves the phase Idle.
    // Without this test a step would be queued for a cycle that has ended.
    if (m_phase == Phase::Checking)
        m_next = [this] { readFeed(); };
}

void ScriptedUpdater::readFeed()
{
    // A scripted feed error takes precedence; an empty feed address alone gives error 4.
    if (m_feedUrl.isEmpty() || m_script.feedError) {
        fail(m_script.feedError.value_or(engineError(4, "no feed")));
        return;
    }
    if (!m_script.item) {
        m_phase = Phase::Found;
        // Error 5 is only what the driver is shown; once acknowledged, the cycle ends without an
        // error.
        m_driver->showUpdateNotFound(engineError(5, "no update"), once(Phase::Found, [this] { finish(nullptr); }));
        return;
    }
    UpdateError refusal;
    const bool proceed = m_delegate->shouldProceedWithUpdate(m_script.item, m_script.kind, &refusal);
    log << QStringLiteral("shouldProceedWithUpdate %1").arg(proceed ? "yes" : "no");
    if (!proceed) {
        fail(refusal);
        return;
    }
    offer();
}

void ScriptedUpdater::offer()
{
    m_phase = Phase::Found;
    m_driver->showUpdateFound(m_script.item, UpdateState { UpdateStage::NotDownloaded, true },
                              choice(Phase::Found, [this] { m_next = [this] { download(); }; }));
}

void ScriptedUpdater::download()
{
    m_request = QNetworkRequest(m_script.item->fileURL);
    m_delegate->willDownloadUpdate(m_script.item, m_request);
    log << QStringLiteral("download %1").arg(m_request.url().toString(QUrl::FullyEncoded));
    m_phase = Phase::Downloading;
    const UpdateError cancelled = engineError(6, "download cancelled");
    m_driver->showDownloadInitiated(once(Phase::Downloading, [this, cancelled] { finish(&cancelled); }));
    if (m_phase == Phase::Downloading)
        m_next = [this] { downloaded(); };
}

void ScriptedUpdater::downloaded()
{
    // A plain http address fails here with error 7, unless the script supplies its own download
    // error.
    if (m_request.url().scheme() != QLatin1String("https") || m_script.downloadError) {
        fail(m_script.downloadError.value_or(engineError(7, "download failed")));
        return;
    }
    m_driver->showDownloadDidReceiveExpectedContentLength(quint64(m_script.item->length));
    m_driver->showDownloadDidReceiveDataOfLength(quint64(m_script.item->length));
    if (m_phase == Phase::Downloading)
        m_next = [this] { extract(); };
}

void ScriptedUpdater::extract()
{
    // Leaving Downloading makes the download's cancellation stale: calling it now only raises
    // misuse().
    m_phase = Phase::Extracting;
    m_driver->showDownloadDidStartExtractingUpdate();
    m_driver->showExtractionReceivedProgress(1.0);
    if (m_phase != Phase::Extracting)
        return;
    m_next = [this] {
        m_phase = Phase::Ready;
        m_driver->showReadyToInstallAndRelaunch(choice(Phase::Ready, [this] { m_next = [this] { relaunch(); }; }));
    };
}

void ScriptedUpdater::relaunch()
{
    const bool allowed = m_delegate->shouldRelaunchApplication();
    log << QStringLiteral("shouldRelaunchApplication %1").arg(allowed ? "yes" : "no");
    if (!allowed) {
        fail(engineError(8, "relaunch refused"));
        return;
    }
    m_phase = Phase::Installing;
    // Nothing is queued and finish() is not called, so the session stays in progress after the
    // hand-off. The retry callback has no once() guard, and each call adds a log line.
    m_handedOff = true;
    m_driver->showInstallingUpdate(false, [this] { log << QStringLiteral("retry terminating"); });
}

} // namespace TestSupport
