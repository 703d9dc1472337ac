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

    QString release; // "<version>-<build>"
    QString outcome;
    QString detail;

    QByteArray toJson() const;
    // None for anything but exactly such a document.
    static std::optional<InstallOutcome> fromJson(const QByteArray &bytes);

    // The software panel's line for it, in Chinese: installed; switched back to the earlier version;
    // or not installed, and why.
    QString statusText() const;

    // Reads the outcome the installer left and removes it, so the first start after an install
    // hears of it and no later one does. None when there is none (a damaged one is removed too).
    static std::optional<InstallOutcome> take(const QString &stateDirectory);
};

} // namespace TamselSoftware
