// Replies the local fake service should never give, against the account's outbox and cache. Each
// row drives one such reply, checks what the account panel then shows, and restarts the client over
// the same files: the account cache must load whole, with the outbox that was written, including
// the refused record every row starts with. The engine's monotonic clock stands still, so the
// synchronisation stays fresh and a reply's round trip takes no time whatever the machine's load.
#include "SocialFixture.h"
#include "SocialRecords.h"

#include <QDir>
#include <QJsonArray>

#include <functional>

using namespace PetSocial;
using namespace SocialRecords;

class SocialHostileRepliesTest;
using Row = std::function<void(SocialHostileRepliesTest &)>;
Q_DECLARE_METATYPE(Row)

namespace {

const QString protocolText = QStringLiteral("服务数据不符合当前协议");
const QString unavailableText = QStringLiteral("暂未连接，消息与待处理记录保留在本机");
const QString refusedText = QStringLiteral("好友关系或捎话授权已变更");
const QString invalidInputText = QStringLiteral("输入内容无效或超过限制");
const QString notAllowedText = QStringLiteral("对方尚未允许动作展示");
const QString peerEmail = QStringLiteral("peer@example.com");
constexpr double farFuture = 4102444800000.0;

// Stored records that ask for no receipt and offer nothing to the desktop.
QJsonObject oldMessage(int n)
{
    QJsonObject record = message(n);
    record.insert("deliveredAt", 1500);
    return record;
}

QJsonObject oldPerformance(int n)
{
    QJsonObject record = performance(n);
    record.insert("receivedAt", 1500);
    return record;
}

QJsonObject endedActivity(int n)
{
    QJsonObject record = activity(n);
    record.insert("status", "completed");
    return record;
}

QJsonArray numbered(int from, int count, QJsonObject (*make)(int))
{
    QJsonArray list;
    for (int n = from; n < from + count; ++n)
        list.append(make(n));
    return list;
}

// What may still be shown: an unread message and an unfinished dance from the peer.
QJsonObject showableMessage()
{
    QJsonObject record = oldMessage(0);
    record.insert("readAt", QJsonValue::Null);
    record.insert("displayExpiresAt", farFuture);
    return record;
}

QJsonObject showablePerformance()
{
    QJsonObject record = oldPerformance(0);
    record.insert("result", QJsonValue::Null);
    record.insert("displayExpiresAt", farFuture);
    return record;
}

} // namespace

class SocialHostileRepliesTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!state().refreshBusy && state().inFlight.isEmpty(), 20000);
    }

    void syncData(const QJsonObject &data)
    {
        QJsonObject request = data;
        request.insert("email", email);
        m_fake.control("/control/sync", request);
    }

    // A message answered with script, and the cycle it goes out in over.
    void sendAnswered(const QJsonObject &script, const QString &text)
    {
        QJsonObject scripted = script;
        scripted.insert("path", "/v1/messages/send");
        scripted.insert("times", 1);
        QVERIFY(m_fake.script(scripted));
        QVERIFY(m_client->sendMessage(peer, text));
        QTRY_VERIFY(state().refreshBusy);
        settle();
    }

    QJsonObject lastOperation() { return state().operations.last().toObject(); }

    // The peer, a registered account, as an accepted friend who allows everything.
    void befriendPeer()
    {
        m_fake.control("/control/account", { { "email", peerEmail }, { "id", peer } });
        syncData({ { "friends", QJsonArray{ friendRecord(peer) } } });
    }

    // Holds the next request to path until release(path).
    void hold(const QString &path) { QVERIFY(m_fake.script({ { "path", path }, { "hold", true }, { "times", 1 } })); }
    void release(const QString &path) { m_fake.control("/control/release", { { "path", path } }); }

    // A dance this client invites the peer to, its reply stored and its pulse stopped.
    void danceInvited()
    {
        const quint64 writes = state().activityWrites;
        m_client->inviteActivity(peer);
        QVERIFY(!m_client->localActivityId().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(state().activityWrites > writes, 20000);
        state().pulseTimer.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!state().activityCommandBusy, 20000);
    }

    // A claim held while a sync leaves the claimed record out of a full list, then granted.
    void claimOutlived(const char *list, const QJsonObject &claimed, const QJsonArray &full, const char *claimPath)
    {
        hold(QLatin1String(claimPath));
        syncData({ { QLatin1String(list), QJsonArray{ claimed } } });
        m_client->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo(QLatin1String(claimPath)).size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!state().refreshBusy, 20000);
        QJsonArray longer{ claimed };
        for (const QJsonValue &entry : full)
            longer.append(entry);
        syncData({ { QLatin1String(list), longer } });
        m_client->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!state().refreshBusy, 20000);
        QCOMPARE(state().currentEvent, QJsonObject());
        release(QLatin1String(claimPath));
        const QString id = claimed.value("id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(state().currentEvent.value("eventId").toString(), id, 20000);
    }

