/*
 * Runs signed-in clients against a local fake service to check how the account's cloud
 * configuration is read and written, plus the quiet switches and the clearing of the message
 * cache. Before a test the fake is reset and a first Installation signs in by mailed code; tests
 * then start a request, wait until busy falls, and compare the client's cloud map with the bodies
 * the fake logged. A write needs an earlier read, because it names the revision it replaces.
 * Scripted, held and hand-made replies cover the answers that must leave the state as it was.
 */
#include "SocialClient.h"
#include "SocialClientState.h"
#include "SocialTransport.h"

#include "MemoryCredentialStore.h"
#include "SocialFake.h"
#include "SocialRecords.h"
#include "TempRoot.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using TestSupport::MemoryCredentialStore;
using TestSupport::SocialFake;
using TestSupport::TempRoot;

namespace {

const QString profileId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString petId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString email = QStringLiteral("user@example.com");
const QString readFirstText = QStringLiteral("请先读取当前账号的云端配置，再明确保存");
const QString emptyText = QStringLiteral("此账号还没有云端配置");
const QString savedText = QStringLiteral("云端配置已保存");
const QString readText = QStringLiteral("已读取当前云端配置；恢复仍需本机预览与确认");
const QString conflictText = QStringLiteral("云端配置已被其他设备更新，请重新读取后预览");
const QString protocolText = QStringLiteral("服务数据不符合当前协议");

// The water minutes are the one value that varies, so a test can tell documents apart by it: 30,
// 45, 60 and 90 stand for different writers or moments.
QJsonObject portable(int waterMinutes = 30)
{
    const QJsonObject preferences{ { "waterMinutes", waterMinutes }, { "movementMinutes", 45 }, { "breathingMinutes", 3 },
                                   { "petScale", 1.25 },    { "petAssetPack", "OriginalVideo" }, { "waterEnabled", true },
                                   { "movementEnabled", false }, { "reduceMotion", true }, { "soundEnabled", false } };
    return { { "preferences", preferences }, { "schedule", QJsonObject{ { "legacyTimes", QJsonArray() } } } };
}

// The revision is taken as given, with no check of its form, so rows can build records the client
// has to refuse.
QJsonObject record(const QString &revision, const QJsonObject &configuration = portable())
{
    return { { "schemaVersion", 1 }, { "revision", revision }, { "configuration", configuration } };
}

// The fake logs a request body as text. Text that is not a JSON object gives an empty object here,
// so comparisons fail instead of crashing.
QJsonObject bodyOf(const QJsonObject &logged)
{
    return QJsonDocument::fromJson(logged.value("body").toString().toUtf8()).object();
}

// One installation: its own storage root, credential store and client.
struct Installation {
    // The order of these members matters: the root is created first and destroyed last, so the
    // client has its directory for its whole life.
    TempRoot root;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::unique_ptr<SocialClient> client;

    explicit Installation(const QUrl &endpoint)
        : client(std::make_unique<SocialClient>(root.path(), profileId, petId, endpoint, nullptr, store))
    {
    }
    ~Installation()
    {
        // The store is released before the client goes, and the client goes before the members it
        // uses. Keep both steps in this order when adding to the destructor.
        store->release();
        client.reset();
    }
    SocialClient *operator->() const { return client.get(); }
    // Returned by value, a snapshot of the moment of the call. Ask again after a request has
    // ended, or the old status is compared.
    QVariantMap cloud() const { return client->cloudConfiguration(); }
};

} // namespace

// The account's configuration on the local fake service, do-not-disturb, the presentation switch
// and clearing the local message cache.
class SocialCloudTest : public QObject {
    Q_OBJECT

    SocialFake m_fake;
    // Declared after the fake, so it would also be destroyed before it. Tests that need a second
    // device create that one locally.
    std::unique_ptr<Installation> m_first;

