// Messages and dances against the local fake: two accounts writing to each other, and the checks
// each call makes before anything enters the outbox.
#include "SocialFixture.h"
#include "SocialRecords.h"

#include <QJsonArray>

using namespace PetSocial;
using namespace SocialRecords;

namespace {

// The status text the rows of calls_data() expect when a call turns its arguments down; a refusal
// for want of permission has a text of its own, sendDenied.
const QString invalidText = QStringLiteral("输入内容无效或超过限制");

// Returns what the call returned; void calls return true.
using Call = std::function<bool(SocialClient &)>;

// message(n) with its direction turned round: insert() replaces both ids, so the record reads as
// written by the signed-in account to peer.
QJsonObject sentByOwn(int n)
{
    QJsonObject record = message(n);
    record.insert("senderID", own);
    record.insert("recipientID", peer);
    return record;
}

// message(n) counts as read already, so the null readAt is what leaves something for markRead() to
// do.
QJsonObject unread(int n)
{
    QJsonObject record = message(n);
    record.insert("readAt", QJsonValue::Null);
    return record;
}

} // namespace

// QTest stores the column values in QVariants, which needs Call to be a known metatype before
// addColumn<Call>() and QFETCH use it.
Q_DECLARE_METATYPE(Call)

class SocialMessagesTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    QStringList operationKinds()
    {
        // The kinds come in outbox order with duplicates kept, so an operation queued twice shows
        // up as two entries.
        QStringList kinds;
        for (const QJsonValue &operation : state().operations)
            kinds << operation.toObject().value("kind").toString();
        return kinds;
    }

    QList<QJsonObject> receiptsFor(const QString &messageId)
    {
        // Bodies keep the order of the fake's request log; twoAccounts() relies on that when it
        // takes the last one as the newest.
        QList<QJsonObject> found;
        for (const QJsonObject &entry : m_fake.requestsTo("/v1/messages/receipt")) {
            if (bodyOf(entry).value("messageID").toString() == messageId)
                found << bodyOf(entry);
        }
        return found;
    }

