// SocialClient: synchronisation. GET /v1/sync returns the whole account; the reply is checked as
// one unit, merged, saved to the account cache, and leaves delivery receipts for the next cycle.
#include "SocialClientState.h"

#include <QSet>

namespace PetSocial {

namespace {

// Milliseconds. sendRequest uses it twice: as the limit on silence during the transfer and as the
// absolute deadline of the whole request.
constexpr int syncTimeout = 15000;
constexpr int goodInterval = 15000;
// After a failure the timer slows to one cycle a minute; the next reply that is applied sets
// goodInterval again.
constexpr int failedInterval = 60000;
// The cap on queued operations, held by queueReceipt and by the receipt lambda in applySync alike.
constexpr int maxOperations = 100;
// The cap on remembered ids. Ids are appended at the end, so the front holds the oldest and is
// dropped first.
constexpr qsizetype maxSeen = 1000;

// The type is tested first because toString() turns a value that is no string into empty text and
// would hide the difference.
bool uuid(const QJsonValue &value)
{
    return value.isString() && isLowerUuid(value.toString());
}

// Absent passes but null does not: a friend record with "canInvite": null is refused, while one
// without the key is accepted.
bool optionalBool(const QJsonValue &value)
{
    return value.isUndefined() || value.isBool();
}

QString idOf(const QJsonValue &entry)
{
    return entry.toObject().value(QLatin1String("id")).toString();
}

// The uuid entries of an array of ids; absent or not an array is empty.
QSet<QString> uuidEntries(const QJsonValue &value)
{
    QSet<QString> ids;
    // toArray() gives an empty array for a value of another type, so such a value simply yields no
    // ids.
    for (const QJsonValue &entry : value.toArray()) {
        if (uuid(entry))
            ids.insert(entry.toString());
    }
    return ids;
}

} // namespace

// An activity counts as open in these three states; another or missing status, which reads as
// empty text, counts as closed.
bool activityOpen(const QJsonObject &activity)
{
    const QString status = activity.value(QLatin1String("status")).toString();
    return status == QLatin1String("invited") || status == QLatin1String("preparing")
        || status == QLatin1String("scheduled");
}

// A known id is replaced in place and keeps its position; a new one goes to the end. That order is
// what lets keepNewest treat the front as the oldest.
void upsertById(QJsonArray &array, const QJsonObject &record)
{
    const QJsonValue id = record.value(QLatin1String("id"));
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (array.at(i).toObject().value(QLatin1String("id")) == id) {
            array.replace(i, record);
            return;
        }
    }
    array.append(record);
}

void keepNewest(QJsonArray &array, qsizetype cap)
{
    while (array.size() > cap)
        array.removeFirst();
}

bool SocialClient::State::validFriend(const QJsonObject &r)
{
    const QJsonValue status = r.value(QLatin1String("status"));
    const QJsonValue receiveText = r.value(QLatin1String("receiveText"));
    const QJsonValue desktop = r.value(QLatin1String("desktop"));
    // Beyond the types, one rule ties two switches together: desktop may be true only when
    // receiveText is true as well. The four optional switches may be missing, but must be booleans
    // when present.
    return r.value(QLatin1String("profile")).isObject() && validProfile(r.value(QLatin1String("profile")).toObject())
        && (status == QJsonValue(QStringLiteral("pending")) || status == QJsonValue(QStringLiteral("accepted")))
        && uuid(r.value(QLatin1String("requestedBy"))) && nonNegativeInteger(r.value(QLatin1String("version")))
        && receiveText.isBool() && desktop.isBool() && (!desktop.toBool() || receiveText.toBool())
        && r.value(QLatin1String("canSend")).isBool() && optionalBool(r.value(QLatin1String("receiveActions")))
        && optionalBool(r.value(QLatin1String("canSendActions"))) && optionalBool(r.value(QLatin1String("receiveInvites")))
        && optionalBool(r.value(QLatin1String("canInvite")));
}

