/*
 * Works out whether the running release sits in a directory layout that can be updated in place,
 * and can point "current" back at it after a failed install. Both public lookups go through
 * locate, which checks the layout, the manifest and write access, and differ only in which release
 * they want "current" to name. A lookup that fails gives an empty optional, not an error.
 */
#include "UpdatableInstallation.h"

#include "FileSafety.h"
#include "InstallOutcome.h"
#include "ReleaseSwitch.h"
#include "StrictJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <stdexcept>
#include <sys/statvfs.h>
#include <unistd.h>

namespace TamselSoftware {

std::optional<ReleaseManifest> ReleaseManifest::read(const QString &path)
{
    const TamselResources::BoundedRead file = TamselResources::readRegularFile(path, 4096);
    if (!file.ok())
        return std::nullopt;
    try {
        const QJsonObject object = TamselUpdates::readStrictJsonObject(file.bytes, 4096);
        const QJsonValue version = object.value(QLatin1String("version"));
        const QJsonValue build = object.value(QLatin1String("build"));
        // The size test refuses extra keys, since the two lookups alone would not notice them.
        if (object.size() != 2 || !version.isString() || !build.isDouble())
            return std::nullopt;
        const double b = build.toDouble();
        // The range is tested before the cast because converting a double that does not fit qint64
        // is undefined. A fraction fails the round trip: 12.5 becomes 12 and no longer compares
        // equal.
        if (b < 0 || b > 2147483647.0 || b != double(qint64(b)))
            return std::nullopt;
        ReleaseManifest manifest { version.toString(), qint64(b) };
        if (!ReleaseSwitch::validReleaseName(manifest.releaseName()))
            return std::nullopt;
        return manifest;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<UpdatableInstallation> UpdatableInstallation::locate(const QString &releaseDirectory, qint64 clientBuild)
{
    // A path that does not exist gives an empty string here, which rootOf turns into an empty
    // root.
    const QString release = QFileInfo(releaseDirectory).canonicalFilePath();
    const QString root = rootOf(release);
    if (root.isEmpty())
        return std::nullopt;
    UpdatableInstallation installation { root, QFileInfo(release).fileName() };
    const QString releases = root + QStringLiteral("/releases");
    if (!TamselResources::isLinkFreePath(installation.root))
        return std::nullopt;
    const auto manifest = ReleaseManifest::read(release + QStringLiteral("/Resources/software-install.json"));
    // The directory name must agree with the manifest: version 1.4.0 with build 37 is accepted
    // only in a directory called 1.4.0-37, so a renamed release is refused.
    if (!manifest || manifest->build != clientBuild || manifest->releaseName() != installation.release)
        return std::nullopt;
    // access() also answers EROFS for a read-only mount, even to root.
    for (const QString &writable : { installation.root, releases }) {
        struct statvfs fs {};
        // Creating or replacing an entry in a directory takes both write and search permission.
        // The root holds the "current" link and the other directory holds the releases, so both
        // must pass.
        if (::access(QFile::encodeName(writable).constData(), W_OK | X_OK) != 0
            || ::statvfs(QFile::encodeName(writable).constData(), &fs) != 0 || (fs.f_flag & ST_RDONLY))
            return std::nullopt;
    }
    return installation;
}

std::optional<UpdatableInstallation> UpdatableInstallation::find(const QString &releaseDirectory, qint64 clientBuild)
{
    auto installation = locate(releaseDirectory, clientBuild);
    if (!installation || ReleaseSwitch(installation->root).currentRelease() != installation->release)
        return std::nullopt;
    return installation;
}

std::optional<UpdatableInstallation> UpdatableInstallation::stranded(const QString &releaseDirectory,
                                                                     qint64 clientBuild, const InstallOutcome &outcome)
{
    if (outcome.outcome == QLatin1String("installed"))
        return std::nullopt;
    auto installation = locate(releaseDirectory, clientBuild);
    // For example, 1.4.0-37 is running, the outcome names 1.5.0-40 and "current" still names
    // 1.5.0-40: that is stranded. If the outcome names the running release itself, there is
    // nothing to switch back from.
    if (!installation || installation->release == outcome.release
        || ReleaseSwitch(installation->root).currentRelease() != outcome.release)
        return std::nullopt;
    return installation;
}

UpdatableInstallation::SwitchBack UpdatableInstallation::makeCurrent(const QString &failed) const
{
    try {
        // A false result means nothing was switched and is kept apart from an exception, which
        // becomes Failed.
        return ReleaseSwitch(root).switchFrom(failed, release) ? SwitchBack::Switched : SwitchBack::LeftAlone;
    } catch (const std::exception &) {
        return SwitchBack::Failed;
    }
}

QString UpdatableInstallation::runningReleaseDirectory()
{
    // cleanPath only shortens the text; links are resolved later, by canonicalFilePath in locate
    // or rootOf.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

QString UpdatableInstallation::rootOf(const QString &releaseDirectory)
{
    // Links are resolved before the parent is inspected, so /opt/x/current leading to
    // /opt/x/releases/1.4.0-37 yields /opt/x.
    const QString release = QFileInfo(releaseDirectory).canonicalFilePath();
    if (release.isEmpty())
        return {};
    const QString releases = QFileInfo(release).absolutePath();
    if (QFileInfo(releases).fileName() != QLatin1String("releases"))
        return {};
    return QFileInfo(releases).absolutePath();
}

} // namespace TamselSoftware
