#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace TamselSoftware {

// What the shell hands the driver factory.
struct SoftwareDriverOptions {
    QByteArray signingPublicKey;          // 32 raw bytes of the Ed25519 key that signs updates
    QString stateDirectory;               // storage root + "/software-update"
    qint32 clientBuild = 0;               // this program's build number
    std::function<bool()> relaunchAllowed; // filled by the controller
};

// The update machinery the controller owns and drives, one user-initiated cycle at a time.
class SoftwareDriver {
public:
    virtual ~SoftwareDriver() = default;
    virtual bool busy() = 0;              // a cycle runs, or no check can be taken now
    virtual void check(const QUrl &feed) = 0;
    virtual void cancel() = 0;
    virtual bool canInstall() = 0;
    virtual void install() = 0;
    virtual bool canShowWindow() = 0;
    virtual void showWindow() = 0;
};

using SoftwareDriverFactory = std::function<std::unique_ptr<SoftwareDriver>(
    std::function<bool()> stillCurrent, std::function<void(QString)> status, SoftwareDriverOptions options)>;

class UserDriver;

// Where the driver lives and how it shows itself; each empty member takes its default.
struct SoftwareDriverEnvironment {
    std::shared_ptr<UserDriver> baseDriver;  // the update window
    QString installation;                    // the running release's directory: the executable's parent
    std::function<void()> quit;              // quits the application from the event loop
    std::function<void(int delayMs, std::function<void()> task)> scheduler; // a single-shot Qt timer
};

// The driver for this installation: our updater engine behind the guarded user driver and the
// delegate. None when the installation cannot update itself (see UpdatableInstallation).
std::unique_ptr<SoftwareDriver> makeSoftwareDriver(std::function<bool()> stillCurrent,
                                                   std::function<void(QString)> status,
                                                   SoftwareDriverOptions options);
// The same factory over another environment, for a harness.
SoftwareDriverFactory softwareDriverFactory(SoftwareDriverEnvironment environment);

} // namespace TamselSoftware
