// SocialClient: the account mutations. Renaming the profile, friends by friend code and their
// permissions, and revoking another device: each is sent at once, one at a time, and the refresh
// its success starts brings the changed account; nothing changes locally before that.
#include "SocialClientState.h"

#include <QRegularExpression>

namespace PetSocial {

namespace {

constexpr int changeTimeout = 15000;

// The whole trimmed input must be sixteen hex digits, so a code typed with inner spaces or dashes
// fails. Either letter case passes because requestFriend upper-cases the text before sending it.
const QRegularExpression &friendCodeInput()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Fa-f0-9]{16}")));
    return pattern;
}

// Base body for every call to the friends change path. setFriendPermissions adds its three flags
// to it, the other callers send it as it is.
QJsonObject friendChange(const QString &peerId, const char *action)
{
    return { { QStringLiteral("peerID"), peerId }, { QStringLiteral("action"), QLatin1String(action) } };
}

} // namespace

// accountBusy is the gate that keeps changes one at a time: it is set here and cleared in
// changeReply. A call made while it is set, or without a session, is dropped without a status and
// is not queued.
void SocialClient::State::change(const QString &path, const QJsonObject &body)
{
    if (accountBusy || session.isEmpty() || !configured || stopped)
        return;
    endActivity(QStringLiteral("cancel"), QStringLiteral("account-mutation"), QString());
    ++changeCounter;
    // A running flush or sync belongs to the account as it was; its replies are dropped.
    refreshId = newLowerUuid();
    // Together with the new refreshId this tells flushReply that its cycle is over: it still
    // settles the record the service answered, but does not go on to the next one.
    refreshBusy = false;
    accountBusy = true;
    online = false;
    syncAnchor.monotonic = -1.0;
    claimedMessages.clear();
    // performanceReceipt accepts only ids found in this set, so receipts for dances claimed before
    // the change are ignored from here on.
    claimedPerformances.clear();
    cancelDesktopEvent(QStringLiteral("account-mutation"));
    emit owner->changed();
    sendRequest(*this, path, body, true, sessionToken(), [this](const Result &result) { changeReply(result); },
                changeTimeout, false);
}

// Clears the gate first, so each outcome leaves the client able to send another change. Any error
// other than a 401 only sets the status; the body is not kept, so the user has to ask again.
void SocialClient::State::changeReply(const Result &result)
{
    accountBusy = false;
    if (result.error.isEmpty()) {
        refreshBusy = false;
        emit owner->changed();
        owner->refresh();
        return;
    }
    if (result.status == 401) {
        // The service signed the device out; the user asked for nothing.
        signOut({});
        return;
    }
    status = errorMessage(result.error);
    emit owner->changed();
}

// Trimming comes before the check, so a name of nothing but spaces becomes empty and is refused.
// The limit of 40 counts code points of the trimmed name, the same bound validProfile puts on a
// received name.
void SocialClient::updateProfile(const QString &name)
{
    State &s = *m_state;
    const QString trimmed = name.trimmed();
    if (!State::validText(trimmed, 40)) {
        s.status = errorMessage(QStringLiteral("invalid_input"));
        emit changed();
        return;
    }
    s.change(QStringLiteral("/v1/profile"), { { QStringLiteral("name"), trimmed } });
}

// Typed as " 0a1b2c3d4e5f6a7b ", the code is sent as "0A1B2C3D4E5F6A7B", the upper-case form that
// validProfile demands of a profile's friend code.
void SocialClient::requestFriend(const QString &friendCode)
{
    State &s = *m_state;
    const QString trimmed = friendCode.trimmed();
    if (!friendCodeInput().match(trimmed).hasMatch()) {
        s.status = errorMessage(QStringLiteral("invalid_input"));
        emit changed();
        return;
    }
    s.change(QStringLiteral("/v1/friends/request"), { { QStringLiteral("friendCode"), trimmed.toUpper() } });
}

// An id that is not a lower-case UUID is ignored without a status, here and in the remove, block
// and unblock calls below.
void SocialClient::acceptFriend(const QString &peerId)
{
    if (isLowerUuid(peerId))
        m_state->change(QStringLiteral("/v1/friends/change"), friendChange(peerId, "accept"));
}

void SocialClient::removeFriend(const QString &peerId)
{
    if (isLowerUuid(peerId))
        m_state->change(QStringLiteral("/v1/friends/change"), friendChange(peerId, "remove"));
}

void SocialClient::blockFriend(const QString &peerId)
{
    if (isLowerUuid(peerId))
        m_state->change(QStringLiteral("/v1/friends/change"), friendChange(peerId, "block"));
}

void SocialClient::unblockFriend(const QString &peerId)
{
    if (isLowerUuid(peerId))
        m_state->change(QStringLiteral("/v1/friends/change"), friendChange(peerId, "unblock"));
}

// Showing text on the desktop needs the right to receive it, so desktop without receiveText is
// refused before anything is sent. All three flags go out each time, so a caller must pass the
// present value of those it does not mean to alter.
void SocialClient::setFriendPermissions(const QString &peerId, bool receiveText, bool desktop, bool receiveActions)
{
    State &s = *m_state;
    if (!isLowerUuid(peerId) || (desktop && !receiveText)) {
        s.status = errorMessage(QStringLiteral("invalid_input"));
        emit changed();
        return;
    }
    QJsonObject body = friendChange(peerId, "permissions");
    body.insert(QStringLiteral("receiveText"), receiveText);
    body.insert(QStringLiteral("desktop"), desktop);
    body.insert(QStringLiteral("receiveActions"), receiveActions);
    s.change(QStringLiteral("/v1/friends/change"), body);
}

void SocialClient::setActivityPermission(const QString &peerId, bool enabled)
{
    if (isLowerUuid(peerId))
        m_state->change(QStringLiteral("/v1/friends/activity-permission"),
                        { { QStringLiteral("peerID"), peerId }, { QStringLiteral("enabled"), enabled } });
}

// Goes through the same gate as the friend changes, so it too ends the running activity and
// forgets the claims.
void SocialClient::revokeDevice(const QString &deviceId)
{
    if (isLowerUuid(deviceId))
        m_state->change(QStringLiteral("/v1/devices/revoke"), { { QStringLiteral("deviceID"), deviceId } });
}

} // namespace PetSocial
