// SocialClient: messages and dances. Sends, answers and receipts wait in the outbox; the desktop
// presenter asks to show a message (a visit claim), reports what it showed and closes the event.
#include "SocialClientState.h"

#include <QSet>

namespace PetSocial {

namespace {

constexpr int displayedTimeout = 15000;

// A missing key or a value that is not a string reads as empty. The parameter called text in
// sendMessage and reply hides this function, which is why reply names it with its namespace.
QString text(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

} // namespace

// True means the message is saved in the outbox, not that it was delivered; a later refusal shows
// up as a failure on the record. The limit of 1000 counts code points after trimming.
bool SocialClient::sendMessage(const QString &recipientId, const QString &text)
{
    State &s = *m_state;
    const QString trimmed = text.trimmed();
    if (!isLowerUuid(recipientId) || recipientId == s.accountId() || !State::validText(trimmed, 1000)) {
        s.status = errorMessage(QStringLiteral("invalid_input"));
        emit changed();
        return false;
    }
    return s.enqueue(QStringLiteral("send"),
                     { { QStringLiteral("recipientID"), recipientId }, { QStringLiteral("body"), trimmed } });
}

// The caller names only the message: the recipient is taken from its senderID, so the message must
// still be in the local list and addressed to this account. The record has the same kind as a
// plain send, and flush copies replyTo into the request when it is there.
bool SocialClient::reply(const QString &messageId, const QString &text)
{
    State &s = *m_state;
    const QJsonObject message = State::findById(s.messages, QStringLiteral("id"), messageId);
    const QString trimmed = text.trimmed();
    // A message this account sent to itself would be answered to itself.
    if (message.isEmpty() || PetSocial::text(message, "recipientID") != s.accountId()
        || PetSocial::text(message, "senderID") == s.accountId() || !State::validText(trimmed, 1000)) {
        s.status = errorMessage(QStringLiteral("invalid_input"));
        emit changed();
        return false;
    }
    return s.enqueue(QStringLiteral("send"), { { QStringLiteral("recipientID"), message.value(QLatin1String("senderID")) },
                                               { QStringLiteral("body"), trimmed },
                                               { QStringLiteral("replyTo"), messageId } });
}

// Does nothing, and sets no status, for a message that is unknown, addressed to someone else,
// already read or already waiting to be reported.
void SocialClient::markRead(const QString &messageId)
{
    State &s = *m_state;
    const QJsonObject message = State::findById(s.messages, QStringLiteral("id"), messageId);
    const QJsonValue readAt = message.value(QLatin1String("readAt"));
    // A null readAt and a missing one both mean unread. A read receipt that failed does not count
    // as pending, so the message can be marked again.
    if (message.isEmpty() || text(message, "recipientID") != s.accountId() || !(readAt.isNull() || readAt.isUndefined())
        || s.hasPendingOperation(QStringLiteral("read"), messageId))
        return;
    // The event is cancelled only once the receipt is saved; if the save fails, the message stays
    // up and can be marked again.
    if (s.enqueue(QStringLiteral("read"), { { QStringLiteral("messageID"), messageId } })
        && s.currentEvent.value(QLatin1String("eventId")).toString() == messageId)
        s.cancelDesktopEvent(QStringLiteral("read-pending"));
}

// An unknown peer comes back from findFriend as an empty object, whose status is not "accepted",
// so it is refused by the same test as a friend without the permission.
bool SocialClient::sendPerformance(const QString &recipientId)
{
    State &s = *m_state;
    const QJsonObject peer = s.findFriend(recipientId);
    if (!isLowerUuid(recipientId) || recipientId == s.accountId() || text(peer, "status") != QLatin1String("accepted")
        || !peer.value(QLatin1String("canSendActions")).toBool()) {
        s.status = errorMessage(QStringLiteral("action_not_authorized"));
        emit changed();
        return false;
    }
    return s.enqueue(QStringLiteral("action.send"),
                     { { QStringLiteral("recipientID"), recipientId }, { QStringLiteral("action"), QStringLiteral("dance_pemri") } });
}

void SocialClient::performanceReceipt(const QString &eventId, const QString &kind)
{
    // "send" must stay out of this set: it would form "action.send", the kind flush treats as a
    // new dance rather than a receipt.
    static const QSet<QString> kinds{ QStringLiteral("started"), QStringLiteral("completed"), QStringLiteral("stopped"),
                                      QStringLiteral("failed") };
    State &s = *m_state;
    const QJsonObject performance = State::findById(s.performances, QStringLiteral("id"), eventId);
    const QString operation = QStringLiteral("action.") + kind;
    // Only a dance in claimedPerformances may be reported, and the same kind is not queued twice
    // while the first still waits.
    if (performance.isEmpty() || text(performance, "recipientID") != s.accountId() || !kinds.contains(kind)
        || !s.claimedPerformances.contains(eventId) || s.hasPendingOperation(operation, eventId))
        return;
    // "started" leaves the event up because the dance is still to play. The other three end it,
    // with a reason such as "performance-completed".
    if (s.enqueue(operation, { { QStringLiteral("messageID"), eventId } }) && kind != QLatin1String("started")
        && s.currentEvent.value(QLatin1String("eventId")).toString() == eventId)
        s.cancelDesktopEvent(QStringLiteral("performance-") + kind);
}

void SocialClient::showMessage(const QString &messageId)
{
    State &s = *m_state;
    s.claimMessage(State::findById(s.messages, QStringLiteral("id"), messageId));
}

// Sent directly instead of through the outbox: nothing is stored and the reply is ignored, so a
// failed report changes no state here. It applies to the message now on screen and not to dances
// or activities.
void SocialClient::notifyDisplayed(const QString &eventId)
{
    State &s = *m_state;
    if (!s.canContinue(eventId, s.generation) || text(s.currentEvent, "kind") != QLatin1String("message"))
        return;
    sendRequest(s, QStringLiteral("/v1/visits/displayed"), { { QStringLiteral("messageID"), eventId } }, true,
                s.sessionToken(), [](const Result &) {}, displayedTimeout, false);
}

void SocialClient::closeDesktopEvent(const QString &eventId)
{
    State &s = *m_state;
    // Nothing on screen has no id to match, not even an empty one.
    if (s.currentEvent.isEmpty() || text(s.currentEvent, "eventId") != eventId)
        return;
    // Copied out first, because the receipt below can already cancel the event it is read from.
    const QString kind = text(s.currentEvent, "kind");
    if (kind == QLatin1String("activity")) {
        stopActivity(eventId);
        return;
    }
    if (kind == QLatin1String("performance"))
        performanceReceipt(eventId, QStringLiteral("stopped"));
    // A saved "stopped" receipt has cancelled the event by now. This call covers messages, and
    // dances whose receipt was not queued, so that closing works even when nothing could be saved.
    s.cancelDesktopEvent(QStringLiteral("closed"));
}

bool SocialClient::canContinueEvent(const QString &eventId, const QString &generation) const
{
    return m_state->canContinue(eventId, generation);
}

} // namespace PetSocial
