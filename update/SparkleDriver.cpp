/*
 * Ties an update engine to a guarded user driver and a delegate, so that a check runs only when
 * the caller asks for one. check() opens the delegate and the guard for one feed, starts the
 * engine if it is not yet running and then hands over to it. cancel() closes both again but leaves
 * the engine started for the next check.
 */
#include "SparkleDriver.h"

namespace TamselSoftware {

SparkleDriver::SparkleDriver(std::function<bool()> stillCurrent, std::function<void(QString)> status,
                             std::function<bool()> relaunch, const UpdaterFactory &updater,
                             std::shared_ptr<UserDriver> base, UpdateScheduler scheduler)
    : m_delegate(std::make_shared<TamselQtUpdaterDelegate>())
{
    m_delegate->current = std::move(stillCurrent);
    m_delegate->report = std::move(status);
    m_delegate->installReady = std::move(relaunch);
    m_delegate->permit = false;

    m_guard = TamselGuardedUserDriver::create(std::move(base), std::move(scheduler));
    // Read the delegate at call time, so emptying it silences the guard too.
    TamselQtUpdaterDelegate *delegate = m_delegate.get();
    m_guard->current = [delegate] { return delegate->current && delegate->current(); };
    m_guard->installReady = [delegate] { return delegate->installReady && delegate->installReady(); };
    m_guard->installDeferred = [delegate] {
        if (delegate->report)
            delegate->report(QStringLiteral("正在验证授权，完成后请再次确认安装更新。"));
    };
    m_guard->allowedItem = [delegate](const ItemPtr &item) { return delegate->allowedItem(item); };

    m_updater = updater(m_guard, m_delegate);
    m_updater->setAutomaticallyChecksForUpdates(false);
    m_updater->setAutomaticallyDownloadsUpdates(false);
    m_updater->setSendsSystemProfile(false);
}

SparkleDriver::~SparkleDriver()
{
    // Order matters here. invalidateCycle() may call a stored reply or cancellation that came from
    // the engine, so the engine must still exist. The hooks are emptied before the engine goes, so
    // a late call from it finds the guard invalid.
    m_delegate->permit = false;
    m_delegate->feed = QUrl();
    m_guard->invalidateCycle();
    m_guard->current = nullptr;
    m_guard->installReady = nullptr;
    m_guard->installDeferred = nullptr;
    m_guard->allowedItem = nullptr;
    m_delegate->current = nullptr;
    m_delegate->installReady = nullptr;
    m_delegate->report = nullptr;
    m_updater.reset();
    m_guard.reset();
    m_delegate.reset();
}

bool SparkleDriver::busy()
{
    // Until start() has succeeded this is false without asking the engine, which lets check()
    // through to start it.
    return m_started && (m_updater->sessionInProgress() || !m_updater->canCheckForUpdates());
}

void SparkleDriver::check(const QUrl &feed)
{
    if (busy())
        return;
    m_delegate->feed = feed;
    m_delegate->permit = true;
    // Must precede checkForUpdates(): the guard cancels a check that is shown while its cycle is
    // invalid.
    m_guard->beginCycle();
    if (!m_started) {
        UpdateError error;
        if (!m_updater->start(error)) {
            // Undo the opening above. m_started stays false, so the next check() tries start()
            // again.
            m_delegate->permit = false;
            m_delegate->feed = QUrl();
            m_guard->invalidateCycle();
            if (m_delegate->report)
                m_delegate->report(QStringLiteral("软件更新配置校验失败，保留当前安装。"));
            return;
        }
        m_started = true;
    }
    if (m_delegate->report)
        m_delegate->report(QStringLiteral("正在检查已签名的软件更新…"));
    m_updater->checkForUpdates();
}

void SparkleDriver::cancel()
{
    m_delegate->permit = false;
    m_delegate->feed = QUrl();
    m_guard->invalidateCycle();
}

bool SparkleDriver::canShowWindow()
{
    return m_started && m_updater->sessionInProgress() && m_delegate->current && m_delegate->current();
}

void SparkleDriver::showWindow()
{
    if (canShowWindow())
        m_guard->showUpdateInFocus();
}

} // namespace TamselSoftware
