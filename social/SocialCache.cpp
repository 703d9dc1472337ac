// SocialClient: the record rules of the account cache file and of the lists a sync delivers.
#include "SocialClientState.h"

#include <QSet>

namespace PetSocial {

namespace {

// An absent key gives an undefined value, which is not a string, so a missing id fails here and
// callers need no separate presence test.
bool uuid(const QJsonValue &value)
{
    return value.isString() && isLowerUuid(value.toString());
}

// Refuses a record with any key outside the allowed list. It says nothing about keys that are
// absent; the caller's value checks have to catch those.
bool keysWithin(const QJsonObject &record, std::initializer_list<const char *> allowed)
{
    for (auto it = record.begin(); it != record.end(); ++it) {
        bool known = false;
        for (const char *key : allowed)
            known = known || it.key() == QLatin1String(key);
        if (!known)
            return false;
    }
    return true;
}

// A string of at most maxCodePoints code points without U+0000; empty allowed.
bool optionalText(const QJsonValue &value, int maxCodePoints)
{
    // The empty string is let through before boundedText is asked, so its own view of empty text
    // does not matter here.
    return value.isString() && (value.toString().isEmpty() || boundedText(value, maxCodePoints));
}

// Call this only after both ids have passed uuid(). A missing id reads as an empty string, which
// would equal the empty account id of a signed-out client.
bool involves(const QJsonObject &record, const QString &own)
{
    return record.value(QLatin1String("senderID")).toString() == own
        || record.value(QLatin1String("recipientID")).toString() == own;
}

} // namespace

// Accepts a message only if this account sent or received it. Values are compared as JSON values,
// so a version of "1" in quotes fails where the number 1 passes. Unknown keys are tolerated here,
// unlike in validOperation, so a record with extra fields still loads.
bool SocialClient::State::validMessage(const QJsonObject &r) const
{
    for (const char *key : { "id", "clientID", "conversationID", "senderID", "recipientID", "senderPetID" }) {
        if (!uuid(r.value(QLatin1String(key))))
            return false;
    }
    // No reply may be written as an absent key or as null. A queued "send" operation is stricter
    // and takes only an absent key or a UUID.
    const QJsonValue replyTo = r.value(QLatin1String("replyTo"));
    return r.value(QLatin1String("version")) == QJsonValue(1) && involves(r, accountId())
        && boundedText(r.value(QLatin1String("senderName")), 40)
        && r.value(QLatin1String("characterID")) == QJsonValue(QStringLiteral("vopa"))
        && boundedText(r.value(QLatin1String("appearance")), 100) && boundedText(r.value(QLatin1String("body")), 1000)
        && (replyTo.isUndefined() || replyTo.isNull() || uuid(replyTo))
        && nonNegativeInteger(r.value(QLatin1String("acceptedAt")))
        && nonNegativeInteger(r.value(QLatin1String("displayExpiresAt")))
        && optionalInteger(r.value(QLatin1String("deliveredAt"))) && optionalInteger(r.value(QLatin1String("readAt")));
}

// Follows the pattern of validMessage, with a fixed action in place of a conversation and a body,
// and with optional times for the stages of the dance.
bool SocialClient::State::validPerformance(const QJsonObject &r) const
{
    for (const char *key : { "id", "clientID", "senderID", "recipientID", "senderPetID" }) {
        if (!uuid(r.value(QLatin1String(key))))
            return false;
    }
    // The empty string stands for a dance without a result yet: a missing or null result turns
    // into an empty string in toString() and is then found in this set.
    static const QSet<QString> results{ QString(), "completed", "stopped", "failed", "cancelled", "expired" };
    return r.value(QLatin1String("version")) == QJsonValue(1) && involves(r, accountId())
        && boundedText(r.value(QLatin1String("senderName")), 40)
        && r.value(QLatin1String("characterID")) == QJsonValue(QStringLiteral("vopa"))
        && boundedText(r.value(QLatin1String("appearance")), 100)
        && r.value(QLatin1String("action")) == QJsonValue(QStringLiteral("dance_pemri"))
        && nonNegativeInteger(r.value(QLatin1String("acceptedAt")))
        && nonNegativeInteger(r.value(QLatin1String("displayExpiresAt")))
        && optionalInteger(r.value(QLatin1String("receivedAt"))) && optionalInteger(r.value(QLatin1String("startedAt")))
        && optionalInteger(r.value(QLatin1String("endedAt")))
        && results.contains(r.value(QLatin1String("result")).toString());
}

// Checks an activity in three steps: both people are complete profiles and one of them is this
// account, then the action, state and times fit together, then the progress flags are real
// booleans.
bool SocialClient::State::validActivity(const QJsonObject &r) const
{
    static const QSet<QString> statuses{ "invited", "preparing", "scheduled", "completed", "declined",
                                         "cancelled", "disconnected", "failed", "expired" };
    const QJsonValue initiator = r.value(QLatin1String("initiator"));
    const QJsonValue recipient = r.value(QLatin1String("recipient"));
    const QString status = r.value(QLatin1String("status")).toString();
    const QJsonValue revision = r.value(QLatin1String("revision"));
    const QJsonValue startAt = r.value(QLatin1String("startAt"));
    if (r.value(QLatin1String("version")) != QJsonValue(1) || !uuid(r.value(QLatin1String("id")))
        || !initiator.isObject() || !validProfile(initiator.toObject()) || !recipient.isObject()
        || !validProfile(recipient.toObject()))
        return false;
    const QString own = accountId();
    // Either side may be this account, but an activity between two other people is refused even
    // when it is otherwise well formed.
    if (initiator.toObject().value(QLatin1String("id")).toString() != own
        && recipient.toObject().value(QLatin1String("id")).toString() != own)
        return false;
    // The revision must be a whole number from 1 up, so 0 passes nonNegativeInteger but fails the
    // second test. startAt may be left out in other states, but a "scheduled" activity must carry
    // it, since there is no common start without it.
    if (r.value(QLatin1String("action")) != QJsonValue(QStringLiteral("dance_pemri"))
        || r.value(QLatin1String("durationMS")) != QJsonValue(12375) || !r.value(QLatin1String("status")).isString()
        || !statuses.contains(status) || !nonNegativeInteger(revision) || revision.toDouble() < 1
        || !nonNegativeInteger(r.value(QLatin1String("createdAt")))
        || !nonNegativeInteger(r.value(QLatin1String("expiresAt")))
        || !(status == QLatin1String("scheduled") ? nonNegativeInteger(startAt) : optionalInteger(startAt)))
        return false;
    // Each flag must be present as a boolean. Without this check a missing flag or a text such as
    // "true" would later read as false through toBool().
    for (const char *key : { "localDevice", "initiatorReady", "recipientReady", "initiatorStarted", "recipientStarted",
                             "initiatorDone", "recipientDone" }) {
        if (!r.value(QLatin1String(key)).isBool())
            return false;
    }
    return true;
}

// Checks one outbox entry. The fields shared by the kinds come first, then each kind has its own
// closed list of keys, so a "send" with a messageID or a "read" with a body is refused.
bool SocialClient::State::validOperation(const QJsonObject &r) const
{
    const QString own = accountId();
    const QString kind = r.value(QLatin1String("kind")).toString();
    const QJsonValue failure = r.value(QLatin1String("failure"));
    if (!uuid(r.value(QLatin1String("id"))) || r.value(QLatin1String("ownerID")) != QJsonValue(own)
        || !r.value(QLatin1String("kind")).isString() || !nonNegativeInteger(r.value(QLatin1String("createdAt")))
        || !(failure.isUndefined() || optionalText(failure, 200)))
        return false;
    const QJsonValue recipient = r.value(QLatin1String("recipientID"));
    // An operation cannot be addressed to the account that queued it.
    const bool recipientOk = uuid(recipient) && recipient.toString() != own;
    if (kind == QLatin1String("send")) {
        const QJsonValue replyTo = r.value(QLatin1String("replyTo"));
        return keysWithin(r, { "id", "ownerID", "kind", "createdAt", "failure", "recipientID", "body", "replyTo" })
            && recipientOk && boundedText(r.value(QLatin1String("body")), 1000)
            && (replyTo.isUndefined() || uuid(replyTo));
    }
    if (kind == QLatin1String("action.send")) {
        return keysWithin(r, { "id", "ownerID", "kind", "createdAt", "failure", "recipientID", "action" })
            && recipientOk && r.value(QLatin1String("action")) == QJsonValue(QStringLiteral("dance_pemri"));
    }
    // These kinds carry nothing but the id of the record they concern, and activities use
    // messageID for it too. endActivity builds its kind as "activity." plus a command, so "cancel"
    // becomes "activity.cancel". A kind that is queued but missing here would make loadable refuse
    // the whole saved cache.
    static const QSet<QString> byMessage{ "read", "received", "action.received", "action.started", "action.completed",
                                          "action.stopped", "action.failed", "activity.cancel", "activity.decline",
                                          "activity.failed" };
    return byMessage.contains(kind) && keysWithin(r, { "id", "ownerID", "kind", "createdAt", "failure", "messageID" })
        && uuid(r.value(QLatin1String("messageID")));
}

// With partial set, only the three record lists are checked, and performances and activities may
// be left out. Without it, every list must be present, including operations and seen. One bad
// record refuses the whole document; nothing is skipped or repaired.
bool SocialClient::State::validArrays(const QJsonObject &document, bool partial) const
{
    const auto list = [&](const char *key, qsizetype limit, QJsonArray *out) {
        const QJsonValue value = document.value(QLatin1String(key));
        if (partial && value.isUndefined() && qstrcmp(key, "messages") != 0) {
            *out = QJsonArray();
            return true;
        }
        *out = value.toArray();
        // toArray() turns a value of another type into an empty list, which would pass the size
        // limit, so isArray() has to refuse it.
        return value.isArray() && out->size() <= limit;
    };
    QJsonArray messageList, performanceList, activityList;
    if (!list("messages", maxCachedMessages, &messageList)
        || !list("performances", maxCachedPerformances, &performanceList)
        || !list("activities", maxCachedActivities, &activityList))
        return false;
    // One set serves all three lists, so a message and an activity cannot share an id any more
    // than two messages can.
    QSet<QString> ids;
    const auto unique = [&](const QJsonObject &record) {
        const QString id = record.value(QLatin1String("id")).toString();
        if (ids.contains(id))
            return false;
        ids.insert(id);
        return true;
    };
    // unique() stands last because it also records the id; it runs only for records that have
    // passed their own check.
    for (const QJsonValue &entry : messageList) {
        if (!entry.isObject() || !validMessage(entry.toObject()) || !unique(entry.toObject()))
            return false;
    }
    for (const QJsonValue &entry : performanceList) {
        if (!entry.isObject() || !validPerformance(entry.toObject()) || !unique(entry.toObject()))
            return false;
    }
    for (const QJsonValue &entry : activityList) {
        if (!entry.isObject() || !validActivity(entry.toObject()) || !unique(entry.toObject()))
            return false;
    }
    if (partial)
        return true;

    const QJsonValue operationsValue = document.value(QLatin1String("operations"));
    const QJsonValue seenValue = document.value(QLatin1String("seen"));
    // Exactly 100 operations and 1000 seen ids still pass; one more in either list refuses the
    // document.
    if (!operationsValue.isArray() || operationsValue.toArray().size() > 100 || !seenValue.isArray()
        || seenValue.toArray().size() > 1000)
        return false;
    // Operations have a set of their own: two of them may not share an id, but one may have the
    // same id as a message.
    QSet<QString> operationIds;
    for (const QJsonValue &entry : operationsValue.toArray()) {
        if (!entry.isObject() || !validOperation(entry.toObject()))
            return false;
        const QString id = entry.toObject().value(QLatin1String("id")).toString();
        if (operationIds.contains(id))
            return false;
        operationIds.insert(id);
    }
    // Only the form of each seen id is checked; a repeated id does not refuse the document.
    for (const QJsonValue &entry : seenValue.toArray()) {
        if (!uuid(entry))
            return false;
    }
    return true;
}

// The owner is compared with the current profile, so the profile must be set before a cache is
// judged. A document of another account is refused before its lists are walked.
bool SocialClient::State::loadable(const QJsonObject &document) const
{
    return document.value(QLatin1String("version")) == QJsonValue(1)
        && document.value(QLatin1String("ownerID")) == QJsonValue(accountId()) && validArrays(document, false);
}

// Writes the same seven keys that loadable and validArrays read back. A key renamed or dropped
// here without the same change there makes the next load fail.
QJsonObject SocialClient::State::cacheSnapshot() const
{
    return { { QStringLiteral("version"), 1 },       { QStringLiteral("ownerID"), accountId() },
             { QStringLiteral("messages"), messages }, { QStringLiteral("performances"), performances },
             { QStringLiteral("activities"), activities }, { QStringLiteral("operations"), operations },
             { QStringLiteral("seen"), seen } };
}

} // namespace PetSocial
