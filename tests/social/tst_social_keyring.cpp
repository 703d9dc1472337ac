// The social client over the real credential vault, inside a private session bus with its own
// gnome-keyring (keyring-session.sh), against the local fake service.
#include "CredentialVault.h"
#include "SocialClient.h"
#include "SocialClientState.h"

#include "HangLimits.h"
#include "ShellProcess.h"
#include "SocialFixture.h"
#include "TestDriverClient.h"
#include "XdoTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <csignal>

using namespace PetSocial;

namespace {

const QString lockedText = QStringLiteral("本机登录凭据需要系统授权，已保留原凭据；离线桌宠仍可使用。请使用原签名版本或联系支持后重试");

QByteArray lookup(const QString &account, bool *found = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), { "lookup", "service", CredentialVault::serviceName, "account", account });
    tool.closeWriteChannel();
    tool.waitForFinished(TestSupport::kHelperLimitMs);
    if (found)
        *found = tool.exitCode() == 0;
    return tool.readAllStandardOutput();
}

bool dbusCall(const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("gdbus"), QStringList{ "call", "--session" } + arguments);
    const bool ok = process.waitForFinished(TestSupport::kHelperLimitMs) && process.exitCode() == 0;
    if (out)
        *out = process.readAllStandardOutput();
    return ok;
}

