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

// The driver for this installation, or none when it cannot update itself.
std::unique_ptr<SoftwareDriver> makeSoftwareDriver(std::function<bool()> stillCurrent,
                                                   std::function<void(QString)> status,
                                                   SoftwareDriverOptions options);

} // namespace TamselSoftware
