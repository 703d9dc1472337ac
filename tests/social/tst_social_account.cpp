/*
 * Drives the social client through sign-in, sign-out, token revocation, restoring stored
 * credentials and account deletion. It checks three things against each other: what the client
 * reports, what the credential store holds, and which requests reached the fake service. A case
 * usually prepares scripted replies, held replies or store failures first and then calls the
 * client, because a call may act at once or on another thread. Restore cases rebuild the client
 * over a prepared credential document, and state() gives access to internals such as the clock,
 * the cache and the revocation flag. Waiting is done by polling, so an outcome is either awaited
 * or, where nothing may happen, checked after a short pause.
 */
#include "SocialFixture.h"
#include "SocialTransport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using TestSupport::MemoryCredentialStore;

namespace {

// Status texts are compared whole, so a change of wording in the client has to be repeated here.
// Several cases also spell the same texts out as literals.
const QString signedInText = QStringLiteral("登录成功");
const QString signedOutText = QStringLiteral("已退出本机，联网后同步撤销此设备会话");
const QString restoringText = QStringLiteral("正在后台恢复本机登录，离线桌宠可正常使用");
const QString codeSentText = QStringLiteral("验证码已发送，请在10分钟内填写");
const QString movedNoticeText = QStringLiteral("本机账号记录损坏，已另存原文件并重新开始");
const QString unavailableText = QStringLiteral("本机登录凭据暂不可用，原数据已保留；离线桌宠仍可使用，可稍后重试");
// Another account on the service.
const QString peer = QStringLiteral("99999999-2222-4333-8444-555555555555");

// The client accepts this profile as it stands. Cases that need a bad one change a single field,
// such as a name of 41 units or another characterID, so that the refusal can be traced to that
// field.
QJsonObject profile(const QString &id = QStringLiteral("11111111-2222-4333-8444-555555555555"))
{
    return { { "id", id }, { "petID", "22222222-3333-4444-8555-666666666666" }, { "name", "小塔" },
             { "friendCode", "0123456789ABCDEF" }, { "characterID", "vopa" }, { "appearance", "default" } };
}

// The token is one character repeated 64 times, so a case can tell from a request which record it
// came from: 'd' gives a bearer of 64 d's. The expiry is in epoch milliseconds and far ahead, so a
// record does not run out during a test.
QJsonObject sessionRecord(QChar tokenChar = QLatin1Char('a'), const QJsonObject &who = profile())
{
    return { { "version", 1 }, { "token", QString(64, tokenChar) }, { "expiresAt", 4102444800000.0 }, { "profile", who } };
}

// Some checks compare the store byte for byte. That works because QJsonObject writes its keys in
// sorted order, whatever order they were given in.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a stored credential document. A null active value means a guest; a session record there
// means signed in.
QByteArray credentialDocument(const QJsonValue &active, int revocations)
{
    QJsonArray list;
    // Revocation i gets a token made of the digit i, so two entries carry 64 zeros and 64 ones and
    // the order of sending can be checked. Tokens would repeat from the eleventh entry on.
    for (int i = 0; i < revocations; ++i)
        list.append(sessionRecord(QChar(u'0' + (i % 10))));
    return compact({ { "version", 1 }, { "active", active }, { "revocations", list } });
}

// Returns the whole header value, scheme included; callers that want the bare token cut the seven
// characters of "Bearer " with mid(7). A request without the header gives an empty string.
QString bearerOf(const QJsonObject &entry)
{
    return entry.value("headers").toObject().value("Authorization").toString();
}

} // namespace

// Sign-in, sign-out, revocation and account deletion against the local fake service, with the
// credentials in an in-memory store that can fail or hold its reads and writes.
class SocialAccountTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    void waitStatus(const QString &text)
    {
        // The status is polled, so a text that is replaced quickly can be missed. Wait only for
        // one that stays, or accept its successor too.
        QTRY_COMPARE_WITH_TIMEOUT(m_client->status(), text, 15000);
    }

    // Signs in by the same two steps a user takes and returns once the profile is loaded. It
    // expects one of two good statuses, so a case whose sign-in ends with another text has to make
    // the calls itself.
    void signIn(const QString &address = email)
    {
        m_client->requestCode(address);
        waitStatus(QStringLiteral("验证码已发送，请在10分钟内填写"));
        // The client sends addresses in lower case, so the mailbox is looked up in lower case too.
        const QString code = mailedCode(address.toLower());
        // The client refuses a code that is not six digits without asking the service. Checking
        // the length here shows a missing mail directly instead of as a timeout later.
        QCOMPARE(code.size(), 6);
        m_client->verifyCode(code);
        // The first synchronisation follows the sign-in at once and replaces its status.
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->profile().isEmpty()
                                     && (m_client->status() == signedInText || m_client->status() == connectedText),
                                 15000);
    }

    // The account's cache file, with these bytes in it, before it signs in.
    void damageCache(const QByteArray &bytes)
    {
        // The cache name is made from a hash of the account's id, so the file can be planted
        // before the client knows the account. The bytes are flushed when the QFile goes out of
        // scope at the end.
        QFile damaged(state().directory + "/account-" + sha256Hex(accountId) + ".json");
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        QCOMPARE(damaged.write(bytes), bytes.size());
    }

