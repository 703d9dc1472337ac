// SocialClient: shared activities, the dance two friends' pets perform at the same moment. Live
// commands go out at once with a short time-out and keep this installation's estimate of the
// service's clock; only the commands that end an activity for good wait in the outbox.
#include "SocialClientState.h"

#include <cmath>

namespace PetSocial {

namespace {

constexpr int commandTimeout = 3000;
constexpr double maxRoundTrip = 750;    // ms from request to reply for a clock sample to count
constexpr double startWindow = 350;     // ms after startAt in which "started" may still be sent
// 2^53 - 1: up to here a double holds every whole number exactly.
constexpr double maxServerTime = 9007199254740991.0;

const QString pulseCommand = QStringLiteral("pulse");

QString idOf(const QJsonObject &record)
{
    return record.value(QLatin1String("id")).toString();
}

QString statusOf(const QJsonObject &record)
{
    return record.value(QLatin1String("status")).toString();
}

// Accepts only a whole, non-negative number; a missing serverTime is not a number and fails.
bool wholeServerTime(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double time = value.toDouble();
    return std::isfinite(time) && std::floor(time) == time && time >= 0 && time <= maxServerTime;
}

} // namespace

// Sends one live command for the activity this installation takes part in. Any other id, a missing
// session or disallowed activities make it return silently, so joinActivity has to set the local
// id before the first command.
void SocialClient::State::activityCommand(const QString &command, const QString &activityId, const QJsonObject &fields)
{
    if (activityId.isEmpty() || activityId != localActivityId || session.isEmpty() || !activitiesAllowed())
        return;
    const bool pulse = command == pulseCommand;
    // At most one pulse is under way at a time. Other commands neither wait for this flag nor set
    // it.
    if (pulse && activityCommandBusy)
        return;
    QJsonObject body{ { QStringLiteral("version"), 1 }, { QStringLiteral("activityID"), activityId } };
    // The extra fields go in last, so one named "version" or "activityID" would replace the value
    // set above.
    for (auto field = fields.begin(); field != fields.end(); ++field)
        body.insert(field.key(), field.value());
    if (pulse)
        activityCommandBusy = true;
    // Copied at sending time so that the reply can be compared with the state at its arrival.
    // Reading the members inside the callback would compare them with themselves.
    const QString run = activityRunId;
    const qint64 counter = changeCounter;
    sendRequest(*this, QStringLiteral("/v1/activities/") + command, body, true, sessionToken(),
                [this, run, counter, activityId, command](const Result &result) {
                    activityReply(result, run, counter, activityId, command);
                },
                commandTimeout, false);
}

void SocialClient::State::activityReply(const Result &result, const QString &run, qint64 counter,
                                        const QString &activityId, const QString &command)
{
    // A reply from an earlier run, from before a counted change or for another activity is dropped
    // before it can touch the clock estimate, the cache or the current activity.
    if (run != activityRunId || counter != changeCounter || activityId != localActivityId)
        return;
    if (command == pulseCommand)
        activityCommandBusy = false;
    // The status is set after endActivity, so the message for this failure is the one that
    // listeners find when changed() is emitted.
    const auto fail = [this](const QString &reason, const QString &code) {
        endActivity(QStringLiteral("cancel"), reason, QString());
        status = errorMessage(code);
        emit owner->changed();
    };
    if (!result.error.isEmpty())
        return fail(result.error, result.error);
    const QJsonObject received = result.body.value(QLatin1String("activity")).toObject();
    // The comparison with a JSON true is strict: a missing localDevice, or one of another type, is
    // a protocol error too.
    if (!validActivity(received) || idOf(received) != activityId
        || received.value(QLatin1String("localDevice")) != QJsonValue(true))
        return fail(QStringLiteral("protocol"), QStringLiteral("protocol"));
    const QJsonValue serverTime = result.body.value(QLatin1String("serverTime"));
    const double roundTrip = result.receivedAt - result.sentAt;
    // A slow reply ends the activity instead of just being left out of the estimate. Sent at 1000
    // and received at 1800 makes 800 ms, above the 750 allowed.
    if (!wholeServerTime(serverTime) || roundTrip < 0 || roundTrip > maxRoundTrip)
        return fail(QStringLiteral("activity-latency"), QStringLiteral("activity_latency"));

    // The service read its clock somewhere between sending and arrival; the midpoint is the best
    // guess, and a sample never replaces a later one.
    const double midpoint = (result.sentAt + result.receivedAt) / 2;
    // Sent at 1000 and received at 1200, the service's time is tied to 1100. If the anchor already
    // stands at 1150, this sample is ignored.
    if (serverTimeAnchor.monotonic <= midpoint)
        serverTimeAnchor = { midpoint, serverTime.toDouble() };

    const QJsonObject stored = findById(activities, QStringLiteral("id"), activityId);
    // Replies can arrive out of order. With revision 5 stored and 4 received, the stored record
    // stays; on equal revisions the received one wins. Everything below works on the merged
    // record, so an old reply cannot bring back an earlier state.
    const bool keepStored = !stored.isEmpty()
        && stored.value(QLatin1String("revision")).toDouble() > received.value(QLatin1String("revision")).toDouble();
    const QJsonObject merged = keepStored ? stored : received;
    upsertById(activities, merged);
    keepNewest(activities, maxCachedActivities);
    // A record that cannot be saved ends the activity as failed, and activityWrites counts
    // successful saves only.
    if (!save()) {
        endActivity(QStringLiteral("failed"), QStringLiteral("storage"), QString());
        return;
    }
    ++activityWrites;

    // Tested before eligibility: an activity that is already over needs only local clearing, with
    // its status in the reason, and no cancel command.
    if (!activityOpen(merged)) {
        clearLocalActivity(QStringLiteral("activity-") + statusOf(merged));
        return;
    }
    if (!activityEligible(merged, false)) {
        endActivity(QStringLiteral("cancel"), QStringLiteral("local-policy"), QString());
        return;
    }
    pulseTimer.start();
    raiseDesktopEvent(QStringLiteral("activity"), merged);
    emit owner->changed();
}

void SocialClient::State::pulse()
{
    if (!localActivityId.isEmpty() && !activityCommandBusy)
        activityCommand(pulseCommand, localActivityId, {});
}

// Has to run before the first command of an activity. The fresh run id makes replies to earlier
// runs stale, and the anchor of -1 lies below the midpoint of any non-negative times, so the first
// sample is accepted.
void SocialClient::State::joinActivity(const QString &activityId)
{
    localActivityId = activityId;
    activityRunId = newLowerUuid();
    serverTimeAnchor.monotonic = -1.0;
}

void SocialClient::inviteActivity(const QString &recipientId)
{
    State &s = *m_state;
    const QJsonObject peer = s.findFriend(recipientId);
    // One activity at a time: an activity already joined or a current event blocks the invitation.
    // An unknown friend has no "accepted" status and is refused the same way.
    if (recipientId.isEmpty() || !s.activitiesAllowed() || !s.localActivityId.isEmpty() || !s.currentEvent.isEmpty()
        || peer.value(QLatin1String("status")).toString() != QLatin1String("accepted")
        || !peer.value(QLatin1String("canInvite")).toBool()) {
        s.status = errorMessage(QStringLiteral("activity_not_authorized"));
        emit changed();
        return;
    }
    // The inviting side makes up the activity id and joins before the service has answered; a
    // failed reply ends the activity again.
    s.joinActivity(newLowerUuid());
    s.activityCommand(QStringLiteral("invite"), s.localActivityId,
                      { { QStringLiteral("recipientID"), recipientId }, { QStringLiteral("action"), QStringLiteral("dance_pemri") } });
    emit changed();
}

void SocialClient::acceptActivity(const QString &activityId)
{
    State &s = *m_state;
    const QJsonObject activity = State::findById(s.activities, QStringLiteral("id"), activityId);
    // The activity must already be in the local cache, and none may be joined yet.
    if (!s.localActivityId.isEmpty() || activity.isEmpty() || !s.activityEligible(activity, true)) {
        s.status = errorMessage(QStringLiteral("activity_not_authorized"));
        emit changed();
        return;
    }
    s.joinActivity(activityId);
    s.cancelDesktopEvent(QStringLiteral("invitation-accepted"));
    s.activityCommand(QStringLiteral("accept"), activityId, {});
    emit changed();
}

void SocialClient::declineActivity(const QString &activityId)
{
    State &s = *m_state;
    const QJsonObject activity = State::findById(s.activities, QStringLiteral("id"), activityId);
    // Only the invited account can decline, and only while the invitation is open; otherwise the
    // call does nothing. Declining needs no join, so it also works while another activity is the
    // local one.
    if (activity.isEmpty() || statusOf(activity) != QLatin1String("invited")
        || activity.value(QLatin1String("recipient")).toObject().value(QLatin1String("id")).toString() != s.accountId())
        return;
    s.endActivity(QStringLiteral("decline"), QStringLiteral("declined"), activityId);
}

void SocialClient::activityReady(const QString &activityId)
{
    State &s = *m_state;
    const QString status = statusOf(State::findById(s.activities, QStringLiteral("id"), activityId));
    // An unknown id gives an empty status and sends nothing; activityCommand then checks that this
    // is the local activity.
    if (status == QLatin1String("preparing") || status == QLatin1String("scheduled"))
        s.activityCommand(QStringLiteral("ready"), activityId, {});
}

void SocialClient::activityStarted(const QString &activityId)
{
    State &s = *m_state;
    const QJsonObject activity = State::findById(s.activities, QStringLiteral("id"), activityId);
    const QJsonValue startAt = activity.value(QLatin1String("startAt"));
    // With startAt 10000, a service time of 10200 is 200 ms late and is reported; 10400 is past
    // the 350 ms window and cancels. A start that comes too early, at 9990, cancels as well, under
    // the same "late-start" reason.
    const double late = activityServerTime() - startAt.toDouble();
    // The isDouble test matters because a missing startAt would read as 0.
    if (statusOf(activity) == QLatin1String("scheduled") && startAt.isDouble() && late >= 0 && late <= startWindow)
        s.activityCommand(QStringLiteral("started"), activityId, {});
    else if (!activityId.isEmpty() && activityId == s.localActivityId)
        s.endActivity(QStringLiteral("cancel"), QStringLiteral("late-start"), activityId);
}

void SocialClient::activityCompleted(const QString &activityId)
{
    m_state->activityCommand(QStringLiteral("completed"), activityId, {});
}

void SocialClient::activityFailed(const QString &activityId)
{
    State &s = *m_state;
    // A failure reported for an activity other than the local one is ignored.
    if (!activityId.isEmpty() && activityId == s.localActivityId)
        s.endActivity(QStringLiteral("failed"), QStringLiteral("resource-unavailable"), activityId);
}

void SocialClient::stopActivity(const QString &activityId)
{
    State &s = *m_state;
    // An empty id stands for the local activity. A given id may name another cached activity, but
    // one that is not in the cache is ignored.
    const QString id = activityId.isEmpty() ? s.localActivityId : activityId;
    if (id.isEmpty() || State::findById(s.activities, QStringLiteral("id"), id).isEmpty())
        return;
    s.endActivity(QStringLiteral("cancel"), QStringLiteral("user"), id);
}

} // namespace PetSocial