private slots:
    void initTestCase() { startFake(); }

    // Signed in, and the service has refused one message for good: the record every row must keep.
    void init()
    {
        freshAccount();
        state().monotonicClock = [] { return 1000.0; };
        signIn(*m_client, email);
        sendAnswered({ { "status", 409 }, { "body", QJsonObject{ { "error", "not_authorized" } } } },
                     QStringLiteral("留底"));
        QCOMPARE(state().operations.size(), 1);
        QCOMPARE(lastOperation().value("failure").toString(), refusedText);
    }

    void cleanup() { dropClient(); }

    void rows_data()
    {
        QTest::addColumn<Row>("row");
        QTest::newRow("error code holding U+0000") << Row([](SocialHostileRepliesTest &t) {
            const QString code = QStringLiteral("bad") + QChar(0) + QStringLiteral("code");
            t.sendAnswered({ { "status", 409 }, { "body", QJsonObject{ { "error", code } } } }, QStringLiteral("零"));
            QCOMPARE(t.lastOperation().value("failure").toString(), protocolText);
            QCOMPARE(t.m_client->status(), connectedText);
        });
        QTest::newRow("81-character code with an emoji at the cut") << Row([](SocialHostileRepliesTest &t) {
            const QString code = QString(79, QLatin1Char('x')) + QStringLiteral("\U0001F600yz");
            t.sendAnswered({ { "status", 409 }, { "body", QJsonObject{ { "error", code } } } }, QStringLiteral("长"));
            QCOMPARE(t.lastOperation().value("failure").toString(), protocolText);
        });
        QTest::newRow("empty code with 409") << Row([](SocialHostileRepliesTest &t) {
            t.sendAnswered({ { "status", 409 }, { "body", QJsonObject{ { "error", "" } } } }, QStringLiteral("空"));
            QCOMPARE(t.state().operations.size(), 2);
            QCOMPARE(t.lastOperation().value("failure").toString(), unavailableText);
            QCOMPARE(t.m_client->status(), connectedText);
        });
        QTest::newRow("empty code with 503") << Row([](SocialHostileRepliesTest &t) {
            t.sendAnswered({ { "status", 503 }, { "body", QJsonObject{ { "error", "" } } } }, QStringLiteral("空"));
            QCOMPARE(t.state().operations.size(), 2);
            QVERIFY(!t.lastOperation().contains("failure"));
            QCOMPARE(t.m_client->status(), unavailableText);
            QVERIFY(!t.m_client->online());
        });
        QTest::newRow("message from this account to itself") << Row([](SocialHostileRepliesTest &t) {
            QJsonObject itself = oldMessage(1);
            itself.insert("senderID", own);
            t.syncData({ { "messages", QJsonArray{ itself } } });
            t.cycle(*t.m_client);
            QCOMPARE(t.m_client->messages().size(), 1);
            QVERIFY(!t.m_client->reply(itself.value("id").toString(), QStringLiteral("回")));
            QCOMPARE(t.m_client->status(), invalidInputText);
            QCOMPARE(t.state().operations.size(), 1);
        });
        QTest::newRow("friend with this account's id") << Row([](SocialHostileRepliesTest &t) {
            t.syncData({ { "friends", QJsonArray{ friendRecord(own) } } });
            t.cycle(*t.m_client);
            QCOMPARE(t.m_client->status(), protocolText);
            QVERIFY(t.m_client->friends().isEmpty());
            QVERIFY(!t.m_client->sendPerformance(own));
            QCOMPARE(t.m_client->status(), notAllowedText);
            QCOMPARE(t.state().operations.size(), 1);
        });
        QTest::newRow("100 activities and a dance's reply") << Row([](SocialHostileRepliesTest &t) {
            t.befriendPeer();
            t.syncData({ { "activities", numbered(1, 100, endedActivity) } });
            t.cycle(*t.m_client);
            QCOMPARE(t.m_client->activities().size(), 100);
            t.danceInvited();
            QCOMPARE(t.m_client->activities().size(), 100);
            QCOMPARE(t.state().activities.last().toObject().value("id").toString(), t.m_client->localActivityId());
            QCOMPARE(t.state().activities.first().toObject().value("id").toString(), uuidFor(6, 2));
            QCOMPARE(t.m_client->status(), connectedText);
        });
        QTest::newRow("100 activities in a sync during a dance") << Row([](SocialHostileRepliesTest &t) {
            t.befriendPeer();
            t.syncData({ { "activities", numbered(1, 99, endedActivity) } });
            t.cycle(*t.m_client);
            // The sync goes out, the dance starts, and the service answers without it, from a
            // clock that had not seen it yet.
            t.hold("/v1/sync");
            const qsizetype syncs = t.m_fake.requestsTo("/v1/sync").size();
            t.m_client->refresh();
            QTRY_COMPARE_WITH_TIMEOUT(t.m_fake.requestsTo("/v1/sync").size(), syncs + 1, 20000);
            t.danceInvited();
            const QString dance = t.m_client->localActivityId();
            const double createdAt
                = SocialClient::State::findById(t.state().activities, "id", dance).value("createdAt").toDouble();
            t.syncData({ { "activities", numbered(1, 100, endedActivity) }, { "serverTime", createdAt - 1 } });
            t.release("/v1/sync");
            QTRY_VERIFY_WITH_TIMEOUT(!t.state().refreshBusy, 20000);
            QCOMPARE(t.m_client->status(), connectedText);
            QCOMPARE(t.m_client->localActivityId(), dance);
            QCOMPARE(t.m_client->activities().size(), 100);
            QCOMPARE(t.state().activities.last().toObject().value("id").toString(), dance);
        });
        QTest::newRow("500 messages and a visit claim") << Row([](SocialHostileRepliesTest &t) {
            t.befriendPeer();
            const QJsonObject shown = showableMessage();
            t.claimOutlived("messages", shown, numbered(1, 500, oldMessage), "/v1/visits/claim");
            QCOMPARE(t.m_client->messages().size(), 500);
            QCOMPARE(t.state().messages.last().toObject().value("id").toString(), shown.value("id").toString());
            // Read at once, as a user would: the read receipt is stored.
            t.m_client->markRead(shown.value("id").toString());
            QCOMPARE(t.state().operations.size(), 2);
            QCOMPARE(t.m_client->status(), QStringLiteral("待同步"));
        });
        QTest::newRow("200 dances and a dance claim") << Row([](SocialHostileRepliesTest &t) {
            t.befriendPeer();
            const QJsonObject shown = showablePerformance();
            t.claimOutlived("performances", shown, numbered(1, 200, oldPerformance), "/v1/performances/claim");
            QCOMPARE(t.m_client->performances().size(), 200);
            t.m_client->performanceReceipt(shown.value("id").toString(), QStringLiteral("started"));
            QCOMPARE(t.state().operations.size(), 2);
            QCOMPARE(t.m_client->status(), QStringLiteral("待同步"));
        });
    }
    void rows()
    {
        QFETCH(Row, row);
        row(*this);
        if (QTest::currentTestFailed())
            return;

        m_client->shutdown();
        const QJsonObject written = state().lastStored;
        const QJsonArray outbox = written.value("operations").toArray();
        QVERIFY(!outbox.isEmpty());
        QCOMPARE(outbox.first().toObject().value("body").toString(), QStringLiteral("留底"));

        // Restarted: the session comes back from the store, and its cache is read as it becomes
        // active, before anything is sent.
        makeClient(m_store->blob(), true);
        QJsonObject loaded;
        QString statusThen;
        bool writable = false;
        QObject watcher;
        connect(m_client.get(), &SocialClient::ownerChanged, &watcher, [&] {
            loaded = state().cacheSnapshot();
            statusThen = state().status;
            writable = state().cacheWritable;
        });
        m_store->release();
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
        QCOMPARE(loaded, written);
        QVERIFY(writable);
        QVERIFY2(!statusThen.contains(QStringLiteral("损坏")), qPrintable(statusThen));
        QCOMPARE(QDir(state().directory).entryList({ "*.damaged-*" }, QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(SocialHostileRepliesTest)
#include "tst_social_hostile_replies.moc"
