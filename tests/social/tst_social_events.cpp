// The presentation gate and the eligibility of what friends send, inside the engine with its clocks
// replaced: boundaries are reached by moving the clocks, never by waiting.
#include "SocialClient.h"
#include "SocialClientState.h"

#include "MemoryCredentialStore.h"
#include "SocialRecords.h"
#include "TempRoot.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using namespace SocialRecords;

namespace {

// Milliseconds as a double. The value is a whole number far below 2^53, so adding 1 or 999 to it
// is exact and the one-millisecond boundary rows can be trusted to differ.
constexpr double serverTime = 1700000000000.0;
// This machine's wall clock, away from the service's time so that mixing the two up shows.
constexpr qint64 wallTime = 1699999876543;

using Edit = std::function<void(SocialClient::State &, QJsonObject &)>;

} // namespace

// Has to stand at global scope, outside the unnamed namespace, because the macro specialises a Qt
// template. It lets addColumn and QFETCH carry the std::function through the data tables.
Q_DECLARE_METATYPE(Edit)

class SocialEventsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SocialClient> m_client;
    // The client's monotonic time in milliseconds, read through the lambda that init() installs. A
    // row moves time by adding to this member, and init() puts it back to 5000 before the next
    // row.
    double m_monotonic = 5000;

    // The reference belongs to the client of the current row, so it must not be kept past
    // cleanup().
    SocialClient::State &state() { return m_client->state(); }

