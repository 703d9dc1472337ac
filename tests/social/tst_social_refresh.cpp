// Refresh cycles against the local fake service: pending sign-outs, the outbox sent one request at
// a time and at most 20 per cycle, then the synchronisation, saved to the account cache. The
// credentials live in an in-memory store; the engine's wall clock is replaced where age matters.
#include "SocialFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace PetSocial;

namespace {

const QString peer = QStringLiteral("99999999-2222-4333-8444-555555555555");
const QString pendingText = QStringLiteral("待同步");

QJsonObject sessionRecord(QChar tokenChar)
{
    return { { "version", 1 }, { "token", QString(64, tokenChar) }, { "expiresAt", 4102444800000.0 },
             { "profile", QJsonObject{ { "id", "11111111-2222-4333-8444-555555555555" },
                                       { "petID", "22222222-3333-4444-8555-666666666666" }, { "name", "小塔" },
                                       { "friendCode", "0123456789ABCDEF" }, { "characterID", "vopa" },
                                       { "appearance", "default" } } } };
}

} // namespace

class SocialRefreshTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    // Signed in, and its first cycle (started by the sign-in) is over.
    void signIn() { SocialFixture::signIn(*m_client, email); }

    void waitIdle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!state().refreshBusy, 20000);
    }

    // One cycle, from its start to its end.
    void oneCycle()
    {
        m_client->refresh();
        QVERIFY(state().refreshBusy);
        waitIdle();
    }

    QJsonObject cacheFile()
    {
        QFile file(state().cachePath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    QJsonObject send(int n) const
    {
        return { { "recipientID", peer }, { "body", QStringLiteral("第%1条").arg(n) } };
    }

    // The paths of the logged requests from index on.
    QStringList pathsFrom(qsizetype index) const
    {
        QStringList paths;
        const QList<QJsonObject> all = m_fake.requests();
        for (qsizetype i = index; i < all.size(); ++i)
            paths.append(all.at(i).value("path").toString());
        return paths;
    }

private slots:
    void initTestCase() { startFake(); }
    void init() { freshAccount(); }
    void cleanup() { dropClient(); }

    // Three inbound messages: stored after the first cycle, one receipt each after the second.
    void inboundMessages()
    {
        m_fake.control("/control/inbound", { { "email", email }, { "count", 3 } });
        signIn();
        QCOMPARE(m_client->messages().size(), 3);
        QCOMPARE(m_client->operations().size(), 3);
        QCOMPARE(cacheFile().value("messages").toArray().size(), 3);
        QCOMPARE(cacheFile().value("operations").toArray().size(), 3);
        oneCycle();
        oneCycle();
        QCOMPARE(m_client->status(), connectedText);
        QVERIFY(m_client->online());
        QVERIFY(m_client->operations().isEmpty());
        const QJsonArray cached = cacheFile().value("messages").toArray();
        QCOMPARE(cached.size(), 3);
        QStringList receipted;
        for (const QJsonObject &entry : m_fake.requestsTo("/v1/messages/receipt")) {
            QCOMPARE(bodyOf(entry).value("kind").toString(), QStringLiteral("received"));
            receipted.append(bodyOf(entry).value("messageID").toString());
        }
        QStringList ids;
        for (const QJsonValue &message : cached) {
            ids.append(message.toObject().value("id").toString());
            QVERIFY(message.toObject().value("deliveredAt").isDouble());
        }
        receipted.sort();
        ids.sort();
        QCOMPARE(receipted, ids);
    }

    // 21 sends: 20, the sync, then the last in the next cycle; never two requests at once.
    void twentyOneSends()
    {
        signIn();
        const qsizetype start = m_fake.requests().size();
        for (int i = 0; i < 21; ++i)
            QVERIFY(state().enqueue(QStringLiteral("send"), send(i)));
        QCOMPARE(m_client->status(), pendingText);
        QCOMPARE(cacheFile().value("operations").toArray().size(), 21);
        // The enqueue's own refresh starts the cycle.
        QTRY_VERIFY(state().refreshBusy);
        waitIdle();
        oneCycle();
        QStringList expected(20, QStringLiteral("/v1/messages/send"));
        expected << QStringLiteral("/v1/sync") << QStringLiteral("/v1/messages/send") << QStringLiteral("/v1/sync");
        QCOMPARE(pathsFrom(start), expected);
        const QList<QJsonObject> all = m_fake.requests();
        QStringList clientIds;
        for (qsizetype i = start; i < all.size(); ++i) {
            QCOMPARE(all.at(i).value("inFlight").toInt(), 1);
            if (all.at(i).value("path").toString() == QLatin1String("/v1/messages/send")) {
                const QJsonObject body = bodyOf(all.at(i));
                QCOMPARE(body.value("recipientID").toString(), peer);
                QCOMPARE(body.value("version").toInt(), 1);
                clientIds.append(body.value("clientID").toString());
            }
        }
        QCOMPARE(clientIds.size(), 21);
        QCOMPARE(QSet<QString>(clientIds.begin(), clientIds.end()).size(), 21);
        QVERIFY(m_client->operations().isEmpty());
        QCOMPARE(m_client->status(), connectedText);
    }

    // A refusal fails its record with the code's text and the cycle goes on; a transient failure
    // keeps the record, ends the cycle offline and slows polling until a good cycle.
    void refusedAndTransientReplies()
    {
        signIn();
        QVERIFY(m_fake.script({ { "path", "/v1/messages/send" }, { "status", 409 }, { "times", 1 },
                                { "body", QJsonObject{ { "error", "not_authorized" } } } }));
        const qsizetype start = m_fake.requests().size();
        QVERIFY(state().enqueue(QStringLiteral("send"), send(1)));
        QVERIFY(state().enqueue(QStringLiteral("send"), send(2)));
        QTRY_VERIFY(state().refreshBusy);
        waitIdle();
        QCOMPARE(pathsFrom(start), (QStringList{ "/v1/messages/send", "/v1/messages/send", "/v1/sync" }));
        QCOMPARE(m_client->operations().size(), 1);
        const QJsonObject failed = m_client->operations().first().toJsonObject();
        QCOMPARE(failed.value("failure").toString(), QStringLiteral("好友关系或捎话授权已变更"));
        QCOMPARE(failed.value("body").toString(), QStringLiteral("第1条"));
        QCOMPARE(cacheFile().value("operations").toArray().first().toObject(), failed);

        // The failed record stays and is skipped; a 503 keeps the pending one.
        QVERIFY(m_fake.script({ { "path", "/v1/messages/send" }, { "status", 503 }, { "html", true }, { "times", 1 } }));
        QVERIFY(state().enqueue(QStringLiteral("send"), send(3)));
        QTRY_VERIFY(state().refreshBusy);
        waitIdle();
        QVERIFY(!m_client->online());
        QCOMPARE(m_client->status(), QStringLiteral("暂未连接，消息与待处理记录保留在本机"));
        QCOMPARE(state().syncTimer.interval(), 60000);
        QCOMPARE(m_client->operations().size(), 2);
        QVERIFY(!m_client->operations().at(1).toMap().contains("failure"));

        oneCycle();
        QVERIFY(m_client->online());
        QCOMPARE(state().syncTimer.interval(), 15000);
        QCOMPARE(m_client->operations().size(), 1);

        // Only a failed record can be cancelled.
        QVERIFY(state().enqueue(QStringLiteral("send"), send(4)));
        const QString pending = m_client->operations().last().toMap().value("id").toString();
        m_client->cancelOperation(pending);
        QCOMPARE(m_client->operations().size(), 2);
        m_client->cancelOperation(failed.value("id").toString());
        QCOMPARE(m_client->operations().size(), 1);
        QCOMPARE(cacheFile().value("operations").toArray().size(), 1);
        QTRY_VERIFY(m_client->operations().isEmpty());
        waitIdle();

        // The timer's own tick runs the next cycle after 15 s.
        const qsizetype syncs = m_fake.requestsTo("/v1/sync").size();
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(m_fake.requestsTo("/v1/sync").size() > syncs, 30000);
        QVERIFY2(clock.elapsed() > 12000, "the next cycle waited for the timer");
    }

    // The outbox's own rules: its cap, the age of sends, and a lost save.
    void outboxRules()
    {
        signIn();
        qint64 now = 1800000000000;
        state().wallClock = [&now] { return now; };

        // Exactly 24 h old goes out; 24 h and 1 ms fails unsent.
        QVERIFY(state().enqueue(QStringLiteral("send"), send(1)));
        QVERIFY(state().enqueue(QStringLiteral("send"), send(2)));
        QJsonObject older = state().operations.at(0).toObject();
        older.insert("createdAt", double(now - 86400001));
        state().operations.replace(0, older);
        QJsonObject exact = state().operations.at(1).toObject();
        exact.insert("createdAt", double(now - 86400000));
        state().operations.replace(1, exact);
        QVERIFY(state().save());
        const qsizetype start = m_fake.requests().size();
        QTRY_VERIFY(state().refreshBusy);
        waitIdle();
        QCOMPARE(pathsFrom(start), (QStringList{ "/v1/messages/send", "/v1/sync" }));
        QCOMPARE(bodyOf(m_fake.requests().at(start)).value("clientID").toString(), exact.value("id").toString());
        QCOMPARE(m_client->operations().size(), 1);
        QCOMPARE(m_client->operations().first().toMap().value("failure").toString(), QStringLiteral("待发送消息已超过24小时"));

        // A dance expires after two minutes; receipts never do.
        state().operations = QJsonArray();
        QVERIFY(state().enqueue(QStringLiteral("action.send"), { { "recipientID", peer }, { "action", "dance_pemri" } }));
        QVERIFY(state().enqueue(QStringLiteral("read"), { { "messageID", peer } }));
        for (int i = 0; i < 2; ++i) {
            QJsonObject record = state().operations.at(i).toObject();
            record.insert("createdAt", double(now - 120001));
            state().operations.replace(i, record);
        }
        const qsizetype second = m_fake.requests().size();
        QTRY_VERIFY(state().refreshBusy);
        waitIdle();
        QCOMPARE(pathsFrom(second), (QStringList{ "/v1/messages/receipt", "/v1/sync" }));
        QCOMPARE(m_client->operations().first().toMap().value("failure").toString(),
                 QStringLiteral("舞蹈已超过两分钟，不再补发"));

        // 100 records, failed ones included, are the cap.
        state().operations = QJsonArray();
        for (int i = 0; i < 99; ++i) {
            QJsonObject record{ { "id", newLowerUuid() }, { "ownerID", state().accountId() }, { "kind", "read" },
                                { "createdAt", double(now) }, { "messageID", peer }, { "failure", "x" } };
            state().operations.append(record);
        }
        QVERIFY(state().enqueue(QStringLiteral("send"), send(100)));
        QVERIFY(!state().enqueue(QStringLiteral("send"), send(101)));
        QCOMPARE(m_client->status(), QStringLiteral("待处理队列已满"));
        QCOMPARE(m_client->operations().size(), 100);
        waitIdle();
    }

    // When the save after a sent operation fails, the record is back and goes again, with the same
    // clientID, which the service applies once.
    void lostSaveSendsAgain()
    {
        signIn();
        QVERIFY(state().enqueue(QStringLiteral("send"), send(1)));
        const QString id = m_client->operations().first().toMap().value("id").toString();
        state().cacheWritable = false;
        QTRY_COMPARE(m_fake.requestsTo("/v1/messages/send").size(), 1);
        waitIdle();
        QCOMPARE(m_client->status(), QStringLiteral("本机记录无法保存，操作未加入队列"));
        QCOMPARE(m_client->operations().size(), 1);
        state().cacheWritable = true;
        oneCycle();
        QCOMPARE(m_fake.requestsTo("/v1/messages/send").size(), 2);
        for (const QJsonObject &entry : m_fake.requestsTo("/v1/messages/send"))
            QCOMPARE(bodyOf(entry).value("clientID").toString(), id);
        QVERIFY(m_client->operations().isEmpty());
        const QJsonArray sent = m_fake.control("/control/sync-data", { { "email", email } }).value("data").toObject().value("messages").toArray();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(m_client->messages().size(), 1);
    }

    void changeWhileSending_data()
    {
        QTest::addColumn<bool>("deletion");
        QTest::newRow("profile changed") << false;
        QTest::newRow("account deletion refused") << true;
    }
    // An account change cuts the running cycle short while its outbox request is still out. The
    // next cycle waits for that reply instead of sending the record again: the service sees the
    // record once, and the reply still settles it.
    void changeWhileSending()
    {
        QFETCH(bool, deletion);
        signIn();
        QVERIFY(m_fake.script({ { "path", "/v1/messages/send" }, { "hold", true }, { "times", 1 } }));
        QVERIFY(state().enqueue(QStringLiteral("send"), send(1)));
        const QString id = m_client->operations().first().toMap().value("id").toString();
        QTRY_COMPARE(m_fake.requestsTo("/v1/messages/send").size(), 1);

        if (deletion) {
            QVERIFY(m_fake.script({ { "path", "/v1/account/delete" }, { "status", 403 }, { "times", 1 },
                                    { "body", QJsonObject{ { "error", "fresh_login_required" } } } }));
            m_client->deleteAccount(QStringLiteral("DELETE"));
        } else {
            m_client->updateProfile(QStringLiteral("新名字"));
        }
        QVERIFY(!state().refreshBusy);
        QTRY_VERIFY(!m_client->busy());
        if (deletion)
            m_client->refresh();
        // The new cycle runs, and the held request is the only one on the wire.
        QTRY_VERIFY(state().refreshBusy);
        QCOMPARE(state().inFlight.size(), 1);

        m_fake.control("/control/release", { { "path", "/v1/messages/send" } });
        waitIdle();
        QTRY_VERIFY(state().inFlight.isEmpty());
        QCOMPARE(m_client->status(), connectedText);
        QVERIFY(m_client->operations().isEmpty());
        const QList<QJsonObject> sends = m_fake.requestsTo("/v1/messages/send");
        QCOMPARE(sends.size(), 1);
        QCOMPARE(bodyOf(sends.first()).value("clientID").toString(), id);
        QCOMPARE(m_client->messages().size(), 1);
        if (!deletion)
            QCOMPARE(m_client->profile().value("name").toString(), QStringLiteral("新名字"));
    }

    void unauthorizedSyncSignsOut()
    {
        signIn();
        QVERIFY(m_fake.script({ { "path", "/v1/sync" }, { "status", 401 }, { "body", QJsonObject{ { "error", "unauthorized" } } } }));
        oneCycle();
        QTRY_VERIFY(m_client->profile().isEmpty());
        QCOMPARE(m_client->status(), QStringLiteral("登录已失效，请重新验证邮箱"));
        QCOMPARE(state().syncTimer.interval(), 60000);
    }

    // A refused sign-out goes to the back of the queue, so the one behind it is sent at the next
    // refresh instead of never.
    void refusedRevocationMovesBack()
    {
        QVERIFY(m_fake.script({ { "path", "/v1/logout" }, { "status", 403 }, { "times", 1 },
                                { "body", QJsonObject{ { "error", "forbidden" } } } }));
        const QJsonObject first = sessionRecord(QLatin1Char('1'));
        const QJsonObject second = sessionRecord(QLatin1Char('2'));
        m_fake.acceptToken(second.value("token").toString());
        makeClient(QJsonDocument(QJsonObject{ { "version", 1 }, { "active", QJsonValue::Null },
                                              { "revocations", QJsonArray{ first, second } } }).toJson(QJsonDocument::Compact));
        QTRY_COMPARE(m_fake.requestsTo("/v1/logout").size(), 1);
        QTRY_VERIFY(!state().revoking);
        QTRY_COMPARE(QJsonDocument::fromJson(m_store->blob()).object().value("revocations").toArray(), (QJsonArray{ second, first }));
        QTest::qWait(300);
        QCOMPARE(m_fake.requestsTo("/v1/logout").size(), 1);

        // The second is revoked, then the first, which the service no longer knows (401).
        m_client->refresh();
        QTRY_COMPARE(m_fake.requestsTo("/v1/logout").size(), 3);
        const QList<QJsonObject> logouts = m_fake.requestsTo("/v1/logout");
        QCOMPARE(logouts.at(1).value("headers").toObject().value("Authorization").toString(),
                 "Bearer " + second.value("token").toString());
        QCOMPARE(logouts.at(2).value("headers").toObject().value("Authorization").toString(),
                 "Bearer " + first.value("token").toString());
        QTRY_COMPARE(m_store->blob(), QByteArray());
    }

    // A single refused sign-out costs one request per refresh, never a loop.
    void refusedRevocationOncePerRefresh()
    {
        QVERIFY(m_fake.script({ { "path", "/v1/logout" }, { "status", 500 }, { "body", QJsonObject{ { "error", "down" } } } }));
        const QByteArray stored = QJsonDocument(QJsonObject{ { "version", 1 }, { "active", QJsonValue::Null },
                                                             { "revocations", QJsonArray{ sessionRecord(QLatin1Char('1')) } } })
                                      .toJson(QJsonDocument::Compact);
        makeClient(stored);
        QTRY_COMPARE(m_fake.requestsTo("/v1/logout").size(), 1);
        for (int round = 0; round < 3; ++round) {
            QTRY_VERIFY(!state().revoking);
            m_client->refresh();
            QTRY_COMPARE(m_fake.requestsTo("/v1/logout").size(), 2 + round);
        }
        QTRY_VERIFY(!state().revoking);
        QTest::qWait(500);
        QCOMPARE(m_fake.requestsTo("/v1/logout").size(), 4);
        QCOMPARE(m_store->blob(), stored);
    }
};

QTEST_GUILESS_MAIN(SocialRefreshTest)
#include "tst_social_refresh.moc"
