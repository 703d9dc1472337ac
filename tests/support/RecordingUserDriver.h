#pragma once

#include "Updater.h"

#include <QStringList>

#include <optional>

namespace TestSupport {

// A user driver that shows nothing: it records each call by name and keeps the callbacks it was
// handed, so the test can answer them as a user would.
class RecordingUserDriver final : public TamselSoftware::UserDriver {
public:
    QStringList calls;
    TamselSoftware::UpdateAction cancellation;
    TamselSoftware::ChoiceReply reply;
    TamselSoftware::UpdateAction acknowledgement;
    TamselSoftware::UpdateAction retry;
    TamselSoftware::ItemPtr item;
    TamselSoftware::UpdateState state;
    TamselSoftware::UpdateError error;
    std::optional<TamselSoftware::UpdatePermissionResponse> permission;

    void showUpdatePermissionRequest(TamselSoftware::PermissionReply r) override;
    void showUserInitiatedUpdateCheck(TamselSoftware::UpdateAction c) override;
    void showUpdateFound(TamselSoftware::ItemPtr i, TamselSoftware::UpdateState s, TamselSoftware::ChoiceReply r) override;
    void showUpdateReleaseNotes(const QByteArray &) override;
    void showUpdateReleaseNotesFailedToDownload(const TamselSoftware::UpdateError &) override;
    void showUpdateNotFound(const TamselSoftware::UpdateError &e, TamselSoftware::UpdateAction a) override;
    void showUpdaterError(const TamselSoftware::UpdateError &e, TamselSoftware::UpdateAction a) override;
    void showDownloadInitiated(TamselSoftware::UpdateAction c) override;
    void showDownloadDidReceiveExpectedContentLength(quint64) override;
    void showDownloadDidReceiveDataOfLength(quint64) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double) override;
    void showReadyToInstallAndRelaunch(TamselSoftware::ChoiceReply r) override;
    void showInstallingUpdate(bool terminated, TamselSoftware::UpdateAction r) override;
    void showUpdateInstalledAndRelaunched(bool, TamselSoftware::UpdateAction a) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

    // Answer the newest prompt; each returns false when there is nothing to answer.
    bool choose(TamselSoftware::UpdateChoice choice);
    bool cancel();
    bool acknowledge();
    int count(const QString &call) const { return int(calls.count(call)); }
};

} // namespace TestSupport
