// Shared dances between two friends' clients over the local fake: the whole handshake end to end,
// and the reply rules, clock checks and ends of the local activity, with both clients' monotonic
// clocks, and the fake's clock where it matters, in the test's hand.

#include "SocialFixture.h"
#include "SocialRecords.h"
#include "SocialTransport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>

#include <cmath>
#include <optional>

using namespace PetSocial;

namespace {

const QString emailB = QStringLiteral("b@example.com");
const QString latencyText = QStringLiteral("连接延迟过大，本次共同活动已结束");
const QString notAuthorizedText = QStringLiteral("对方尚未允许共同活动邀请");
const QStringList liveCommands{ "invite", "accept", "ready", "started", "completed", "pulse" };

QJsonObject stored(SocialClient &client, const QString &id)
{
    return SocialClient::State::findById(client.state().activities, QStringLiteral("id"), id);
}

// The reason of the last desktop cancellation the spy saw; empty when none came.
QString lastReason(const QSignalSpy &cancelled)
{
    return cancelled.isEmpty() ? QString() : cancelled.last().at(1).toString();
}

// A client's monotonic clock: the real one moved by the test, or held still at a whole millisecond,
// so that the times the test derives from it are exact.
struct TestClock {
    double shift = 0;
    std::optional<double> frozen;

    double now() const { return frozen ? *frozen : monotonicMs() + shift; }
    void freeze() { frozen = std::ceil(now()); }
    void advance(double ms) { frozen ? void(*frozen += ms) : void(shift += ms); }
    void thaw()
    {
        shift = now() - monotonicMs();
        frozen.reset();
    }
};

QStringList queued(SocialClient &client)
{
    QStringList kinds;
    for (const QJsonValue &operation : client.state().operations)
        kinds << operation.toObject().value("kind").toString();
    return kinds;
}

} // namespace

class SocialActivitiesTest : public QObject, public TestSupport::SocialFixture {
    Q_OBJECT

    std::unique_ptr<Installation> m_b;
    QString m_idB;
    TestClock m_clockA, m_clockB;

    // A's clock, which most cases drive.
    double now() const { return m_clockA.now(); }
    void freeze() { m_clockA.freeze(); }
    void advance(double ms) { m_clockA.advance(ms); }

    QList<QJsonObject> liveRequests()
    {
        QList<QJsonObject> found;
        for (const QString &command : liveCommands)
            found += m_fake.requestsTo(QStringLiteral("/v1/activities/") + command);
        return found;
    }

    // A invites B and takes part once the first reply is stored; the pulse then runs. A's clock
    // stands still until then: however slow the machine, that reply keeps within the 750 ms a
    // clock sample may take. False when that reply never came.
    [[nodiscard]] bool running(QString &id)
    {
        SocialClient &a = *m_client;
        const bool wasRunning = !m_clockA.frozen;
        freeze();
        a.inviteActivity(m_idB);
        id = a.localActivityId();
        const bool taking = QTest::qWaitFor([&] { return state().pulseTimer.isActive(); }, 20000);
        if (wasRunning)
            m_clockA.thaw();
        return taking;
    }

