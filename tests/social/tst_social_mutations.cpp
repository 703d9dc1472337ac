// The account mutations against the local fake: what each sends, which arguments are refused and
// how, one mutation at a time, and what a mutation does to the rest of the client while in flight.
#include "SocialFixture.h"

#include <QJsonArray>
#include <QSignalSpy>

using namespace PetSocial;

namespace {

const QString peer = QStringLiteral("99999999-2222-4333-8444-555555555555");
const QString invalidText = QStringLiteral("输入内容无效或超过限制");

} // namespace

class SocialMutationsTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

private slots:
    void initTestCase() { startFake(); }
    void init()
    {
        freshAccount();
        signIn(*m_client, email);
    }
    void cleanup() { dropClient(); }

    // In order: the local activity ends, the epoch moves (a running cycle's replies are dropped),
    // the client goes offline without a server time or claims, the event leaves the desktop, and
    // only then is the change announced and sent.
    void changeOrder()
    {
        QVERIFY(m_fake.script({ { "path", "/v1/sync" }, { "hold", true }, { "times", 1 } }));
        const qsizetype syncs = m_fake.requestsTo("/v1/sync").size();
        m_client->refresh();
        QTRY_COMPARE(m_fake.requestsTo("/v1/sync").size(), syncs + 1);
        m_fake.control("/control/inbound", { { "email", email }, { "count", 1 } });
        QVERIFY(m_fake.script({ { "path", "/v1/profile" }, { "hold", true }, { "times", 1 } }));

        SocialClient::State &s = state();
        s.online = true;
        s.localActivityId = QStringLiteral("a1");
        s.currentEvent = QJsonObject{ { "eventId", "a1" }, { "kind", "activity" } };
        s.claimedMessages = { QStringLiteral("m1") };
        s.claimedPerformances = { QStringLiteral("p1") };
        const qint64 counter = s.changeCounter;
        const QString cycle = s.refreshId;
        QStringList seen;
        QObject watcher; // ends the two connections with this test
        connect(m_client.get(), &SocialClient::desktopCancelled, &watcher, [&](const QString &id, const QString &reason) {
            seen << QStringLiteral("cancelled %1 %2 counter+%3 %4").arg(id, reason).arg(s.changeCounter - counter)
                        .arg(s.refreshId == cycle ? "same-cycle" : "new-cycle");
            if (s.changeCounter != counter) {
                QVERIFY(s.accountBusy && !s.refreshBusy && !s.online);
                QCOMPARE(s.syncAnchor.monotonic, -1.0);
                QVERIFY(s.claimedMessages.isEmpty() && s.claimedPerformances.isEmpty());
                QVERIFY(s.currentEvent.isEmpty());
            }
        });
        connect(m_client.get(), &SocialClient::changed, &watcher, [&] { seen << QStringLiteral("changed"); });
        m_client->updateProfile(QStringLiteral("  新名字  "));
        // The end of the local activity is queued for the service (its own "changed") before the change.
        QCOMPARE(seen, (QStringList{ "cancelled a1 account-mutation counter+0 same-cycle", "changed", "changed",
                                     "cancelled  account-mutation counter+1 new-cycle", "changed" }));
        QVERIFY(m_client->localActivityId().isEmpty());
        QVERIFY(s.hasPendingOperation(QStringLiteral("activity.cancel"), QStringLiteral("a1")));
        QVERIFY(m_client->busy());
        QTRY_COMPARE(m_fake.requestsTo("/v1/profile").size(), 1);
        QCOMPARE(bodyOf(m_fake.requestsTo("/v1/profile").first()), QJsonObject({ { "name", "新名字" } }));

        // A second mutation while one is in flight is dropped without a word, and so is a refresh.
        seen.clear();
        const QString status = m_client->status();
        m_client->blockFriend(peer);
        m_client->refresh();
        QVERIFY(seen.isEmpty());
        QCOMPARE(m_client->status(), status);

        // The held sync of the cycle before is answered now, and dropped.
        m_fake.control("/control/release", { { "path", "/v1/sync" } });
        QTest::qWait(500);
        QVERIFY(m_client->messages().isEmpty());
        QVERIFY(!m_client->online());

        // The success starts a cycle that shows the change and what the dropped sync carried.
        m_fake.control("/control/release", { { "path", "/v1/profile" } });
        QTRY_COMPARE_WITH_TIMEOUT(m_client->profile().value("name").toString(), QStringLiteral("新名字"), 20000);
        QTRY_VERIFY(m_client->online() && !m_client->busy());
        QCOMPARE(m_client->messages().size(), 1);
        QVERIFY(m_fake.requestsTo("/v1/friends/change").isEmpty());
    }
};

QTEST_GUILESS_MAIN(SocialMutationsTest)
#include "tst_social_mutations.moc"