private slots:
    void initTestCase() { startFake(); }
    // Several cases compare request and write counts with fixed numbers such as 1, so each has to
    // start without the records of the case before.
    void init() { freshAccount(); }
    void cleanup()
    {
        // Whatever the case did, no keyring write ran on the GUI thread.
        const bool onGuiThread = m_store && m_store->wroteOnGuiThread();
        // The thread flag is read before the client is dropped but checked afterwards: a failing
        // QVERIFY2 returns at once and would leave the client alive for the next case.
        dropClient();
        QVERIFY2(!onGuiThread, "a credential write ran on the GUI thread");
    }

    // The whole road: code, sign-in kept in the store, sign-out queued and revoked on the service,
    // the item deleted once nothing is left to keep.
    void signInAndOut()
    {
        QSignalSpy owners(m_client.get(), &SocialClient::ownerChanged);
        QSignalSpy cancelled(m_client.get(), &SocialClient::desktopCancelled);
        signIn(QStringLiteral("User@Example.COM"));
        const QJsonObject request = QJsonDocument::fromJson(m_fake.requestsTo("/v1/auth/request").last().value("body").toString().toUtf8()).object();
        // The address was typed in mixed case above and has to reach the service in the fixture's
        // spelling.
        QCOMPARE(request.value("email").toString(), email);
        QCOMPARE(request.value("product").toString(), QStringLiteral("pet-tamsel"));
        QCOMPARE(request.value("deviceID").toString(), m_client->deviceId());
        const QJsonObject verify = QJsonDocument::fromJson(m_fake.requestsTo("/v1/auth/verify").last().value("body").toString().toUtf8()).object();
        QCOMPARE(verify.value("deviceName").toString(), QStringLiteral("Linux Qt"));

        QCOMPARE(m_client->profile().value("name").toString(), QStringLiteral("小塔"));
        // Exactly one owner change is allowed for the sign-in, even though a synchronisation
        // follows it straight away.
        QCOMPARE(owners.size(), 1);
        QCOMPARE(owners.last().at(0).toString(), m_client->profile().value("id").toString());
        const QJsonObject stored = QJsonDocument::fromJson(m_store->blob()).object();
        // Taken from the store rather than from the client, so the last check of this case proves
        // that the stored token is the one revoked.
        const QString token = stored.value("active").toObject().value("token").toString();
        QVERIFY(validToken(token));
        QCOMPARE(stored.value("revocations").toArray().size(), 0);
        QVERIFY(state().syncTimer.isActive());

        // Signing in may already have cancelled something, so the sign-out is measured against
        // this count.
        const int cancelsBefore = int(cancelled.size());
        m_client->logout();
        // Signed in, and busy, until the store holds the sign-out.
        QVERIFY(m_client->busy());
        QCOMPARE(m_client->profile().value("name").toString(), QStringLiteral("小塔"));
        QTRY_COMPARE(m_client->status(), signedOutText);
        QVERIFY(!m_client->busy());
        QCOMPARE(m_client->ownerId(), "guest:" + profileId);
        QCOMPARE(owners.last().at(0).toString(), "guest:" + profileId);
        // The second argument of ownerChanged is the pet: signing out has to bring back the local
        // pet together with the guest owner.
        QCOMPARE(owners.last().at(1).toString(), petId);
        QCOMPARE(cancelled.size(), cancelsBefore + 1);
        QCOMPARE(cancelled.last().at(0).toString(), QString());
        QCOMPARE(cancelled.last().at(1).toString(), QStringLiteral("session-changed"));
        QVERIFY(!state().syncTimer.isActive());
        // The status changes when the sign-out is stored, but the store is emptied only after the
        // service has answered the revocation. This second wait also makes sure that the logout
        // request exists before it is read below.
        QTRY_COMPARE(m_store->blob(), QByteArray());
        QCOMPARE(bearerOf(m_fake.requestsTo("/v1/logout").last()), "Bearer " + token);
    }

    // Each keyring write runs off the GUI thread: while the store holds it the event loop goes on,
    // the operation shows as busy and nothing of its outcome is applied; released, the outcome of
    // what the store did is applied.
    void keyringWritesWait_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("refused");
        // Each operation gets two rows, one where the held write succeeds and one where it fails
        // on release, which makes six rows.
        for (const QString &operation : { QStringLiteral("sign-in"), QStringLiteral("sign-out"), QStringLiteral("deletion") }) {
            QTest::newRow(qPrintable(operation + " stored")) << operation << false;
            QTest::newRow(qPrintable(operation + " refused")) << operation << true;
        }
    }
    void keyringWritesWait()
    {
        QFETCH(QString, operation);
        QFETCH(bool, refused);
        // Signing out and deleting need a session first. It has to be made before the writes are
        // held, or this sign-in would itself wait for the store.
        if (operation != QLatin1String("sign-in"))
            signIn();
        const QByteArray before = m_store->blob();
        // The preparing sign-in has already written once or more, so the wait below is for one
        // write beyond this count and not for a fixed number.
        const int started = m_store->writesStarted();
        m_store->holdWrites();
        // The failure is set while writes are held, so it shows only on release. Until then both
        // rows of an operation must look the same.
        if (refused)
            m_store->failWrites(int(CredentialError::Unavailable));
        if (operation == QLatin1String("sign-in")) {
            m_client->requestCode(email);
            waitStatus(codeSentText);
            m_client->verifyCode(mailedCode(email));
        } else if (operation == QLatin1String("sign-out")) {
            m_client->logout();
        } else {
            m_client->deleteAccount(QStringLiteral("DELETE"));
        }
        // From here the write is inside the store and held there, and the checks up to release()
        // see the state in between.
        QTRY_COMPARE_WITH_TIMEOUT(m_store->writesStarted(), started + 1, 15000);
        QVERIFY(m_client->busy());
        // One comparison covers both directions: a sign-in must not show a profile yet, while a
        // sign-out or deletion must not have dropped it yet.
        QCOMPARE(m_client->profile().isEmpty(), operation == QLatin1String("sign-in"));
        QCOMPARE(m_store->blob(), before);
        m_store->release();

        if (operation == QLatin1String("sign-in") && !refused) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_client->profile().isEmpty(), 15000);
            // The session in use and the stored one must be the same, or a later restore would
            // bring back a token other than the one the client worked with.
            QCOMPARE(QJsonDocument::fromJson(m_store->blob()).object().value("active").toObject().value("token").toString(),
                     state().sessionToken());
        } else if (operation == QLatin1String("sign-in")) {
            // Not kept on this machine: not signed in, and the service forgets the new session.
            waitStatus(unavailableText);
            QVERIFY(m_client->profile().isEmpty());
            // The service had already opened the session when the save failed, so it has to be
            // revoked there, and only once.
            QTRY_COMPARE(m_fake.requestsTo("/v1/logout").size(), 1);
        } else if (operation == QLatin1String("sign-out") && !refused) {
            waitStatus(signedOutText);
            QVERIFY(m_client->profile().isEmpty());
            // The first write moves the session to the revocations. A second one empties the store
            // after the service has answered, hence the wait.
            QTRY_COMPARE(m_store->blob(), QByteArray());
        } else if (operation == QLatin1String("sign-out")) {
            // Still signed in with the same session, which nobody revokes.
            waitStatus(unavailableText);
            QCOMPARE(m_client->profile().value("name").toString(), QStringLiteral("小塔"));
            // The blob from before the sign-out still matches the session in memory, so a refused
            // write leaves client and store in step.
            QCOMPARE(QJsonDocument::fromJson(before).object().value("active").toObject().value("token").toString(),
                     state().sessionToken());
            QVERIFY(m_fake.requestsTo("/v1/logout").isEmpty());
        } else {
            // The service has already deleted the account when the keyring write fails, so the
            // client returns to guest in both rows. Only the text differs, telling the user that
            // something was left on this machine.
            waitStatus(refused ? QStringLiteral("服务端已删除账号并退出本机；部分本机缓存或已撤销凭据未能清理，请检查本机存储")
                               : QStringLiteral("账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式"));
            QVERIFY(m_client->profile().isEmpty());
            QCOMPARE(m_store->blob(), refused ? before : QByteArray());
        }
        QVERIFY(!m_client->busy());
        // A refused write must leave the earlier bytes whole, whichever operation asked for it.
        if (refused) {
            QCOMPARE(m_client->credentialError(), QStringLiteral("unavailable"));
            QCOMPARE(m_store->blob(), before);
        }
    }

    // Signed out while the new session was being stored: it is never used. The writes land in the
    // order they were asked for: the session, then the session moved to the revocations, then,
    // once the service has revoked it, nothing.
    void signedOutWhileTheSessionIsStored()
    {
        QSignalSpy owners(m_client.get(), &SocialClient::ownerChanged);
        m_client->requestCode(email);
        waitStatus(codeSentText);
        // Held only once the code has arrived, so the first write to start is the one that stores
        // the new session.
        m_store->holdWrites();
        m_client->verifyCode(mailedCode(email));
        QTRY_COMPARE_WITH_TIMEOUT(m_store->writesStarted(), 1, 15000);
        // The sign-out comes while the session's write is under way. That write cannot be taken
        // back, so the sign-out has to follow it as a second write.
        m_client->logout();
        QVERIFY(m_client->profile().isEmpty());
        m_store->release();
        QTRY_COMPARE_WITH_TIMEOUT(m_store->history().size(), 3, 15000);
        const QList<QByteArray> history = m_store->history();
        // The session as first written is reused in the expected second document, which shows that
        // the record moved over unchanged, expiry and profile included.
        const QJsonValue session = QJsonDocument::fromJson(history.at(0)).object().value("active");
        const QString token = session.toObject().value("token").toString();
        QVERIFY(validToken(token));
        QCOMPARE(QJsonDocument::fromJson(history.at(1)).object(),
                 (QJsonObject{ { "version", 1 }, { "active", QJsonValue::Null }, { "revocations", QJsonArray{ session } } }));
        QCOMPARE(history.at(2), QByteArray());
        QCOMPARE(bearerOf(m_fake.requestsTo("/v1/logout").last()), "Bearer " + token);
        QVERIFY(m_client->profile().isEmpty());
        QCOMPARE(m_client->ownerId(), "guest:" + profileId);
        // Passes with no signal at all, too. What it rules out is an owner change that names the
        // account, even a brief one.
        for (const QList<QVariant> &owner : owners)
            QCOMPARE(owner.at(0).toString(), "guest:" + profileId);
        QVERIFY(!m_client->busy());
    }

    // A revocation flush waits while the store is writing: the token whose removal is on its way is
    // not sent again, and the next one goes once the removal is stored.
    void revocationsWaitForTheStore()
    {
        // The read is held from the start so that the writes can be held before the first
        // revocation is answered. Holding them after a finished read could come too late.
        makeClient(credentialDocument(QJsonValue::Null, 2), true);
        m_store->release();
        // The order matters: release() ends holds on writes as well as on reads, so the writes
        // have to be held after it.
        m_store->holdWrites();
        // One write under way and one logout sent: the first token is revoked and its removal is
        // being stored.
        QTRY_COMPARE_WITH_TIMEOUT(m_store->writesStarted(), 1, 15000);
        QCOMPARE(m_fake.requestsTo("/v1/logout").size(), 1);
        // A refresh would normally continue with the queue. The flag is checked in the same turn
        // of the event loop, before anything else could change it.
        m_client->refresh();
        QVERIFY(!state().revoking);
        m_store->release();
        QTRY_COMPARE_WITH_TIMEOUT(m_store->blob(), QByteArray(), 15000);
        const QList<QJsonObject> logouts = m_fake.requestsTo("/v1/logout");
        QCOMPARE(logouts.size(), 2);
        QCOMPARE(bearerOf(logouts.at(0)), "Bearer " + QString(64, QLatin1Char('0')));
        QCOMPARE(bearerOf(logouts.at(1)), "Bearer " + QString(64, QLatin1Char('1')));
        // What must remain after the first removal: only the token of ones. The full history is
        // then this document followed by the empty store, with no write in between.
        const QByteArray second = compact({ { "version", 1 }, { "active", QJsonValue::Null },
                                            { "revocations", QJsonArray{ sessionRecord(QLatin1Char('1')) } } });
        QCOMPARE(m_store->history(), (QList<QByteArray>{ second, QByteArray() }));
    }

    void addressesAndInvites_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<bool>("sent");
        const QString tail = QStringLiteral("@example.com");
        // The tail has 12 units, so 242 letters make an address of 254, the longest accepted here.
        // One letter more makes 255 and is refused.
        QTest::newRow("254 units") << QString(254 - tail.size(), QLatin1Char('u')) + tail << QString() << true;
        QTest::newRow("255 units") << QString(255 - tail.size(), QLatin1Char('u')) + tail << QString() << false;
        // Spaces around an address are refused and not trimmed, so the user sees that the input
        // was wrong.
        QTest::newRow("leading space") << " " + email << QString() << false;
        QTest::newRow("trailing space") << email + " " << QString() << false;
        QTest::newRow("no dot after @") << QStringLiteral("user@example") << QString() << false;
        QTest::newRow("invite 256") << email << QString(256, QLatin1Char('i')) << true;
        QTest::newRow("invite 257") << email << QString(257, QLatin1Char('i')) << false;
    }
    void addressesAndInvites()
    {
        QFETCH(QString, address);
        QFETCH(QString, invite);
        QFETCH(bool, sent);
        const qsizetype before = m_fake.requestsTo("/v1/auth/request").size();
        m_client->requestCode(address, invite);
        if (!sent) {
            // An invite that is too long gives the same text as a bad address.
            QCOMPARE(m_client->status(), QStringLiteral("请输入有效邮箱"));
            QVERIFY(!m_client->busy());
            // Nothing signals that a request was not sent, so the case gives a stray one time to
            // arrive before it compares the counts.
            QTest::qWait(200);
            QCOMPARE(m_fake.requestsTo("/v1/auth/request").size(), before);
            return;
        }
        QVERIFY(m_client->busy());
        QTRY_VERIFY(!m_client->busy());
        const QJsonObject body = QJsonDocument::fromJson(m_fake.requestsTo("/v1/auth/request").last().value("body").toString().toUtf8()).object();
        // The address is put in lower case, but the invite goes out exactly as typed.
        QCOMPARE(body.value("email").toString(), address.toLower());
        QCOMPARE(body.value("invite").toString(), invite);
    }

    void inviteRequiredForUnknownAddress()
    {
        const QString stranger = QStringLiteral("new@example.com");
        m_client->requestCode(stranger);
        waitStatus(QStringLiteral("该邮箱尚未注册，内测注册需填写有效邀请码"));
        QVERIFY(m_client->registrationInviteRequired());
        // The flag belongs to the address without regard to case, so this request must not count
        // as a new one.
        m_client->requestCode(QStringLiteral("NEW@example.com"));
        waitStatus(QStringLiteral("该邮箱尚未注册，内测注册需填写有效邀请码"));
        QVERIFY(m_client->registrationInviteRequired()); // same address in other letters keeps it
        m_fake.control("/control/invite", { { "invite", "WELCOME" } });
        m_client->requestCode(stranger, QStringLiteral("WELCOME"));
        waitStatus(QStringLiteral("验证码已发送，请在10分钟内填写"));
        QVERIFY(!m_client->registrationInviteRequired());
        // Only the end of this request is awaited; its result is not checked.
        m_client->requestCode(stranger);
        QTRY_VERIFY(!m_client->busy());
        // Sets the flag again with a second unknown address, so that the last step has something
        // to clear.
        m_client->requestCode(QStringLiteral("nobody@example.com"));
        waitStatus(QStringLiteral("该邮箱尚未注册，内测注册需填写有效邀请码"));
        m_client->requestCode(email);
        // Read before the service can have answered, so it is the change of address that clears
        // the flag and not the reply.
        QVERIFY(!m_client->registrationInviteRequired()); // another address clears it at once
    }

    void challengeReplies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        // A well-formed reply. Each row changes or removes one field, so a row that gets through
        // points at the check that let it.
        const QJsonObject good{ { "version", 1 }, { "challengeID", "0f8fad5b-d9cb-469f-a165-70867728950e" },
                                { "expiresAt", 4102444800000.0 }, { "retryAfter", 60000 } };
        QJsonObject r;
        r = good; r.insert("version", 2); QTest::newRow("version 2") << r;
        // QUuid can parse braces and upper-case letters, so a check that only parses the id would
        // accept this row and the next. The protocol wants the plain lower-case form.
        r = good; r.insert("challengeID", "{0f8fad5b-d9cb-469f-a165-70867728950e}"); QTest::newRow("braced id") << r;
        r = good; r.insert("challengeID", "0F8FAD5B-D9CB-469F-A165-70867728950E"); QTest::newRow("upper-case id") << r;
        r = good; r.insert("retryAfter", -1); QTest::newRow("negative retryAfter") << r;
        // JSON numbers arrive as doubles, so a whole number has to be checked by value; the type
        // alone would let 1.5 through.
        r = good; r.insert("retryAfter", 1.5); QTest::newRow("fractional retryAfter") << r;
        r = good; r.remove("expiresAt"); QTest::newRow("no expiry") << r;
        r = good; r.insert("expiresAt", "soon"); QTest::newRow("expiry text") << r;
    }
    void challengeReplies()
    {
        QFETCH(QJsonObject, reply);
        QVERIFY(m_fake.script({ { "path", "/v1/auth/request" }, { "body", reply } }));
        m_client->requestCode(email);
        waitStatus(QStringLiteral("服务数据不符合当前协议"));
        // A refused reply must not leave a challenge behind for a code to be entered against.
        QVERIFY(m_client->emailChallenge().isEmpty());
        QVERIFY(!m_client->busy());
    }

    void codesRefusedWithoutRequest_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("clockShift");
        QTest::newRow("five digits") << "12345" << qint64(0);
        QTest::newRow("leading space") << " 123456" << qint64(0);
        QTest::newRow("letters") << "12345a" << qint64(0);
        // The status promises ten minutes, which is 600000 ms; one more millisecond puts the clock
        // just past the expiry.
        QTest::newRow("after the challenge expired") << "123456" << qint64(600001);
    }
    void codesRefusedWithoutRequest()
    {
        QFETCH(QString, code);
        QFETCH(qint64, clockShift);
        m_client->requestCode(email);
        waitStatus(QStringLiteral("验证码已发送，请在10分钟内填写"));
        // Changed only after the code was sent, so the challenge is received under the normal
        // clock. The shift is captured by value because the client keeps this function after the
        // local variable is gone.
        state().wallClock = [clockShift] { return QDateTime::currentMSecsSinceEpoch() + clockShift; };
        const qsizetype before = m_fake.requestsTo("/v1/auth/verify").size();
        m_client->verifyCode(code);
        // Read straight after the call: these codes are refused on the spot, without waiting for
        // the service.
        QCOMPARE(m_client->status(), QStringLiteral("验证码无效或已过期"));
        QVERIFY(!m_client->busy());
        QTest::qWait(200);
        QCOMPARE(m_fake.requestsTo("/v1/auth/verify").size(), before);
    }

    void verifyReplies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("status");
        QJsonObject r = sessionRecord();
        // One second after the epoch, so the record is well formed in all but its age.
        r.insert("expiresAt", 1000.0);
        QTest::newRow("already expired") << r << "服务数据不符合当前协议";
        r = sessionRecord(); r.insert("token", QString(63, QLatin1Char('a'))); QTest::newRow("short token") << r << "服务数据不符合当前协议";
        r = sessionRecord(); r.insert("version", 2); QTest::newRow("version 2") << r << "服务数据不符合当前协议";
        QJsonObject who = profile(); who.insert("characterID", "vopb");
        QTest::newRow("foreign character") << sessionRecord(QLatin1Char('a'), who) << "服务数据不符合当前协议";
        QTest::newRow("service error") << QJsonObject{ { "error", "invalid_code" } } << "验证码无效或已过期";
    }
    void verifyReplies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, status);
        m_client->requestCode(email);
        waitStatus(QStringLiteral("验证码已发送，请在10分钟内填写"));
        QJsonObject script{ { "path", "/v1/auth/verify" }, { "body", reply } };
        // A body that carries an error is sent with status 400; the malformed records go out as
        // successes, so the client has to find the fault in the data.
        if (reply.contains("error"))
            script.insert("status", 400);
        QVERIFY(m_fake.script(script));
        // Any six digits will do, because the scripted reply takes the place of the service's own
        // check of the code.
        m_client->verifyCode(QStringLiteral("123456"));
        waitStatus(status);
        QVERIFY(m_client->profile().isEmpty());
        // The reply has to be refused before it gets to the store, not saved and then removed.
        QCOMPARE(m_store->writes(), 0);
    }

    // Documents that are refused are never overwritten: the store stays refused.
    void credentialDocuments_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("accepted");
        // The pad goes in before the closing brace, so the document stays valid JSON. The key with
        // its quotes, comma and colon takes 8 bytes and the closing quote 1, hence the 9: an empty
        // document of 44 bytes gets 65484 letters, and 44 + 8 + 65484 + 1 is 65537.
        QByteArray big = credentialDocument(QJsonValue::Null, 0);
        big.insert(big.size() - 1, ",\"pad\":\"" + QByteArray(65537 - big.size() - 9, 'p') + "\"");
        QCOMPARE(big.size(), 65537);
        QTest::newRow("65537 bytes") << big << false;
        // The queue holds at most eight revocations: nine are refused here, while eight are
        // accepted in a row below.
        QTest::newRow("9 revocations") << credentialDocument(QJsonValue::Null, 9) << false;
        // A missing key is not the same as null: null says that nobody is signed in, while a
        // document without the key is refused.
        QTest::newRow("no active key") << compact({ { "version", 1 }, { "revocations", QJsonArray() } }) << false;
        QJsonObject badProfile = profile();
        badProfile.insert("name", QString(41, QLatin1Char('n')));
        // Profiles in queued revocations are checked like the active one, so one bad entry refuses
        // the whole document.
        QTest::newRow("bad profile in a revocation")
            << compact({ { "version", 1 }, { "active", QJsonValue::Null }, { "revocations", QJsonArray{ sessionRecord(QLatin1Char('c'), badProfile) } } })
            << false;
        QTest::newRow("not JSON") << QByteArray("{\"version\":1,") << false;
        QTest::newRow("active null, 8 revocations") << credentialDocument(QJsonValue::Null, 8) << true;
        QTest::newRow("signed in") << credentialDocument(sessionRecord(), 0) << true;
    }
    void credentialDocuments()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, accepted);
        // Revocations start as soon as the credentials are read. Were they to succeed, the queue
        // compared at the end would shrink, so the failures are scripted before the client exists.
        m_fake.script({ { "path", "/v1/logout" }, { "status", 500 }, { "body", QJsonObject{ { "error", "down" } } } });
        m_fake.script({ { "path", "/v1/sync" }, { "status", 503 }, { "html", true } });
        // Without the second argument the read has to be finished when makeClient returns; the
        // next line checks its result without waiting.
        makeClient(stored);
        QCOMPARE(state().credentialsReady, accepted);
        if (accepted) {
            // In use: the session signed in, the queue kept (a refused sign-out only moves back).
            const QJsonObject before = QJsonDocument::fromJson(stored).object();
            QCOMPARE(m_client->profile().isEmpty(), before.value("active").isNull());
            QTRY_VERIFY(!state().revoking);
            const QJsonObject after = QJsonDocument::fromJson(m_store->blob()).object();
            // The session must come back unchanged, but only the length of the queue is compared,
            // since a refused entry changes its place.
            QCOMPARE(after.value("active"), before.value("active"));
            QCOMPARE(after.value("revocations").toArray().size(), before.value("revocations").toArray().size());
            return;
        }
        QCOMPARE(m_client->credentialError(), QStringLiteral("corrupt"));
        QCOMPARE(m_client->status(), QStringLiteral("本机登录凭据格式损坏，已保留原数据并暂停覆盖；离线桌宠仍可使用"));
        // While the document is refused a sign-in may not start, as saving its session would
        // overwrite the data that is being kept.
        m_client->requestCode(email);
        QCOMPARE(m_client->status(), QStringLiteral("本机登录凭据格式损坏，已保留原数据并暂停覆盖；离线桌宠仍可使用"));
        m_client->logout();
        // The sign-out cannot be stored over a refused document, so it stays pending in memory and
        // the bytes are left alone.
        QVERIFY(state().logoutPending);
        QTest::qWait(300);
        QCOMPARE(m_store->writes(), 0);
        QCOMPARE(m_store->blob(), stored);
    }

    void storeFailuresAtStart_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("locked") << int(CredentialError::InteractionRequired)
                                << "本机登录凭据需要系统授权，已保留原凭据；离线桌宠仍可使用。请使用原签名版本或联系支持后重试";
        QTest::newRow("denied") << int(CredentialError::AccessDenied) << "系统拒绝访问本机登录凭据，原凭据已保留；离线桌宠仍可使用";
        QTest::newRow("unavailable") << int(CredentialError::Unavailable) << "本机登录凭据暂不可用，原数据已保留；离线桌宠仍可使用，可稍后重试";
    }
    void storeFailuresAtStart()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        m_store->failReads(kind);
        // The failure is set on a store already in use, so the client has to be told to read it
        // again.
        m_client->retryCredentialRestore();
        QTRY_VERIFY(!m_client->restoringCredentials());
        QCOMPARE(m_client->credentialError(), credentialKindName(kind));
        QCOMPARE(m_client->status(), text);
        // Trying to sign in repeats the reason for the failure instead of hiding it behind a new
        // status.
        m_client->requestCode(email);
        QCOMPARE(m_client->status(), text);
        QCOMPARE(m_store->writes(), 0);
        // With the failure lifted, a retry alone has to be enough: the same client recovers
        // without being rebuilt.
        m_store->failReads(std::nullopt);
        m_client->retryCredentialRestore();
        QTRY_VERIFY(state().credentialsReady);
        QVERIFY(m_client->credentialError().isEmpty());
    }

    // With no item yet, a sign-in reaches the save, fails there, and the new token is revoked at once.
    void saveFailureRevokesTheNewSession()
    {
        m_store->failWrites(int(CredentialError::InteractionRequired));
        m_client->requestCode(email);
        waitStatus(QStringLiteral("验证码已发送，请在10分钟内填写"));
        m_client->verifyCode(m_fake.control("/control/mailbox", { { "email", email } }).value("code").toString());
        waitStatus(QStringLiteral("本机登录凭据需要系统授权，已保留原凭据；离线桌宠仍可使用。请使用原签名版本或联系支持后重试"));
        QVERIFY(m_client->profile().isEmpty());
        QTRY_COMPARE(m_fake.requestsTo("/v1/logout").size(), 1);
        // Checks that a real token was sent, since an empty or cut bearer would also count as a
        // request.
        QVERIFY(validToken(bearerOf(m_fake.requestsTo("/v1/logout").last()).mid(7)));
        QCOMPARE(m_store->blob(), QByteArray());
    }

    // While the stored credentials are being read nothing else starts; a sign-out waits for the
    // read and then moves the stored session to the revocation list without ever signing in.
    void restoreHeldByTheStore()
    {
        makeClient(credentialDocument(sessionRecord(QLatin1Char('d')), 0), true);
        // The read runs on another thread, so its start has to be awaited before the state in
        // between can be checked.
        QTRY_COMPARE(m_store->readsStarted(), 1);
        QVERIFY(m_client->busy());
        QCOMPARE(m_client->status(), restoringText);
        // Both calls must have no effect while a read is under way: the read count stays at 1, no
        // code is requested and the status keeps its text.
        m_client->retryCredentialRestore();
        m_client->requestCode(email);
        QCOMPARE(m_client->status(), restoringText);
        QCOMPARE(m_store->readsStarted(), 1);
        QCOMPARE(m_fake.requestsTo("/v1/auth/request").size(), 0);

        m_client->logout();
        // The sign-out cannot change a document that is still being read, so it is noted at once
        // and carried out after the read.
        QVERIFY(state().logoutPending);
        QCOMPARE(m_client->status(), QStringLiteral("已返回游客；正在完成原本机登录的退出，不会恢复旧账号"));
        m_store->release();
        QTRY_VERIFY(!m_client->restoringCredentials());
        QVERIFY(m_client->profile().isEmpty());
        // The sign-out is stored by the keyring's own thread, after the read has ended.
        QTRY_VERIFY(!state().logoutPending);
        QTRY_COMPARE(m_store->blob(), QByteArray());
        QCOMPARE(bearerOf(m_fake.requestsTo("/v1/logout").last()), "Bearer " + QString(64, QLatin1Char('d')));
    }

    void restoredSessionSignsIn()
    {
        QJsonObject who = profile();
        // The restored token has to be known to the service, or the first synchronisation could be
        // answered as unauthorised and end the session under test.
        m_fake.acceptToken(QString(64, QLatin1Char('e')));
        QSignalSpy owners(m_client.get(), &SocialClient::ownerChanged);
        makeClient(credentialDocument(sessionRecord(QLatin1Char('e'), who), 0));
        QCOMPARE(m_client->profile().value("id").toString(), who.value("id").toString());
        // Its first cycle ends (the fake knows no account for this token) before the retry below.
        QTRY_VERIFY(!m_fake.requestsTo("/v1/sync").isEmpty() && !state().refreshBusy);
        QCOMPARE(m_client->ownerId(), who.value("id").toString());
        QCOMPARE(m_client->petId(), who.value("petID").toString());
        // A retry while signed in that finds another session's token writes nothing.
        m_store->setBlob(credentialDocument(sessionRecord(QLatin1Char('f'), who), 0));
        m_client->retryCredentialRestore();
        waitStatus(QStringLiteral("本机登录记录已变化，已暂停覆盖；请退出并重新打开应用"));
        QCOMPARE(m_client->credentialError(), QStringLiteral("changed"));
        // Neither session may be written: saving the one in memory would destroy the one that
        // something else put in the store.
        QCOMPARE(m_store->writes(), 0);
    }

    // A verify reply held until after a sign-out is never signed in: its token is queued and
    // revoked, or revoked at once when the queue is full.
    void lateVerifyReply_data()
    {
        QTest::addColumn<int>("held");
        QTest::newRow("queue has room") << 0;
        QTest::newRow("queue full") << 8;
    }
    void lateVerifyReply()
    {
        QFETCH(int, held);
        if (held) {
            // A full queue whose first revocation the service refuses once, so it stays full (the
            // refused one moves to the back).
            m_fake.script({ { "path", "/v1/logout" }, { "status", 503 }, { "body", QJsonObject{ { "error", "down" } } }, { "times", 1 } });
            makeClient(credentialDocument(QJsonValue::Null, held));
            // Three waits in order: the refused request has been sent, the flush has stopped, and
            // the reordered queue is stored.
            QTRY_COMPARE(m_fake.requestsTo("/v1/logout").size(), 1);
            QTRY_VERIFY(!state().revoking);
            QTRY_COMPARE(m_store->writes(), 1);
        }
        // Taken after the reordering is stored, as the comparison at the end would otherwise see
        // that move as a change.
        const QByteArray storedBefore = m_store->blob();
        m_client->requestCode(email);
        waitStatus(QStringLiteral("验证码已发送，请在10分钟内填写"));
        QVERIFY(m_fake.script({ { "path", "/v1/auth/verify" }, { "hold", true } }));
        m_client->verifyCode(m_fake.control("/control/mailbox", { { "email", email } }).value("code").toString());
        // The request must have arrived before the sign-out, so that the service really opens a
        // session the client no longer wants.
        QTRY_COMPARE(m_fake.requestsTo("/v1/auth/verify").size(), 1);
        m_client->logout();
        // Counted before the reply is released, so the one extra logout is the one caused by the
        // late token.
        const qsizetype logoutsBefore = m_fake.requestsTo("/v1/logout").size();
        m_fake.control("/control/release", { { "path", "/v1/auth/verify" } });
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/logout").size(), logoutsBefore + 1, 15000);
        // Leaves time for a mistaken sign-in to show before the profile and owner are checked.
        QTest::qWait(300);
        QVERIFY(m_client->profile().isEmpty());
        QCOMPARE(m_client->ownerId(), "guest:" + profileId);
        const QString revoked = bearerOf(m_fake.requestsTo("/v1/logout").last()).mid(7);
        QVERIFY(validToken(revoked));
        if (held) {
            // With eight entries waiting there is no place for a ninth, so the late token is
            // revoked directly and the stored queue does not change.
            QCOMPARE(m_store->blob(), storedBefore);
        } else {
            // Queued, revoked, then taken off the queue once the service has answered.
            QTRY_VERIFY_WITH_TIMEOUT(!m_store->blob().contains(revoked.toLatin1()), 15000);
            QVERIFY(m_store->writes() >= 1);
        }
    }

    void revocationReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("removed");
        // A 401 says that the service does not accept the token any more, which is what a
        // revocation is for, so the entry can go. A 500 says nothing about the token, so it has to
        // be kept.
        QTest::newRow("401") << 401 << true;
        QTest::newRow("500") << 500 << false;
    }
    void revocationReplies()
    {
        QFETCH(int, status);
        QFETCH(bool, removed);
        QVERIFY(m_fake.script({ { "path", "/v1/logout" }, { "status", status }, { "body", QJsonObject{ { "error", "x" } } } }));
        // The first token is in the list twice, so the rows also show how duplicates are treated.
        QJsonArray list{ sessionRecord(QLatin1Char('1')), sessionRecord(QLatin1Char('2')), sessionRecord(QLatin1Char('1')) };
        const QByteArray stored = compact({ { "version", 1 }, { "active", QJsonValue::Null }, { "revocations", list } });
        makeClient(stored);
        QTRY_VERIFY(!m_fake.requestsTo("/v1/logout").isEmpty());
        QTRY_VERIFY(!state().revoking);
        QTest::qWait(300);
        if (!removed) {
            // Refused: the token goes to the back, and this flush ends there.
            QTRY_COMPARE(QJsonDocument::fromJson(m_store->blob()).object().value("revocations").toArray(),
                         (QJsonArray{ list.at(1), list.at(0), list.at(2) }));
            // The flush stops at the first refusal instead of working through a queue that the
            // service cannot handle at the moment.
            QCOMPARE(m_fake.requestsTo("/v1/logout").size(), 1);
            return;
        }
        // Both entries of the refused token go in one step; the next token is then tried.
        QTRY_VERIFY(m_store->blob().isEmpty() || !m_store->blob().contains(QString(64, QLatin1Char('1')).toLatin1()));
    }

    void signOutWithFullQueueKeepsTheSession()
    {
        m_fake.acceptToken(QString(64, QLatin1Char('a')));
        // Keeps the eight places taken while the sign-out is tried.
        m_fake.script({ { "path", "/v1/logout" }, { "status", 500 }, { "body", QJsonObject{ { "error", "down" } } } });
        makeClient(credentialDocument(sessionRecord(), 8));
        QVERIFY(!m_client->profile().isEmpty());
        m_client->logout();
        // Signing out needs a ninth place for the active token. Without one the client stays
        // signed in, since dropping the session would leave a token that nobody revokes.
        QCOMPARE(m_client->status(), QStringLiteral("请联网同步设备退出后再切换账号"));
        QVERIFY(!m_client->profile().isEmpty());
    }

    void deleteAccount()
    {
        signIn();
        // A damaged cache found at the next load is set aside, and the account writes afresh.
        const QString cache = state().cachePath();
        QFile file(cache);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"version\":1,\"ownerID\":");
        file.close();
        // Called directly to reach the damaged file without signing in again.
        state().loadCache();
        QCOMPARE(m_client->status(), movedNoticeText);
        QVERIFY(state().save());
        const QDir scope(state().directory);
        // Two files: the damaged copy under its new name and the cache that save() has just
        // written.
        QCOMPARE(scope.entryList({ "account-*" }, QDir::Files).size(), 2);
        // The confirmation must match exactly; neither letter case nor a trailing space is
        // forgiven.
        for (const QString &wrong : { QStringLiteral("delete"), QStringLiteral("DELETE ") }) {
            m_client->deleteAccount(wrong);
            QCOMPARE(m_client->status(), QStringLiteral("输入内容无效或超过限制"));
        }
        // The refusal is given once, so the next attempt is free to end differently. It must leave
        // both the session and the cache in place.
        QVERIFY(m_fake.script({ { "path", "/v1/account/delete" }, { "status", 403 }, { "times", 1 },
                                { "body", QJsonObject{ { "error", "fresh_login_required" } } } }));
        m_client->deleteAccount(QStringLiteral("DELETE"));
        QVERIFY(m_client->busy());
        waitStatus(QStringLiteral("删除账号前请退出并重新验证邮箱，验证后5分钟内再操作"));
        QVERIFY(!m_client->profile().isEmpty());
        QVERIFY(QFile::exists(cache));

        // The number 1 is not the boolean true. A deletion must not be taken as done on a reply
        // that does not say so exactly, and the account has to stay usable for the next attempt.
        QVERIFY(m_fake.script({ { "path", "/v1/account/delete" }, { "body", QJsonObject{ { "ok", 1 } } }, { "times", 1 } }));
        m_client->deleteAccount(QStringLiteral("DELETE"));
        waitStatus(QStringLiteral("服务数据不符合当前协议"));

        // Attached only now, so it counts the owner change of the deletion alone.
        QSignalSpy owners(m_client.get(), &SocialClient::ownerChanged);
        m_client->deleteAccount(QStringLiteral("DELETE"));
        waitStatus(QStringLiteral("账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式"));
        QCOMPARE(owners.size(), 1);
        QVERIFY(m_client->profile().isEmpty());
        // The copy set aside goes with the account.
        QCOMPARE(scope.entryList({ "account-*" }, QDir::Files), QStringList());
        QCOMPARE(m_store->blob(), QByteArray());
        // Signed out, the exact confirmation does nothing.
        const QString status = m_client->status();
        m_client->deleteAccount(QStringLiteral("DELETE"));
        QCOMPARE(m_client->status(), status);
        QVERIFY(!m_client->busy());
    }

    // A deletion takes every file that holds the account's messages: its cache, the damaged copies
    // set aside, and what killed saves left beside the cache, marked by today's writer or in the
    // save-file's form of earlier versions. Another account's files, and names that only look
    // alike, stay.
    void deletionRemovesEveryFileOfTheAccount()
    {
        signIn();
        const QDir scope(state().directory);
        const QString cache = QFileInfo(state().cachePath()).fileName();
        // The cache has to exist before the deletion, or its absence afterwards would prove
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(scope.exists(cache), 15000);
        const QString other = "account-" + sha256Hex(peer) + ".json";
        // The three forms that belong to the account: a copy set aside as damaged, a hidden file
        // with the writer's mark, and the cache name followed by six letters.
        const QStringList going { "account-" + sha256Hex(accountId) + ".damaged-20260101T000000000Z.json",
                                  "." + cache + ".tamsel-write.Ab12Cd", cache + ".snAFQq" };
        // The other account's files come first, then near misses of this one: five letters, seven
        // letters, a digit among the six, the writer's mark without the leading dot, and a mark
        // with five characters. A loose pattern would delete one of these.
        const QStringList staying { other, other + ".snAFQq", "." + other + ".tamsel-write.Ab12Cd",
                                    "account-" + sha256Hex(peer) + ".damaged-20260101T000000000Z.json",
                                    cache + ".snAFQ", cache + ".snAFQqx", cache + ".snA1Qq",
                                    cache + ".tamsel-write.Ab12Cd", "." + cache + ".tamsel-write.Ab12C" };
        for (const QString &name : going + staying) {
            QFile file(scope.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each file holds its own name, so the reading at the end also shows that the files
            // left were not changed or swapped.
            QVERIFY(file.write(name.toUtf8()) > 0);
        }
        m_client->deleteAccount(QStringLiteral("DELETE"));
        waitStatus(QStringLiteral("账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式"));
        QStringList left = staying;
        // The device's own record is not part of the account and outlives it.
        left << QStringLiteral("device.json");
        left.sort();
        // Names that begin with a dot are hidden on Unix, so without the Hidden filter leftover
        // files of that kind would go unseen.
        QStringList found = scope.entryList(QDir::Files | QDir::Hidden | QDir::System);
        found.sort();
        QCOMPARE(found, left);
        for (const QString &name : staying) {
            QFile file(scope.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), name.toUtf8());
        }
    }

    void damagedCacheNoticeBesideTheStatus_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("after"); // the status of the first cycle
        QTest::newRow("unreadable: set aside")
            << QByteArray("{\"version\":1,\"ownerID\":") << movedNoticeText << connectedText;
        // Valid JSON, but it names another owner. It is not replaced, so this account cannot save,
        // and that is why the first cycle ends with a different status than in the row above.
        QTest::newRow("another account's: kept")
            << compact({ { "version", 1 }, { "ownerID", peer },
                         { "messages", QJsonArray() }, { "performances", QJsonArray() }, { "activities", QJsonArray() },
                         { "operations", QJsonArray() }, { "seen", QJsonArray() } })
            << QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入") << QStringLiteral("本机记录无法保存，操作未加入队列");
    }
    // A damaged account cache found at sign-in stays readable beside the status until the account
    // panel has been shown: the sign-in's own text and the first cycle's come right after it. The
    // status is always the newest result.
    void damagedCacheNoticeBesideTheStatus()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, notice);
        QFETCH(QString, after);
        damageCache(file);
        // Done by hand because signIn() would wait for a text that the second row does not reach.
        m_client->requestCode(email);
        waitStatus(codeSentText);
        m_client->verifyCode(mailedCode(email));
        waitStatus(after);
        QVERIFY(!m_client->profile().isEmpty());
        QCOMPARE(m_client->notice(), notice);
        // A further cycle may replace the status but not the notice, which nobody has seen yet.
        m_client->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!state().refreshBusy, 15000);
        QCOMPARE(m_client->notice(), notice);

        QSignalSpy changes(m_client.get(), &SocialClient::changed);
        m_client->statusShown();
        // Showing the panel clears the notice and reports that once. The second call below finds
        // nothing to clear and must not signal again.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(m_client->notice(), QString());
        QCOMPARE(m_client->status(), after);
        m_client->statusShown();
        QCOMPARE(changes.size(), 1);
        // With the notice gone, new results still appear in the status as before.
        m_client->deleteAccount(QStringLiteral("delete"));
        QCOMPARE(m_client->status(), QStringLiteral("输入内容无效或超过限制"));
    }

    void damagedCacheNoticeNeverHidesWhatFollows_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result"); // the status the action ends with
        QTest::addColumn<bool>("comesBack"); // the notice shows again when the account signs in again
        QTest::newRow("sign-out") << "sign-out" << signedOutText << false;
        QTest::newRow("wrong code after a sign-out") << "wrong code" << QStringLiteral("验证码无效或已过期") << false;
        QTest::newRow("deletion") << "deletion"
                                  << QStringLiteral("账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式") << false;
        // Not asked for in the panel: the notice may not have been read.
        QTest::newRow("signed out by the service at a sync")
            << "401 at /v1/sync" << QStringLiteral("登录已失效，请重新验证邮箱") << true;
        QTest::newRow("signed out by the service at a profile change") << "401 at /v1/profile" << signedOutText << true;
    }
    // While a damaged cache's notice waits for the panel to close, what the user does next shows as
    // the status at once, and the next guest or account is not shown the notice of the one before.
    void damagedCacheNoticeNeverHidesWhatFollows()
    {
        QFETCH(QString, action);
        QFETCH(QString, result);
        QFETCH(bool, comesBack);
        damageCache("{\"version\":1,\"ownerID\":");
        signIn();
        waitStatus(connectedText);
        QCOMPARE(m_client->notice(), movedNoticeText);

        if (action == QLatin1String("deletion")) {
            m_client->deleteAccount(QStringLiteral("DELETE"));
        } else if (action.startsWith(QLatin1String("401 at "))) {
            // The row's action carries the path: "401 at " is seven characters, so "401 at
            // /v1/sync" leaves "/v1/sync".
            const QString path = action.mid(7);
            QVERIFY(m_fake.script({ { "path", path }, { "status", 401 }, { "times", 1 },
                                    { "body", QJsonObject{ { "error", "unauthorized" } } } }));
            if (path == QLatin1String("/v1/sync"))
                m_client->refresh();
            else
                m_client->updateProfile(QStringLiteral("新名字"));
        } else {
            m_client->logout();
            if (action == QLatin1String("wrong code")) {
                waitStatus(signedOutText);
                m_client->requestCode(email);
                waitStatus(codeSentText);
                const QString code = mailedCode(email);
                // The mailed code could happen to be 000000, and then the wrong code would be
                // right; 000001 is used in that case.
                m_client->verifyCode(code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000"));
                // The status has to follow the user's action immediately, even before the service
                // has replied.
                QCOMPARE(m_client->status(), QStringLiteral("正在验证邮箱…"));
            }
        }
        waitStatus(result);
        // A sign-out by the service says so at once; the account goes once the keyring holds it.
        QTRY_VERIFY_WITH_TIMEOUT(m_client->profile().isEmpty(), 15000);
        // Checked again once the account is gone, because the late end of the sign-out must not
        // replace the text that gave its reason.
        QCOMPARE(m_client->status(), result);
        QCOMPARE(m_client->notice(), QString());
        if (action == QLatin1String("deletion"))
            return;
        // The panel closed meanwhile had no notice to show.
        m_client->statusShown();
        // The challenge is still open after one wrong code, so the mailed code signs in without a
        // new request.
        if (action == QLatin1String("wrong code"))
            m_client->verifyCode(mailedCode(email));
        else
            signIn();
        waitStatus(connectedText);
        QCOMPARE(m_client->notice(), comesBack ? movedNoticeText : QString());
    }

    void deletedAccountStaysGone_data()
    {
        QTest::addColumn<QJsonObject>("sendReply"); // what the held outbox request is answered
        QTest::newRow("outbox reply: delivered") << QJsonObject{ { "status", 200 }, { "body", QJsonObject{ { "ok", true } } } };
        QTest::newRow("outbox reply: refused") << QJsonObject{ { "status", 409 },
                                                               { "body", QJsonObject{ { "error", "not_authorized" } } } };
        // An empty reply selects the other path of the case, where no outbox request is held and a
        // message is written during the deletion instead.
        QTest::newRow("message written meanwhile") << QJsonObject();
    }
    // Once the service has deleted the account and its cache file is gone, nothing of it is written
    // again while the keyring forgets the session: not by an outbox reply of the cycle the deletion
    // cut short, not by a message the user writes meanwhile.
    void deletedAccountStaysGone()
    {
        QFETCH(QJsonObject, sendReply);
        signIn();
        const QDir scope(state().directory);
        // The cache must be on disk first; otherwise finding no file later would not show that it
        // was deleted.
        QTRY_COMPARE_WITH_TIMEOUT(scope.entryList({ "account-*" }, QDir::Files).size(), 1, 15000);
        if (!sendReply.isEmpty()) {
            QJsonObject held = sendReply;
            held.insert("path", "/v1/messages/send");
            held.insert("hold", true);
            held.insert("times", 1);
            QVERIFY(m_fake.script(held));
            QVERIFY(m_client->sendMessage(peer, QStringLiteral("还没送到")));
            // The message has to be on its way before the deletion starts, so that its reply can
            // arrive in the middle.
            QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/messages/send").size(), 1, 15000);
        }

        m_store->holdWrites();
        const int started = m_store->writesStarted();
        m_client->deleteAccount(QStringLiteral("DELETE"));
        // The write of the deletion has begun, so the service has already agreed. The files must
        // be gone by now, although the keyring still holds the session.
        QTRY_COMPARE_WITH_TIMEOUT(m_store->writesStarted(), started + 1, 15000);
        QCOMPARE(scope.entryList({ "account-*" }, QDir::Files), QStringList());
        if (sendReply.isEmpty()) {
            // Nothing is left to queue the message for: accepting it would write the cache file
            // again.
            QVERIFY(!m_client->sendMessage(peer, QStringLiteral("删除中写的")));
        } else {
            m_fake.control("/control/release", { { "path", "/v1/messages/send" } });
            // Waits until the late reply has been handled, as the directory check after it would
            // otherwise come too early. This release is for the fake's reply; the store is still
            // held.
            QTRY_VERIFY_WITH_TIMEOUT(state().outboxInFlight.isEmpty(), 15000);
        }
        QCOMPARE(scope.entryList({ "account-*" }, QDir::Files), QStringList());
        // Neither the late reply nor the refused message may replace the status of the deletion in
        // progress.
        QCOMPARE(m_client->status(), QStringLiteral("正在删除账号及关联授权…"));

        m_store->release();
        waitStatus(QStringLiteral("账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式"));
        QCOMPARE(scope.entryList({ "account-*" }, QDir::Files), QStringList());
    }
};

// A core application without a display is enough, as no window is opened. The class with Q_OBJECT
// is defined in this source, so moc's output has to be included after it.
QTEST_GUILESS_MAIN(SocialAccountTest)
#include "tst_social_account.moc"
