#include "SoftwareUpdateController.h"

#include "InstallOutcome.h"
#include "UpdateEndpoint.h"

#include <stdexcept>

namespace TamselSoftware {

namespace {
const QString kReady = QStringLiteral("可手动检查软件更新。");
const QString kUnsupported = QStringLiteral("当前安装暂不支持自动更新。");
const QString kNotSafe = QStringLiteral("请结束当前互动后再检查软件更新。");
const QString kInvalidated = QStringLiteral("授权或当前互动状态已变化，可重新检查软件更新。");
const QString kInstallRefused = QStringLiteral("当前状态不允许安装，请重新检查更新。");
const QString kCancelled = QStringLiteral("已取消软件更新，当前版本继续运行。");
} // namespace

SoftwareUpdateController::SoftwareUpdateController(const QUrl &origin, SoftwareDriverOptions options,
                                                   std::function<bool()> safe, QObject *parent,
                                                   const SoftwareDriverFactory &factory)
    : QObject(parent)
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
    const QString stateDirectory = options.stateDirectory;
    m_driver = factory(std::move(stillCurrent), std::move(sink), std::move(options));
    m_status = m_driver ? kReady : kUnsupported;
    // The first start after an install says how it went, once.
    if (m_driver && !stateDirectory.isEmpty()) {
        if (const auto outcome = InstallOutcome::take(stateDirectory))
            m_status = outcome->statusText();
    }

    connect(&m_timer, &QTimer::timeout, this, [this] {
        observeState();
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
}

} // namespace TamselSoftware
