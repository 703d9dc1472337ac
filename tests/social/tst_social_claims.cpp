// Desktop events against the local fake: which new item a good sync offers, the claims on dances
// and messages, and the checks on a granted visit. The engine's monotonic clock is frozen, so the
// service time is exactly the sync's serverTime and boundaries are reached by moving the clock.
#include "SocialFixture.h"
#include "SocialRecords.h"

#include <QJsonArray>
#include <QSignalSpy>

using namespace PetSocial;
using namespace SocialRecords;

namespace {

// A double, as JSON numbers are; whole milliseconds of this size are held exactly, so tests one
// millisecond apart stay distinct.
constexpr double serverTime = 1700000000000.0;

QJsonObject unreadMessage(int n)
{
    // The null is written out because a message without the readAt key does not qualify. The
    // display time ends 60 seconds after the service time, which leaves it open unless a row
    // changes it.
    QJsonObject record = message(n);
    record.insert("readAt", QJsonValue::Null);
    record.insert("displayExpiresAt", serverTime + 60000);
    return record;
}

QJsonObject unfinishedDance(int n)
{
    // Like the unread message: result must be present and null for the dance to count as
    // unfinished.
    QJsonObject record = performance(n);
    record.insert("result", QJsonValue::Null);
    record.insert("displayExpiresAt", serverTime + 60000);
    return record;
}

QJsonObject invitation(int n)
{
    // The peer invites and this account receives. An invitation has no start time yet, so startAt
    // goes.
    QJsonObject record = activity(n);
    record.insert("initiator", profileOf(peer));
    record.insert("recipient", profileOf(own));
    record.insert("status", "invited");
    record.insert("expiresAt", serverTime + 60000);
    record.remove("startAt");
    return record;
}

} // namespace

// Each test gives the fake some account data, lets the client sync, and then compares two records:
// the claims in the fake's request log and the signals the client raised. The fixture supplies the
// fake, the client and the account.
class SocialClaimsTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    double m_monotonic = 1000000;

    // The account's new sync data on the fake, then one cycle with the clock frozen.
    void deliver(const QJsonObject &data)
    {
        QJsonObject request = data;
        request.insert("email", email);
        request.insert("serverTime", serverTime);
        // A message from a friend is subject to that friend's desktop setting, so the peer is
        // listed as a friend by default. A row that passes its own friends keeps them.
        if (!request.contains("friends"))
            request.insert("friends", QJsonArray{ friendRecord(peer) });
        m_fake.control("/control/sync", request);
        cycle(*m_client);
    }

    // The claims sent so far: "dance <id>" or "visit <id>".
    QStringList claims() const
    {
        // Reads the fake's log in order and picks out the two claim paths, each with its own id
        // key in the body. Since the log accumulates, calling this again after another sync shows
        // whether a claim was repeated.
        QStringList sent;
        for (const QJsonObject &entry : m_fake.requests()) {
            const QJsonObject body = bodyOf(entry);
            if (entry.value("path").toString() == QLatin1String("/v1/visits/claim"))
                sent << "visit " + body.value("messageID").toString();
            else if (entry.value("path").toString() == QLatin1String("/v1/performances/claim"))
                sent << "dance " + body.value("performanceID").toString();
        }
        return sent;
    }

