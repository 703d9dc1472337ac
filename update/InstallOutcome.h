#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace TamselSoftware {

// How the installer's last run ended, as it leaves it in the state directory
// ("install-outcome.json": exactly {"release", "outcome", "detail"}): the release it installed,
// one of "installed", "rolled-back", "failed" or "gave-up", and an English detail for diagnosis.
struct InstallOutcome {
    static constexpr const char *FileName = "install-outcome.json";
    // The installer also tells the earlier release it starts after a failure, in that release's
    // environment, since there may be no room left for the file: the outcome and the installation
    // R it concerns, as compact JSON {"detail", "outcome", "release", "root"}.
    static constexpr const char *EnvironmentName = "TAMSEL_INSTALL_OUTCOME";

    QString release; // "<version>-<build>"
    QString outcome;
    QString detail;

    QByteArray toJson() const;
    // None for anything but exactly such a document.
    static std::optional<InstallOutcome> fromJson(const QByteArray &bytes);
    QByteArray toEnvironment(const QString &root) const;
    // None for anything but exactly such a word about the installation at root.
    static std::optional<InstallOutcome> fromEnvironment(const QByteArray &word, const QString &root);
    // The word this process was started with, taken out of its environment, so that nothing it
    // starts later inherits it; empty when there is none.
    static QByteArray takeFromEnvironment();

    // Whether a run of clientBuild is the one to hear of it: an install is news to the release it
    // installed, anything else to the release that runs instead.
    bool concerns(qint64 clientBuild) const;

    // The software panel's line for it, in Chinese: installed; switched back to the earlier version;
    // or not installed, and why.
    QString statusText() const;
    // The line of the release that runs instead (runningRelease) while "current" still names the
    // release that was not installed: what happened and what the user can do.
    QString strandedText(const QString &runningRelease) const;
    // The line once that release has pointed "current" back at itself.
    QString restoredText() const;

    // The outcome the installer left, left in place. None when there is none (a damaged one is
    // removed).
    static std::optional<InstallOutcome> read(const QString &stateDirectory);
    // Removes it; true only for the one caller whose removal did it.
    static bool remove(const QString &stateDirectory);
    // Reads the outcome and, when it concerns a run of clientBuild, removes it: of every run that
    // looks, only the one whose removal succeeds hears of it, so no start hears of it twice. None
    // otherwise; an outcome that concerns another release stays for it.
    static std::optional<InstallOutcome> take(const QString &stateDirectory, qint64 clientBuild);
};

} // namespace TamselSoftware