bool SocialClient::State::validDevice(const QJsonObject &r)
{
    return uuid(r.value(QLatin1String("id"))) && validText(r.value(QLatin1String("name")), 40)
        && nonNegativeInteger(r.value(QLatin1String("created"))) && nonNegativeInteger(r.value(QLatin1String("expires")));
}

// Estimates the service's clock without trusting the local date: the server time of the last good
// sync plus the monotonic time passed since. Anchored at server 1000000 and reading 5000, a
// reading of 7500 gives 1002500.
double SocialClient::State::serverNow() const
{
    // A negative monotonic anchor means there is no usable sync, which is how syncFailed leaves
    // it; the local wall clock then stands in.
    if (syncAnchor.monotonic < 0)
        return double(wallClock());
    return syncAnchor.server + std::max(0.0, monotonicClock() - syncAnchor.monotonic);
}

// An id already present keeps its old place, so seeing it again does not delay its removal.
// applySync keeps the same rule in a faster form.
void SocialClient::State::markSeen(const QString &id)
{
    for (const QJsonValue &entry : seen) {
        if (entry.toString() == id)
            return;
    }
    seen.append(id);
    while (seen.size() > maxSeen)
        seen.removeFirst();
}

// Changes only the list in memory; saving is left to the caller. False means the list is full or
// the same kind and message are already pending.
bool SocialClient::State::queueReceipt(const QString &kind, const QString &messageId)
{
    if (operations.size() >= maxOperations || hasPendingOperation(kind, messageId))
        return false;
    operations.append(QJsonObject{ { QStringLiteral("id"), newLowerUuid() },
                                   { QStringLiteral("ownerID"), accountId() },
                                   { QStringLiteral("kind"), kind },
                                   { QStringLiteral("messageID"), messageId },
                                   { QStringLiteral("createdAt"), double(wallClock()) } });
    return true;
}

// The three markers are copied before the request leaves, so that applySync can tell what changed
// here while the reply was on its way.
void SocialClient::State::sync()
{
    const QString cycle = refreshId;
    const qint64 counter = changeCounter;
    const quint64 writes = activityWrites;
    sendRequest(*this, QStringLiteral("/v1/sync"), QJsonObject(), false, sessionToken(),
                [this, cycle, counter, writes](const Result &result) { applySync(result, cycle, counter, writes); },
                syncTimeout, false);
}

// Checks the whole reply before applySync stores any of it, so one bad entry refuses the entire
// reply and the account data stays as it was.
bool SocialClient::State::validSyncReply(const QJsonObject &body) const
{
    const QJsonValue replyProfile = body.value(QLatin1String("profile"));
    // Compared as JSON values, so the text "1" is no version 1. The profile must be the signed-in
    // account's own, or another account's data would be merged into this cache.
    if (body.value(QLatin1String("version")) != QJsonValue(1) || !replyProfile.isObject()
        || !validProfile(replyProfile.toObject())
        || replyProfile.toObject().value(QLatin1String("id")).toString() != accountId()
        || !nonNegativeInteger(body.value(QLatin1String("serverTime"))) || !validArrays(body, true))
        return false;
    const QJsonValue friendList = body.value(QLatin1String("friends"));
    const QJsonValue deviceList = body.value(QLatin1String("devices"));
    const QJsonValue blockedList = body.value(QLatin1String("blocked"));
    // Sizes are limited before the entries are walked: at most 50 friends, 8 devices and 100
    // blocked ids.
    if (!friendList.isArray() || friendList.toArray().size() > 50 || !deviceList.isArray()
        || deviceList.toArray().size() > 8 || !blockedList.isArray() || blockedList.toArray().size() > 100)
        return false;
    for (const QJsonValue &entry : friendList.toArray()) {
        // This account as its own friend would let a dance be queued to itself.
        if (!entry.isObject() || !validFriend(entry.toObject())
            || entry.toObject().value(QLatin1String("profile")).toObject().value(QLatin1String("id")).toString()
                == accountId())
            return false;
    }
    for (const QJsonValue &entry : blockedList.toArray()) {
        if (!uuid(entry))
            return false;
    }
    for (const QJsonValue &entry : deviceList.toArray()) {
        if (!entry.isObject() || !validDevice(entry.toObject()))
            return false;
    }
    return true;
}