    std::unique_ptr<Installation> signedIn()
    {
        auto installation = std::make_unique<Installation>(m_fake.url());
        SocialClient &client = *installation->client;
        // The waiting macros leave the enclosing function with a bare return, which would not
        // compile in one that returns a pointer. Inside this lambda a failure just ends the
        // sign-in, and the caller still receives the installation, so it has to check online
        // itself.
        [&] {
            // The stored sign-in is read first; the code is requested once that has finished.
            QTRY_VERIFY(!client.restoringCredentials());
            client.requestCode(email);
            QTRY_VERIFY_WITH_TIMEOUT(!client.emailChallenge().isEmpty(), 15000);
            client.verifyCode(m_fake.control("/control/mailbox", { { "email", email } }).value("code").toString());
            // Also waits for the refresh that follows the sign-in, so that its work does not run
            // into the requests and signals a test goes on to count.
            QTRY_VERIFY_WITH_TIMEOUT(client.online() && !client.state().refreshBusy, 20000);
        }();
        return installation;
    }

    // Runs one request of the first client to its end.
    void settle(Installation &installation)
    {
        // A timeout returns from this helper alone. The test continues with the failure recorded,
        // so later mismatches may just be its consequences.
        QTRY_VERIFY_WITH_TIMEOUT(!installation.cloud().value("busy").toBool(), 20000);
    }

    void read(Installation &installation)
    {
        installation->getCloudConfiguration();
        // Checked before the event loop runs again: the busy flag has to be set by the call
        // itself, otherwise settle could return at once and the test would look at the old state.
        QVERIFY(installation.cloud().value("busy").toBool());
        settle(installation);
    }

private slots:
    void initTestCase()
    {
        // When this fails, Qt Test runs none of the test functions.
        QVERIFY(m_fake.start());
    }

    void init()
    {
        // Clears what the previous test left in the fake, including its request log, so the counts
        // in the tests start from nothing. It has to come before the account is created and signed
        // in.
        QVERIFY(m_fake.reset());
        // The account the stored records of SocialRecords are addressed to.
        m_fake.control("/control/account", { { "email", email }, { "name", "小塔" }, { "id", SocialRecords::own } });
        m_first = signedIn();
        // signedIn cannot report failure to its caller, so this line stops a test whose client
        // never came online.
        QVERIFY(m_first->client->online());
    }

    void cleanup()
    {
        // Ends the client before the next init resets the service under it.
        m_first.reset();
    }

    // A new account: nothing to read, so the first write replaces nothing; then it reads back.
    void readThenWrite()
    {
        Installation &first = *m_first;
        // Returns false without asking the service: until a read has succeeded, the client does
        // not know which revision it would overwrite.
        QVERIFY(!first->putCloudConfiguration(portable().toVariantMap()));
        QCOMPARE(first.cloud().value("status").toString(), readFirstText);
        QVERIFY(m_fake.requestsTo("/v1/configuration/put").isEmpty());

        read(first);
        QCOMPARE(bodyOf(m_fake.requestsTo("/v1/configuration/get").last()), QJsonObject({ { "product", "pet-tamsel" } }));
        QVariantMap cloud = first.cloud();
        QCOMPARE(cloud.value("status").toString(), emptyText);
        QVERIFY(cloud.value("loaded").toBool());
        // Loaded with a null revision is a state of its own: the account was read and holds
        // nothing. It is what permits the first write below.
        QVERIFY(cloud.value("revision").isNull());
        QVERIFY(cloud.value("portable").toMap().isEmpty());

        // True means that the write was accepted for sending, not that it was saved; the outcome
        // is in the status after settle.
        QVERIFY(first->putCloudConfiguration(portable().toVariantMap()));
        QCOMPARE(first.cloud().value("status").toString(), QStringLiteral("正在保存云端配置…"));
        settle(first);
        const QJsonObject put = bodyOf(m_fake.requestsTo("/v1/configuration/put").last());
        // The null revision is sent explicitly and says that the writer expects no record to be
        // there.
        QCOMPARE(put, QJsonObject({ { "product", "pet-tamsel" }, { "schemaVersion", 1 },
                                    { "expectedRevision", QJsonValue::Null }, { "configuration", portable() } }));
        cloud = first.cloud();
        QCOMPARE(cloud.value("status").toString(), savedText);
        const QString revision = cloud.value("revision").toString();
        // The test never supplies a revision, so this one was taken over from the reply. The next
        // write depends on it.
        QVERIFY(isLowerUuid(revision));
        QCOMPARE(QJsonObject::fromVariantMap(cloud.value("portable").toMap()), portable());

        read(first);
        QCOMPARE(first.cloud().value("status").toString(), readText);
        QCOMPARE(first.cloud().value("revision").toString(), revision);

        // The next write names the revision it replaces; a document off the whitelist never leaves.
        QVERIFY(first->putCloudConfiguration(portable(60).toVariantMap()));
        settle(first);
        QCOMPARE(bodyOf(m_fake.requestsTo("/v1/configuration/put").last()).value("expectedRevision").toString(), revision);
        QJsonObject local = portable();
        // A shortcut carries a path of this computer, which must not reach the service. The check
        // happens before sending, so the put count at the end stays at the two accepted writes.
        local.insert("shortcuts", QJsonObject{ { "items", QJsonArray{ QJsonObject{
            { "id", SocialRecords::uuidFor(1, 1) }, { "kind", "file" }, { "name", "a" }, { "pinned", false },
            { "path", "/home/someone/a.txt" } } } }, { "groups", QJsonArray() } });
        QVERIFY(!first->putCloudConfiguration(local.toVariantMap()));
        QCOMPARE(first.cloud().value("status").toString(),
                 QStringLiteral("云端仅接受完整所选白名单字段，不能包含本机路径、凭据或授权"));
        QCOMPARE(m_fake.requestsTo("/v1/configuration/put").size(), 2);
    }

