/*
 * Runs restore, download and activation jobs on a worker thread and installs their results on the
 * GUI thread. begin() starts updateRun, and complete() receives its result and parks it in
 * m_pending. activatePending(), also driven by a timer, waits for a quiet moment and then installs
 * it. A downloaded release takes an extra trip through activationRun and comes back by the same
 * path before it is installed. Invalidation and shutdown raise m_runEpoch, so the result of a job
 * begun earlier is dropped.
 */
#include "ResourceUpdateController.h"

#include "ContentSnapshot.h"
#include "ContentUpdateStore.h"
#include "FarmResourceSlot.h"
#include "FileSafety.h"
#include "PetPlaybackController.h"
#include "PrivateDirectory.h"
#include "ProductIdentity.h"
#include "ProtectedSnapshot.h"
#include "ResourceGateway.h"
#include "TamselApplication.h"
#include "UpdatedSnapshot.h"

#include <QDir>
#include <QtConcurrent>

namespace {

constexpr qint32 clientBuild = 17;
// The pet's state and contentUpdateSafe are polled, so a waiting result is tried again about three
// times a second.
constexpr int activationRetryMs = 300;

const char statusBuiltIn[] = "使用内置素材，可检查更新。";
const char statusUnavailable[] = "本次运行不检查素材更新。";
const char statusDownloading[] = "正在下载并验证素材…";
const char statusVerifying[] = "正在验证本机素材…";
const char statusFailed[] = "素材更新未完成，继续使用当前可用素材。";
const char statusActivationFailed[] = "素材切换未完成，保留当前版本。";
const char statusRefused[] = "素材暂时无法切换，保留当前版本。";
const char statusWaiting[] = "素材已准备好，等待当前互动结束。";
const char statusRecovering[] = "正在恢复本机素材…";

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

using Result = ResourceUpdateController::Result;

[[noreturn]] void fail(const char *message) { throw std::runtime_error(message); }

// The worker's half of a restore or a download. Works only on its copies; the user sees one
// message whatever went wrong.
Result updateRun(std::shared_ptr<const TamselUpdates::ResourceSession> session,
                 TamselUpdates::ContentUpdateStore::Options options, QString cacheBase, bool download)
{
    Result result;
    // Set before anything can throw: complete() ignores a result without a valid session, and a
    // failure message would be lost with it.
    result.session = session;
    try {
        if (!session || !session->valid())
            fail("Resource scope expired");
        // Only an absolute path already in its cleaned form passes. "/a/../b" is refused because
        // it cleans to "/b".
        if (!QDir::isAbsolutePath(cacheBase) || cacheBase != QDir::cleanPath(cacheBase))
            fail("Invalid cache root");
        if (TamselResources::pathSafety(cacheBase) != TamselResources::PathSafety::Safe)
            fail("Linked cache root");
        if (!TamselResources::makePrivateDirectory(cacheBase))
            fail("Cache unavailable");
        result.store = std::make_shared<TamselUpdates::ContentUpdateStore>(std::move(options));
        if (download) {
            const TamselUpdates::ContentUpdateStore::PrepareResult prepared = result.store->prepare(session);
            if (prepared.outcome == TamselUpdates::ContentUpdateStore::PrepareOutcome::Busy)
                fail("Cache busy");
            result.content = prepared.snapshot;
            // Says only that the store already had this release, not that the application is
            // showing it. activatePending() compares identities to learn that.
            result.current = prepared.outcome == TamselUpdates::ContentUpdateStore::PrepareOutcome::AlreadyCurrent;
        } else {
            result.content = result.store->restore(session);
            // A restored release needs no activation in the store, so activatePending() may
            // install it directly.
            result.restored = true;
        }
        // No content and no exception means there is nothing to install; complete() then reports
        // the built-in content.
        if (result.content)
            result.snapshot = std::make_shared<TamselUpdates::UpdatedSnapshot>(result.content, session);
    } catch (const std::exception &) {
        result.message = text(statusFailed);
    }
    return result;
}

// The second job for a downloaded release, making it the active one in the store. On failure the
// message is set, so complete() shows it and leaves the running content alone.
Result activationRun(Result result)
{
    try {
        result.store->activate(result.content, result.session);
    } catch (const std::exception &) {
        result.message = text(statusActivationFailed);
        return result;
    }
    // Marks the store's part as done. Without it activatePending() would send the same result back
    // here again and again.
    result.restored = true;
    try {
        result.store->collectGarbage(result.session);
    } catch (const std::exception &) {
        // Collection only reclaims space; the activation stands either way.
    }
    return result;
}

} // namespace