// Runs in a fixed order: drop stale replies, validate, merge activities, collect what is new,
// queue receipts, save, and only then replace the remaining account data and act on it. A failed
// save can therefore still be undone.
void SocialClient::State::applySync(const Result &result, const QString &cycle, qint64 counter, quint64 writes)
{
    // A reply of another cycle returns without clearing refreshBusy, since the flag no longer
    // speaks for that request.
    if (refreshId != cycle)
        return;
    // A counted change happened while the request was away, so the reply may describe the account
    // before it. The cycle ends without counting as a failure: connection state and interval stay.
    if (changeCounter != counter) {
        refreshBusy = false;
        return;
    }
    if (!result.error.isEmpty()) {
        syncFailed(result);
        return;
    }
    QJsonObject body = result.body;
    // These two lists may be missing from a reply and then count as empty. A present value of the
    // wrong type is left as it is for the validation below.
    for (const char *key : { "performances", "activities" }) {
        if (!body.contains(QLatin1String(key)))
            body.insert(QLatin1String(key), QJsonArray());
    }
    if (!validSyncReply(body)) {
        // The status stays 0 here, so syncFailed reports a protocol error and does not take its
        // 401 path.
        Result rejected;
        rejected.error = QStringLiteral("protocol");
        syncFailed(rejected);
        return;
    }
    const QString own = accountId();
    const double serverTime = body.value(QLatin1String("serverTime")).toDouble();

    // Activities: the stored copy wins only with a higher revision.
    QHash<QString, QJsonObject> stored;
    for (const QJsonValue &entry : activities) {
        const QString id = idOf(entry);
        if (!stored.contains(id))
            stored.insert(id, entry.toObject());
    }
    QJsonArray merged;
    QSet<QString> mergedIds;
    for (const QJsonValue &entry : body.value(QLatin1String("activities")).toArray()) {
        const QJsonObject incoming = entry.toObject();
        const QString id = idOf(entry);
        const auto local = stored.constFind(id);
        // Strictly greater: stored revision 4 against incoming 3 keeps the stored copy, but 4
        // against 4 takes the reply.
        const bool keepLocal = local != stored.constEnd()
            && local->value(QLatin1String("revision")).toDouble() > incoming.value(QLatin1String("revision")).toDouble();
        // The result follows the reply's list and order, so a stored activity that the reply no
        // longer names drops out, apart from the one case below.
        merged.append(keepLocal ? *local : incoming);
        mergedIds.insert(id);
    }
    // A dance started here after the service made its reply cannot be in that reply. It is kept if
    // activity writes happened during the request, it is open, belongs to this device and was
    // created later than serverTime; otherwise the merge would lose it.
    if (!localActivityId.isEmpty() && activityWrites != writes) {
        const auto local = stored.constFind(localActivityId);
        if (local != stored.constEnd() && activityOpen(*local) && local->value(QLatin1String("localDevice")).toBool()
            && local->value(QLatin1String("createdAt")).toDouble() > serverTime && !mergedIds.contains(localActivityId)) {
            merged.append(*local);
            // A full reply plus the dance running here is one more than the cache holds.
            keepNewest(merged, maxCachedActivities);
        }
    }

    // Taken before seen, the lists and the operations change, as it is the only way back when
    // save() fails.
    const QJsonObject snapshot = cacheSnapshot();

    // What is new. Seen is searched through a set built once per reply, and its front is dropped
    // by moving an index, as markSeen would one entry at a time.
    QSet<QString> seenIds;
    for (const QJsonValue &entry : seen)
        seenIds.insert(entry.toString());
    // Entries before front are already dropped in effect. With 1000 ids held and 2 new ones, seen
    // grows to 1002, front moves to 2, and 1000 remain.
    qsizetype front = 0;
    const auto markSeenFast = [&](const QString &id) {
        if (seenIds.contains(id))
            return;
        seenIds.insert(id);
        seen.append(id);
        while (seen.size() - front > maxSeen)
            seenIds.remove(seen.at(front++).toString());
    };
    const QJsonArray replyMessages = body.value(QLatin1String("messages")).toArray();
    const QJsonArray replyPerformances = body.value(QLatin1String("performances")).toArray();
    QJsonArray newMessages, newPerformances, newInvitations;
    for (const QJsonValue &entry : replyMessages) {
        const QJsonObject record = entry.toObject();
        // Messages this account sent are neither announced nor marked as seen.
        if (record.value(QLatin1String("recipientID")).toString() != own)
            continue;
        const QString id = record.value(QLatin1String("id")).toString();
        // The test must come before the marking, or nothing would ever count as new.
        if (!seenIds.contains(id))
            newMessages.append(record);
        markSeenFast(id);
    }
    for (const QJsonValue &entry : replyPerformances) {
        const QJsonObject record = entry.toObject();
        if (record.value(QLatin1String("recipientID")).toString() != own)
            continue;
        const QString id = record.value(QLatin1String("id")).toString();
        if (!seenIds.contains(id))
            newPerformances.append(record);
        markSeenFast(id);
    }
    for (const QJsonValue &entry : merged) {
        const QJsonObject record = entry.toObject();
        const QString id = record.value(QLatin1String("id")).toString();
        if (record.value(QLatin1String("recipient")).toObject().value(QLatin1String("id")).toString() == own
            && record.value(QLatin1String("status")).toString() == QLatin1String("invited") && !seenIds.contains(id))
            newInvitations.append(record);
        // Marked whatever its role or status, so an activity first met in another state is not
        // announced later as a new invitation while its id is remembered.
        markSeenFast(id);
    }
    if (front > 0) {
        QJsonArray kept;
        for (qsizetype i = front; i < seen.size(); ++i)
            kept.append(seen.at(i));
        seen = kept;
    }

    messages = replyMessages;
    performances = replyPerformances;
    activities = merged;

    // Receipts, each queued once: pending ones are looked up in a set made once per reply.
    QSet<QString> pending;
    // An operation with a recorded failure is left out, so it does not stop a fresh receipt for
    // the same message.
    for (const QJsonValue &entry : operations) {
        const QJsonObject record = entry.toObject();
        if (record.value(QLatin1String("failure")).toString().isEmpty())
            pending.insert(record.value(QLatin1String("kind")).toString() + QLatin1Char('|')
                           + record.value(QLatin1String("messageID")).toString());
    }
    const auto receipt = [&](const QString &kind, const QString &messageId) {
        // A receipt that finds the list full is skipped, not lost: the record is offered again by
        // a later reply that still shows it without a delivery time.
        if (operations.size() >= maxOperations || pending.contains(kind + QLatin1Char('|') + messageId))
            return;
        pending.insert(kind + QLatin1Char('|') + messageId);
        operations.append(QJsonObject{ { QStringLiteral("id"), newLowerUuid() },
                                       { QStringLiteral("ownerID"), own },
                                       { QStringLiteral("kind"), kind },
                                       { QStringLiteral("messageID"), messageId },
                                       { QStringLiteral("createdAt"), double(wallClock()) } });
    };
    for (const QJsonValue &entry : messages) {
        const QJsonObject record = entry.toObject();
        const QJsonValue delivered = record.value(QLatin1String("deliveredAt"));
        // Until the service has processed a receipt, its replies can keep showing no delivery
        // time; the pending set stops a second receipt from being queued meanwhile.
        if (record.value(QLatin1String("recipientID")).toString() == own && (delivered.isUndefined() || delivered.isNull()))
            receipt(QStringLiteral("received"), record.value(QLatin1String("id")).toString());
    }
    for (const QJsonValue &entry : performances) {
        const QJsonObject record = entry.toObject();
        const QJsonValue received = record.value(QLatin1String("receivedAt"));
        if (record.value(QLatin1String("recipientID")).toString() == own && (received.isUndefined() || received.isNull()))
            receipt(QStringLiteral("action.received"), record.value(QLatin1String("id")).toString());
    }

    // Lists, seen ids and receipts are saved together. If that fails, all five go back to the
    // snapshot, so the same records count as new next time and no receipt remains for a message
    // that was not stored.
    if (!save()) {
        messages = snapshot.value(QLatin1String("messages")).toArray();
        performances = snapshot.value(QLatin1String("performances")).toArray();
        activities = snapshot.value(QLatin1String("activities")).toArray();
        operations = snapshot.value(QLatin1String("operations")).toArray();
        seen = snapshot.value(QLatin1String("seen")).toArray();
        Result storage;
        storage.error = QStringLiteral("storage");
        syncFailed(storage);
        return;
    }

    // Reached only after a successful save, so a storage failure leaves the earlier profile,
    // friends, devices and blocked ids in place.
    profile = body.value(QLatin1String("profile")).toObject();
    friends = body.value(QLatin1String("friends")).toArray();
    devices = body.value(QLatin1String("devices")).toArray();
    blocked = body.value(QLatin1String("blocked")).toArray();
    online = true;
    // Pairs the monotonic reading taken when the reply finished with the service's time; serverNow
    // counts on from this pair.
    syncAnchor = { result.receivedAt, serverTime };
    refreshBusy = false;
    status = QStringLiteral("已连接 · 消息保留30天");
    syncTimer.setInterval(goodInterval);
    claimedMessages = uuidEntries(body.value(QLatin1String("activeVisits")));
    claimedPerformances = uuidEntries(body.value(QLatin1String("activePerformances")));

    // Checked after friends, blocked ids and claims were replaced, so a permission withdrawn by
    // this reply can end an event already showing.
    if (!currentEvent.isEmpty() && !canContinue(currentEvent.value(QLatin1String("eventId")).toString(), generation))
        cancelDesktopEvent(QStringLiteral("permission-or-state-changed"));
    if (!localActivityId.isEmpty()) {
        const QJsonObject local = findById(activities, QStringLiteral("id"), localActivityId);
        // The running dance goes on only while its merged record is eligible and still marked as
        // this device's own.
        if (!activityEligible(local, false) || !local.value(QLatin1String("localDevice")).toBool())
            endActivity(QStringLiteral("cancel"), QStringLiteral("permission-or-state-changed"), localActivityId);
    }
    emit owner->changed();
    // Comes last, with the account data settled and listeners told. The three lists hold only
    // records whose ids were not yet seen before this reply.
    selectDesktopEvent(newInvitations, newPerformances, newMessages);
}

// The common end of a failed cycle, whether network, protocol or storage: it goes offline, drops
// the clock anchor, stops what is running on the desktop and slows the timer.
void SocialClient::State::syncFailed(const Result &result)
{
    online = false;
    syncAnchor.monotonic = -1.0;
    refreshBusy = false;
    cancelDesktopEvent(QStringLiteral("offline"));
    if (!localActivityId.isEmpty())
        endActivity(QStringLiteral("cancel"), QStringLiteral("offline"), localActivityId);
    if (result.status == 401) {
        // The service no longer accepts the token, so the session ends; the text is set in the
        // callback handed to signOut.
        signOut([this] { status = errorMessage(QStringLiteral("unauthorized")); });
    } else {
        status = errorMessage(result.error.isEmpty() ? QStringLiteral("unavailable") : result.error);
    }
    syncTimer.setInterval(failedInterval);
    emit owner->changed();
}

} // namespace PetSocial