private slots:
    void initTestCase() { startFake(); }
    // Runs before each data row. The test object is shared between rows, so the clock value is
    // reset here. The lambda reads the member on each call, which lets a test move time by
    // changing m_monotonic; it is installed after signing in.
    void init()
    {
        freshAccount();
        signIn(*m_client, email);
        QCOMPARE(m_client->ownerId(), own);
        m_monotonic = 1000000;
        state().monotonicClock = [this] { return m_monotonic; };
    }
    void cleanup() { dropClient(); }

    void selection_data()
    {
        // An empty claimReply leaves the answer to the fake. The expected event is its kind and id
        // with a space between, or an empty string when nothing may be raised.
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QJsonObject>("claimReply");
        QTest::addColumn<QStringList>("claims");
        QTest::addColumn<QString>("event");
        const QJsonObject none;
        const QString dance1 = uuidFor(4, 1), dance2 = uuidFor(4, 2), message1 = uuidFor(1, 1), message2 = uuidFor(1, 2);
        // The invitation goes up without any claim, and the dance is not claimed behind it.
        QTest::newRow("an invitation beats a dance, unclaimed")
            << QJsonObject{ { "activities", QJsonArray{ invitation(1) } }, { "performances", QJsonArray{ unfinishedDance(1) } } }
            << none << QStringList() << "invitation " + uuidFor(6, 1);
        QTest::newRow("the later of two dances")
            << QJsonObject{ { "performances", QJsonArray{ unfinishedDance(1), unfinishedDance(2) } } } << none
            << QStringList{ "dance " + dance2 } << "performance " + dance2;
        // One sync tries one candidate: after the 409 the waiting message is not claimed in the
        // dance's place.
        QTest::newRow("a refused dance claim lets no message through")
            << QJsonObject{ { "performances", QJsonArray{ unfinishedDance(1) } }, { "messages", QJsonArray{ unreadMessage(1) } } }
            << QJsonObject{ { "status", 409 }, { "body", QJsonObject{ { "error", "not_authorized" } } } }
            << QStringList{ "dance " + dance1 } << QString();
        // The client asked for dance 1 and the granted record is dance 2, so the ids differ and
        // the grant is not used.
        QTest::newRow("a claim granted for another dance raises nothing")
            << QJsonObject{ { "performances", QJsonArray{ unfinishedDance(1) } } }
            << QJsonObject{ { "body", QJsonObject{ { "version", 1 }, { "performance", unfinishedDance(2) } } } }
            << QStringList{ "dance " + dance1 } << QString();
        QJsonObject noResult = unfinishedDance(1);
        // Removing the key is not the same as null. Such a dance is no candidate at all, so the
        // message gets its turn, unlike after a refused claim.
        noResult.remove("result");
        QTest::newRow("a dance without result is passed over for a message")
            << QJsonObject{ { "performances", QJsonArray{ noResult } }, { "messages", QJsonArray{ unreadMessage(1) } } } << none
            << QStringList{ "visit " + message1 } << "message " + message1;
        QJsonObject ending = unfinishedDance(1);
        // The end must be later than the service time. With the clock frozen both are
        // 1700000000000, so the dance is already over.
        ending.insert("displayExpiresAt", serverTime);
        QTest::newRow("a dance shown until server time does not qualify")
            << QJsonObject{ { "performances", QJsonArray{ ending } } } << none << QStringList() << QString();
        // Message 2 would be picked before message 1, as the refused visit below shows, so a claim
        // for message 1 proves that message 2 was passed over.
        QJsonObject unread = unreadMessage(2);
        unread.remove("readAt");
        QTest::newRow("a message without readAt does not qualify")
            << QJsonObject{ { "messages", QJsonArray{ unreadMessage(1), unread } } } << none << QStringList{ "visit " + message1 }
            << "message " + message1;
        QJsonObject quiet = friendRecord(peer);
        quiet.insert("desktop", false);
        QTest::newRow("a message from a friend kept off the desktop")
            << QJsonObject{ { "messages", QJsonArray{ unreadMessage(1) } }, { "friends", QJsonArray{ quiet } } } << none
            << QStringList() << QString();
        // Message 2 is claimed and refused, and message 1 is not tried as a substitute.
        QTest::newRow("a visit refused")
            << QJsonObject{ { "messages", QJsonArray{ unreadMessage(1), unreadMessage(2) } } }
            << QJsonObject{ { "status", 409 }, { "body", QJsonObject{ { "error", "not_authorized" } } } }
            << QStringList{ "visit " + message2 } << QString();
    }

    void selection()
    {
        QFETCH(QJsonObject, data);
        QFETCH(QJsonObject, claimReply);
        QFETCH(QStringList, claims);
        QFETCH(QString, event);
        if (!claimReply.isEmpty()) {
            // The same reply is scripted for both paths, so a row need not say which kind of claim
            // it expects to be answered.
            for (const char *path : { "/v1/performances/claim", "/v1/visits/claim" }) {
                QJsonObject script = claimReply;
                script.insert("path", path);
                QVERIFY(m_fake.script(script));
            }
        }
        // Connected before the sync, because the event is raised during it.
        QSignalSpy raised(m_client.get(), &SocialClient::desktopEvent);
        deliver(data);
        // The fetched column hides the method of the same name, hence this->.
        QCOMPARE(this->claims(), claims);
        QCOMPARE(raised.size(), event.isEmpty() ? 0 : 1);
        if (!event.isEmpty()) {
            const QVariantMap map = raised.first().first().toMap();
            QCOMPARE(map.value("kind").toString() + ' ' + map.value("eventId").toString(), event);
            QCOMPARE(state().currentEvent, QJsonObject::fromVariantMap(map));
            // Continuing needs both the event's id and the client's current generation; the right
            // id with a fresh generation is refused on the next line.
            QVERIFY(m_client->canContinueEvent(map.value("eventId").toString(), m_client->generation()));
            QVERIFY(!m_client->canContinueEvent(map.value("eventId").toString(), newLowerUuid()));
        }
        // The next sync keeps the event on screen (the service lists its claim).
        cycle(*m_client);
        QCOMPARE(state().currentEvent.isEmpty(), event.isEmpty());
        // Offered once: the next sync neither claims again nor raises anything.
        QCOMPARE(this->claims(), claims);
        QCOMPARE(raised.size(), event.isEmpty() ? 0 : 1);
    }

    // The shipped application keeps presentation off: nothing is claimed or raised.
    void presentationOff()
    {
        m_client->setPresentationAllowed(false);
        QSignalSpy raised(m_client.get(), &SocialClient::desktopEvent);
        deliver({ { "activities", QJsonArray{ invitation(1) } }, { "performances", QJsonArray{ unfinishedDance(1) } },
                  { "messages", QJsonArray{ unreadMessage(1) } } });
        // The sync itself still works, so the missing claims are due to the presentation setting
        // and not to missing data.
        QCOMPARE(m_client->messages().size(), 1);
        QVERIFY(claims().isEmpty());
        QVERIFY(raised.isEmpty());
        m_client->showMessage(uuidFor(1, 1));
        // Checked straight after the call, before the event loop runs: a request that had been
        // started would still be in flight.
        QVERIFY(state().inFlight.isEmpty());
        QVERIFY(claims().isEmpty());
    }

    // A claim answered after do-not-disturb was switched on raises nothing.
    void claimAfterDoNotDisturb()
    {
        // The fake holds its answer until the release below, which leaves time to change the
        // setting between claim and answer.
        QVERIFY(m_fake.script({ { "path", "/v1/performances/claim" }, { "hold", true } }));
        QSignalSpy raised(m_client.get(), &SocialClient::desktopEvent);
        m_fake.control("/control/sync", { { "email", email }, { "serverTime", serverTime },
                                          { "friends", QJsonArray{ friendRecord(peer) } },
                                          { "performances", QJsonArray{ unfinishedDance(1) } } });
        // Starts the sync directly and waits for the claim to arrive; deliver() would run a whole
        // cycle while the answer is still held back.
        m_client->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/performances/claim").size(), 1, 20000);
        m_client->setDoNotDisturb(true);
        m_fake.control("/control/release", { { "path", "/v1/performances/claim" } });
        QTRY_VERIFY_WITH_TIMEOUT(state().inFlight.isEmpty(), 20000);
        QVERIFY(raised.isEmpty());
        // The granted dance is not kept as claimed either.
        QVERIFY(state().claimedPerformances.isEmpty());
    }

    // The gate closes 30000 ms after the last good sync: 29999 ms still claims, 30000 does not,
    // and the event on screen leaves at the next check.
    void gateClosesAfterThirtySeconds()
    {
        QSignalSpy raised(m_client.get(), &SocialClient::desktopEvent);
        QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
        // Refuses just the first claim, so the message is still unshown after the sync and
        // showMessage() can claim it again later.
        QVERIFY(m_fake.script({ { "path", "/v1/visits/claim" }, { "status", 409 }, { "times", 1 },
                                { "body", QJsonObject{ { "error", "not_authorized" } } } }));
        deliver({ { "messages", QJsonArray{ unreadMessage(1) } } });
        QCOMPARE(claims().size(), 1);
        // The sync happened at 1000000, so the clock now reads 1030000 and its age is 30000 ms:
        // the gate is shut and no request starts. One millisecond less gives 29999 and the claim
        // goes out.
        m_monotonic += 30000;
        m_client->showMessage(uuidFor(1, 1));
        QVERIFY(state().inFlight.isEmpty());
        m_monotonic -= 1;
        m_client->showMessage(uuidFor(1, 1));
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, 20000);
        // One claim came from the sync and one from the second showMessage(); the call at 30000 ms
        // added none.
        QCOMPARE(claims().size(), 2);
        QVERIFY(m_client->canContinueEvent(uuidFor(1, 1), m_client->generation()));
        m_monotonic += 1;
        QVERIFY(!m_client->canContinueEvent(uuidFor(1, 1), m_client->generation()));
        // canContinueEvent() answers from the clock at once, but the signal waits for the client's
        // own next check, so the event loop has to run.
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.size(), 1, 5000);
        QCOMPARE(cancelled.first().at(1).toString(), QStringLiteral("expired-or-policy"));
    }

    // The visit's lease must be a whole number later than the service time, and its permission
    // version a whole number; both at most 2^53 - 1.
    void visitGrant_data()
    {
        QTest::addColumn<QJsonObject>("grant");
        QTest::addColumn<bool>("raised");
        // The least lease that passes: 1700000000001 against a service time of 1700000000000.
        QTest::newRow("lease 1 ms later") << QJsonObject{ { "leaseExpiresAt", serverTime + 1 } } << true;
        QTest::newRow("lease at server time") << QJsonObject{ { "leaseExpiresAt", serverTime } } << false;
        // From 2^53 on, a double can no longer tell each whole number from its neighbour, so
        // 9007199254740991 is the last value accepted.
        QTest::newRow("lease 2^53") << QJsonObject{ { "leaseExpiresAt", 9007199254740992.0 } } << false;
        QTest::newRow("lease 2^53 - 1") << QJsonObject{ { "leaseExpiresAt", 9007199254740991.0 } } << true;
        // 1700000000001.5 is later than the service time and is held exactly by a double, so the
        // fraction alone decides.
        QTest::newRow("lease a fraction") << QJsonObject{ { "leaseExpiresAt", serverTime + 1.5 } } << false;
        // The digits would name a later time, but a string is not converted to a number.
        QTest::newRow("lease a string") << QJsonObject{ { "leaseExpiresAt", "1700000001000" } } << false;
        // The lease is valid in this row and the next, which leaves the permission version as the
        // reason for refusal.
        QTest::newRow("permission version a fraction")
            << QJsonObject{ { "leaseExpiresAt", serverTime + 1 }, { "permissionVersion", 1.5 } } << false;
        QTest::newRow("permission version null")
            << QJsonObject{ { "leaseExpiresAt", serverTime + 1 }, { "permissionVersion", QJsonValue::Null } } << false;
    }

    void visitGrant()
    {
        QFETCH(QJsonObject, grant);
        QFETCH(bool, raised);
        // Sets the fields the fake uses in its grants; it has to come before the sync, since the
        // claim follows from that.
        m_fake.control("/control/claims", grant);
        QSignalSpy events(m_client.get(), &SocialClient::desktopEvent);
        deliver({ { "messages", QJsonArray{ unreadMessage(1) } } });
        // The claim is sent in every row; the checks apply to the answer.
        QCOMPARE(claims(), QStringList{ "visit " + uuidFor(1, 1) });
        QCOMPARE(events.size(), raised ? 1 : 0);
        // A grant that fails the checks must not leave the message marked as claimed.
        QCOMPARE(state().claimedMessages.contains(uuidFor(1, 1)), raised);
        if (raised) {
            const QVariantMap map = events.first().first().toMap();
            QCOMPARE(map.value("text").toString(), QStringLiteral("你好"));
            // Exact equality works because the frozen clock adds nothing to the sync's time.
            QCOMPARE(map.value("serverTime").toDouble(), serverTime);
        }
    }

    // The presenter's side of a shown message and dance.
    void presenterCalls()
    {
        QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
        deliver({ { "messages", QJsonArray{ unreadMessage(1) } } });
        const QString shown = uuidFor(1, 1);
        QCOMPARE(state().currentEvent.value("eventId").toString(), shown);

        // Calls with the id of an event that is not on screen must do nothing. The single
        // displayed request checked below confirms this for notifyDisplayed().
        m_client->closeDesktopEvent(uuidFor(1, 9));
        m_client->notifyDisplayed(uuidFor(1, 9));
        QVERIFY(cancelled.isEmpty());
        m_client->notifyDisplayed(shown);
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/visits/displayed").size(), 1, 20000);
        QCOMPARE(bodyOf(m_fake.requestsTo("/v1/visits/displayed").first()), QJsonObject({ { "messageID", shown } }));

        // Marking it read takes it off the desktop; a second mark queues nothing more.
        m_client->markRead(shown);
        m_client->markRead(shown);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.first(), (QList<QVariant>{ shown, QStringLiteral("read-pending") }));
        // Waits for the receipts to be sent and the sync to end, so that the next delivery starts
        // with an empty queue.
        QTRY_VERIFY_WITH_TIMEOUT(!state().refreshBusy && state().operations.isEmpty(), 20000);
        QCOMPARE(m_fake.requestsTo("/v1/messages/receipt").size(), 2); // received, then read

        // A dance: closing it reports "stopped" once and leaves the desktop.
        deliver({ { "performances", QJsonArray{ unfinishedDance(1) } } });
        const QString dance = uuidFor(4, 1);
        QCOMPARE(state().currentEvent.value("kind").toString(), QStringLiteral("performance"));
        // Neither receipt ends the event. Paused also queues no operation, as the list of kinds
        // further down shows.
        m_client->performanceReceipt(dance, QStringLiteral("started"));
        m_client->performanceReceipt(dance, QStringLiteral("paused"));
        QVERIFY(!state().currentEvent.isEmpty());
        m_client->closeDesktopEvent(dance);
        QVERIFY(state().currentEvent.isEmpty());
        // The spy still holds the message's signal at index 0. Closing the dance emits two more:
        // first the stop with the dance's id, then the closing of the desktop with an empty id.
        QCOMPARE(cancelled.at(1), (QList<QVariant>{ dance, QStringLiteral("performance-stopped") }));
        QCOMPARE(cancelled.at(2), (QList<QVariant>{ QString(), QStringLiteral("closed") }));
        QStringList kinds;
        for (const QJsonValue &operation : state().operations)
            kinds << operation.toObject().value("kind").toString();
        // The received entry comes from the granted claim and not from a presenter call. The queue
        // can be read here because the test does not run the event loop between the receipts and
        // this check.
        QCOMPARE(kinds, (QStringList{ "action.received", "action.started", "action.stopped" }));
        // Closing already queued a stop, so a repeated one leaves the count at three.
        m_client->performanceReceipt(dance, QStringLiteral("stopped"));
        QCOMPARE(state().operations.size(), 3);
        // An unclaimed dance gets no receipt.
        state().claimedPerformances.clear();
        m_client->performanceReceipt(dance, QStringLiteral("completed"));
        QCOMPARE(state().operations.size(), 3);
    }

};

QTEST_GUILESS_MAIN(SocialClaimsTest)
#include "tst_social_claims.moc"