ResourceUpdateController::ResourceUpdateController(TamselApplication *application, FarmResourceSlot *farmSlot,
                                                   std::shared_ptr<TamselUpdates::ResourceGateway> gateway,
                                                   const QString &updatesDirectory, const QString &bundleRoot,
                                                   QObject *parent)
    : QObject(parent),
      m_application(application),
      m_farmSlot(farmSlot),
      m_gateway(std::move(gateway)),
      m_cacheBase(QDir(updatesDirectory)
                      .filePath(TamselResources::ProductIdentity::compiled().storageNamespace()
                                + QStringLiteral("/content-v1"))),
      m_bundleRoot(bundleRoot)
{
    // One thread keeps jobs from overlapping in the cache.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(1000);
    m_status = text(m_gateway ? statusBuiltIn : statusUnavailable);
    // Reading m_jobEpoch when the job ends is sound because no new job can overwrite it while
    // m_jobRunning is set.
    connect(&m_watcher, &QFutureWatcher<Result>::finished, this,
            [this] { complete(m_watcher.result(), m_jobEpoch); });
    m_activationTimer.setInterval(activationRetryMs);
    connect(&m_activationTimer, &QTimer::timeout, this, &ResourceUpdateController::activatePending);
    m_activationTimer.start();
    // Deferred to the event loop, so the creator can connect to changed() and set
    // contentUpdateSafe before the first restore. A check() made in the meantime takes its place.
    QTimer::singleShot(0, this, [this] {
        if (!m_closed && !m_jobRunning)
            begin(false);
    });
}

// Waits for a running job to end. The job holds its own copies and never touches this object, and
// shutdown() has already cut off the delivery of its result.
ResourceUpdateController::~ResourceUpdateController()
{
    shutdown();
    m_pool.waitForDone();
}

void ResourceUpdateController::setStatus(const QString &status) { m_status = status; }

void ResourceUpdateController::begin(bool download)
{
    if (m_closed || m_jobRunning || !m_gateway)
        return;
    m_rerunRequested = false;
    m_jobRunning = true;
    // Remembers the epoch the job belongs to. If it starts at 4 and invalidate() raises m_runEpoch
    // to 5, complete() sees 4 against 5 and discards the result.
    m_jobEpoch = m_runEpoch;
    setStatus(text(download ? statusDownloading : statusVerifying));
    emit changed();
    std::shared_ptr<const TamselUpdates::ResourceSession> session = m_gateway->begin();
    TamselUpdates::ContentUpdateStore::Options options;
    // Each device scope has its own directory below the cache base.
    options.cacheRoot = m_cacheBase + QLatin1Char('/') + session->deviceScope();
    options.deviceScope = session->deviceScope();
    options.clientBuild = clientBuild;
    options.sequenceFloor = 1;
    m_watcher.setFuture(QtConcurrent::run(&m_pool, updateRun, session, options, m_cacheBase, download));
}

// Does nothing while a job runs or a finished result still waits, so a new download cannot replace
// a pending one.
void ResourceUpdateController::check()
{
    if (m_jobRunning || m_pending || m_closed || !m_gateway)
        return;
    begin(true);
}

// Ends both kinds of job. m_jobRunning is cleared first because activatePending() and begin() both
// return at once while it is set.
void ResourceUpdateController::complete(Result result, quint64 epoch)
{
    m_jobRunning = false;
    if (m_closed)
        return;
    if (epoch == m_runEpoch && result.session && result.session->valid()) {
        if (!result.message.isEmpty()) {
            setStatus(result.message);
        } else if (result.content) {
            m_pending = std::move(result);
            activatePending();
        } else {
            setStatus(text(statusBuiltIn));
        }
        emit changed();
        return;
    }
    // The result was out of date. If invalidate() asked for a restore while this job was running,
    // it can start now.
    if (m_rerunRequested)
        begin(false);
    emit changed();
}