    // Another device of the same account wrote in between: the write is refused and the record
    // read before stays.
    void writeOverAnotherDevice()
    {
        Installation &first = *m_first;
        read(first);
        QVERIFY(first->putCloudConfiguration(portable(30).toVariantMap()));
        settle(first);
        const QString before = first.cloud().value("revision").toString();

        // A separate root and credential store but the same email, which makes it another device
        // on the same account.
        auto second = signedIn();
        read(*second);
        QCOMPARE(second->cloud().value("revision").toString(), before);
        QVERIFY((*second)->putCloudConfiguration(portable(90).toVariantMap()));
        settle(*second);
        QCOMPARE(second->cloud().value("status").toString(), savedText);

        // First still names the revision it read, while the service has moved on to the one made
        // by the second device's 90, so this write of 45 is refused.
        QVERIFY(first->putCloudConfiguration(portable(45).toVariantMap()));
        settle(first);
        QCOMPARE(first.cloud().value("status").toString(), conflictText);
        QVERIFY(first.cloud().value("loaded").toBool());
        QCOMPARE(first.cloud().value("revision").toString(), before);
        // The record stays at 30, neither the refused 45 nor the other device's 90. Another read
        // is needed before a write can succeed.
        QCOMPARE(QJsonObject::fromVariantMap(first.cloud().value("portable").toMap()), portable(30));
    }

    void replies_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("text");
        const QString revision = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        // A key that is valid one level up, in the record, but does not belong inside the
        // configuration.
        QJsonObject extraKey = portable();
        extraKey.insert("schemaVersion", 1);

