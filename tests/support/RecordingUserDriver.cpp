/*
 * Plays the user in an update cycle without showing anything: each show call appends a short name
 * to calls and stores the callbacks it got, and nothing more happens until the test calls
 * choose(), cancel() or acknowledge(). Those three take the callback out of its slot and run it,
 * so each callback is answered once through them. A permission request is the exception and is
 * answered on the spot. A slot keeps the newest callback, since a later prompt overwrites the
 * earlier one.
 */
#include "RecordingUserDriver.h"

using namespace TamselSoftware;

namespace TestSupport {

void RecordingUserDriver::showUpdatePermissionRequest(PermissionReply r)
{
    calls << QStringLiteral("permissionRequest");
    r(UpdatePermissionResponse { true, true, true });
}

void RecordingUserDriver::showUserInitiatedUpdateCheck(UpdateAction c)
{
    calls << QStringLiteral("userInitiatedCheck");
    cancellation = std::move(c);
}

void RecordingUserDriver::showUpdateFound(ItemPtr i, UpdateState s, ChoiceReply r)
{
    calls << QStringLiteral("updateFound");
    item = std::move(i);
    state = s;
    reply = std::move(r);
}

void RecordingUserDriver::showUpdateReleaseNotes(const QByteArray &) { calls << QStringLiteral("releaseNotes"); }

void RecordingUserDriver::showUpdateReleaseNotesFailedToDownload(const UpdateError &)
{
    calls << QStringLiteral("releaseNotesFailed");
}

// Shares the acknowledgement slot with showUpdaterError and showUpdateInstalledAndRelaunched, so
// acknowledge() answers whichever of them came last.
void RecordingUserDriver::showUpdateNotFound(const UpdateError &e, UpdateAction a)
{
    calls << QStringLiteral("notFound");
    error = e;
    acknowledgement = std::move(a);
}

void RecordingUserDriver::showUpdaterError(const UpdateError &e, UpdateAction a)
{
    calls << QStringLiteral("updaterError");
    error = e;
    acknowledgement = std::move(a);
}

// Replaces the cancellation kept from the check, so from here on cancel() stops the download.
void RecordingUserDriver::showDownloadInitiated(UpdateAction c)
{
    calls << QStringLiteral("downloadInitiated");
    cancellation = std::move(c);
}

void RecordingUserDriver::showDownloadDidReceiveExpectedContentLength(quint64)
{
    calls << QStringLiteral("expectedLength");
}

void RecordingUserDriver::showDownloadDidReceiveDataOfLength(quint64) { calls << QStringLiteral("data"); }

void RecordingUserDriver::showDownloadDidStartExtractingUpdate() { calls << QStringLiteral("extracting"); }

void RecordingUserDriver::showExtractionReceivedProgress(double) { calls << QStringLiteral("extractionProgress"); }

void RecordingUserDriver::showReadyToInstallAndRelaunch(ChoiceReply r)
{
    calls << QStringLiteral("readyToInstall");
    reply = std::move(r);
}

// No helper consumes retry; a test calls it directly and may do so repeatedly.
void RecordingUserDriver::showInstallingUpdate(bool, UpdateAction r)
{
    calls << QStringLiteral("installing");
    retry = std::move(r);
}

void RecordingUserDriver::showUpdateInstalledAndRelaunched(bool, UpdateAction a)
{
    calls << QStringLiteral("installedAndRelaunched");
    acknowledgement = std::move(a);
}

void RecordingUserDriver::showUpdateInFocus() { calls << QStringLiteral("inFocus"); }

void RecordingUserDriver::dismissUpdateInstallation() { calls << QStringLiteral("dismiss"); }

bool RecordingUserDriver::choose(UpdateChoice choice)
{
    if (!reply)
        return false;
    ChoiceReply r = std::move(reply);
    // Emptied before the call, because the callback may lead to a new prompt that fills the slot
    // again; clearing it afterwards would lose that one. The explicit nullptr is needed since a
    // moved-from std::function need not be empty.
    reply = nullptr;
    r(choice);
    return true;
}

bool RecordingUserDriver::cancel()
{
    if (!cancellation)
        return false;
    UpdateAction c = std::move(cancellation);
    cancellation = nullptr;
    c();
    return true;
}

bool RecordingUserDriver::acknowledge()
{
    if (!acknowledgement)
        return false;
    UpdateAction a = std::move(acknowledgement);
    acknowledgement = nullptr;
    a();
    return true;
}

} // namespace TestSupport
