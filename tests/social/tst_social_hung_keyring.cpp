// The social client over the real credential vault, on a private session bus whose Secret Service
// (silent_secret_service) lets its items be read and never answers a write, against the local fake
// service. A sign-in and a sign-out each wait for a keyring write that hangs for the whole D-Bus
// time-out, while a pet on the same event loop keeps delivering frames; each outcome is applied
// once its write has failed.
#include "CredentialVault.h"
#include "SocialFixture.h"

#include "PetPackFixture.h"
#include "PetPlaybackController.h"
#include "SharedFrameStore.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace PetSocial;

namespace {

const QString arrivingEmail = QStringLiteral("arriving@example.com");
const QString unavailableText = QStringLiteral("本机登录凭据暂不可用，原数据已保留；离线桌宠仍可使用，可稍后重试");

} // namespace

class HungKeyringTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    QProcess m_service;
    QByteArray m_serviceOutput;

    // The keyring account of the client that storage will hold: the same scope directory, found by
    // a client over a store of its own.
    QString accountFor(const QString &storage)
    {
        const SocialClient probe(storage, profileId, petId, m_fake.url(), nullptr,
                                 std::make_shared<TestSupport::MemoryCredentialStore>());
        return sha256Hex(probe.state().directory);
    }

    bool startService(const QStringList &items)
    {
        m_service.start(QStringLiteral(SILENT_SECRET_SERVICE), items);
        QElapsedTimer waited;
        waited.start();
        while (!m_serviceOutput.contains("owned\n") && waited.elapsed() < 20000) {
            m_service.waitForReadyRead(1000);
            m_serviceOutput += m_service.readAllStandardOutput();
        }
        return m_serviceOutput.contains("owned\n");
    }

    // The calls the service has taken and left unanswered.
    int silentCalls()
    {
        m_serviceOutput += m_service.readAllStandardOutput();
        return int(m_serviceOutput.count("silent "));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run inside dbus-run-session");
        QVERIFY(CredentialVault::disableUserInteraction());
        startFake();
        freshService();
    }

    void cleanupTestCase()
    {
        m_service.kill();
        m_service.waitForFinished();
    }

    void signInAndOutWhileTheKeyringHangs()
    {
        // One installation signed in on this machine (its session in the keyring), one that signs
        // in now.
        TestSupport::TempRoot files;
        TestSupport::TempRoot leavingRoot;
        TestSupport::TempRoot arrivingRoot;
        const QJsonObject who = m_fake.control("/control/sync-data", { { "email", email } }).value("profile").toObject();
        m_fake.control("/control/account", { { "email", arrivingEmail }, { "name", "小森" } });
        const QString token(64, QLatin1Char('a'));
        m_fake.control("/control/token", { { "token", token }, { "email", email } });
        const QJsonObject session{ { "version", 1 }, { "token", token }, { "expiresAt", 4102444800000.0 }, { "profile", who } };
        const QString stored = files.write(QStringLiteral("credentials.json"),
                                           QJsonDocument(QJsonObject{ { "version", 1 }, { "active", session },
                                                                      { "revocations", QJsonArray() } })
                                               .toJson(QJsonDocument::Compact));
        QVERIFY(startService({ accountFor(leavingRoot.path()), stored }));

        // The pet, playing its idle loop on this event loop: the time each frame was shown.
        PetTest::PetPackFixture pack(32);
        pack.addClip(PetTest::clipSpec(QStringLiteral("idle"), 4, 10, true, 2));
        PetPlayback::SharedFrameStore frames(pack.reader(), QStringLiteral("fixture"), nullptr, 83886080);
        PetPlayback::PetPlaybackController pet(&frames, pack.catalog(), QStringLiteral("pet"));
        QElapsedTimer clock;
        clock.start();
        QList<qint64> shown;
        connect(&pet, &PetPlayback::PetPlaybackController::frameChanged, this, [&] { shown.append(clock.elapsed()); });
        QVERIFY(pet.playAction(QStringLiteral("idle")));
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() > 3, 10000);
        // The longest time without a new frame from `from` until now.
        const auto longestGap = [&](qint64 from) {
            const qint64 now = clock.elapsed();
            qint64 last = from;
            qint64 longest = 0;
            for (const qint64 at : shown) {
                if (at <= from)
                    continue;
                longest = qMax(longest, at - last);
                last = at;
            }
            return qMax(longest, now - last);
        };

        SocialClient leaving(leavingRoot.path(), profileId, petId, m_fake.url());
        SocialClient arriving(arrivingRoot.path(), profileId, petId, m_fake.url());
        QTRY_VERIFY_WITH_TIMEOUT(!leaving.restoringCredentials() && !arriving.restoringCredentials(), 20000);
        QCOMPARE(leaving.state().sessionToken(), token);
        QVERIFY(arriving.state().credentialsReady);
        arriving.requestCode(arrivingEmail);
        QTRY_VERIFY_WITH_TIMEOUT(!arriving.emailChallenge().isEmpty(), 20000);
        const QString code = mailedCode(arrivingEmail);

        // What each shows the moment it is no longer busy: later synchronisations replace it.
        QString arrivingOutcome;
        QString leavingOutcome;
        connect(&arriving, &SocialClient::changed, this, [&] {
            if (!arriving.busy() && arrivingOutcome.isEmpty() && silentCalls() > 0)
                arrivingOutcome = arriving.status();
        });
        connect(&leaving, &SocialClient::changed, this, [&] {
            if (!leaving.busy() && leavingOutcome.isEmpty() && silentCalls() > 0)
                leavingOutcome = leaving.status();
        });

        const qint64 from = clock.elapsed();
        arriving.verifyCode(code);
        leaving.logout();
        QVERIFY2(longestGap(from) < 2000, qPrintable(QStringLiteral("no frame for %1 ms").arg(longestGap(from))));
        // Both writes are under way and held by the keyring: each user waits, signed in or not.
        QTRY_COMPARE_WITH_TIMEOUT(silentCalls(), 2, 20000);
        QVERIFY(arriving.busy());
        QVERIFY(arriving.profile().isEmpty());
        QVERIFY(leaving.busy());
        QCOMPARE(leaving.state().sessionToken(), token);

        QTRY_VERIFY_WITH_TIMEOUT(!arrivingOutcome.isEmpty() && !leavingOutcome.isEmpty(), 90000);
        // The writes ended when their D-Bus time-out did, and the pet never stopped meanwhile.
        QVERIFY2(clock.elapsed() - from > 10000, "the keyring answered");
        const qint64 longest = longestGap(from);
        QVERIFY2(longest < 2000, qPrintable(QStringLiteral("no frame for %1 ms").arg(longest)));

        // Not kept on this machine, so not signed in; the service forgets the new session.
        QCOMPARE(arrivingOutcome, unavailableText);
        QCOMPARE(arriving.credentialError(), QStringLiteral("unavailable"));
        QVERIFY(arriving.profile().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/logout").size(), 1, 15000);
        const QString revoked = m_fake.requestsTo("/v1/logout").first().value("headers").toObject().value("Authorization").toString();
        QVERIFY(validToken(revoked.mid(7)));
        QVERIFY(revoked != "Bearer " + token);
        // The sign-out did not happen: still signed in with the same session, which nobody revokes.
        QCOMPARE(leavingOutcome, unavailableText);
        QCOMPARE(leaving.credentialError(), QStringLiteral("unavailable"));
        QCOMPARE(leaving.profile().value("name").toString(), QStringLiteral("小塔"));
        QCOMPARE(leaving.state().sessionToken(), token);
    }
};

QTEST_MAIN(HungKeyringTest)
#include "tst_social_hung_keyring.moc"