private slots:
    // Signed in as own, synchronised just now at serverTime, with peer an accepted friend.
    void init()
    {
        // Qt Test calls init() before each data row but after the _data function has built the
        // table. No client for these rows exists while the table is built, so an Edit gets the
        // state as an argument when it runs and captures at most `this`.
        m_root = std::make_unique<TestSupport::TempRoot>();
        m_client = std::make_unique<SocialClient>(m_root->path(), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                                  QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"), QUrl(), nullptr,
                                                  std::make_shared<TestSupport::MemoryCredentialStore>());
        // Restoring credentials ends asynchronously. The session and profile are filled in only
        // after it is over, so that its outcome can't land on top of them.
        QTRY_VERIFY(!m_client->restoringCredentials());
        SocialClient::State &s = state();
        m_monotonic = 5000;
        // Captures `this` rather than the number, so a later change of m_monotonic is seen by the
        // client at its next reading.
        s.monotonicClock = [this] { return m_monotonic; };
        s.wallClock = [] { return wallTime; };
        // The expiry lies later than both serverTime and wallTime, so the session doesn't run out
        // under either clock.
        s.session = { { "version", 1 }, { "token", QString(64, QLatin1Char('a')) }, { "expiresAt", 4102444800000.0 },
                      { "profile", profileOf(own) } };
        s.profile = profileOf(own);
        s.friends = { friendRecord(peer) };
        s.online = true;
        // Pairs a monotonic reading with the service's time at that moment. Service time now is
        // serverTime plus the monotonic time gone by since: with m_monotonic at 5999 it is
        // serverTime + 999.
        s.syncAnchor = { m_monotonic, serverTime };
    }

    void cleanup()
    {
        // The client goes first because its files live under the root's path; removing the
        // directory beneath a live client would leave it working on paths that are gone.
        m_client.reset();
        m_root.reset();
    }

    void gate_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("open");
        QTest::newRow("synchronised now") << Edit([](auto &, auto &) {}) << true;
        QTest::newRow("29999 ms after the sync") << Edit([this](auto &, auto &) { m_monotonic += 29999; }) << true;
        // The window is half-open. The anchor is at 5000, so a clock of 34999 still passes and
        // 35000 is already too old.
        QTest::newRow("30000 ms after the sync") << Edit([this](auto &, auto &) { m_monotonic += 30000; }) << false;
        QTest::newRow("offline") << Edit([](auto &s, auto &) { s.online = false; }) << false;
        // A negative monotonic value means that no sync has happened. Taken as a real reading it
        // would give an age of 5001 ms, well inside the window, so it has to be recognised as a
        // marker of its own.
        QTest::newRow("no sync") << Edit([](auto &s, auto &) { s.syncAnchor.monotonic = -1; }) << false;
        QTest::newRow("mutation in flight") << Edit([](auto &s, auto &) { s.accountBusy = true; }) << false;
        QTest::newRow("do-not-disturb") << Edit([](auto &s, auto &) { s.doNotDisturb = true; }) << false;
        QTest::newRow("presentation off") << Edit([](auto &s, auto &) { s.presentationAllowed = false; }) << false;
    }

    void gate()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, open);
        // The gate depends on the state alone; the object is there to fit the Edit signature
        // shared with the eligibility tests.
        QJsonObject unused;
        edit(state(), unused);
        QCOMPARE(state().activitiesAllowed(), open);
    }

    // An activity between own and peer; respond asks whether own may answer an invitation.
    void activityEligibility_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("respond");
        QTest::addColumn<bool>("eligible");
        // activity() yields a record that own started with peer. This swaps the roles and drops
        // the scheduled start, which makes it an invitation waiting for own's answer.
        const auto invitedByPeer = [](QJsonObject &a) {
            a.insert("initiator", profileOf(peer));
            a.insert("recipient", profileOf(own));
            a.insert("status", "invited");
            a.remove("startAt");
        };
        // toObject() returns a copy, so changing it doesn't touch the state. The altered record is
        // put back by replacing the whole one-friend array.
        const auto friendField = [](SocialClient::State &s, const char *key, const QJsonValue &value) {
            QJsonObject record = s.friends.at(0).toObject();
            record.insert(QLatin1String(key), value);
            s.friends = { record };
        };
        QTest::newRow("invitation, answered") << Edit([=](auto &, auto &a) { invitedByPeer(a); }) << true << true;
        QTest::newRow("invitation, taken part in") << Edit([=](auto &, auto &a) { invitedByPeer(a); }) << false << true;
        QTest::newRow("invitation, invites not received")
            << Edit([=](auto &s, auto &a) { invitedByPeer(a); friendField(s, "receiveInvites", false); }) << true << false;
        // An absent permission counts as refused, the same as an explicit false.
        QTest::newRow("invitation, receiveInvites absent")
            << Edit([=](auto &s, auto &a) {
                   invitedByPeer(a);
                   QJsonObject record = s.friends.at(0).toObject();
                   record.remove("receiveInvites");
                   s.friends = { record };
               })
            << true << false;
        // Answering is tied to the status "invited". Once the activity is preparing there is
        // nothing left to answer, yet own still takes part in it, as the next row shows.
        QTest::newRow("preparing, answered") << Edit([=](auto &, auto &a) { invitedByPeer(a); a.insert("status", "preparing"); })
                                             << true << false;
        QTest::newRow("preparing, taken part in")
            << Edit([=](auto &, auto &a) { invitedByPeer(a); a.insert("status", "preparing"); }) << false << true;
        QTest::newRow("own, taken part in") << Edit([](auto &, auto &) {}) << false << true;
        QTest::newRow("own, answered") << Edit([](auto &, auto &) {}) << true << false;
        // Direction picks the permission: canInvite counts for an activity own started,
        // receiveInvites for one that came from peer.
        QTest::newRow("own, peer does not allow invites")
            << Edit([=](auto &s, auto &) { friendField(s, "canInvite", false); }) << false << false;
        QTest::newRow("friend pending") << Edit([=](auto &s, auto &) { friendField(s, "status", "pending"); }) << false << false;
        QTest::newRow("not a friend") << Edit([](auto &s, auto &) { s.friends = {}; }) << false << false;
        // Expiry is exclusive: a record is eligible only while expiresAt is later than the
        // service's time, so equality already refuses it and one millisecond more lets it through.
        QTest::newRow("expires at server time")
            << Edit([](auto &, auto &a) { a.insert("expiresAt", serverTime); }) << false << false;
        QTest::newRow("expires 1 ms after server time")
            << Edit([](auto &, auto &a) { a.insert("expiresAt", serverTime + 1); }) << false << true;
        // Reaches the same boundary from the other side: the clock moves 1000 ms and meets the
        // expiry of serverTime + 1000. The sync is then just 1000 ms old, so the gate is still
        // open and the expiry alone decides.
        QTest::newRow("server time moved to expiry")
            << Edit([this](auto &, auto &) { m_monotonic += 1000; }) << false << false;
        QTest::newRow("completed") << Edit([](auto &, auto &a) { a.insert("status", "completed"); }) << false << false;
        QTest::newRow("not a valid record") << Edit([](auto &, auto &a) { a.insert("durationMS", 1); }) << false << false;
        // The recipient is still peer, an accepted friend, but own is neither side of the
        // activity, and that is enough to refuse it.
        QTest::newRow("between two others")
            << Edit([](auto &, auto &a) { a.insert("initiator", profileOf(uuidFor(10, 1))); }) << false << false;
        QTest::newRow("gate closed") << Edit([](auto &s, auto &) { s.doNotDisturb = true; }) << false << false;
    }

    void activityEligibility()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, respond);
        QFETCH(bool, eligible);
        QJsonObject record = activity(1);
        // The factory's own expiry is 2000, long before serverTime, so without this line the
        // eligible rows would fail as expired. It comes before edit() so that a row can set its
        // own expiry.
        record.insert("expiresAt", serverTime + 1000);
        edit(state(), record);
        QCOMPARE(state().activityEligible(record, respond), eligible);
    }

    // A dance (performance) or a message from peer to own, unfinished and shown for another second.
    void itemEligibility_data()
    {
        QTest::addColumn<bool>("isMessage");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("eligible");
        const auto friendField = [](SocialClient::State &s, const char *key, const QJsonValue &value) {
            QJsonObject record = s.friends.at(0).toObject();
            record.insert(QLatin1String(key), value);
            s.friends = { record };
        };
        // Both kinds share these rules, so the common rows are made twice. The display end is
        // serverTime + 1000: moving the clock by 999 still shows the item, while an end equal to
        // the service's time hides it.
        for (const bool isMessage : { false, true }) {
            const char *kind = isMessage ? "message" : "dance";
            // The key that marks an item as finished differs by kind. It has to be present and
            // null for the item to count as unfinished; a missing key is refused just like a
            // filled one.
            const char *finished = isMessage ? "readAt" : "result";
            // Starts a row with its kind already filled in. It returns a pointer because a plain
            // auto return would try to copy the row object that << refers to. The edits capture by
            // value since they run long after this loop.
            const auto row = [&](const char *name) { return &(QTest::addRow("%s, %s", kind, name) << isMessage); };
            *row("eligible") << Edit([](auto &, auto &) {}) << true;
            *row("finished key missing") << Edit([=](auto &, auto &r) { r.remove(QLatin1String(finished)); }) << false;
            *row("finished") << Edit([=](auto &, auto &r) { r.insert(QLatin1String(finished), isMessage ? QJsonValue(1500) : QJsonValue("completed")); })
                             << false;
            *row("shown until server time") << Edit([](auto &, auto &r) { r.insert("displayExpiresAt", serverTime); }) << false;
            *row("server time 1 ms before the end") << Edit([this](auto &, auto &) { m_monotonic += 999; }) << true;
            *row("sent by own") << Edit([](auto &, auto &r) { r.insert("senderID", own); r.insert("recipientID", peer); }) << false;
            *row("sender pending") << Edit([=](auto &s, auto &) { friendField(s, "status", "pending"); }) << false;
            *row("sender not a friend") << Edit([](auto &s, auto &) { s.friends = {}; }) << false;
            *row("not a valid record") << Edit([](auto &, auto &r) { r.insert("characterID", "other"); }) << false;
            *row("gate closed") << Edit([](auto &s, auto &) { s.presentationAllowed = false; }) << false;
        }
        QTest::newRow("dance, dances not received") << false << Edit([=](auto &s, auto &) { friendField(s, "receiveActions", false); }) << false;
        QTest::newRow("message, desktop off") << true << Edit([=](auto &s, auto &) { friendField(s, "desktop", false); }) << false;
        QTest::newRow("message, text not received")
            << true << Edit([=](auto &s, auto &) { friendField(s, "receiveText", false); friendField(s, "desktop", false); }) << false;
        // readAt is still null here, but a read waiting in the queue already hides the message, so
        // it isn't shown again before the service has heard of it.
        QTest::newRow("message, read queued")
            << true << Edit([](auto &s, auto &r) {
                   s.operations = { QJsonObject{ { "id", uuidFor(8, 1) }, { "ownerID", own }, { "kind", "read" },
                                                 { "createdAt", 1 }, { "messageID", r.value("id") } } };
               }) << false;
        // The same queued read with a "failure" entry no longer counts, so the message is eligible
        // again.
        QTest::newRow("message, read failed for good")
            << true << Edit([](auto &s, auto &r) {
                   s.operations = { QJsonObject{ { "id", uuidFor(8, 1) }, { "ownerID", own }, { "kind", "read" }, { "createdAt", 1 },
                                                 { "messageID", r.value("id") }, { "failure", "x" } } };
               }) << true;
    }

    void itemEligibility()
    {
        QFETCH(bool, isMessage);
        QFETCH(Edit, edit);
        QFETCH(bool, eligible);
        QJsonObject record = isMessage ? message(1) : performance(1);
        // Writes an explicit null, which means unfinished. Removing the key instead would make the
        // item ineligible.
        record.insert(isMessage ? "readAt" : "result", QJsonValue::Null);
        record.insert("displayExpiresAt", serverTime + 1000);
        edit(state(), record);
        QCOMPARE(isMessage ? state().messageEligible(record) : state().performanceEligible(record), eligible);
    }

    // The map of every kind; raising one neither writes the cache nor announces a change.
    void eventMaps()
    {
        QJsonObject invitation = activity(1);
        invitation.insert("initiator", profileOf(peer));
        invitation.insert("recipient", profileOf(own));
        invitation.insert("status", "invited");
        invitation.remove("startAt");
        QJsonObject peerProfile = profileOf(peer);
        peerProfile.insert("name", "朋友");
        invitation.insert("initiator", peerProfile);
        const QVariantMap invited = state().desktopEventMap("invitation", invitation);
        QCOMPARE(invited.value("kind").toString(), QStringLiteral("invitation"));
        QCOMPARE(invited.value("eventId").toString(), uuidFor(6, 1));
        // For an activity the event and the session carry the same id, that of the activity
        // record.
        QCOMPARE(invited.value("sessionId").toString(), uuidFor(6, 1));
        QCOMPARE(invited.value("generation").toString(), m_client->generation());
        QCOMPARE(invited.value("senderUserId").toString(), peer);
        QCOMPARE(invited.value("senderName").toString(), QStringLiteral("朋友"));
        // The pet's name is built from the friend's name plus a fixed suffix: 朋友 gives 朋友的塔森.
        QCOMPARE(invited.value("petName").toString(), QStringLiteral("朋友的塔森"));
        QCOMPARE(invited.value("status").toString(), QStringLiteral("invited"));
        QCOMPARE(invited.value("invitationStatus").toString(), QStringLiteral("invited"));
        QVERIFY(invited.value("startAt").isNull());
        QCOMPARE(invited.value("durationMS").toDouble(), 12375.0);
        QCOMPARE(invited.value("actionId").toString(), QStringLiteral("dance_pemri"));
        // No activity clock yet: an invitation carries this machine's time.
        QCOMPARE(invited.value("serverTime").toDouble(), double(wallTime));
        QCOMPARE(m_client->activityServerTime(), double(wallTime));
        QCOMPARE(invited.value("expiresAt").toDouble(), 2000.0);
        // Checks the stored type, since toBool() would turn a missing or null entry into false and
        // hide the difference.
        for (const char *key : { "localDevice", "initiatorReady", "recipientReady" })
            QVERIFY(invited.value(key).typeId() == QMetaType::Bool);
        QVERIFY(!invited.contains("messageId") && !invited.contains("text"));

        // Once an activity answer has set the activity clock, the service's time as it stands now.
        state().serverTimeAnchor = { m_monotonic - 250, serverTime + 7 };
        // The anchor was taken 250 ms ago at serverTime + 7, so the time now is serverTime + 7 +
        // 250 = serverTime + 257.
        QCOMPARE(state().desktopEventMap("invitation", invitation).value("serverTime").toDouble(), serverTime + 257);

        // An activity this account started shows the recipient; a scheduled one its start.
        const QVariantMap started = state().desktopEventMap("activity", activity(2));
        // The sender fields name the other side, whoever started the activity, so they don't show
        // own here.
        QCOMPARE(started.value("senderUserId").toString(), peer);
        QCOMPARE(started.value("startAt").toDouble(), 1500.0);

        QJsonObject shown = message(3);
        shown.insert("senderName", "");
        shown.remove("appearance");
        const QVariantMap text = state().desktopEventMap("message", shown);
        // With an empty sender name only the suffix is left.
        QCOMPARE(text.value("petName").toString(), QStringLiteral("的塔森"));
        QCOMPARE(text.value("appearance").toString(), QString());
        QCOMPARE(text.value("messageId").toString(), uuidFor(1, 3));
        QCOMPARE(text.value("text").toString(), QStringLiteral("你好"));
        QCOMPARE(text.value("expiresAt").toDouble(), 2000.0);
        // Messages take their time from syncAnchor, not from the activity clock set above;
        // otherwise this would read serverTime + 257.
        QCOMPARE(text.value("serverTime").toDouble(), serverTime);
        QVERIFY(!text.contains("actionId") && !text.contains("status") && !text.contains("startAt"));

        const QVariantMap dance = state().desktopEventMap("performance", performance(4));
        QCOMPARE(dance.value("senderPetId").toString(), uuidFor(7, 1));
        QCOMPARE(dance.value("characterId").toString(), QStringLiteral("vopa"));
        QCOMPARE(dance.value("actionId").toString(), QStringLiteral("dance_pemri"));
        QVERIFY(!dance.contains("messageId") && !dance.contains("localDevice"));

        QSignalSpy changed(m_client.get(), &SocialClient::changed);
        QSignalSpy raised(m_client.get(), &SocialClient::desktopEvent);
        state().raiseDesktopEvent("performance", performance(4));
        QCOMPARE(raised.size(), 1);
        // The map is built a second time inside raiseDesktopEvent. It equals the earlier one,
        // server time included, because the replaced clock hasn't moved in between.
        QCOMPARE(raised.first().first().toMap(), dance);
        QCOMPARE(state().currentEvent, QJsonObject::fromVariantMap(dance));
        QVERIFY(changed.isEmpty());
        QVERIFY(!QFile::exists(state().cachePath()));
    }
};

QTEST_GUILESS_MAIN(SocialEventsTest)
#include "tst_social_events.moc"
