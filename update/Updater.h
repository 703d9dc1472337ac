#pragma once

#include "UpdateItem.h"

class QNetworkRequest;

// The seam between an updater engine and the application: the engine drives one cycle at a time,
// asks the delegate what it may do and shows every step through the user driver. A cycle runs in
// this order: permission to check (user-initiated only), the feed URL, the check prompt
// (cancellable), then either "not found" or proceed? -> update found -> download request ->
// download (cancellable) with its lengths -> extracting with progress -> ready to install ->
// relaunch? -> installing. A refusal or failure is shown as an updater error, and the cycle ends
// with that error once it is acknowledged; choice End or a cancellation ends it, with an error,
// within that call; Dismiss ends it without one. didFinishUpdateCycle runs once per cycle, except
// after the hand-off to installing, which quits the application.
namespace TamselSoftware {

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual bool shouldPromptForPermissionToCheckForUpdates() = 0;
    // error, when given, receives the reason of a refusal.
    virtual bool mayPerformUpdateCheck(UpdateCheck kind, UpdateError *error) = 0;
    virtual QString feedURLString() = 0;
    virtual bool shouldDownloadReleaseNotes(const ItemPtr &item) = 0;
    virtual bool shouldProceedWithUpdate(const ItemPtr &item, UpdateCheck kind, UpdateError *error) = 0;
    // The delegate may rewrite the request; the engine fetches exactly what it leaves there.
    virtual void willDownloadUpdate(const ItemPtr &item, QNetworkRequest &request) = 0;
    virtual bool shouldRelaunchApplication() = 0;
    virtual void didFinishUpdateCycle(UpdateCheck kind, const UpdateError *error) = 0;
};

class UserDriver {
public:
    virtual ~UserDriver() = default;
    virtual void showUpdatePermissionRequest(PermissionReply reply) = 0;
    virtual void showUserInitiatedUpdateCheck(UpdateAction cancellation) = 0;
    virtual void showUpdateFound(ItemPtr item, UpdateState state, ChoiceReply reply) = 0;
    virtual void showUpdateReleaseNotes(const QByteArray &data) = 0;
    virtual void showUpdateReleaseNotesFailedToDownload(const UpdateError &error) = 0;
    virtual void showUpdateNotFound(const UpdateError &error, UpdateAction acknowledgement) = 0;
    virtual void showUpdaterError(const UpdateError &error, UpdateAction acknowledgement) = 0;
    virtual void showDownloadInitiated(UpdateAction cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 length) = 0;
    virtual void showDownloadDidReceiveDataOfLength(quint64 length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    virtual void showReadyToInstallAndRelaunch(ChoiceReply reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated, UpdateAction retryTerminatingApplication) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, UpdateAction acknowledgement) = 0;
    virtual void showUpdateInFocus() = 0;
    virtual void dismissUpdateInstallation() = 0;
};

// The engine. It never checks on its own; checkForUpdates starts one cycle.
class Updater {
public:
    virtual ~Updater() = default;
    // False, with the reason, when the engine cannot work with its configuration.
    virtual bool start(UpdateError &error) = 0;
    virtual void checkForUpdates() = 0;
    virtual bool sessionInProgress() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual void setSendsSystemProfile(bool on) = 0;
};

} // namespace TamselSoftware
