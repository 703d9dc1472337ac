// The sync reply inside the client: the whole-reply check, the merge, seen ids, receipts, the
// rollback when the cache cannot be written, stale replies and the server clock. Replies are handed
// to the engine directly, as the transport would hand them over.
#include "SocialClient.h"
#include "SocialClientState.h"
#include "SocialTransport.h"

#include "MemoryCredentialStore.h"
#include "SocialRecords.h"
#include "TempRoot.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace PetSocial;
using namespace SocialRecords;

namespace {

// The client's status texts are compared character for character, so a new wording there must be
// repeated here. The first goes with an accepted reply, the second with one that breaks a rule,
// the third with a cache that cannot be written.
const QString connectedText = QStringLiteral("已连接 · 消息保留30天");
const QString protocolText = QStringLiteral("服务数据不符合当前协议");
const QString storageText = QStringLiteral("本机记录无法保存，操作未加入队列");

// The number picks the id, so two numbers give two friends. Text and desktop are both allowed here
// because a friend allowed the desktop but not text is refused, and canInvite is left out.
QJsonObject friendOf(int n)
{
    return { { "profile", profileOf(uuidFor(10, n)) }, { "status", "accepted" }, { "requestedBy", own }, { "version", 3 },
             { "receiveText", true }, { "desktop", true }, { "canSend", true } };
}

QJsonObject deviceOf(int n)
{
    return { { "id", uuidFor(11, n) }, { "name", "Mac Qt" }, { "created", 1000 }, { "expires", 2000 } };
}

// A good reply: a few of every record.
QJsonObject reply()
{
    // A fresh object each time, so a test may edit it freely. The profile has to be the signed-in
    // account's own, and serverTime equals the starting value of m_wall.
    return { { "version", 1 }, { "profile", profileOf(own) }, { "serverTime", 1700000000000.0 },
             { "messages", many(3, message) }, { "performances", many(2, performance) },
             { "activities", many(2, activity) }, { "friends", many(2, friendOf) }, { "devices", many(1, deviceOf) },
             { "blocked", QJsonArray{ uuidFor(12, 0) } } };
}

// Insert replaces the key's old list, so count is the final length and not an addition. Numbering
// starts at 0 again, which keeps the ids within the list distinct.
void grow(QJsonObject &body, const char *key, int count, const std::function<QJsonValue(int)> &make)
{
    body.insert(QLatin1String(key), many(count, make));
}

// Qt's JSON containers are values: toArray and toObject hand out copies. The edited record must
// therefore go back into the list and the list back into the body, or the edit is lost. The list
// must not be empty, since first() needs an element.
void editFirst(QJsonObject &body, const char *key, const std::function<void(QJsonObject &)> &edit)
{
    QJsonArray list = body.value(QLatin1String(key)).toArray();
    QJsonObject first = list.first().toObject();
    edit(first);
    list.replace(0, first);
    body.insert(QLatin1String(key), list);
}

using Change = std::function<void(QJsonObject &)>;

} // namespace

