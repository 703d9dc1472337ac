// SocialClient: the operation outbox. Operations wait in the account cache file and go to the
// service one at a time, oldest first, at most 20 per refresh cycle, before the cycle synchronises.
#include "SocialClientState.h"

#include "SocialFiles.h"

#include <QJsonDocument>
#include <QTimer>

#include <utility>

namespace PetSocial {

namespace {

constexpr int outboxTimeout = 15000;
constexpr int maxOperations = 100;
constexpr int operationsPerCycle = 20;
// Bounds the compact JSON of the whole cache document, not the outbox alone.
constexpr qint64 maxCacheBytes = 4194304;
// Both lifetimes are in milliseconds, 24 hours for a message and two minutes for a dance, counted
// from createdAt and tested only when flush reaches the record. Receipts and activity operations
// do not expire.
constexpr double sendLifetime = 86400000.0;
constexpr double actionLifetime = 120000.0;

// These answers are final for a record: flushReply marks it failed and moves on. Any other error,
// a 500 for instance, leaves the record waiting for a later cycle.
bool refused(const Result &result)
{
    switch (result.status) {
    case 400: case 403: case 404: case 409: case 426:
        return true;
    default:
        return false;
    }
}

} // namespace

bool SocialClient::State::validText(const QJsonValue &value, int limit)
{
    return boundedText(value, limit);
}

// The isString test matters for an empty value: a record without the key also reads as an empty
// string and would match. Returns the first match, or an empty object.
QJsonObject SocialClient::State::findById(const QJsonArray &array, const QString &key, const QString &value)
{
    for (const QJsonValue &entry : array) {
        const QJsonObject record = entry.toObject();
        if (record.value(key).toString() == value && record.value(key).isString())
            return record;
    }
    return {};
}

QJsonObject SocialClient::State::findFriend(const QString &peerId) const
{
    for (const QJsonValue &entry : friends) {
        const QJsonObject record = entry.toObject();
        if (record.value(QLatin1String("profile")).toObject().value(QLatin1String("id")).toString() == peerId)
            return record;
    }
    return {};
}

// Failed records are passed over, so a receipt the service refused does not block a new one for
// the same message.
bool SocialClient::State::hasPendingOperation(const QString &kind, const QString &messageId) const
{
    for (const QJsonValue &entry : operations) {
        const QJsonObject record = entry.toObject();
        if (record.value(QLatin1String("kind")).toString() == kind
            && record.value(QLatin1String("messageID")).toString() == messageId
            && record.value(QLatin1String("failure")).toString().isEmpty())
            return true;
    }
    return false;
}

// Writes the account cache as it stands in memory. Callers that alter operations do so first and
// keep a copy to put back when this returns false, so that memory does not run ahead of the file.
bool SocialClient::State::save()
{
    const auto fail = [this] {
        status = errorMessage(QStringLiteral("storage"));
        emit owner->changed();
        return false;
    };
    // A reply or an action that lands while a deletion finishes writes nothing; the status stays
    // the deletion's.
    if (accountDeleted)
        return false;
    if (!cacheWritable || accountId().isEmpty())
        return fail();
    const QJsonObject document = cacheSnapshot();
    // A file the next start would refuse loses the whole outbox with it; the last good one stays.
    if (!loadable(document))
        return fail();
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
    if (bytes.size() > maxCacheBytes)
        return fail();
    try {
        writeAtomic(cachePath(), bytes);
    } catch (const std::exception &) {
        return fail();
    }
    // Set only after the write succeeded, so it matches what is on disk.
    lastStored = document;
    return true;
}

// Failed records count towards the limit of 100 until cancelOperation removes them. False means
// nothing was queued and the status says why, except after an account deletion, when save leaves
// the status alone.
bool SocialClient::State::enqueue(const QString &kind, const QJsonObject &fields)
{
    const QString ownerId = accountId();
    if (ownerId.isEmpty() || operations.size() >= maxOperations) {
        status = errorMessage(QStringLiteral("queue_full"));
        emit owner->changed();
        return false;
    }
    QJsonObject record{ { QStringLiteral("id"), newLowerUuid() },
                        { QStringLiteral("ownerID"), ownerId },
                        { QStringLiteral("kind"), kind },
                        { QStringLiteral("createdAt"), double(wallClock()) } };
    // The extra fields go in last, so one named like a fixed field, such as id or kind, would
    // replace it.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.insert(it.key(), it.value());
    const QJsonArray kept = operations;
    operations.append(record);
    if (!save()) {
        operations = kept;
        return false;
    }
    status = QStringLiteral("待同步");
    emit owner->changed();
    // Runs from the event loop, after the caller has returned. With owner as the context, the call
    // is dropped if the client is destroyed first.
    QTimer::singleShot(0, owner, [client = owner] { client->refresh(); });
    return true;
}

// One step of a cycle: it takes the oldest record without a failure, sends it and returns.
// flushReply calls it again with depth plus one, until no record is left or the depth reaches its
// limit, and then sync takes over.
void SocialClient::State::flush(int depth)
{
    if (!refreshBusy || sessionToken().isEmpty())
        return;
    if (!outboxInFlight.isEmpty()) {
        // An earlier cycle's request is still out and may yet be delivered: sending its record
        // again now would reach the service twice. This cycle goes on once that reply settles it.
        outboxWaitingCycle = refreshId;
        outboxWaitingDepth = depth;
        return;
    }
    // enqueue appends, so the array order is the age order. Failed records stay in the array for
    // the user to see and are skipped here.
    qsizetype index = -1;
    for (qsizetype i = 0; i < operations.size(); ++i) {
        if (operations.at(i).toObject().value(QLatin1String("failure")).toString().isEmpty()) {
            index = i;
            break;
        }
    }
    // Depths 0 to 19 each handle one record, expired ones included. The rest wait for the next
    // cycle, so a long queue cannot hold back the sync.
    if (index < 0 || depth >= operationsPerCycle) {
        sync();
        return;
    }
    QJsonObject record = operations.at(index).toObject();
    // A record queued by another account must not go out under this session's token, so the whole
    // cycle stops here.
    if (record.value(QLatin1String("ownerID")).toString() != accountId()) {
        Result foreign;
        foreign.error = QStringLiteral("protocol");
        syncFailed(foreign);
        return;
    }

    const QString kind = record.value(QLatin1String("kind")).toString();
    const double age = double(wallClock()) - record.value(QLatin1String("createdAt")).toDouble();
    QString expired;
    if (kind == QLatin1String("send") && age > sendLifetime)
        expired = QStringLiteral("send_expired");
    else if (kind == QLatin1String("action.send") && age > actionLifetime)
        expired = QStringLiteral("action_expired");
    // A dance queued 130000 ms ago is past its 120000 and gets a failure text instead of being
    // sent; at exactly 120000 it would still go. The mark is saved before the next record is
    // looked at.
    if (!expired.isEmpty()) {
        record.insert(QStringLiteral("failure"), errorMessage(expired));
        operations.replace(index, record);
        if (save()) {
            flush(depth + 1);
        } else {
            refreshBusy = false;
            emit owner->changed();
        }
        return;
    }

    // Sends carry this id as clientID along with the stored createdAt, so a record sent again
    // after an unsettled reply has the same identity both times.
    const QString id = record.value(QLatin1String("id")).toString();
    QString path;
    QJsonObject body;
    if (kind == QLatin1String("send")) {
        path = QStringLiteral("/v1/messages/send");
        body = { { QStringLiteral("version"), 1 },
                 { QStringLiteral("clientID"), id },
                 { QStringLiteral("recipientID"), record.value(QLatin1String("recipientID")) },
                 { QStringLiteral("body"), record.value(QLatin1String("body")) },
                 { QStringLiteral("createdAt"), record.value(QLatin1String("createdAt")) } };
        if (record.contains(QLatin1String("replyTo")))
            body.insert(QStringLiteral("replyTo"), record.value(QLatin1String("replyTo")));
    } else if (kind == QLatin1String("action.send")) {
        path = QStringLiteral("/v1/performances/send");
        body = { { QStringLiteral("version"), 1 },
                 { QStringLiteral("clientID"), id },
                 { QStringLiteral("recipientID"), record.value(QLatin1String("recipientID")) },
                 { QStringLiteral("action"), QStringLiteral("dance_pemri") },
                 { QStringLiteral("createdAt"), record.value(QLatin1String("createdAt")) } };
    } else if (kind.startsWith(QLatin1String("action."))) {
        // Must come after the test for "action.send", which has this prefix too. mid(7) drops
        // "action.", so "action.completed" is reported as "completed".
        path = QStringLiteral("/v1/performances/receipt");
        body = { { QStringLiteral("performanceID"), record.value(QLatin1String("messageID")) },
                 { QStringLiteral("kind"), kind.mid(7) } };
    } else if (kind.startsWith(QLatin1String("activity."))) {
        // mid(9) drops "activity." and the rest becomes the last part of the path.
        path = QStringLiteral("/v1/activities/") + kind.mid(9);
        body = { { QStringLiteral("version"), 1 }, { QStringLiteral("activityID"), record.value(QLatin1String("messageID")) } };
    } else {
        // Whatever is left is a message receipt, such as "read", and its kind is sent unchanged.
        path = QStringLiteral("/v1/messages/receipt");
        body = { { QStringLiteral("messageID"), record.value(QLatin1String("messageID")) },
                 { QStringLiteral("kind"), kind } };
    }
    // Captured by value, since refreshId can change while the request is out; flushReply compares
    // the two.
    const QString cycle = refreshId;
    outboxInFlight = id;
    sendRequest(*this, path, body, true, sessionToken(),
                [this, cycle, id, depth](const Result &result) { flushReply(result, cycle, id, depth); }, outboxTimeout,
                false);
}

void SocialClient::State::flushReply(const Result &result, const QString &cycle, const QString &operationId, int depth)
{
    // Cleared before anything else, or the flush calls below would park themselves waiting for a
    // reply that has already come.
    outboxInFlight.clear();
    const bool success = result.error.isEmpty();
    const bool settled = success || refused(result);
    if (!refreshBusy || refreshId != cycle) {
        // The cycle that sent it is over (an account change cut it short), but what the service
        // answered still holds for the record; a cycle that waited for this reply goes on.
        if (settled && settleOperation(operationId, success ? QString() : errorMessage(result.error)))
            emit owner->changed();
        // Taken and cleared in one step, so a parked cycle resumes at most once, and only if it is
        // still the current one.
        const QString waiting = std::exchange(outboxWaitingCycle, QString());
        if (!waiting.isEmpty() && refreshBusy && refreshId == waiting)
            flush(outboxWaitingDepth);
        return;
    }
    // The record keeps its place and has no failure, so the next cycle tries it first again.
    if (!settled) {
        syncFailed(result);
        return;
    }
    // The result could not be saved and the record was put back. Going on would pick the same
    // record again at once, so the cycle ends without a sync.
    if (!settleOperation(operationId, success ? QString() : errorMessage(result.error))) {
        refreshBusy = false;
        emit owner->changed();
        return;
    }
    emit owner->changed();
    flush(depth + 1);
}

// An empty failure means delivered and removes the record; any other text is stored on it and
// takes it out of the running. On a failed save the old array returns.
bool SocialClient::State::settleOperation(const QString &operationId, const QString &failure)
{
    const QJsonArray kept = operations;
    for (qsizetype i = 0; i < operations.size(); ++i) {
        QJsonObject record = operations.at(i).toObject();
        if (record.value(QLatin1String("id")).toString() != operationId)
            continue;
        if (failure.isEmpty()) {
            operations.removeAt(i);
        } else {
            record.insert(QStringLiteral("failure"), failure);
            operations.replace(i, record);
        }
        break;
    }
    if (save())
        return true;
    operations = kept;
    return false;
}

void SocialClient::cancelOperation(const QString &operationId)
{
    State &s = *m_state;
    const QJsonArray kept = s.operations;
    // Walks backwards so that a removal does not shift entries still to be visited. Only failed
    // records can go: one without a failure may be on its way to the service.
    for (qsizetype i = s.operations.size() - 1; i >= 0; --i) {
        const QJsonObject record = s.operations.at(i).toObject();
        if (record.value(QLatin1String("id")).toString() == operationId
            && !record.value(QLatin1String("failure")).toString().isEmpty())
            s.operations.removeAt(i);
    }
    if (!s.save())
        s.operations = kept;
    emit changed();
}

} // namespace PetSocial
