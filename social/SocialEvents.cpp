// SocialClient: desktop events. After a good sync at most one new invitation, dance or message is
// offered to the desktop: an invitation at once, a dance or a message only once the service grants
// a claim on it. The event is published as a flat map and withdrawn with a reason.
#include "SocialClientState.h"

namespace PetSocial {

namespace {

constexpr int claimTimeout = 15000;

// These three helpers never fail: a missing key or a value of another type reads as an empty
// string, 0 or false. A record without an expiry thus reads as 0 and does not pass the display
// time checks below.
QString text(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

double number(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toDouble();
}

bool flag(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toBool();
}

} // namespace

// Builds the map from the record and the current clocks without changing any state. The generation
// goes into it so that canContinue can later refuse an event raised under an earlier one.
QVariantMap SocialClient::State::desktopEventMap(const QString &kind, const QJsonObject &record) const
{
    const QString id = text(record, "id");
    QVariantMap map{ { QStringLiteral("kind"), kind },
                     { QStringLiteral("eventId"), id },
                     { QStringLiteral("sessionId"), id },
                     { QStringLiteral("generation"), generation } };
    QString senderName;
    if (kind == QLatin1String("invitation") || kind == QLatin1String("activity")) {
        // The sender shown is always the other side. When this account is the initiator, the
        // recipient is taken instead; otherwise the initiator stays.
        QJsonObject peer = record.value(QLatin1String("initiator")).toObject();
        if (text(peer, "id") == accountId())
            peer = record.value(QLatin1String("recipient")).toObject();
        senderName = text(peer, "name");
        const QJsonValue startAt = record.value(QLatin1String("startAt"));
        map.insert({ { QStringLiteral("senderUserId"), text(peer, "id") },
                     { QStringLiteral("senderPetId"), text(peer, "petID") },
                     { QStringLiteral("characterId"), text(peer, "characterID") },
                     { QStringLiteral("appearance"), text(peer, "appearance") },
                     { QStringLiteral("expiresAt"), number(record, "expiresAt") },
                     { QStringLiteral("serverTime"), owner->activityServerTime() },
                     { QStringLiteral("actionId"), text(record, "action") },
                     { QStringLiteral("status"), text(record, "status") },
                     { QStringLiteral("invitationStatus"), text(record, "status") },
                     { QStringLiteral("startAt"), startAt.isDouble() ? QVariant(startAt.toDouble()) : QVariant::fromValue(nullptr) },
                     { QStringLiteral("durationMS"), number(record, "durationMS") },
                     { QStringLiteral("localDevice"), flag(record, "localDevice") },
                     { QStringLiteral("initiatorReady"), flag(record, "initiatorReady") },
                     { QStringLiteral("recipientReady"), flag(record, "recipientReady") } });
    } else {
        senderName = text(record, "senderName");
        // Dances and messages carry the sender in the record itself, and their expiry is the
        // display time, measured against serverNow() and not the activity clock.
        map.insert({ { QStringLiteral("senderUserId"), text(record, "senderID") },
                     { QStringLiteral("senderPetId"), text(record, "senderPetID") },
                     { QStringLiteral("characterId"), text(record, "characterID") },
                     { QStringLiteral("appearance"), text(record, "appearance") },
                     { QStringLiteral("expiresAt"), number(record, "displayExpiresAt") },
                     { QStringLiteral("serverTime"), serverNow() } });
        if (kind == QLatin1String("message")) {
            map.insert(QStringLiteral("messageId"), id);
            map.insert(QStringLiteral("text"), text(record, "body"));
        } else {
            map.insert(QStringLiteral("actionId"), text(record, "action"));
        }
    }
    map.insert(QStringLiteral("senderName"), senderName);
    map.insert(QStringLiteral("petName"), senderName + QStringLiteral("的塔森"));
    return map;
}

// Callers must make sure that no event is on screen, as this replaces currentEvent without asking.
// The member is set before the signal, so a slot that calls back in already finds the event there.
void SocialClient::State::raiseDesktopEvent(const QString &kind, const QJsonObject &record)
{
    const QVariantMap map = desktopEventMap(kind, record);
    currentEvent = QJsonObject::fromVariantMap(map);
    emit owner->desktopEvent(map);
}

bool SocialClient::State::performanceEligible(const QJsonObject &record) const
{
    // The result must be an explicit JSON null; a missing key is undefined and fails. The expiry
    // must lie strictly ahead: with displayExpiresAt 5000 and serverNow() at 5000 the dance is
    // already over.
    if (!activitiesAllowed() || !validPerformance(record) || text(record, "recipientID") != accountId()
        || !record.value(QLatin1String("result")).isNull() || !(number(record, "displayExpiresAt") > serverNow()))
        return false;
    // The friend entry is looked up on every call, so a friend who is removed or loses the
    // permission also ends a dance already on screen, through canContinue.
    const QJsonObject sender = findFriend(text(record, "senderID"));
    return text(sender, "status") == QLatin1String("accepted") && flag(sender, "receiveActions");
}

bool SocialClient::State::messageEligible(const QJsonObject &record) const
{
    if (!activitiesAllowed() || !validMessage(record) || text(record, "recipientID") != accountId()
        || !record.value(QLatin1String("readAt")).isNull() || !(number(record, "displayExpiresAt") > serverNow()))
        return false;
    // A message needs both the text and the desktop permission. A read receipt still waiting in
    // the outbox also rules it out: the message was read here, though the record may still have a
    // null readAt.
    const QJsonObject sender = findFriend(text(record, "senderID"));
    return text(sender, "status") == QLatin1String("accepted") && flag(sender, "receiveText") && flag(sender, "desktop")
        && !hasPendingOperation(QStringLiteral("read"), text(record, "id"));
}

void SocialClient::State::selectDesktopEvent(const QJsonArray &invitations, const QJsonArray &newPerformances,
                                             const QJsonArray &newMessages)
{
    // An event on screen or a local activity keeps everything new back; nothing is queued here for
    // later.
    if (!currentEvent.isEmpty() || !localActivityId.isEmpty() || !activitiesAllowed())
        return;
    // The lists are walked from the end, where the newest entries are. With three invitations,
    // index 2 is tried first, and the first eligible one ends the selection.
    for (qsizetype i = invitations.size() - 1; i >= 0; --i) {
        const QJsonObject record = invitations.at(i).toObject();
        if (activityEligible(record, true)) {
            raiseDesktopEvent(QStringLiteral("invitation"), record);
            return;
        }
    }
    // A dance that may be shown keeps messages back, whatever its claim brings.
    for (qsizetype i = newPerformances.size() - 1; i >= 0; --i) {
        const QJsonObject record = newPerformances.at(i).toObject();
        if (performanceEligible(record)) {
            claimPerformance(record);
            return;
        }
    }
    // Reached only when no invitation and no dance was eligible.
    for (qsizetype i = newMessages.size() - 1; i >= 0; --i) {
        const QJsonObject record = newMessages.at(i).toObject();
        if (messageEligible(record)) {
            claimMessage(record);
            return;
        }
    }
}

void SocialClient::State::claimPerformance(const QJsonObject &record)
{
    if (!currentEvent.isEmpty() || !performanceEligible(record))
        return;
    // The reply counts only if changeCounter still has this value when it arrives; otherwise the
    // state it was asked under has moved on and the grant is dropped.
    const qint64 counter = changeCounter;
    const QString id = text(record, "id");
    sendRequest(*this, QStringLiteral("/v1/performances/claim"),
                { { QStringLiteral("performanceID"), id }, { QStringLiteral("version"), 1 } }, true, sessionToken(),
                [this, counter, id](const Result &result) {
                    // currentEvent is tested again because another event may have been raised
                    // during the wait.
                    if (changeCounter != counter || !result.error.isEmpty() || !currentEvent.isEmpty())
                        return;
                    const QJsonObject granted = result.body.value(QLatin1String("performance")).toObject();
                    // The record from the reply is judged, not the one the claim was made for, and
                    // its display time or the sender's permission may have run out meanwhile.
                    if (text(granted, "id") != id || !performanceEligible(granted))
                        return;
                    // The id and the record must both be in place before the event is raised,
                    // since canContinue asks for both and would otherwise withdraw it.
                    claimedPerformances.insert(id);
                    // A sync meanwhile may have left it out of a full list.
                    upsertById(performances, granted);
                    // With 200 dances held and one appended, the oldest at the front goes and the
                    // new one stays. When the record replaced an existing entry, the count has not
                    // grown.
                    keepNewest(performances, maxCachedPerformances);
                    raiseDesktopEvent(QStringLiteral("performance"), granted);
                },
                claimTimeout, false);
}

void SocialClient::State::claimMessage(const QJsonObject &message)
{
    if (!currentEvent.isEmpty() || !messageEligible(message))
        return;
    const qint64 counter = changeCounter;
    const QString id = text(message, "id");
    sendRequest(*this, QStringLiteral("/v1/visits/claim"),
                { { QStringLiteral("messageID"), id }, { QStringLiteral("version"), 1 } }, true, sessionToken(),
                [this, counter, id](const Result &result) {
                    if (changeCounter != counter || !currentEvent.isEmpty())
                        return;
                    // Any failure leaves the message unclaimed and off the desktop. Errors are
                    // looked at only after the counter, so a late 401 from before a change does
                    // not sign out the present session.
                    if (!result.error.isEmpty()) {
                        if (result.status == 401)
                            signOut({}); // the service's sign-out: the user asked for nothing
                        return;
                    }
                    const QJsonObject granted = result.body.value(QLatin1String("message")).toObject();
                    const QJsonValue lease = result.body.value(QLatin1String("leaseExpiresAt"));
                    // Besides the message itself, the grant must carry a lease that is still
                    // running by the service's clock and a well-formed permission version. If one
                    // is missing, nothing is recorded.
                    if (text(granted, "id") != id || !messageEligible(granted) || !nonNegativeInteger(lease)
                        || !(lease.toDouble() > serverNow())
                        || !nonNegativeInteger(result.body.value(QLatin1String("permissionVersion"))))
                        return;
                    claimedMessages.insert(id);
                    upsertById(messages, granted);
                    keepNewest(messages, maxCachedMessages);
                    raiseDesktopEvent(QStringLiteral("message"), granted);
                },
                claimTimeout, false);
}

// Asks again, for an event already shown, what was asked before it was raised, against the present
// lists and clock. The generation and id must match first, so a caller holding an outdated event
// gets false.
bool SocialClient::State::canContinue(const QString &eventId, const QString &eventGeneration) const
{
    if (eventGeneration != generation || currentEvent.isEmpty()
        || currentEvent.value(QLatin1String("eventId")).toString() != eventId || !activitiesAllowed())
        return false;
    const QString kind = currentEvent.value(QLatin1String("kind")).toString();
    // The record is fetched anew by id, so a sync that marks the message read, or drops it from
    // the list, ends its display.
    if (kind == QLatin1String("message"))
        return claimedMessages.contains(eventId) && messageEligible(findById(messages, QStringLiteral("id"), eventId));
    if (kind == QLatin1String("performance"))
        return claimedPerformances.contains(eventId)
            && performanceEligible(findById(performances, QStringLiteral("id"), eventId));
    const QJsonObject activity = findById(activities, QStringLiteral("id"), eventId);
    // An invitation stays only while this account may still answer it.
    if (kind == QLatin1String("invitation"))
        return activityEligible(activity, true);
    // What remains is a running activity. It must be the local one, take place on this device and
    // have a recent clock sample: one taken at 10000 ms still serves at 12999 and no longer at
    // 13000. A negative anchor means no sample yet.
    return eventId == localActivityId && activityEligible(activity, false) && flag(activity, "localDevice")
        && serverTimeAnchor.monotonic >= 0 && monotonicClock() - serverTimeAnchor.monotonic < 3000.0;
}

} // namespace PetSocial