private slots:
    void initTestCase() { startFake(); }
    // QTest runs this before every data row too, so each row of calls() starts signed in to a
    // fresh account.
    void init()
    {
        freshAccount();
        signIn(*m_client, email);
    }
    void cleanup() { dropClient(); }

    // A and B, each with a storage root of its own, become friends by code and write to each other.
    void twoAccounts()
    {
        const QString emailB = QStringLiteral("b@example.com");
        const QJsonObject profileB = m_fake.control("/control/account", { { "email", emailB }, { "name", "阿乙" } }).value("profile").toObject();
        const QString idB = profileB.value("id").toString();
        auto installationB = installation();
        SocialClient &a = *m_client;
        // b refers into installationB, which therefore has to live until the end of the test.
        SocialClient &b = *installationB->client;
        signIn(b, emailB);

        a.requestFriend(profileB.value("friendCode").toString());
        // Waiting for the refresh to end as well keeps the next steps from overlapping a cycle
        // still running.
        QTRY_VERIFY_WITH_TIMEOUT(a.friends().size() == 1 && !a.busy() && !a.state().refreshBusy, 20000);
        cycle(b);
        QCOMPARE(b.friends().first().toMap().value("status").toString(), QStringLiteral("pending"));
        b.acceptFriend(accountId);
        // A mutation takes the client offline and its success starts a cycle, so being online
        // again means the acceptance went through and was synchronised.
        QTRY_VERIFY_WITH_TIMEOUT(!b.busy() && b.online(), 20000);
        cycle(a);
        QCOMPARE(a.friends().first().toMap().value("status").toString(), QStringLiteral("accepted"));

        QVERIFY(a.sendMessage(idB, QStringLiteral("  你好，阿乙  ")));
        // An empty outbox means the send has left a, so b's next cycle can fetch it.
        QTRY_VERIFY_WITH_TIMEOUT(a.operations().isEmpty() && !a.state().refreshBusy, 20000);
        cycle(b);
        const QVariantMap received = b.messages().first().toMap();
        QCOMPARE(received.value("body").toString(), QStringLiteral("你好，阿乙"));
        QCOMPARE(received.value("senderID").toString(), accountId);
        const QString messageId = received.value("id").toString();

        QVERIFY(b.reply(messageId, QStringLiteral("收到")));
        QTRY_VERIFY_WITH_TIMEOUT(b.operations().isEmpty() && !b.state().refreshBusy, 20000);
        cycle(a);
        // The reply is picked by its sender, not by position, because a's list may also hold the
        // message a wrote itself.
        QVariantMap answer;
        for (const QVariant &entry : a.messages()) {
            if (entry.toMap().value("senderID").toString() == idB)
                answer = entry.toMap();
        }
        QCOMPARE(answer.value("body").toString(), QStringLiteral("收到"));
        QCOMPARE(answer.value("replyTo").toString(), messageId);

        // By now b has confirmed delivery exactly once, without any call asking for it.
        QCOMPARE(receiptsFor(messageId), (QList<QJsonObject>{ { { "messageID", messageId }, { "kind", "received" } } }));
        b.markRead(messageId);
        b.markRead(messageId);
        QTRY_VERIFY_WITH_TIMEOUT(b.operations().isEmpty() && !b.state().refreshBusy, 20000);
        // One "received" and one "read": the second markRead() added no receipt.
        QCOMPARE(receiptsFor(messageId).size(), 2);
        QCOMPARE(receiptsFor(messageId).last().value("kind").toString(), QStringLiteral("read"));
        cycle(b);
        // A null or missing readAt converts to 0, so only a real time passes.
        QVERIFY(b.messages().first().toMap().value("readAt").toDouble() > 0);
    }

    // Each call against the same synchronised lists: what it returns, queues and shows.
    void calls_data()
    {
        // The row helper streams its values in this column order, and calls() fetches them by
        // these names and types.
        QTest::addColumn<Call>("call");
        QTest::addColumn<bool>("returned");
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<QString>("status");
        // A marker, not a status text: calls() replaces it with the status read just before the
        // call.
        const QString unchanged = QStringLiteral("unchanged");
        const QString sendDenied = QStringLiteral("对方尚未允许动作展示");
        const auto row = [](const char *name, Call call, bool returned, const QStringList &queued, const QString &status) {
            QTest::newRow(name) << call << returned << queued << status;
        };
        row("message to a friend", [](SocialClient &c) { return c.sendMessage(peer, QStringLiteral(" 在吗 ")); }, true, { "send" },
            QStringLiteral("待同步"));
        // Only peer is in the friend list, yet the message is queued: sendMessage() does not
        // demand a known friend, unlike sendPerformance() in the last row.
        row("message to a stranger", [](SocialClient &c) { return c.sendMessage(uuidFor(10, 1), QStringLiteral("在吗")); }, true,
            { "send" }, QStringLiteral("待同步"));
        row("message to itself", [](SocialClient &c) { return c.sendMessage(own, QStringLiteral("在吗")); }, false, {}, invalidText);
        // 0xABC puts letters into the id; with digits alone toUpper() would change nothing.
        row("message to an upper-case id",
            [](SocialClient &c) { return c.sendMessage(uuidFor(0xABC, 1).toUpper(), QStringLiteral("在吗")); }, false, {}, invalidText);
        // This character is a single UTF-16 unit, so 1000 QChars are exactly 1000 code points, the
        // longest text accepted.
        row("message of 1000 code points", [](SocialClient &c) { return c.sendMessage(peer, QString(1000, QChar(u'字'))); }, true,
            { "send" }, QStringLiteral("待同步"));
        row("message of 1001 code points", [](SocialClient &c) { return c.sendMessage(peer, QString(1001, QChar(u'字'))); }, false,
            {}, invalidText);
        row("message of spaces", [](SocialClient &c) { return c.sendMessage(peer, QStringLiteral("  ")); }, false, {}, invalidText);
        row("reply to a received message", [](SocialClient &c) { return c.reply(uuidFor(1, 1), QStringLiteral("好")); }, true,
            { "send" }, QStringLiteral("待同步"));
        // Message 3 was written by the account itself, and only a received message can be
        // answered.
        row("reply to a sent message", [](SocialClient &c) { return c.reply(uuidFor(1, 3), QStringLiteral("好")); }, false, {},
            invalidText);
        row("reply to an unknown message", [](SocialClient &c) { return c.reply(uuidFor(1, 9), QStringLiteral("好")); }, false, {},
            invalidText);
        // The first call queues the receipt; the second must find it pending and add nothing.
        row("read twice", [](SocialClient &c) { c.markRead(uuidFor(1, 2)); c.markRead(uuidFor(1, 2)); return true; }, true,
            { "read" }, QStringLiteral("待同步"));
        row("read when read already", [](SocialClient &c) { c.markRead(uuidFor(1, 1)); return true; }, true, {}, unchanged);
        row("read a sent message", [](SocialClient &c) { c.markRead(uuidFor(1, 3)); return true; }, true, {}, unchanged);
        row("receipt for an unclaimed dance", [](SocialClient &c) { c.performanceReceipt(uuidFor(4, 1), "completed"); return true; },
            true, {}, unchanged);
        row("dance to a friend", [](SocialClient &c) { return c.sendPerformance(peer); }, true, { "action.send" },
            QStringLiteral("待同步"));
        row("dance to a stranger", [](SocialClient &c) { return c.sendPerformance(uuidFor(10, 1)); }, false, {}, sendDenied);
    }

    void calls()
    {
        QFETCH(Call, call);
        QFETCH(bool, returned);
        QFETCH(QStringList, queued);
        QFETCH(QString, status);
        // The rows depend on these three: 1 is received and read, 2 received and unread, 3 sent by
        // the account. Number n has the id uuidFor(1, n), so uuidFor(1, 9) is unknown.
        m_fake.control("/control/sync", { { "email", email }, { "friends", QJsonArray{ friendRecord(peer) } },
                                          { "messages", QJsonArray{ message(1), unread(2), sentByOwn(3) } } });
        cycle(*m_client);
        cycle(*m_client); // the delivery receipts go out
        // The outbox has to be empty here, or the receipts would be counted among the kinds the
        // call queued.
        QVERIFY(state().operations.isEmpty());
        // Read after the cycles, since they can change the status themselves.
        const QString before = m_client->status();
        QCOMPARE(call(*m_client), returned);
        QCOMPARE(operationKinds(), queued);
        QCOMPARE(m_client->status(), status == QLatin1String("unchanged") ? before : status);
        if (queued == QStringList{ "send" }) {
            const QJsonObject sent = state().operations.first().toObject();
            QVERIFY(!sent.value("body").toString().startsWith(' ') && !sent.value("body").toString().endsWith(' '));
            // Only the reply row gets here; its recipient was never passed in, so it must come
            // from the sender of the answered message.
            if (sent.contains("replyTo")) {
                QCOMPARE(sent.value("replyTo").toString(), uuidFor(1, 1));
                QCOMPARE(sent.value("recipientID").toString(), peer);
            }
        }
    }
};

QTEST_GUILESS_MAIN(SocialMessagesTest)
#include "tst_social_messages.moc"
