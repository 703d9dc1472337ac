// The presentation gate and the eligibility of what friends send, inside the engine with its clocks
// replaced: boundaries are reached by moving the clocks, never by waiting.
#include "SocialClient.h"
#include "SocialClientState.h"

#include "MemoryCredentialStore.h"
#include "SocialRecords.h"
#include "TempRoot.h"

#include <QTest>

using namespace PetSocial;
using namespace SocialRecords;

namespace {

constexpr double serverTime = 1700000000000.0;

using Edit = std::function<void(SocialClient::State &, QJsonObject &)>;

} // namespace

Q_DECLARE_METATYPE(Edit)

class SocialEventsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SocialClient> m_client;
    double m_monotonic = 5000;

    SocialClient::State &state() { return m_client->state(); }

private slots:
    // Signed in as own, synchronised just now at serverTime, with peer an accepted friend.
    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        m_client = std::make_unique<SocialClient>(m_root->path(), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                                  QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"), QUrl(), nullptr,
                                                  std::make_shared<TestSupport::MemoryCredentialStore>());
        QTRY_VERIFY(!m_client->restoringCredentials());
        SocialClient::State &s = state();
        m_monotonic = 5000;
        s.monotonicClock = [this] { return m_monotonic; };
        s.session = { { "version", 1 }, { "token", QString(64, QLatin1Char('a')) }, { "expiresAt", 4102444800000.0 },
                      { "profile", profileOf(own) } };
        s.profile = profileOf(own);
        s.friends = { friendRecord(peer) };
        s.online = true;
        s.syncAnchor = { m_monotonic, serverTime };
    }

    void cleanup()
    {
        m_client.reset();
        m_root.reset();
    }

    void gate_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("open");
        QTest::newRow("synchronised now") << Edit([](auto &, auto &) {}) << true;
        QTest::newRow("29999 ms after the sync") << Edit([this](auto &, auto &) { m_monotonic += 29999; }) << true;
        QTest::newRow("30000 ms after the sync") << Edit([this](auto &, auto &) { m_monotonic += 30000; }) << false;
        QTest::newRow("offline") << Edit([](auto &s, auto &) { s.online = false; }) << false;
        QTest::newRow("no sync") << Edit([](auto &s, auto &) { s.syncAnchor.monotonic = -1; }) << false;
        QTest::newRow("mutation in flight") << Edit([](auto &s, auto &) { s.accountBusy = true; }) << false;
        QTest::newRow("do-not-disturb") << Edit([](auto &s, auto &) { s.doNotDisturb = true; }) << false;
        QTest::newRow("presentation off") << Edit([](auto &s, auto &) { s.presentationAllowed = false; }) << false;
    }

    void gate()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, open);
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
        const auto invitedByPeer = [](QJsonObject &a) {
            a.insert("initiator", profileOf(peer));
            a.insert("recipient", profileOf(own));
            a.insert("status", "invited");
            a.remove("startAt");
        };
        const auto friendField = [](SocialClient::State &s, const char *key, const QJsonValue &value) {
            QJsonObject record = s.friends.at(0).toObject();
            record.insert(QLatin1String(key), value);
            s.friends = { record };
        };
        QTest::newRow("invitation, answered") << Edit([=](auto &, auto &a) { invitedByPeer(a); }) << true << true;
        QTest::newRow("invitation, taken part in") << Edit([=](auto &, auto &a) { invitedByPeer(a); }) << false << true;
        QTest::newRow("invitation, invites not received")
            << Edit([=](auto &s, auto &a) { invitedByPeer(a); friendField(s, "receiveInvites", false); }) << true << false;
        QTest::newRow("invitation, receiveInvites absent")
            << Edit([=](auto &s, auto &a) {
                   invitedByPeer(a);
                   QJsonObject record = s.friends.at(0).toObject();
                   record.remove("receiveInvites");
                   s.friends = { record };
               })
            << true << false;
        QTest::newRow("preparing, answered") << Edit([=](auto &, auto &a) { invitedByPeer(a); a.insert("status", "preparing"); })
                                             << true << false;
        QTest::newRow("preparing, taken part in")
            << Edit([=](auto &, auto &a) { invitedByPeer(a); a.insert("status", "preparing"); }) << false << true;
        QTest::newRow("own, taken part in") << Edit([](auto &, auto &) {}) << false << true;
        QTest::newRow("own, answered") << Edit([](auto &, auto &) {}) << true << false;
        QTest::newRow("own, peer does not allow invites")
            << Edit([=](auto &s, auto &) { friendField(s, "canInvite", false); }) << false << false;
        QTest::newRow("friend pending") << Edit([=](auto &s, auto &) { friendField(s, "status", "pending"); }) << false << false;
        QTest::newRow("not a friend") << Edit([](auto &s, auto &) { s.friends = {}; }) << false << false;
        QTest::newRow("expires at server time")
            << Edit([](auto &, auto &a) { a.insert("expiresAt", serverTime); }) << false << false;
        QTest::newRow("expires 1 ms after server time")
            << Edit([](auto &, auto &a) { a.insert("expiresAt", serverTime + 1); }) << false << true;
        QTest::newRow("server time moved to expiry")
            << Edit([this](auto &, auto &) { m_monotonic += 1000; }) << false << false;
        QTest::newRow("completed") << Edit([](auto &, auto &a) { a.insert("status", "completed"); }) << false << false;
        QTest::newRow("not a valid record") << Edit([](auto &, auto &a) { a.insert("durationMS", 1); }) << false << false;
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
        record.insert("expiresAt", serverTime + 1000);
        edit(state(), record);
        QCOMPARE(state().activityEligible(record, respond), eligible);
    }
};

QTEST_GUILESS_MAIN(SocialEventsTest)
#include "tst_social_events.moc"
