#pragma once

#include <QString>

#include <optional>

namespace TamselSoftware {

struct InstallOutcome;

// What "Resources/software-install.json" of a release says it is: exactly {"build", "version"}.
struct ReleaseManifest {
    QString version;
    qint64 build = 0;

    QString releaseName() const { return version + QLatin1Char('-') + QString::number(build); }
    // None for anything but such a regular file (never through a link) of at most 4 KiB.
    static std::optional<ReleaseManifest> read(const QString &path);
};

// An installation that can update itself: a directory R the user can write, holding
// releases/<version>-<build>/ and the relative link current -> releases/<version>-<build>, whose
// running release records this client's build.
struct UpdatableInstallation {
    QString root;
    QString release;

    QString releaseDirectory() const { return root + QStringLiteral("/releases/") + release; }

    // From the running release's directory (the executable's parent, links resolved): none for a
    // build tree, a system prefix, a packaged install, a read-only or unwritable R, a "current"
    // that names another release, or a manifest whose build is not clientBuild.
    static std::optional<UpdatableInstallation> find(const QString &releaseDirectory, qint64 clientBuild);
    // The release the installer started by its own path because it could not point "current" back
    // at it from the release the outcome names, which was not installed: find() but for "current",
    // which names that release. None otherwise: an earlier release merely started by its path
    // leaves "current" alone.
    static std::optional<UpdatableInstallation> stranded(const QString &releaseDirectory, qint64 clientBuild,
                                                         const InstallOutcome &outcome);
    enum class SwitchBack { Switched, LeftAlone, Failed };
    // Points "current" back at this release in one step, but only while it still names failed, the
    // release that was not installed: one switched in meanwhile (another install) is left alone.
    SwitchBack makeCurrent(const QString &failed) const;

    // This program's release directory: the executable's parent.
    static QString runningReleaseDirectory();
    // R of a release directory R/releases/<name> (links resolved), or empty for any other directory.
    static QString rootOf(const QString &releaseDirectory);

private:
    // find() whatever "current" names.
    static std::optional<UpdatableInstallation> locate(const QString &releaseDirectory, qint64 clientBuild);
};

} // namespace TamselSoftware
