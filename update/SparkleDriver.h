#pragma once

#include "SoftwareDriver.h"
#include "TamselGuardedUserDriver.h"
#include "TamselQtUpdaterDelegate.h"
#include "Updater.h"

#include <functional>
#include <memory>

namespace TamselSoftware {

// The software driver over an updater engine: the engine reports to the guarded user driver and
// asks the delegate, which pins the feed, refuses background checks, checks every item and
// rewrites every download. Nothing runs on its own: automatic checks, automatic downloads and
// the system profile are off, and the engine is started by the first user check.
class SparkleDriver final : public SoftwareDriver {
public:
    using UpdaterFactory = std::function<std::unique_ptr<Updater>(std::shared_ptr<UserDriver> userDriver,
                                                                  std::shared_ptr<UpdaterDelegate> delegate)>;

    // base shows the update windows; an empty scheduler means the Qt timer.
    SparkleDriver(std::function<bool()> stillCurrent, std::function<void(QString)> status,
                  std::function<bool()> relaunch, const UpdaterFactory &updater, std::shared_ptr<UserDriver> base,
                  UpdateScheduler scheduler = {});
    ~SparkleDriver() override;

    bool busy() override;
    void check(const QUrl &feed) override;
    void cancel() override;
    bool canInstall() override { return false; }
    void install() override {}
    bool canShowWindow() override;
    void showWindow() override;

private:
    std::shared_ptr<TamselQtUpdaterDelegate> m_delegate;
    std::unique_ptr<Updater> m_updater;
    std::shared_ptr<TamselGuardedUserDriver> m_guard;
    bool m_started = false;
};

} // namespace TamselSoftware
