/*
 * Assembles the update driver for the running installation, or returns null when
 * UpdatableInstallation finds none that fits. Both public functions end in makeDriver(), which
 * fills in defaults for what the environment leaves empty, copies the options into the updater's
 * configuration and hands SparkleDriver the callbacks, a base user driver and a function that
 * builds the updater.
 */
#include "SoftwareDriver.h"

#include "SoftwareUpdateWindow.h"
#include "SoftwareUpdater.h"
#include "SparkleDriver.h"
#include "UpdatableInstallation.h"

#include <QCoreApplication>
#include <QTimer>

namespace TamselSoftware {

std::unique_ptr<SoftwareDriver> makeSoftwareDriver(std::function<bool()> stillCurrent,
                                                   std::function<void(QString)> status,
                                                   SoftwareDriverOptions options)
{
    return softwareDriverFactory({})(std::move(stillCurrent), std::move(status), std::move(options));
}

namespace {

std::unique_ptr<SoftwareDriver> makeDriver(std::function<bool()> stillCurrent, std::function<void(QString)> status,
                                           SoftwareDriverOptions options, const SoftwareDriverEnvironment &environment)
{
    // An installation set in the environment takes the place of the running program's own
    // directory, so a harness can point the driver at another tree.
    const QString release = environment.installation.isEmpty() ? UpdatableInstallation::runningReleaseDirectory()
                                                                : environment.installation;
    const auto installation = UpdatableInstallation::find(release, options.clientBuild);
    if (!installation)
        return nullptr;

    SoftwareUpdater::Configuration configuration;
    configuration.publicKey = options.signingPublicKey;
    configuration.stateDirectory = options.stateDirectory;
    configuration.clientBuild = options.clientBuild;
    configuration.installation = *installation;
    // As a restart for a restore does: from the event loop, through the quit notice.
    configuration.quit = environment.quit ? environment.quit : [] {
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    };
    std::shared_ptr<UserDriver> base = environment.baseDriver;
    // A base driver from the environment is shared by the drivers its factory makes; without one,
    // each driver gets a window of its own.
    if (!base)
        base = std::make_shared<SoftwareUpdateWindow>();
    // The configuration is captured by value, so this function can be called after makeDriver()
    // has returned. The user driver and delegate come from whoever calls it.
    auto updater = [configuration](std::shared_ptr<UserDriver> driver, std::shared_ptr<UpdaterDelegate> delegate) {
        return std::make_unique<SoftwareUpdater>(configuration, std::move(driver), std::move(delegate));
    };
    return std::make_unique<SparkleDriver>(std::move(stillCurrent), std::move(status),
                                           std::move(options.relaunchAllowed), updater, std::move(base),
                                           environment.scheduler);
}

} // namespace

SoftwareDriverFactory softwareDriverFactory(SoftwareDriverEnvironment environment)
{
    // The environment is copied into the factory, which can therefore outlive the caller's and be
    // used repeatedly.
    return [environment](std::function<bool()> stillCurrent, std::function<void(QString)> status,
                         SoftwareDriverOptions options) {
        return makeDriver(std::move(stillCurrent), std::move(status), std::move(options), environment);
    };
}

} // namespace TamselSoftware
