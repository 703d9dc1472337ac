#pragma once

#include "Updater.h"

#include <QUrl>

#include <functional>

namespace TamselSoftware {

// Decides what the updater engine may do: one user-initiated check per cycle against the pinned
// feed, only signature-validated downloadable items whose archive the endpoint rules authorize,
// every download rewritten to the authorized URL (or to one that cannot load), a relaunch only
// when the application says so, and the end of each cycle reported as a status text. The driver
// fills and empties the members; every answer asks `current` first.
class TamselQtUpdaterDelegate final : public UpdaterDelegate {
public:
    static constexpr const char *DeniedUrl = "tamsel-update-denied:///invalid";

    std::function<bool()> current;        // the controller's still-current predicate
    std::function<bool()> installReady;   // the relaunch predicate
    std::function<void(QString)> report;  // the status sink
    QUrl feed;                            // the running cycle's feed; empty outside a cycle
    bool permit = false;                  // one user-initiated check, armed by the driver

    // The error every refused check, item or relaunch gets.
    static UpdateError refusalError();

    bool allowedItem(const ItemPtr &item) const;

    bool shouldPromptForPermissionToCheckForUpdates() override;
    bool mayPerformUpdateCheck(UpdateCheck kind, UpdateError *error) override;
    QString feedURLString() override;
    bool shouldDownloadReleaseNotes(const ItemPtr &item) override;
    bool shouldProceedWithUpdate(const ItemPtr &item, UpdateCheck kind, UpdateError *error) override;
    void willDownloadUpdate(const ItemPtr &item, QNetworkRequest &request) override;
    bool shouldRelaunchApplication() override;
    void didFinishUpdateCycle(UpdateCheck kind, const UpdateError *error) override;

private:
    bool isCurrent() const { return current && current(); }
};

} // namespace TamselSoftware