// The process id of the Secret Service on this bus.
qint64 keyringPid()
{
    QByteArray out;
    if (!dbusCall({ "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                    "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets" }, &out))
        return -1;
    // "(uint32 1234,)"
    return out.mid(out.indexOf(' ') + 1).split(',').first().toLongLong();
}

QByteArray keyringDigest()
{
    QByteArray all;
    const QDir dir(QDir::homePath() + "/.local/share/keyrings");
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            all += name.toUtf8() + file.readAll();
    }
    return QCryptographicHash::hash(all, QCryptographicHash::Sha256);
}

} // namespace

class SocialKeyringTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    std::unique_ptr<SocialClient> client(const QString &storage)
    {
        auto made = std::make_unique<SocialClient>(storage, profileId, petId, m_fake.url());
        return made;
    }

    void signIn(SocialClient &c)
    {
        c.requestCode(email);
        QTRY_COMPARE_WITH_TIMEOUT(c.status(), QStringLiteral("验证码已发送，请在10分钟内填写"), 15000);
        c.verifyCode(mailedCode(email));
        QTRY_VERIFY_WITH_TIMEOUT(!c.busy(), 15000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run through keyring-session.sh");
        startFake();
    }

    void init() { freshService(); }

    // Signed in, the session is in the keyring item; the next start signs in again from it alone,
    // with the service's sign-in routes failing.
    void signInSurvivesRestart()
    {
        TestSupport::TempRoot root;
        QString token;
        QString account;
        {
            auto c = client(root.path());
            QTRY_VERIFY(!c->restoringCredentials());
            signIn(*c);
            QVERIFY(!c->profile().isEmpty());
            account = sha256Hex(c->state().directory);
            const QJsonObject stored = QJsonDocument::fromJson(lookup(account)).object();
            token = stored.value("active").toObject().value("token").toString();
            QVERIFY(validToken(token));
            QCOMPARE(token, c->state().sessionToken());
        }
        for (const char *path : { "/v1/auth/request", "/v1/auth/verify" })
            QVERIFY(m_fake.script({ { "path", path }, { "status", 503 }, { "html", true } }));
        auto again = client(root.path());
        QTRY_VERIFY(!again->restoringCredentials());
        QCOMPARE(again->profile().value("name").toString(), QStringLiteral("小塔"));
        QCOMPARE(again->state().sessionToken(), token);

        // Signed out with the service away: queued, and revoked at the next start.
        m_fake.stop();
        again->logout();
        QTRY_COMPARE(again->status(), QStringLiteral("已退出本机，联网后同步撤销此设备会话"));
        QTRY_VERIFY(!again->state().revoking);
        again.reset();
        QVERIFY(lookup(account).contains(token.toLatin1()));
        QVERIFY(m_fake.start());
        auto third = client(root.path());
        QTRY_VERIFY_WITH_TIMEOUT(!m_fake.requestsTo("/v1/logout").isEmpty(), 15000);
        QCOMPARE(m_fake.requestsTo("/v1/logout").last().value("headers").toObject().value("Authorization").toString(),
                 "Bearer " + token);
        bool found = true;
        QTRY_VERIFY((lookup(account, &found), !found));
    }

    // A frozen Secret Service: the read waits in the background, the client stays usable and
    // goes away at once.
    void frozenKeyring()
    {
        TestSupport::TempRoot root;
        const qint64 pid = keyringPid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto c = client(root.path());
        QVERIFY(c->busy());
        QCOMPARE(c->status(), QStringLiteral("正在后台恢复本机登录，离线桌宠可正常使用"));
        // Anything that waited on the frozen service would take as long as a D-Bus call waits.
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(500);
        QVERIFY2(clock.elapsed() < TestSupport::kDBusWaitMs, "the event loop kept running");
        QVERIFY(c->restoringCredentials());
        c->requestCode(email);
        QCOMPARE(c->status(), QStringLiteral("正在后台恢复本机登录，离线桌宠可正常使用"));
        clock.restart();
        c.reset();
        QVERIFY(clock.elapsed() < TestSupport::kDBusWaitMs);
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QTest::qWait(200);
    }

    // The application itself: a sign-out queued in the keyring item by an earlier run is revoked
    // on the service at start, and the item, with nothing left to keep, is deleted.
    void applicationRevokesAtStart()
    {
        ShellSandbox box;
        box.environment().insert("TAMSEL_TEST_CA_FILE", m_fake.caFile());
        QProcess first;
        box.start(first, {});
        QVERIFY(first.waitForStarted());
        QVERIFY2(box.waitUntilStarted(first), first.readAllStandardError().constData());
        first.kill();
        first.waitForFinished();
        const QDir social(box.storageRoot() + "/social");
        const QStringList scopes = social.entryList({ "social-v1-*" }, QDir::Dirs);
        QCOMPARE(scopes.size(), 1);
        const CredentialVault vault(social.filePath(scopes.first()));
        const QString token(64, QLatin1Char('c'));
        const QJsonObject queued{ { "version", 1 }, { "token", token }, { "expiresAt", 4102444800000.0 },
                                  { "profile", QJsonObject{ { "id", "11111111-2222-4333-8444-555555555555" },
                                                            { "petID", "22222222-3333-4444-8555-666666666666" },
                                                            { "name", "小塔" }, { "friendCode", "0123456789ABCDEF" },
                                                            { "characterID", "vopa" }, { "appearance", "default" } } } };
        vault.write(QJsonDocument(QJsonObject{ { "version", 1 }, { "active", QJsonValue::Null },
                                               { "revocations", QJsonArray{ queued } } }).toJson(QJsonDocument::Compact));
        m_fake.acceptToken(token);

        QProcess second;
        box.start(second, {});
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!m_fake.requestsTo("/v1/logout").isEmpty(), TestSupport::kStartLimitMs);
        QCOMPARE(m_fake.requestsTo("/v1/logout").last().value("headers").toObject().value("Authorization").toString(),
                 "Bearer " + token);
        bool found = true;
        QTRY_VERIFY_WITH_TIMEOUT((lookup(vault.account(), &found), !found), TestSupport::kHelperLimitMs);
        QCOMPARE(second.state(), QProcess::Running);
        second.kill();
        second.waitForFinished();
    }

    // Quitting the application while its credential read hangs on a frozen Secret Service ends
    // at once and cleanly. Under the X server the launcher provides, by a click on the footer's
    // quit button where the application's test driver shows it.
    void frozenKeyringQuitsPromptly()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server");
        const qint64 pid = keyringPid();
        QVERIFY(pid > 0);
        ShellSandbox box(QStringLiteral("xcb"));
        const QString socket = box.path(QStringLiteral("runtime/driver.socket"));
        box.environment().insert(QStringLiteral("TAMSEL_TEST_DRIVER"), socket);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QProcess app;
        box.start(app, {});
        QVERIFY(app.waitForStarted());
        TestDriverClient driver(socket);
        QVERIFY2(driver.connect(TestSupport::kStartLimitMs), app.readAllStandardError().constData());
        QVERIFY2(!XdoTool::findWindow(QStringLiteral("塔森 · 农场"), TestSupport::kStartLimitMs, &app).isEmpty(),
                 app.readAllStandardError().constData());
        const QRect quit = driver.settledRect(QStringLiteral("quitButton"));
        QVERIFY(!quit.isNull());
        XdoTool::run(QStringLiteral("xdotool"), { "mousemove", QString::number(quit.center().x()),
                                                  QString::number(quit.center().y()), "sleep", "0.2", "click", "1" });
        // A quit that waited on the frozen read would take as long as a D-Bus call waits.
        const bool ended = app.waitForFinished(TestSupport::kDBusWaitMs);
        ::kill(pid_t(pid), SIGCONT);
        if (!ended) {
            app.kill();
            app.waitForFinished();
        }
        QVERIFY2(ended, "still running long after quit");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // A locked keyring is never unlocked: the stored item keeps its bytes, and a sign-in without a
    // stored item gets as far as saving, fails there, and revokes the new session at once.
    void lockedKeyring()
    {
        TestSupport::TempRoot root;
        TestSupport::TempRoot other;
        QString account;
        {
            auto c = client(root.path());
            QTRY_VERIFY(!c->restoringCredentials());
            account = sha256Hex(c->state().directory);
        }
        const CredentialVault vault(QDir(root.path()).filePath(QDir(root.path()).entryList({ "social-v1-*" }, QDir::Dirs).first()));
        QCOMPARE(vault.account(), account);
        const QByteArray stored = QJsonDocument(QJsonObject{ { "version", 1 }, { "active", QJsonValue::Null },
                                                             { "revocations", QJsonArray() }, { "note", "kept" } })
                                      .toJson(QJsonDocument::Compact);
        vault.write(stored);
        QVERIFY(dbusCall({ "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method",
                           "org.freedesktop.Secret.Service.Lock", "[objectpath \"/org/freedesktop/secrets/collection/login\"]" }));
        const QByteArray keyring = keyringDigest();

        auto locked = client(root.path());
        QTRY_VERIFY(!locked->restoringCredentials());
        QCOMPARE(locked->credentialError(), QStringLiteral("interaction-required"));
        QCOMPARE(locked->status(), lockedText);
        locked->requestCode(email);
        QCOMPARE(locked->status(), lockedText);
        QVERIFY(m_fake.requestsTo("/v1/auth/request").isEmpty());

        auto fresh = client(other.path());
        QTRY_VERIFY(!fresh->restoringCredentials());
        QVERIFY(fresh->credentialError().isEmpty());
        signIn(*fresh);
        QCOMPARE(fresh->status(), lockedText);
        QVERIFY(fresh->profile().isEmpty());
        QTRY_COMPARE(m_fake.requestsTo("/v1/logout").size(), 1);
        QCOMPARE(keyringDigest(), keyring);
    }
};

QTEST_GUILESS_MAIN(SocialKeyringTest)
#include "tst_social_keyring.moc"