        // The revision contains letters, so upper-casing really changes it. Just the lower-case
        // form is accepted.
        QTest::newRow("upper-case revision") << false << 200
            << QJsonObject{ { "version", 1 }, { "record", record(revision.toUpper()) } } << protocolText;
        QTest::newRow("schemaVersion 2") << false << 200
            << QJsonObject{ { "version", 1 }, { "record", QJsonObject{ { "schemaVersion", 2 }, { "revision", revision },
                                                                       { "configuration", portable() } } } } << protocolText;
        // After a write there must be a record to take the new revision from, so null is a
        // protocol error here.
        QTest::newRow("write record null") << true << 200
            << QJsonObject{ { "version", 1 }, { "record", QJsonValue::Null } } << protocolText;
        QTest::newRow("reply version 2") << false << 200
            << QJsonObject{ { "version", 2 }, { "record", record(revision) } } << protocolText;
        QTest::newRow("record missing") << false << 200 << QJsonObject{ { "version", 1 } } << protocolText;
        QTest::newRow("configuration off the whitelist") << false << 200
            << QJsonObject{ { "version", 1 }, { "record", record(revision, extraKey) } } << protocolText;
        QTest::newRow("conflict") << true << 409 << QJsonObject{ { "error", "revision_conflict" } } << conflictText;
        // The HTTP status decides before the error code does: rate_limited with 409 gives the
        // conflict text, while the same code with 429 in the next row gives the text about
        // frequent requests.
        QTest::newRow("409 on a read") << false << 409 << QJsonObject{ { "error", "rate_limited" } }
            << conflictText;
        QTest::newRow("other error") << true << 429 << QJsonObject{ { "error", "rate_limited" } }
            << QStringLiteral("请求较频繁，请稍后重试");
        QTest::newRow("signed out") << false << 401 << QJsonObject{ { "error", "unauthorized" } }
            << QStringLiteral("登录已失效，请重新验证邮箱");
    }
    // Replies that are not taken: the record read before, and the right to write over it, stay
    // (a 401 signs out instead).
    void replies()
    {
        QFETCH(bool, write);
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, text);
        Installation &first = *m_first;
        // A read and a save come first, so there is a record and a revision that the bad reply
        // could wrongly replace.
        read(first);
        QVERIFY(first->putCloudConfiguration(portable().toVariantMap()));
        settle(first);
        const QVariantMap kept = first.cloud();
        const QString path = write ? QStringLiteral("/v1/configuration/put") : QStringLiteral("/v1/configuration/get");
        // Scripted for a single use, and after the two good requests, so these are not affected by
        // it.
        QVERIFY(m_fake.script({ { "path", path }, { "status", status }, { "body", body }, { "times", 1 } }));
        if (write)
            QVERIFY(first->putCloudConfiguration(portable(60).toVariantMap()));
        else
            first->getCloudConfiguration();
        settle(first);
        QCOMPARE(first.cloud().value("status").toString(), text);
        if (status == 401) {
            // Waits because the sign-out may finish after busy has fallen. The status is then
            // compared a second time, since signing out must not wipe the explanation.
            QTRY_VERIFY(first->profile().isEmpty());
            QCOMPARE(first.cloud().value("status").toString(), text);
            QVERIFY(!first.cloud().value("loaded").toBool());
            return;
        }
        QVERIFY(!first->profile().isEmpty());
        QVERIFY(first.cloud().value("loaded").toBool());
        // Same revision as before the reply, so the next write would still name the right one.
        QCOMPARE(first.cloud().value("revision"), kept.value("revision"));
        QCOMPARE(first.cloud().value("portable"), kept.value("portable"));
    }

    // A reply belongs to its request and to the pet it was asked for.
    void staleReplies()
    {
        Installation &first = *m_first;
        QVERIFY(m_fake.script({ { "path", "/v1/configuration/get" }, { "hold", true } }));
        first->getCloudConfiguration();
        // Logging out before the request has arrived would not test a late reply, so this waits
        // until the fake has it and is holding it.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/configuration/get").size(), 1, 15000);
        first->logout();
        QTRY_VERIFY(!first.cloud().value("busy").toBool());
        // Let go after the logout, so the answer belongs to a session that has ended. Signing in
        // again must show neither its record nor its status text.
        m_fake.control("/control/release", { { "path", "/v1/configuration/get" } });
        auto again = [&] {
            first->requestCode(email);
            QTRY_VERIFY_WITH_TIMEOUT(!first->emailChallenge().isEmpty(), 15000);
            first->verifyCode(m_fake.control("/control/mailbox", { { "email", email } }).value("code").toString());
            QTRY_VERIFY_WITH_TIMEOUT(first->online(), 20000);
        };
        again();
        QVERIFY(!first.cloud().value("loaded").toBool());
        QVERIFY(first.cloud().value("status").toString().isEmpty());

        // At the engine: the request id and the pet id must both still be the current ones.
        SocialClient::State &s = first->state();
        Result late;
        late.body = { { "version", 1 }, { "record", record(SocialRecords::uuidFor(9, 2)) } };
        // Set by hand to imitate a running request, so that a dropped reply can be recognised by
        // the flag staying true.
        s.configurationBusy = true;
        // A fresh id stands for a reply to some earlier request; the pet id is right, so the
        // request id alone rejects it.
        s.configurationReply(late, newLowerUuid(), first->petId(), false);
        // Here the request id is right and the pet is not. The step relies on the signed-in client
        // using another pet id than the petId it was built with.
        s.configurationReply(late, s.configurationRequestId, petId, false);
        QVERIFY(s.configurationBusy);
        QVERIFY(!s.configurationLoaded);
        // The same reply is taken once both ids match, which shows that the two calls before were
        // refused for their ids and not for the body.
        s.configurationReply(late, s.configurationRequestId, first->petId(), false);
        QVERIFY(!s.configurationBusy);
        QCOMPARE(first.cloud().value("status").toString(), readText);
    }

    void presenceSwitches_data()
    {
        QTest::addColumn<bool>("presentation");
        QTest::newRow("do-not-disturb") << false;
        QTest::newRow("presentation") << true;
    }
    // No change, no signal; a change raises the change counter and clears the desktop.
    void presenceSwitches()
    {
        QFETCH(bool, presentation);
        SocialClient &client = *m_first->client;
        QSignalSpy changed(&client, &SocialClient::changed);
        QSignalSpy cancelled(&client, &SocialClient::desktopCancelled);
        const qint64 counter = client.state().changeCounter;
        // The two switches point in opposite directions: being quiet means presentation not
        // allowed but do-not-disturb on. The lambda evens this out so that both rows share the
        // steps below.
        const auto quiet = [&](bool on) {
            if (presentation)
                client.setPresentationAllowed(!on);
            else
                client.setDoNotDisturb(on);
        };
        // The client starts out not quiet, so this sets the value it already has.
        quiet(false);
        QCOMPARE(changed.size(), 0);
        quiet(true);
        quiet(true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(client.state().changeCounter, counter + 1);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.first().at(1).toString(),
                 presentation ? QStringLiteral("local-policy") : QStringLiteral("do-not-disturb"));
        QVERIFY(!client.state().activitiesAllowed());
        // The switches are kept apart: forbidding presentation stops activities but does not turn
        // on do-not-disturb.
        QCOMPARE(client.doNotDisturb(), !presentation);
        quiet(false);
        QCOMPARE(changed.size(), 2);
        // Lifting the switch emits a signal but cancels nothing, so the count stays at the one
        // from turning it on.
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(client.state().activitiesAllowed());
    }

    // Clearing empties the cached lists on disk and in memory; the outbox stays, pending and failed.
    void clearLocalCache()
    {
        SocialClient &client = *m_first->client;
        SocialClient::State &s = client.state();
        const QString own = s.accountId();
        // The first entry is still waiting. The second carries a failure text and so counts as
        // failed, and must survive the clearing as well.
        const QJsonArray outbox{
            QJsonObject{ { "id", SocialRecords::uuidFor(8, 1) }, { "ownerID", own }, { "kind", "send" },
                         { "createdAt", 1000 }, { "recipientID", SocialRecords::peer }, { "body", "在吗" } },
            QJsonObject{ { "id", SocialRecords::uuidFor(8, 2) }, { "ownerID", own }, { "kind", "read" },
                         { "createdAt", 1000 }, { "messageID", SocialRecords::uuidFor(1, 0) },
                         { "failure", "好友关系或捎话授权已变更" } } };
        const auto fill = [&] {
            s.messages = { SocialRecords::message(1) };
            s.performances = { SocialRecords::performance(1) };
            s.activities = { SocialRecords::activity(1) };
            s.operations = outbox;
        };
        fill();
        // Writes the filled lists to disk first, so that the empty ones read back later prove that
        // the file was rewritten.
        QVERIFY(s.save());
        client.clearLocalCache();
        QCOMPARE(client.status(), QStringLiteral("本机消息缓存已清除；待发送记录保留，服务器记录仍可同步"));
        QVERIFY(client.messages().isEmpty() && client.performances().isEmpty() && client.activities().isEmpty());
        QCOMPARE(s.operations, outbox);
        QFile file(s.cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(stored.value("operations").toArray(), outbox);
        QVERIFY(stored.value("messages").toArray().isEmpty());

        // A save that fails puts everything back.
        fill();
        // Makes the save fail. Disk and memory must agree, so the client may not keep the lists
        // empty when the file still holds them; it restores all three and reports the failure.
        s.cacheWritable = false;
        client.clearLocalCache();
        QCOMPARE(client.status(), QStringLiteral("本机记录无法保存，操作未加入队列"));
        QCOMPARE(client.messages().size(), 1);
        QCOMPARE(client.performances().size(), 1);
        QCOMPARE(client.activities().size(), 1);
        QCOMPARE(s.operations, outbox);
    }
};

// No display is needed, but the event loop is, for the replies of the fake and the waiting macros.
// The .moc include has to follow, because the test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(SocialCloudTest)
#include "tst_social_cloud.moc"