// A QFETCH column is stored through Qt's meta-type system, which has to know the type. The macro
// specialises a Qt template, so it stands at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class SocialSyncTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SocialClient> m_client;
    // Both clocks are in milliseconds and are read by the client through the lambdas set in init,
    // so a test moves time by assigning here. Qt Test runs all the test functions on one object
    // and init does not reset these, so a shift lasts into later tests.
    double m_monotonic = 5000;
    qint64 m_wall = 1700000000000;

    // The reference belongs to the current client and is dead once cleanup has run, so fetch it
    // anew in each test.
    SocialClient::State &state() { return m_client->state(); }

    // A cycle in progress; its reply goes straight to the engine.
    void deliver(const QJsonObject &body, const QString &error = QString(), int status = 200)
    {
        // A new id, the busy flag and the present counters make the reply belong to the current
        // cycle with no local change since. Only its content can then decide the outcome;
        // staleReplies calls applySync itself to mismatch these values.
        SocialClient::State &s = state();
        s.refreshId = newLowerUuid();
        s.refreshBusy = true;
        Result result;
        result.body = body;
        result.error = error;
        result.status = status;
        // The monotonic time of arrival is the anchor from which serverNow counts on after a good
        // reply.
        result.receivedAt = m_monotonic;
        s.applySync(result, s.refreshId, s.changeCounter, s.activityWrites);
    }

    QByteArray cacheBytes()
    {
        // A file that cannot be opened yields a marker text rather than empty bytes, so a missing
        // file and an empty one do not compare equal.
        QFile file(state().cachePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
    }

private slots:
    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        auto store = std::make_shared<TestSupport::MemoryCredentialStore>();
        m_client = std::make_unique<SocialClient>(m_root->path(), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                                  QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"), QUrl(), nullptr,
                                                  store);
        // Restoring credentials finishes through the event loop. The test waits for that before it
        // puts its own session in place by hand.
        QTRY_VERIFY(!m_client->restoringCredentials());
        SocialClient::State &s = state();
        s.wallClock = [this] { return m_wall; };
        s.monotonicClock = [this] { return m_monotonic; };
        // The expiry lies far beyond m_wall, so the session does not run out under the test's
        // clock.
        s.session = { { "version", 1 }, { "token", QString(64, QLatin1Char('a')) }, { "expiresAt", 4102444800000.0 },
                      { "profile", profileOf(own) } };
        s.profile = profileOf(own);
        // The cache is loaded last, once the account is set, because a file naming another owner
        // is refused, as refusedCacheFile shows.
        s.loadCache();
    }

    void cleanup()
    {
        // The client goes first, while the directory it was given still has its owner.
        m_client.reset();
        m_root.reset();
    }

    // Each row breaks one rule (or sits exactly at a cap); a broken reply changes nothing at all.
    void replies_data()
    {
        // A row holds a function that edits a fresh good reply, and whether the client should take
        // the result. Keeping to one change a row means a failure points at one rule.
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("good") << Change([](QJsonObject &) {}) << true;
        // These two lists may be missing altogether, unlike messages, whose absence is refused
        // further down.
        QTest::newRow("no performances or activities") << Change([](QJsonObject &b) {
            b.remove("performances");
            b.remove("activities");
        }) << true;
        // All six lists are at their limits at once. The rows from 501 messages to 101 blocked
        // each go one over a single limit, so together they pin the exact boundary.
        QTest::newRow("every cap") << Change([](QJsonObject &b) {
            grow(b, "messages", 500, message);
            grow(b, "performances", 200, performance);
            grow(b, "activities", 100, activity);
            grow(b, "friends", 50, friendOf);
            grow(b, "devices", 8, deviceOf);
            grow(b, "blocked", 100, [](int n) { return QJsonValue(uuidFor(12, n)); });
        }) << true;
        QTest::newRow("friend without the optional permissions") << Change([](QJsonObject &) {}) << true;
        QTest::newRow("no messages") << Change([](QJsonObject &b) { b.remove("messages"); }) << false;
        QTest::newRow("version 2") << Change([](QJsonObject &b) { b.insert("version", 2); }) << false;
        QTest::newRow("another account's profile") << Change([](QJsonObject &b) { b.insert("profile", profileOf(peer)); }) << false;
        QTest::newRow("serverTime fractional") << Change([](QJsonObject &b) { b.insert("serverTime", 1.5); }) << false;
        QTest::newRow("501 messages") << Change([](QJsonObject &b) { grow(b, "messages", 501, message); }) << false;
        QTest::newRow("201 performances") << Change([](QJsonObject &b) { grow(b, "performances", 201, performance); }) << false;
        QTest::newRow("101 activities") << Change([](QJsonObject &b) { grow(b, "activities", 101, activity); }) << false;
        QTest::newRow("51 friends") << Change([](QJsonObject &b) { grow(b, "friends", 51, friendOf); }) << false;
        QTest::newRow("9 devices") << Change([](QJsonObject &b) { grow(b, "devices", 9, deviceOf); }) << false;
        QTest::newRow("101 blocked") << Change([](QJsonObject &b) {
            grow(b, "blocked", 101, [](int n) { return QJsonValue(uuidFor(12, n)); });
        }) << false;
        // The first message takes uuidFor(1, 1), which the second one already has.
        QTest::newRow("message id twice") << Change([](QJsonObject &b) {
            editFirst(b, "messages", [](QJsonObject &m) { m.insert("id", uuidFor(1, 1)); });
        }) << false;
        // Ids must differ across lists too: the first performance takes uuidFor(1, 0), the id of
        // the first message, though each list on its own has no duplicate.
        QTest::newRow("performance shares a message's id") << Change([](QJsonObject &b) {
            editFirst(b, "performances", [](QJsonObject &p) { p.insert("id", uuidFor(1, 0)); });
        }) << false;
        // With a third account as recipient, the signed-in account is on neither side of the
        // message.
        QTest::newRow("message between strangers") << Change([](QJsonObject &b) {
            editFirst(b, "messages", [](QJsonObject &m) { m.insert("recipientID", uuidFor(3, 3)); });
        }) << false;
        QTest::newRow("message body of 1001") << Change([](QJsonObject &b) {
            editFirst(b, "messages", [](QJsonObject &m) { m.insert("body", QString(1001, QLatin1Char('b'))); });
        }) << false;
        QTest::newRow("performance result unknown") << Change([](QJsonObject &b) {
            editFirst(b, "performances", [](QJsonObject &p) { p.insert("result", "won"); });
        }) << false;
        QTest::newRow("activity duration 12374") << Change([](QJsonObject &b) {
            editFirst(b, "activities", [](QJsonObject &a) { a.insert("durationMS", 12374); });
        }) << false;
        QTest::newRow("activity revision 0") << Change([](QJsonObject &b) {
            editFirst(b, "activities", [](QJsonObject &a) { a.insert("revision", 0); });
        }) << false;
        QTest::newRow("scheduled activity without start") << Change([](QJsonObject &b) {
            editFirst(b, "activities", [](QJsonObject &a) { a.remove("startAt"); });
        }) << false;
        // friendOf sets desktop to true, so clearing receiveText alone makes the forbidden pair.
        QTest::newRow("friend on the desktop without text") << Change([](QJsonObject &b) {
            editFirst(b, "friends", [](QJsonObject &f) { f.insert("receiveText", false); });
        }) << false;
        QTest::newRow("friend status unknown") << Change([](QJsonObject &b) {
            editFirst(b, "friends", [](QJsonObject &f) { f.insert("status", "blocked"); });
        }) << false;
        // The key may be absent, but when present it must be a real boolean; the number 1 is not
        // taken as true.
        QTest::newRow("friend permission not a boolean") << Change([](QJsonObject &b) {
            editFirst(b, "friends", [](QJsonObject &f) { f.insert("canInvite", 1); });
        }) << false;
        QTest::newRow("device name of 41") << Change([](QJsonObject &b) {
            editFirst(b, "devices", [](QJsonObject &d) { d.insert("name", QString(41, QLatin1Char('d'))); });
        }) << false;
        QTest::newRow("blocked id upper case") << Change([](QJsonObject &b) {
            b.insert("blocked", QJsonArray{ uuidFor(12, 0).toUpper() });
        }) << false;
    }
    void replies()
    {
        QFETCH(Change, change);
        QFETCH(bool, accepted);
        SocialClient::State &s = state();
        // What the lists held before: one stored message and an operation, saved.
        s.messages = QJsonArray{ message(900) };
        // Number 900 lies outside the numbers used in the replies, so a leftover record can be
        // told from a delivered one.
        s.operations = QJsonArray{ operation(1) };
        s.friends = QJsonArray{ friendOf(900) };
        // Saving first puts a real file on disk, so the later byte comparison can show that a
        // refused reply did not rewrite it.
        QVERIFY(s.save());
        const QByteArray before = cacheBytes();
        const QJsonObject snapshot = s.cacheSnapshot();
        QJsonObject body = reply();
        change(body);
        deliver(body);
        // The cycle ends whether the reply was taken or not; a flag left set would keep it marked
        // as in progress.
        QVERIFY(!s.refreshBusy);
        if (accepted) {
            QCOMPARE(s.status, connectedText);
            QVERIFY(s.online);
            QCOMPARE(s.syncTimer.interval(), 15000);
            // Messages are replaced and not merged: the stored message 900 is gone unless the
            // reply has it.
            QCOMPARE(s.messages, body.value("messages").toArray());
            QCOMPARE(s.friends, body.value("friends").toArray());
            // The file is parsed before comparing, so this checks that the merged state was saved,
            // whatever the layout of the text.
            QCOMPARE(QJsonDocument::fromJson(cacheBytes()).object(), s.cacheSnapshot());
            return;
        }
        QCOMPARE(s.status, protocolText);
        QVERIFY(!s.online);
        QCOMPARE(s.syncTimer.interval(), 60000);
        QCOMPARE(s.cacheSnapshot(), snapshot);
        // Friends are compared separately because they are not among the lists of the cache file,
        // so the snapshot cannot vouch for them.
        QCOMPARE(s.friends, QJsonArray{ friendOf(900) });
        QCOMPARE(cacheBytes(), before);
    }

    // A stored activity with a higher revision survives the reply's; an equal one is replaced.
    void activityMerge()
    {
        SocialClient::State &s = state();
        // The status marks the stored copies, so the final list shows which side won. Activity 0
        // is stored at revision 5 and arrives at 4, so the stored one stays; activity 1 is at 5 on
        // both sides, so the reply's is taken.
        QJsonObject newer = activity(0);
        newer.insert("revision", 5);
        newer.insert("status", "preparing");
        QJsonObject same = activity(1);
        same.insert("revision", 5);
        same.insert("status", "preparing");
        // The stored order is the reverse of the reply's. The expected result has activity 0
        // first, so the merged list follows the reply.
        s.activities = QJsonArray{ same, newer };
        QJsonObject body = reply();
        QJsonObject older = activity(0);
        older.insert("revision", 4);
        QJsonObject equal = activity(1);
        equal.insert("revision", 5);
        body.insert("activities", QJsonArray{ older, equal });
        deliver(body);
        QCOMPARE(s.status, connectedText);
        QCOMPARE(s.activities, (QJsonArray{ newer, equal }));
    }

    // New inbound items are marked seen; seen keeps its newest 1000; one receipt per record however
    // often the same reply comes.
    void seenAndReceipts()
    {
        SocialClient::State &s = state();
        // Seen starts full, so whatever is added must push out as many old ids.
        s.seen = many(1000, [](int n) { return QJsonValue(uuidFor(9, n)); });
        QJsonObject body = reply();
        // This message already carries a delivery time. It is still marked seen but needs no
        // receipt, which is why only messages 0 and 1 appear in the receipts below.
        QJsonObject delivered = message(2);
        delivered.insert("deliveredAt", 1200);
        QJsonArray list = body.value("messages").toArray();
        list.replace(2, delivered);
        body.insert("messages", list);
        deliver(body);
        QCOMPARE(s.status, connectedText);
        QCOMPARE(s.seen.size(), 1000);
        // 3 messages, 2 performances, 2 activities: the 7 oldest went.
        QCOMPARE(s.seen.first().toString(), uuidFor(9, 7));
        // The newest entry is the second activity, so ids are appended as messages, then
        // performances, then activities.
        QCOMPARE(s.seen.last().toString(), uuidFor(6, 1));
        // The repeated reply still shows messages 0 and 1 as undelivered, so only what the client
        // itself remembers can prevent a second receipt.
        deliver(body);
        QStringList receipts;
        for (const QJsonValue &entry : s.operations)
            receipts.append(entry.toObject().value("kind").toString() + ' ' + entry.toObject().value("messageID").toString());
        // Two undelivered messages and two performances give four receipts. A performance's id
        // also travels under messageID, with a kind of its own, and activities get none.
        QCOMPARE(receipts, (QStringList{ "received " + uuidFor(1, 0), "received " + uuidFor(1, 1),
                                         "action.received " + uuidFor(4, 0), "action.received " + uuidFor(4, 1) }));
        QCOMPARE(QJsonDocument::fromJson(cacheBytes()).object().value("operations").toArray(), s.operations);
        QCOMPARE(s.seen.size(), 1000);

        // A full outbox takes no receipt, and the sync still succeeds.
        s.operations = many(100, operation);
        QJsonObject fresh = reply();
        // This message is new and undelivered, so it would earn a receipt if there were room. The
        // queue must come out unchanged, with nothing added and nothing pushed out.
        QJsonObject another = message(50);
        fresh.insert("messages", QJsonArray{ another });
        deliver(fresh);
        QCOMPARE(s.status, connectedText);
        QCOMPARE(s.operations, many(100, operation));
    }

    // A cache that cannot be written takes the lists back to where they were.
    void saveFailureRollsBack()
    {
        SocialClient::State &s = state();
        s.messages = QJsonArray{ message(900) };
        s.seen = QJsonArray{ uuidFor(9, 1) };
        s.friends = QJsonArray{ friendOf(900) };
        const QJsonObject snapshot = s.cacheSnapshot();
        // The flag makes saving fail without touching the disk, so a valid reply fails at the very
        // last step, after the lists were merged.
        s.cacheWritable = false;
        deliver(reply());
        QCOMPARE(s.status, storageText);
        QCOMPARE(s.cacheSnapshot(), snapshot);
        QCOMPARE(s.friends, QJsonArray{ friendOf(900) });
        // A failed save counts as a failed cycle even though the server answered well: offline,
        // with the slower polling.
        QVERIFY(!s.online);
        QCOMPARE(s.syncTimer.interval(), 60000);
    }

    // Another account's file is never written over: an enqueue and a good reply both report
    // "storage" and leave its bytes alone.
    void refusedCacheFile()
    {
        SocialClient::State &s = state();
        // The file has the full set of lists and a valid version. Only ownerID is another
        // account's, so that alone must cause the refusal.
        const QByteArray foreign = QJsonDocument(QJsonObject{ { "version", 1 }, { "ownerID", peer }, { "messages", QJsonArray() },
                                                              { "performances", QJsonArray() }, { "activities", QJsonArray() },
                                                              { "operations", QJsonArray() }, { "seen", QJsonArray() } })
                                       .toJson(QJsonDocument::Compact);
        QFile file(s.cachePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(foreign), foreign.size());
        file.close();
        // Loading again meets the foreign file and turns cacheWritable off, which blocks the later
        // saves.
        s.loadCache();
        QVERIFY(!s.cacheWritable);
        QVERIFY(!s.enqueue(QStringLiteral("send"), { { "recipientID", peer }, { "body", "在吗" } }));
        QCOMPARE(s.status, storageText);
        // The refused operation must not linger in memory either, or it would be sent without ever
        // having been stored.
        QVERIFY(s.operations.isEmpty());
        deliver(reply());
        QCOMPARE(s.status, storageText);
        QVERIFY(s.messages.isEmpty());
        QCOMPARE(cacheBytes(), foreign);
    }

    // A reply of an older cycle changes nothing; one after a local change only ends the cycle.
    void staleReplies()
    {
        SocialClient::State &s = state();
        Result result;
        // The body is a good one, so nothing but staleness can keep it out.
        result.body = reply();
        s.refreshBusy = true;
        s.status = QStringLiteral("before");
        // The id is not the current cycle's, so the flag stays set: the newer cycle is still
        // waiting for its own reply.
        s.applySync(result, newLowerUuid(), s.changeCounter, s.activityWrites);
        QVERIFY(s.refreshBusy);
        QCOMPARE(s.status, QStringLiteral("before"));
        // The id fits, but the counter is one behind, as if the user had changed something while
        // the request was out. The cycle ends, yet the older data must not cover that change, and
        // the status stays.
        s.applySync(result, s.refreshId, s.changeCounter - 1, s.activityWrites);
        QVERIFY(!s.refreshBusy);
        QCOMPARE(s.status, QStringLiteral("before"));
        QVERIFY(s.messages.isEmpty());
    }

    // Before a good reply the wall clock; after one, its serverTime plus monotonic time since.
    void serverClock()
    {
        SocialClient::State &s = state();
        QCOMPARE(s.serverNow(), double(m_wall));
        deliver(reply());
        m_monotonic += 2500;
        // The wall clock jumps back one hour while 2500 ms of monotonic time pass. The expected
        // 1700000002500 shows that changing the system clock does not disturb server time.
        m_wall -= 3600000;
        QCOMPARE(s.serverNow(), 1700000000000.0 + 2500);
        deliver(QJsonObject(), QStringLiteral("unavailable"), 0);
        // A failed reply drops the anchor, so time comes from the wall clock again, now an hour
        // behind.
        QCOMPARE(s.serverNow(), double(m_wall));
    }

    // A failed cycle: offline, the desktop cleared, the message of its code, polling slowed; a 401
    // signs out.
    void failures()
    {
        SocialClient::State &s = state();
        // The timer is started so that the test can tell slowing down from stopping: after a 429
        // it must still run, only at 60000.
        s.syncTimer.start(15000);
        deliver(QJsonObject(), QStringLiteral("rate_limited"), 429);
        QCOMPARE(s.status, QStringLiteral("请求较频繁，请稍后重试"));
        QCOMPARE(s.syncTimer.interval(), 60000);
        QVERIFY(s.syncTimer.isActive());
        // A good reply brings the interval back to 15000, so the next failure has a change to
        // show.
        deliver(reply());
        QCOMPARE(s.syncTimer.interval(), 15000);
        deliver(QJsonObject(), QStringLiteral("unauthorized"), 401);
        QCOMPARE(s.status, QStringLiteral("登录已失效，请重新验证邮箱"));
        QTRY_VERIFY(m_client->profile().isEmpty());
        // The text is checked again after the sign-out has finished, because clearing the account
        // must not wipe out the reason for it.
        QCOMPARE(s.status, QStringLiteral("登录已失效，请重新验证邮箱"));
        QVERIFY(s.session.isEmpty());
        QVERIFY(!s.syncTimer.isActive());
        QCOMPARE(s.syncTimer.interval(), 60000);
    }
};

// No window system is needed, but the event loop is: QTRY_VERIFY and the credential restore depend
// on it.
QTEST_GUILESS_MAIN(SocialSyncTest)
#include "tst_social_sync.moc"
