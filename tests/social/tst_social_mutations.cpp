// The account mutations against the local fake: what each sends, which arguments are refused and
// how, one mutation at a time, and what a mutation does to the rest of the client while in flight.
#include "SocialFixture.h"

#include <QJsonArray>
#include <QSignalSpy>

using namespace PetSocial;

namespace {

const QString peer = QStringLiteral("9999abcd-2222-4333-8444-555555555555");
const QString invalidText = QStringLiteral("输入内容无效或超过限制");

using Call = std::function<void(SocialClient &)>;

QString emoji(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::fromUcs4(U"\U0001F600");
    return text;
}

} // namespace

Q_DECLARE_METATYPE(Call)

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
        // The ids of stored records are lower-case UUIDs, or the account cache would refuse them.
        const QString activityId = QStringLiteral("a1a1a1a1-0000-4000-8000-000000000001");
        s.localActivityId = activityId;
        s.currentEvent = QJsonObject{ { "eventId", activityId }, { "kind", "activity" } };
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
        QCOMPARE(seen, (QStringList{ "cancelled " + activityId + " account-mutation counter+0 same-cycle", "changed",
                                     "changed", "cancelled  account-mutation counter+1 new-cycle", "changed" }));
        QVERIFY(m_client->localActivityId().isEmpty());
        QVERIFY(s.hasPendingOperation(QStringLiteral("activity.cancel"), activityId));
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

    // What each call sends, or that it sends nothing: an empty path means no request, and then
    // status tells whether the refusal was reported.
    void arguments_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("status");
        const QJsonObject none;
        const auto row = [](const char *name, Call call, const QString &path, const QJsonObject &body, const QString &status = QString()) {
            QTest::newRow(name) << call << path << body << status;
        };
        row("name trimmed", [](SocialClient &c) { c.updateProfile(QStringLiteral(" 小 塔\t")); }, "/v1/profile", { { "name", "小 塔" } });
        row("name of 40 emoji", [](SocialClient &c) { c.updateProfile(emoji(40)); }, "/v1/profile", { { "name", emoji(40) } });
        row("name of 41 code points", [](SocialClient &c) { c.updateProfile(emoji(40) + 'x'); }, {}, none, invalidText);
        row("name of spaces", [](SocialClient &c) { c.updateProfile(QStringLiteral("   ")); }, {}, none, invalidText);
        row("name with U+0000", [](SocialClient &c) { c.updateProfile(QString(QChar(0)) + 'x'); }, {}, none, invalidText);
        row("friend code trimmed, upper case", [](SocialClient &c) { c.requestFriend(QStringLiteral("  0123456789abcdef ")); },
            "/v1/friends/request", { { "friendCode", "0123456789ABCDEF" } });
        row("friend code of 15", [](SocialClient &c) { c.requestFriend(QStringLiteral("0123456789ABCDE")); }, {}, none, invalidText);
        row("friend code of 17", [](SocialClient &c) { c.requestFriend(QStringLiteral("0123456789ABCDEF0")); }, {}, none, invalidText);
        row("friend code with g", [](SocialClient &c) { c.requestFriend(QStringLiteral("0123456789ABCDEG")); }, {}, none, invalidText);
        row("accept", [](SocialClient &c) { c.acceptFriend(peer); }, "/v1/friends/change", { { "peerID", peer }, { "action", "accept" } });
        row("accept, upper case", [](SocialClient &c) { c.acceptFriend(peer.toUpper()); }, {}, none);
        row("remove, braces", [](SocialClient &c) { c.removeFriend('{' + peer + '}'); }, {}, none);
        row("remove", [](SocialClient &c) { c.removeFriend(peer); }, "/v1/friends/change", { { "peerID", peer }, { "action", "remove" } });
        row("block", [](SocialClient &c) { c.blockFriend(peer); }, "/v1/friends/change", { { "peerID", peer }, { "action", "block" } });
        row("block, empty", [](SocialClient &c) { c.blockFriend(QString()); }, {}, none);
        row("unblock", [](SocialClient &c) { c.unblockFriend(peer); }, "/v1/friends/change", { { "peerID", peer }, { "action", "unblock" } });
        row("unblock, upper case", [](SocialClient &c) { c.unblockFriend(peer.toUpper()); }, {}, none);
        row("desktop without text", [](SocialClient &c) { c.setFriendPermissions(peer, false, true, true); }, {}, none, invalidText);
        row("permissions, bad id", [](SocialClient &c) { c.setFriendPermissions(peer.toUpper(), true, true, true); }, {}, none, invalidText);
        row("text and desktop", [](SocialClient &c) { c.setFriendPermissions(peer, true, true, false); }, "/v1/friends/change",
            { { "peerID", peer }, { "action", "permissions" }, { "receiveText", true }, { "desktop", true }, { "receiveActions", false } });
        row("neither text nor desktop", [](SocialClient &c) { c.setFriendPermissions(peer, false, false, true); }, "/v1/friends/change",
            { { "peerID", peer }, { "action", "permissions" }, { "receiveText", false }, { "desktop", false }, { "receiveActions", true } });
        row("activity invitations", [](SocialClient &c) { c.setActivityPermission(peer, true); }, "/v1/friends/activity-permission",
            { { "peerID", peer }, { "enabled", true } });
        row("activity invitations, bad id", [](SocialClient &c) { c.setActivityPermission(QStringLiteral("x"), true); }, {}, none);
        row("revoke device", [](SocialClient &c) { c.revokeDevice(peer); }, "/v1/devices/revoke", { { "deviceID", peer } });
        row("revoke device, bad id", [](SocialClient &c) { c.revokeDevice(peer.left(35)); }, {}, none);
    }

    void arguments()
    {
        QFETCH(Call, call);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QString, status);
        const QString before = m_client->status();
        QSignalSpy changed(m_client.get(), &SocialClient::changed);
        const qsizetype logged = m_fake.requests().size();
        call(*m_client);
        if (path.isEmpty()) {
            // Sent requests are on their way at once, so nothing in flight means nothing sent.
            QVERIFY(state().inFlight.isEmpty() && !state().accountBusy);
            QCOMPARE(m_client->status(), status.isEmpty() ? before : status);
            QCOMPARE(changed.size(), status.isEmpty() ? 0 : 1);
            return;
        }
        QVERIFY(state().accountBusy);
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->busy() && !state().refreshBusy, 20000);
        const QList<QJsonObject> sent = m_fake.requests().mid(logged);
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent.first().value("path").toString(), path);
        QCOMPARE(bodyOf(sent.first()), body);
        QCOMPARE(sent.first().value("headers").toObject().value("Authorization").toString(), "Bearer " + state().sessionToken());
    }

    // The reply: a success starts a refresh, a refusal shows its code's text, a 401 signs out.
    void replies()
    {
        const qsizetype syncs = m_fake.requestsTo("/v1/sync").size();
        m_client->requestFriend(QStringLiteral("FFFFFFFFFFFFFFFF"));
        QTRY_COMPARE_WITH_TIMEOUT(m_client->status(), QStringLiteral("好友码无效或当前不能添加"), 20000);
        QVERIFY(!m_client->busy() && !m_client->online());
        QCOMPARE(m_fake.requestsTo("/v1/sync").size(), syncs);

        m_client->updateProfile(QStringLiteral("新名字"));
        QTRY_COMPARE_WITH_TIMEOUT(m_client->status(), connectedText, 20000);
        QCOMPARE(m_fake.requestsTo("/v1/sync").size(), syncs + 1);
        QCOMPARE(m_client->profile().value("name").toString(), QStringLiteral("新名字"));

        QVERIFY(m_fake.script({ { "path", "/v1/friends/change" }, { "status", 401 }, { "body", QJsonObject{ { "error", "unauthorized" } } } }));
        m_client->blockFriend(peer);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->profile().isEmpty(), 20000);
        QCOMPARE(m_client->ownerId(), "guest:" + profileId);
        QVERIFY(!m_client->busy());
    }

    // Two accounts become friends by code, set what each may send, block and unblock; revoking a
    // device ends its session.
    void friendsAndDevices()
    {
        const QString other = QStringLiteral("friend@example.com");
        const QJsonObject otherProfile = m_fake.control("/control/account", { { "email", other }, { "name", "阿友" } }).value("profile").toObject();
        const QString otherId = otherProfile.value("id").toString();
        auto second = installation();
        signIn(*second->client, other);
        SocialClient &b = *second->client;

        m_client->requestFriend(otherProfile.value("friendCode").toString().toLower());
        QTRY_VERIFY_WITH_TIMEOUT(m_client->friends().size() == 1 && !state().refreshBusy, 20000);
        QCOMPARE(m_client->friends().first().toMap().value("status").toString(), QStringLiteral("pending"));
        QCOMPARE(m_client->friends().first().toMap().value("requestedBy").toString(), accountId);
        // The asked side accepts; the asking side cannot.
        m_client->acceptFriend(otherId);
        QTRY_COMPARE_WITH_TIMEOUT(m_client->status(), QStringLiteral("好友关系或捎话授权已变更"), 20000);
        cycle(b);
        b.acceptFriend(accountId);
        QTRY_VERIFY_WITH_TIMEOUT(!b.busy() && !b.state().refreshBusy && b.online(), 20000);
        QCOMPARE(b.friends().first().toMap().value("status").toString(), QStringLiteral("accepted"));

        // B takes no dances from A and allows A's activity invitations.
        b.setFriendPermissions(accountId, true, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(!b.busy() && b.online(), 20000);
        b.setActivityPermission(accountId, true);
        QTRY_VERIFY_WITH_TIMEOUT(!b.busy() && b.online(), 20000);
        const QVariantMap seenByB = b.friends().first().toMap();
        QCOMPARE(seenByB.value("desktop").toBool(), false);
        QCOMPARE(seenByB.value("receiveActions").toBool(), false);
        QCOMPARE(seenByB.value("receiveInvites").toBool(), true);
        cycle(*m_client);
        const QVariantMap seenByA = m_client->friends().first().toMap();
        QCOMPARE(seenByA.value("canSendActions").toBool(), false);
        QCOMPARE(seenByA.value("canInvite").toBool(), true);
        QCOMPARE(seenByA.value("canSend").toBool(), true);
        QVERIFY(!m_client->sendPerformance(otherId));
        QCOMPARE(m_client->status(), QStringLiteral("对方尚未允许动作展示"));

        m_client->blockFriend(otherId);
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->busy() && m_client->online(), 20000);
        QVERIFY(m_client->friends().isEmpty());
        QCOMPARE(m_client->blocked(), QStringList{ otherId });
        m_client->unblockFriend(otherId);
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->busy() && m_client->online(), 20000);
        QVERIFY(m_client->blocked().isEmpty());

        // A's second device; A revokes it, and its token is refused from then on.
        auto device = installation();
        signIn(*device->client, email);
        cycle(*m_client);
        QCOMPARE(m_client->devices().size(), 2);
        m_client->revokeDevice(device->client->deviceId());
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->busy() && m_client->online(), 20000);
        QCOMPARE(m_client->devices().size(), 1);
        QCOMPARE(m_client->devices().first().toMap().value("id").toString(), m_client->deviceId());
        device->client->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(device->client->profile().isEmpty(), 20000);
    }
};

QTEST_GUILESS_MAIN(SocialMutationsTest)
#include "tst_social_mutations.moc"