    // A's local activity by hand, its pulse stopped: the test sends what it wants. A's clock stands
    // still from here on (the cleanup starts it again): however slow the machine, no reply comes
    // too late and the clock sample does not grow old. False when a reply never came.
    [[nodiscard]] bool quiet(QString &id)
    {
        freeze();
        if (!running(id))
            return false;
        state().pulseTimer.stop();
        return QTest::qWaitFor([&] { return !state().activityCommandBusy; }, 20000);
    }

private slots:
    // A and B become friends who accept each other's invitations; the tests share them.
    void initTestCase()
    {
        startFake();
        freshAccount();
        state().monotonicClock = [this] { return now(); };
        signIn(*m_client, email);
        const QJsonObject profileB = m_fake.control("/control/account", { { "email", emailB }, { "name", "阿乙" } })
                                         .value("profile").toObject();
        m_idB = profileB.value("id").toString();
        m_b = installation();
        m_b->client->state().monotonicClock = [this] { return m_clockB.now(); };
        SocialClient &a = *m_client;
        SocialClient &b = *m_b->client;
        signIn(b, emailB);
        a.requestFriend(profileB.value("friendCode").toString());
        QTRY_VERIFY_WITH_TIMEOUT(a.friends().size() == 1 && !a.busy() && !a.state().refreshBusy, 20000);
        cycle(b);
        b.acceptFriend(accountId);
        QTRY_VERIFY_WITH_TIMEOUT(!b.busy() && !b.state().refreshBusy, 20000);
        a.setActivityPermission(m_idB, true);
        b.setActivityPermission(accountId, true);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy() && !b.busy() && !a.state().refreshBusy && !b.state().refreshBusy, 20000);
        cycle(a);
        cycle(b);
        QVERIFY(a.state().findFriend(m_idB).value("canInvite").toBool());
        QVERIFY(b.state().findFriend(accountId).value("canInvite").toBool());
    }

    void cleanup()
    {
        QVERIFY(m_fake.clearScripts());
        QVERIFY(m_fake.runClock());
        if (!state().findFriend(m_idB).value("canInvite").toBool()) {
            m_b->client->setActivityPermission(accountId, true);
            QTRY_VERIFY_WITH_TIMEOUT(!m_b->client->busy() && !m_b->client->state().refreshBusy, 20000);
        }
        m_clockA.thaw();
        m_clockB.thaw();
        state().cacheWritable = true;
        m_client->setPresentationAllowed(true);
        m_client->setDoNotDisturb(false);
        state().currentEvent = QJsonObject();
        m_client->stopActivity();
        m_b->client->stopActivity();
        // The ends queued above reach the service, and A's sync is fresh again.
        cycle(*m_client);
        cycle(*m_b->client);
    }

    void cleanupTestCase()
    {
        m_b->store->release();
        m_b.reset();
        dropClient();
        m_fake.stop();
    }

    // Invite, accept, ready, scheduled, started and completed, with the test as both desktops. The
    // service's clock and both desktops' monotonic clocks stand still unless the test moves them:
    // however slow the machine, every reply is a clock sample taken in no time, so each side's
    // estimate of the service's clock is exactly that clock, and both start right at startAt.
    void sharedDance()
    {
        SocialClient &a = *m_client;
        SocialClient &b = *m_b->client;
        const qint64 opened = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(m_fake.holdClock(opened));
        m_clockA.freeze();
        m_clockB.freeze();
        // Only the test's own cycles sync while the case runs: a sync that finds the dance over
        // before a side's own reply or pulse does would end that side's dance as changed, not
        // completed.
        a.state().syncTimer.stop();
        b.state().syncTimer.stop();
        const auto syncAgain = qScopeGuard([&] {
            a.state().syncTimer.start();
            b.state().syncTimer.start();
        });
        const auto estimates = [](SocialClient &client, double serviceTime) {
            const double estimate = client.activityServerTime();
            QVERIFY2(estimate == serviceTime,
                     qPrintable(QStringLiteral("estimate %1, service %2").arg(estimate, 0, 'f', 3).arg(serviceTime, 0, 'f', 3)));
        };
        QSignalSpy eventsA(&a, &SocialClient::desktopEvent);
        QSignalSpy eventsB(&b, &SocialClient::desktopEvent);
        QString id;
        QVERIFY(running(id));
        QCOMPARE(stored(a, id).value("status").toString(), QStringLiteral("invited"));

        cycle(b);
        QCOMPARE(stored(b, id).value("status").toString(), QStringLiteral("invited"));
        b.acceptActivity(id);
        QCOMPARE(b.localActivityId(), id);
        QTRY_COMPARE_WITH_TIMEOUT(stored(b, id).value("status").toString(), QStringLiteral("preparing"), 20000);
        // A hears of it from its next pulse.
        QTRY_COMPARE_WITH_TIMEOUT(stored(a, id).value("status").toString(), QStringLiteral("preparing"), 20000);
        a.activityReady(id);
        b.activityReady(id);
        QTRY_VERIFY_WITH_TIMEOUT(stored(a, id).value("status") == QJsonValue("scheduled")
                                     && stored(b, id).value("status") == QJsonValue("scheduled"), 20000);
        const double startAt = stored(a, id).value("startAt").toDouble();
        QCOMPARE(stored(b, id).value("startAt").toDouble(), startAt);
        QVERIFY(startAt > opened);
        estimates(a, opened);
        estimates(b, opened);
        if (QTest::currentTestFailed())
            return;

        // Both pulses stop and every request has its answer, so that no clock sample spans the
        // step; then the service's clock and both desktops' clocks move on to startAt, and each
        // estimate follows its desktop's clock.
        a.state().pulseTimer.stop();
        b.state().pulseTimer.stop();
        QTRY_VERIFY_WITH_TIMEOUT(a.state().inFlight.isEmpty() && b.state().inFlight.isEmpty(), 20000);
        QVERIFY(m_fake.holdClock(qint64(startAt)));
        m_clockA.advance(startAt - opened);
        m_clockB.advance(startAt - opened);
        estimates(a, startAt);
        estimates(b, startAt);
        if (QTest::currentTestFailed())
            return;
        // When the service took each of a side's pulses, in seconds by the machine's clock.
        const auto pulses = [this](SocialClient &client) {
            const QString bearer = QStringLiteral("Bearer ") + client.state().sessionToken();
            QList<double> at;
            for (const QJsonObject &pulse : m_fake.requestsTo("/v1/activities/pulse"))
                if (pulse.value("headers").toObject().value("Authorization").toString() == bearer)
                    at << pulse.value("at").toDouble();
            return at;
        };
        const qsizetype pulsedA = pulses(a).size();
        const qsizetype pulsedB = pulses(b).size();
        a.activityStarted(id);
        b.activityStarted(id);
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/started").size(), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(stored(a, id).value("recipientStarted").toBool()
                                     && stored(b, id).value("initiatorStarted").toBool(), 20000);

        // Each side's pulse runs on once it has started, for a stretch about as long as the dance
        // itself: long enough that a reply the loaded machine holds up weighs little in it.
        constexpr qsizetype spacings = 10;
        QTRY_VERIFY_WITH_TIMEOUT(pulses(a).size() > pulsedA + spacings && pulses(b).size() > pulsedB + spacings, 60000);
        QSignalSpy cancelledA(&a, &SocialClient::desktopCancelled);
        QSignalSpy cancelledB(&b, &SocialClient::desktopCancelled);
        a.activityCompleted(id);
        b.activityCompleted(id);
        QTRY_VERIFY_WITH_TIMEOUT(a.localActivityId().isEmpty() && b.localActivityId().isEmpty(), 20000);
        QCOMPARE(lastReason(cancelledA), QStringLiteral("activity-completed"));
        QCOMPARE(lastReason(cancelledB), QStringLiteral("activity-completed"));
        QCOMPARE(stored(a, id).value("status").toString(), QStringLiteral("completed"));
        QVERIFY(queued(a).isEmpty() && queued(b).isEmpty());
        for (const char *end : { "/v1/activities/cancel", "/v1/activities/failed" })
            for (const QJsonObject &request : m_fake.requestsTo(end))
                QVERIFY(bodyOf(request).value("activityID").toString() != id);
        for (QSignalSpy *events : { &eventsA, &eventsB }) {
            QVERIFY(!events->isEmpty());
            QCOMPARE(events->last().first().toMap().value("kind").toString(), QStringLiteral("activity"));
        }

        // About one pulse a second from each side over that stretch. Each reply starts the 1000 ms
        // timer again, so a pulse follows the one before by a tick, which Qt's coarse timer may
        // shorten by 5 %, plus the round trip and however late a loaded machine runs the timer;
        // the average allows 800 ms of that. A timer of 2 s would tick 1.9 s apart at the least.
        for (const auto &[client, before] : { std::pair{ &a, pulsedA }, std::pair{ &b, pulsedB } }) {
            const QList<double> at = pulses(*client).sliced(before, spacings + 1);
            const double spacing = (at.last() - at.first()) * 1000 / spacings;
            QVERIFY2(spacing >= 900 && spacing < 1800,
                     qPrintable(QStringLiteral("%1 pulses %2 ms apart").arg(spacings + 1).arg(spacing, 0, 'f', 0)));
        }
    }

    void replyLatency_data()
    {
        QTest::addColumn<double>("roundTrip");
        QTest::newRow("750 ms") << 750.0;
        QTest::newRow("751 ms") << 751.0;
    }
    // The clock check counts the request-to-reply time of the engine's own clock.
    void replyLatency()
    {
        QFETCH(double, roundTrip);
        SocialClient &a = *m_client;
        QVERIFY(m_fake.script({ { "path", "/v1/activities/invite" }, { "hold", true }, { "times", 1 } }));
        const qsizetype invites = m_fake.requestsTo("/v1/activities/invite").size();
        const qsizetype cancels = m_fake.requestsTo("/v1/activities/cancel").size();
        const quint64 writes = state().activityWrites;
        freeze();
        a.inviteActivity(m_idB);
        const QString id = a.localActivityId();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/invite").size(), invites + 1, 20000);
        advance(roundTrip);
        m_fake.control("/control/release", { { "path", "/v1/activities/invite" } });
        QTRY_VERIFY_WITH_TIMEOUT(state().activityWrites > writes || a.localActivityId().isEmpty(), 20000);
        if (roundTrip <= 750) {
            QCOMPARE(a.localActivityId(), id);
            QVERIFY(state().pulseTimer.isActive());
            QCOMPARE(state().serverTimeAnchor.monotonic, now() - roundTrip / 2);
            return;
        }
        QCOMPARE(a.status(), latencyText);
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/cancel").size(), cancels + 1, 20000);
        QCOMPARE(bodyOf(m_fake.requestsTo("/v1/activities/cancel").last()).value("activityID").toString(), id);
    }

    void startWindow_data()
    {
        QTest::addColumn<double>("late");
        QTest::addColumn<bool>("sent");
        QTest::newRow("at startAt") << 0.0 << true;
        QTest::newRow("350 ms after") << 350.0 << true;
        QTest::newRow("351 ms after") << 351.0 << false;
        QTest::newRow("1 ms before") << -1.0 << false;
    }
    // "started" only from startAt to 350 ms after it by the activity clock; otherwise the dance ends.
    void startWindow()
    {
        QFETCH(double, late);
        QFETCH(bool, sent);
        SocialClient &a = *m_client;
        QString id;
        QVERIFY(quiet(id));
        const double startAt = 4102444800000.0;
        QJsonObject scheduled = stored(a, id);
        scheduled.insert("status", "scheduled");
        scheduled.insert("startAt", startAt);
        upsertById(state().activities, scheduled);
        freeze();
        state().serverTimeAnchor = { now(), startAt + late };
        const qsizetype before = m_fake.requestsTo("/v1/activities/started").size();
        QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
        a.activityStarted(id);
        if (sent) {
            QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/started").size(), before + 1, 20000);
            return;
        }
        QVERIFY(a.localActivityId().isEmpty());
        QCOMPARE(cancelled.first().at(1).toString(), QStringLiteral("late-start"));
        QCOMPARE(queued(a), QStringList{ "activity.cancel" });
        QCOMPARE(m_fake.requestsTo("/v1/activities/started").size(), before);
    }

    void revisions_data()
    {
        QTest::addColumn<int>("storedRevision");
        QTest::addColumn<bool>("kept");
        QTest::newRow("lower revision received") << 5 << true;
        QTest::newRow("equal revision received") << 1 << false;
    }
    // A reply replaces the stored record unless the stored one is newer.
    void revisions()
    {
        QFETCH(int, storedRevision);
        QFETCH(bool, kept);
        QString id;
        QVERIFY(quiet(id));
        QJsonObject mine = stored(*m_client, id);
        QCOMPARE(mine.value("revision").toInt(), 1);
        mine.insert("revision", storedRevision);
        mine.insert("recipientReady", true); // what the service does not hold
        upsertById(state().activities, mine);
        const quint64 writes = state().activityWrites;
        state().pulse();
        QTRY_COMPARE_WITH_TIMEOUT(state().activityWrites, writes + 1, 20000);
        QCOMPARE(stored(*m_client, id).value("recipientReady").toBool(), kept);
        QCOMPARE(stored(*m_client, id).value("revision").toInt(), kept ? storedRevision : 1);
        QCOMPARE(m_client->localActivityId(), id);
    }

    // A reply bound to an earlier run of the same activity changes nothing.
    void previousRun()
    {
        QString id;
        QVERIFY(quiet(id));
        SocialClient::State &s = state();
        const QString earlier = s.activityRunId;
        s.joinActivity(id);
        Result refused;
        refused.error = QStringLiteral("forbidden");
        refused.status = 403;
        s.activityReply(refused, earlier, s.changeCounter, id, QStringLiteral("pulse"));
        QCOMPARE(m_client->localActivityId(), id);
        QVERIFY(queued(*m_client).isEmpty());
        s.activityReply(refused, s.activityRunId, s.changeCounter, id, QStringLiteral("pulse"));
        QVERIFY(m_client->localActivityId().isEmpty());
        QCOMPARE(queued(*m_client), QStringList{ "activity.cancel" });
    }

    void unansweredPulse_data()
    {
        QTest::addColumn<double>("clockMoves");
        QTest::addColumn<QString>("reason");
        QTest::newRow("clock sample 3000 ms old") << 3000.0 << "clock-stale";
        QTest::newRow("time-out of the pulse, clock held") << 0.0 << "unavailable";
    }
    // A pulse held by the service: the 500 ms check gives up once the last clock sample is
    // 3000 ms old, and with the engine's clock held still the command itself times out after
    // 3000 ms. The activity's event leaves the desktop first when its sample is too old to show.
    void unansweredPulse()
    {
        QFETCH(double, clockMoves);
        QFETCH(QString, reason);
        QString id;
        QVERIFY(quiet(id));
        QVERIFY(m_fake.script({ { "path", "/v1/activities/pulse" }, { "hold", true }, { "times", 1 } }));
        const qsizetype before = m_fake.requestsTo("/v1/activities/pulse").size();
        const qsizetype cancels = m_fake.requestsTo("/v1/activities/cancel").size();
        QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
        if (clockMoves == 0)
            freeze();
        QElapsedTimer held;
        qint64 heldFor = -1;
        QObject whileHeld;
        connect(m_client.get(), &SocialClient::desktopCancelled, &whileHeld, [&] { heldFor = held.elapsed(); });
        held.start();
        state().pulse();
        state().pulse(); // a second tick while one is in flight sends nothing
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/pulse").size(), before + 1, 20000);
        advance(clockMoves);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->localActivityId().isEmpty(), 20000);
        QCOMPARE(cancelled.last().at(1).toString(), reason);
        // The time-out is Qt's transfer time-out, a coarse timer: it may fire 5 % early, and one
        // millisecond more, as its due time drops the fraction of a millisecond.
        if (clockMoves == 0)
            QVERIFY2(heldFor >= 3000 - 3000 / 20 - 1, qPrintable(QString::number(heldFor)));
        QCOMPARE(m_fake.requestsTo("/v1/activities/pulse").size(), before + 1);
        // The end reaches the service through the outbox.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/cancel").size(), cancels + 1, 20000);
        QCOMPARE(bodyOf(m_fake.requestsTo("/v1/activities/cancel").last()).value("activityID").toString(), id);
        m_fake.control("/control/release", { { "path", "/v1/activities/pulse" } });
    }

    // A reply that cannot be stored ends the dance as failed.
    void storageFailure()
    {
        QString id;
        QVERIFY(quiet(id));
        state().cacheWritable = false;
        QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
        state().pulse();
        QTRY_VERIFY_WITH_TIMEOUT(m_client->localActivityId().isEmpty(), 20000);
        QCOMPARE(cancelled.first().at(1).toString(), QStringLiteral("storage"));
        QCOMPARE(m_client->status(), QStringLiteral("本机记录无法保存，操作未加入队列"));
    }

    void inviteAge_data()
    {
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("29999 ms after the sync") << 29999.0 << true;
        QTest::newRow("30000 ms after the sync") << 30000.0 << false;
    }
    // An invitation needs a synchronisation less than 30000 ms old.
    void inviteAge()
    {
        QFETCH(double, age);
        QFETCH(bool, allowed);
        freeze();
        *m_clockA.frozen = state().syncAnchor.monotonic + age;
        const qsizetype before = m_fake.requestsTo("/v1/activities/invite").size();
        const quint64 writes = state().activityWrites;
        m_client->inviteActivity(m_idB);
        const QString id = m_client->localActivityId();
        QCOMPARE(id.isEmpty(), !allowed);
        if (allowed) {
            // The row ends once the reply is stored: the cleanup stops only a stored activity.
            QTRY_VERIFY_WITH_TIMEOUT(state().activityWrites > writes || m_client->localActivityId().isEmpty(), 20000);
            QCOMPARE(m_client->localActivityId(), id);
            QCOMPARE(stored(*m_client, id).value("status").toString(), QStringLiteral("invited"));
            QCOMPARE(m_fake.requestsTo("/v1/activities/invite").size(), before + 1);
            return;
        }
        QCOMPARE(m_client->status(), notAuthorizedText);
        QTest::qWait(100);
        QCOMPARE(m_fake.requestsTo("/v1/activities/invite").size(), before);
    }

    void badReplies_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        const QString protocol = QStringLiteral("服务数据不符合当前协议");
        QTest::newRow("another activity") << "id" << "protocol" << protocol;
        QTest::newRow("not this device") << "localDevice" << "protocol" << protocol;
        QTest::newRow("record off the rules") << "durationMS" << "protocol" << protocol;
        QTest::newRow("server time with a fraction") << "fraction" << "activity-latency" << latencyText;
        QTest::newRow("server time 2^53") << "2^53" << "activity-latency" << latencyText;
        QTest::newRow("server time missing") << "no time" << "activity-latency" << latencyText;
        QTest::newRow("reply before the request") << "backwards" << "activity-latency" << latencyText;
        QTest::newRow("error code") << "error" << "rate_limited" << "请求较频繁，请稍后重试";
    }
    // Every reply check that fails ends the local dance with its own reason and status.
    void badReplies()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        QString id;
        QVERIFY(quiet(id));
        SocialClient::State &s = state();
        QJsonObject record = stored(*m_client, id);
        Result reply;
        reply.sentAt = 1000;
        reply.receivedAt = change == "backwards" ? 999 : 1750;
        double serverTime = 4102444800000.0;
        if (change == "id")
            record.insert("id", SocialRecords::uuidFor(6, 99));
        else if (change == "localDevice")
            record.insert("localDevice", false);
        else if (change == "durationMS")
            record.insert("durationMS", 12000);
        else if (change == "fraction")
            serverTime += 0.5;
        else if (change == "2^53")
            serverTime = 9007199254740992.0;
        reply.body = { { "version", 1 }, { "activity", record } };
        if (change != "no time")
            reply.body.insert("serverTime", serverTime);
        if (change == "error") {
            reply.error = QStringLiteral("rate_limited");
            reply.status = 429;
        }
        QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
        s.activityReply(reply, s.activityRunId, s.changeCounter, id, QStringLiteral("ready"));
        QVERIFY(m_client->localActivityId().isEmpty());
        QCOMPARE(cancelled.last().at(1).toString(), reason);
        QCOMPARE(m_client->status(), text);
        QCOMPARE(queued(*m_client), QStringList{ "activity.cancel" });
        QCOMPARE(stored(*m_client, id).value("revision").toInt(), 1);
    }

    // The clock sample is the midpoint of a good reply, and an older one never replaces a newer.
    void clockSamples()
    {
        QString id;
        QVERIFY(quiet(id));
        SocialClient::State &s = state();
        const auto reply = [&](double sentAt, double receivedAt, double serverTime) {
            Result good;
            good.sentAt = sentAt;
            good.receivedAt = receivedAt;
            good.body = { { "version", 1 }, { "activity", stored(*m_client, id) }, { "serverTime", serverTime } };
            s.activityReply(good, s.activityRunId, s.changeCounter, id, QStringLiteral("ready"));
            QCOMPARE(m_client->localActivityId(), id);
        };
        s.serverTimeAnchor = { 5000, 1 };
        reply(1000, 1750, 2);
        QCOMPARE(s.serverTimeAnchor.monotonic, 5000.0);
        QCOMPARE(s.serverTimeAnchor.server, 1.0);
        reply(6000, 6100, 3);
        QCOMPARE(s.serverTimeAnchor.monotonic, 6050.0);
        QCOMPARE(s.serverTimeAnchor.server, 3.0);
        reply(6040, 6060, 4); // the same midpoint: the later reply wins
        QCOMPARE(s.serverTimeAnchor.server, 4.0);
    }

    // What is refused: a second dance, an invitation while the desktop shows something, declining
    // an invitation this account sent, accepting one that is not open to this account.
    void refusals()
    {
        SocialClient &a = *m_client;
        QString id;
        QVERIFY(quiet(id));
        a.inviteActivity(m_idB);
        QCOMPARE(a.status(), notAuthorizedText);
        QCOMPARE(a.localActivityId(), id);
        a.declineActivity(id);
        a.acceptActivity(id);
        QCOMPARE(a.localActivityId(), id);
        QVERIFY(queued(a).isEmpty());

        state().joinActivity(QString());
        state().currentEvent = QJsonObject{ { "eventId", SocialRecords::uuidFor(1, 1) }, { "kind", "message" } };
        state().status.clear();
        a.inviteActivity(m_idB);
        QCOMPARE(a.status(), notAuthorizedText);
        QVERIFY(a.localActivityId().isEmpty());
        state().currentEvent = QJsonObject();
        a.acceptActivity(id); // this account's own invitation
        QVERIFY(a.localActivityId().isEmpty());
    }

    // A synchronisation after which the local dance may no longer run ends it: here the friend
    // stopped accepting this account's invitations, while the record itself is still open.
    void syncEndsIneligibleDance()
    {
        SocialClient &a = *m_client;
        SocialClient &b = *m_b->client;
        QString id;
        QVERIFY(quiet(id));
        b.setActivityPermission(accountId, false);
        QTRY_VERIFY_WITH_TIMEOUT(!b.busy() && !b.state().refreshBusy, 20000);
        const qsizetype cancels = m_fake.requestsTo("/v1/activities/cancel").size();
        cycle(a);
        QVERIFY(!a.state().findFriend(m_idB).value("canInvite").toBool());
        QVERIFY(a.localActivityId().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/cancel").size(), cancels + 1, 20000);
        QCOMPARE(bodyOf(m_fake.requestsTo("/v1/activities/cancel").last()).value("activityID").toString(), id);
    }

    void switchedOff_data()
    {
        QTest::addColumn<bool>("doNotDisturb");
        QTest::newRow("presentation off") << false;
        QTest::newRow("do-not-disturb on") << true;
    }
    // Presentation switched off, as the shipped application keeps it, or do-not-disturb on: the
    // running dance ends, and no live command goes out any more; only the end reaches the service.
    void switchedOff()
    {
        QFETCH(bool, doNotDisturb);
        SocialClient &a = *m_client;
        QString id;
        QVERIFY(running(id));
        const qsizetype cancels = m_fake.requestsTo("/v1/activities/cancel").size();
        QSignalSpy cancelled(&a, &SocialClient::desktopCancelled);
        if (doNotDisturb)
            a.setDoNotDisturb(true);
        else
            a.setPresentationAllowed(false);
        QVERIFY(a.localActivityId().isEmpty());
        QCOMPARE(cancelled.first().at(1).toString(), doNotDisturb ? QStringLiteral("do-not-disturb") : QStringLiteral("local-policy"));
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/cancel").size(), cancels + 1, 20000);

        const qsizetype live = liveRequests().size();
        a.inviteActivity(m_idB);
        QCOMPARE(a.status(), notAuthorizedText);
        state().joinActivity(id); // as if still taking part
        a.activityReady(id);
        a.activityCompleted(id);
        state().pulse();
        state().joinActivity(QString());
        cycle(a);
        QCOMPARE(liveRequests().size(), live);
    }
};

QTEST_GUILESS_MAIN(SocialActivitiesTest)
#include "tst_social_activities.moc"