void ResourceUpdateController::activatePending()
{
    if (m_closed || m_jobRunning || !m_pending)
        return;
    // The session can expire while the result waits for the pet, so it is tested again at each
    // try.
    if (!m_pending->session || !m_pending->session->valid()) {
        invalidate();
        return;
    }
    const std::shared_ptr<TamselResources::ResourceSnapshot> running = m_application->snapshot();
    // Nothing to do only if the store called the release current and the application still runs
    // that very snapshot. If either differs, the result goes on to be installed.
    if (m_pending->current && m_pending->snapshot && m_pending->snapshot->identity() == m_installedIdentity
        && running && running->valid() && running->identity() == m_installedIdentity) {
        m_pending.reset();
        setStatus(QStringLiteral("素材版本 %1 · 已是最新。").arg(m_installedSequence));
        emit changed();
        return;
    }
    const PetPlayback::PetPlaybackController *player = m_application->player();
    // A missing player or a pet paused by the user counts as idle, since no action would be
    // interrupted.
    const bool idle = !player || player->userPaused() || player->action() == QLatin1String("idle");
    if (!idle || (contentUpdateSafe && !contentUpdateSafe())) {
        setStatus(text(statusWaiting));
        emit changed();
        return;
    }
    // Moving out of the optional leaves it engaged, so it must also be reset, or busy() would stay
    // true and the timer would try an emptied result.
    Result result = std::move(*m_pending);
    m_pending.reset();
    // Not yet active in the store: do that on the worker first. The pet may have become busy by
    // the time the result returns, so the idle test runs again before installing.
    if (!result.restored) {
        m_jobRunning = true;
        m_jobEpoch = m_runEpoch;
        m_watcher.setFuture(QtConcurrent::run(&m_pool, activationRun, std::move(result)));
        return;
    }
    // The farm slot and the installed version change only after the application has accepted the
    // snapshot, so a refusal leaves all of them on the old content.
    if (result.snapshot && result.snapshot->valid() && m_application->setResources(result.snapshot)) {
        m_farmSlot->setSnapshot(result.snapshot);
        m_installedSequence = result.content->release().sequence;
        m_installedIdentity = result.snapshot->identity();
        setStatus(QStringLiteral("素材版本 %1 · 已验证。").arg(m_installedSequence));
    } else {
        setStatus(text(statusRefused));
    }
    emit changed();
}

void ResourceUpdateController::invalidate()
{
    if (m_closed)
        return;
    // Raised before anything else, so a job still running can no longer deliver its result.
    ++m_runEpoch;
    if (m_gateway)
        m_gateway->invalidate();
    m_pending.reset();
    m_installedSequence = 0;
    m_installedIdentity.clear();
    m_application->clearResources();
    m_farmSlot->setSnapshot(nullptr);
    const std::shared_ptr<TamselResources::ResourceSnapshot> builtIn =
        TamselResources::ProtectedSnapshot::openBundled(m_bundleRoot);
    // The built-in content goes to the farm slot only if the application took it; otherwise both
    // stay empty.
    if (builtIn->valid() && m_application->setResources(builtIn))
        m_farmSlot->setSnapshot(builtIn);
    // Set before begin(), which clears it. While a job runs, the flag stays set and complete()
    // starts the restore later.
    m_rerunRequested = m_gateway != nullptr;
    setStatus(text(statusRecovering));
    if (!m_jobRunning && m_rerunRequested)
        begin(false);
    emit changed();
}

void ResourceUpdateController::shutdown()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_runEpoch;
    if (m_gateway)
        m_gateway->invalidate();
    m_pending.reset();
    m_activationTimer.stop();
    // Drops the finished connection, so a job that ends later no longer reaches complete().
    m_watcher.disconnect(this);
}
