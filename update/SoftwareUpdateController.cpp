#include "SoftwareUpdateController.h"

#include "InstallOutcome.h"
#include "SoftwareInstaller.h"
#include "UpdateEndpoint.h"

#include <chrono>
#include <stdexcept>

namespace TamselSoftware {

namespace {
const QString kReady = QStringLiteral("可手动检查软件更新。");
const QString kUnsupported = QStringLiteral("当前安装暂不支持自动更新。");
const QString kNotSafe = QStringLiteral("请结束当前互动后再检查软件更新。");
const QString kInvalidated = QStringLiteral("授权或当前互动状态已变化，可重新检查软件更新。");
const QString kInstallRefused = QStringLiteral("当前状态不允许安装，请重新检查更新。");
const QString kCancelled = QStringLiteral("已取消软件更新，当前版本继续运行。");

static_assert(SoftwareUpdateController::OutcomeWaitMs > 2 * SoftwareInstaller::TrialMs);

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

SoftwareUpdateController::SoftwareUpdateController(const QUrl &origin, SoftwareDriverOptions options,
                                                   std::function<bool()> safe, QObject *parent,
                                                   const SoftwareDriverFactory &factory,
                                                   std::function<qint64()> monotonicMs, QString releaseDirectory,
                                                   const QByteArray &installerWord)
    : QObject(parent)
    , m_monotonicMs(monotonicMs ? std::move(monotonicMs) : steadyMs)
    , m_stateDirectory(options.stateDirectory)
    , m_clientBuild(options.clientBuild)
{
    m_feed = updateFeed(origin);
    if (!validEndpoint(origin))
        throw std::invalid_argument("Invalid software update authority");
    m_safe = std::move(safe);
    if (!m_safe)
        throw std::invalid_argument("Software updates need an explicit restart boundary");

    // The driver holding these is destroyed before the controller (shutdown or the destructor).
    auto stillCurrent = [this] { return current(); };
    auto sink = [this](const QString &text) {
        if (m_shutDown || m_cancelled)
            return;
        m_status = text;
        emit changed();
    };
    options.relaunchAllowed = [this] { return current(); };
    if (!factory)
        throw std::bad_function_call();
    // Before the factory looks at "current": when the installer could not point it back at this
    // release from one that failed, this release tries once more. What the installer said as it
    // started this release outweighs its record, which may be missing or an older one it could not
    // replace (no inode left for a new file); such a record goes the way of the word.
    const QString release = releaseDirectory.isEmpty() ? UpdatableInstallation::runningReleaseDirectory()
                                                       : releaseDirectory;
    auto told = InstallOutcome::fromEnvironment(installerWord, UpdatableInstallation::rootOf(release));
    if (told && !told->concerns(m_clientBuild))
        told.reset();
    QString news;
    if (const auto outcome
        = told ? told : (m_stateDirectory.isEmpty() ? std::nullopt : InstallOutcome::read(m_stateDirectory))) {
        if (auto stranded = UpdatableInstallation::stranded(release, m_clientBuild, *outcome)) {
            switch (stranded->makeCurrent(outcome->release)) {
            case UpdatableInstallation::SwitchBack::Switched:
                forgetInstallOutcome();
                news = outcome->restoredText();
                break;
            case UpdatableInstallation::SwitchBack::Failed:
                news = outcome->strandedText(stranded->release);
                m_stranded = std::move(stranded);
                m_failedRelease = outcome->release;
                break;
            case UpdatableInstallation::SwitchBack::LeftAlone: // another switch came first: not stranded
                break;
            }
        }
        if (news.isEmpty() && told) {
            forgetInstallOutcome();
            news = told->statusText();
        }
    }
    m_driver = factory(std::move(stillCurrent), std::move(sink), std::move(options));
    m_status = m_driver ? kReady : kUnsupported;
    if (!news.isEmpty()) {
        m_status = news;
    } else if (m_driver && !m_stateDirectory.isEmpty()) {
        // A build that cannot update itself leaves the outcome for one that can.
        m_awaitingOutcome = true;
        m_outcomeDeadline = m_monotonicMs() + OutcomeWaitMs;
        lookForInstallOutcome();
    }

    connect(&m_timer, &QTimer::timeout, this, [this] {
        observeState();
        lookForInstallOutcome();
        emit changed();
    });
    m_timer.start(500);
}

SoftwareUpdateController::~SoftwareUpdateController()
{
    shutdown();
}

bool SoftwareUpdateController::busy() const
{
    return m_driver && m_driver->busy();
}

bool SoftwareUpdateController::canInstall() const
{
    return m_driver && m_driver->canInstall() && current();
}

bool SoftwareUpdateController::canShowUpdateWindow() const
{
    return m_driver && m_driver->canShowWindow() && current();
}

bool SoftwareUpdateController::safe() const
{
    try {
        return m_safe && m_safe();
    } catch (...) {
        return false;
    }
}

bool SoftwareUpdateController::current() const
{
    try {
        return !m_shutDown && m_snapshot == m_counter && safe();
    } catch (...) {
        return false;
    }
}

void SoftwareUpdateController::setStatus(const QString &text)
{
    m_status = text;
    emit changed();
}

// The record is news to no run any more: the installer's word told it, this release is back, or
// another was installed.
void SoftwareUpdateController::forgetInstallOutcome()
{
    if (!m_stateDirectory.isEmpty())
        InstallOutcome::remove(m_stateDirectory);
}

void SoftwareUpdateController::check()
{
    if (!m_driver || m_driver->busy() || m_shutDown)
        return;
    if (!safe()) {
        setStatus(kNotSafe);
        return;
    }
    m_cancelled = false;
    m_snapshot = ++m_counter;
    if (current()) {
        m_driver->check(m_feed);
        emit changed();
    } else {
        invalidate();
    }
}

void SoftwareUpdateController::invalidate()
{
    ++m_counter;
    if (m_driver)
        m_driver->cancel();
    if (m_driver)
        m_status = kInvalidated;
    emit changed();
}

void SoftwareUpdateController::observeState()
{
    if (m_shutDown || !m_driver || !m_driver->busy())
        return;
    if (!safe()) {
        invalidate();
        return;
    }
    if (m_snapshot != m_counter)
        return;
    if (!current())
        invalidate();
}

// The new release runs before the installer records that it was installed, so the watch looks again
// until the outcome is there (each run of the release it concerns hears of it once: the first to
// take it) or the installer is surely done. A running cycle keeps its line; the outcome waits.
void SoftwareUpdateController::lookForInstallOutcome()
{
    if (!m_awaitingOutcome || m_shutDown || !m_driver)
        return;
    if (m_monotonicMs() > m_outcomeDeadline) {
        m_awaitingOutcome = false;
        return;
    }
    if (m_driver->busy())
        return;
    if (const auto outcome = InstallOutcome::take(m_stateDirectory, m_clientBuild)) {
        m_awaitingOutcome = false;
        setStatus(outcome->statusText());
    }
}

void SoftwareUpdateController::showUpdateWindow()
{
    if (m_driver && m_driver->canShowWindow() && current())
        m_driver->showWindow();
}

void SoftwareUpdateController::install()
{
    if (!m_driver)
        return;
    if (m_driver->canInstall() && current()) {
        m_driver->install();
        return;
    }
    invalidate();
    setStatus(kInstallRefused);
}

void SoftwareUpdateController::cancel()
{
    if (m_shutDown || !m_driver || !m_driver->busy())
        return;
    m_cancelled = true;
    invalidate();
    setStatus(kCancelled);
}

void SoftwareUpdateController::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_timer.stop();
    invalidate();
    m_driver.reset();
    // The stranded line asked the user to free space and quit: a last try, so that the next start
    // through "current" runs this release instead of the one that failed. A release installed
    // meanwhile stays; the failure is then no news to it either.
    if (m_stranded && m_stranded->makeCurrent(m_failedRelease) != UpdatableInstallation::SwitchBack::Failed)
        forgetInstallOutcome();
    m_stranded.reset();
}

} // namespace TamselSoftware
