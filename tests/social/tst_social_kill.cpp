#include "SocialClient.h"
#include "SocialClientState.h"

#include "DirectoryContents.h"
#include "FileSafety.h"
#include "GroupedProcess.h"
#include "HangLimits.h"
#include "KillScopes.h"
#include "MemoryCredentialStore.h"
#include "SocialFake.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

using namespace PetSocial;

// A process killed at any moment leaves each device record absent or complete, and the next client
// over that scope works, with the recorded device id; a cache save killed at its rename leaves no
// copy of the cache for good.
class SocialKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedWhileMakingClients()
    {
        TestSupport::TempRoot root;
        QRandomGenerator random(QRandomGenerator::global()->generate());
        int next = 0;
        int recorded = 0;
        // Fifty kills, and more (up to 200) until at least one client has got as far as its record.
        for (int round = 0; round < 50 || (recorded == 0 && round < 200); ++round) {
            QProcess child;
            child.start(QStringLiteral(SOCIAL_KILL_CHILD), { root.path(), QString::number(next) });
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForReadyRead(TestSupport::kHelperLimitMs));
            QTest::qWait(int(random.bounded(20, 300)));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(10000));

            const QStringList made = QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &name : made) {
                const int n = name.toInt();
                if (n < next)
                    continue;
                const QString profile = killProfileId(n);
                const QDir storage(root.filePath(name));
                const QStringList scopes = storage.entryList({ "social-v1-*" }, QDir::Dirs);
                QString recordedId;
                if (scopes.size() == 1) {
                    QFile device(storage.filePath(scopes.first() + "/device.json"));
                    if (device.exists()) {
                        QVERIFY(device.open(QIODevice::ReadOnly));
                        const QJsonObject record = QJsonDocument::fromJson(device.readAll()).object();
                        QVERIFY2(isLowerUuid(record.value("deviceID").toString()), qPrintable(device.fileName()));
                        QCOMPARE(record.value("localProfileID").toString(), profile);
                        recordedId = record.value("deviceID").toString();
                        ++recorded;
                    }
                }
                const SocialClient client(storage.path(), profile, killPetId(), QUrl(), nullptr,
                                          std::make_shared<TestSupport::MemoryCredentialStore>());
                QVERIFY2(client.configured(), qPrintable(storage.path()));
                if (!recordedId.isEmpty())
                    QCOMPARE(client.deviceId(), recordedId);
                next = std::max(next, n + 1);
            }
        }
        QVERIFY(recorded > 0);
    }

    // An account cache save killed at its rename leaves a whole copy of the cache beside it, under
    // the writer's marked name only; the next client over that scope removes that copy when it
    // starts, and nothing else.
    void cacheSaveKilledAtItsRename()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed");
        TestSupport::TempRoot root;
        const QString storage = root.filePath(QStringLiteral("storage"));
        // The first save makes the file and needs no rename; the second is killed at its rename.
        QVERIFY(TestSupport::runKilledAtRename(SOCIAL_KILL_CHILD, { "save", storage }));

        const QStringList scopes = QDir(storage).entryList({ "social-v1-*" }, QDir::Dirs);
        QCOMPARE(scopes.size(), 1);
        const QDir scope(storage + '/' + scopes.first());
        const QString cache = QStringLiteral("account-") + sha256Hex(killAccountId()) + QStringLiteral(".json");
        QStringList names = scope.entryList(QDir::Files | QDir::Hidden | QDir::System);
        const QStringList marked = names.filter(QLatin1Char('.') + cache + QStringLiteral(".tamsel-write."));
        QCOMPARE(marked.size(), 1);
        QVERIFY(TamselResources::isWriteLeftover(marked.first()));
        names.removeOne(marked.first());
        QCOMPARE(names, QStringList({ cache, QStringLiteral("device.json") }));
        const QString leftover = scope.filePath(marked.first());
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(leftover).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QFile copy(leftover);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        const QJsonObject document = QJsonDocument::fromJson(copy.readAll()).object();
        QCOMPARE(document.value("ownerID").toString(), killAccountId());
        QCOMPARE(document.value("operations").toArray().size(), 2);

        // A save-file's leftover of an earlier version carries no mark; only the account's deletion
        // may take it.
        QFile unmarked(scope.filePath(cache + QStringLiteral(".AbCdEf")));
        QVERIFY(unmarked.open(QIODevice::WriteOnly));
        QVERIFY(unmarked.write("{}") == 2);
        unmarked.close();
        QMap<QString, QByteArray> kept = TestSupport::directoryContents(storage);
        kept.remove(leftover);
        const SocialClient next(storage, killProfileId(0), killPetId(), killOfflineEndpoint(), nullptr,
                                std::make_shared<TestSupport::MemoryCredentialStore>());
        QCOMPARE(TestSupport::directoryContents(storage), kept);
    }

#ifdef TAMSEL_TEST_SERVICES
    // A child queueing sends while its refresh cycles take them to the fake, killed at random
    // moments: the cache always loads, its operations are distinct, and every send the child saw
    // stored is either still queued in the file or was received by the service.
    void killedWhileQueueingAndSyncing()
    {
        TestSupport::SocialFake fake;
        QVERIFY(fake.start());
        QVERIFY(fake.reset());
        const QString email = QStringLiteral("kill@example.com");
        const QJsonObject account = fake.control("/control/account", { { "email", email }, { "name", "塔" } })
                                        .value("profile").toObject();
        const QString token(64, QLatin1Char('d'));
        fake.control("/control/token", { { "token", token }, { "email", email } });
        TestSupport::TempRoot root;
        const QJsonObject session{ { "version", 1 }, { "token", token }, { "expiresAt", 4102444800000.0 }, { "profile", account } };
        const QString credentials = root.write(QStringLiteral("credentials.json"),
                                               QJsonDocument(QJsonObject{ { "version", 1 }, { "active", session },
                                                                          { "revocations", QJsonArray() } })
                                                   .toJson(QJsonDocument::Compact));
        const QString storage = root.filePath(QStringLiteral("storage"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAMSEL_TEST_CA_FILE"), fake.caFile());

        // The file is judged by a client of its own that never goes online.
        TestSupport::TempRoot judgeRoot;
        SocialClient judge(judgeRoot.path(), killProfileId(0), killPetId(), QUrl(QStringLiteral("https://127.0.0.3:9")),
                           nullptr, std::make_shared<TestSupport::MemoryCredentialStore>());
        SocialClient::State &judged = judge.state();
        judged.profile = account;
        judged.wallClock = [] { return qint64(1'800'000'000'000); };

        QRandomGenerator random(QRandomGenerator::global()->generate());
        QSet<QString> reported;
        int queuedSeen = 0;
        for (int round = 0; round < 50; ++round) {
            QProcess child;
            child.setProcessEnvironment(environment);
            child.start(QStringLiteral(SOCIAL_KILL_CHILD), { QStringLiteral("sync"), storage, credentials });
            QVERIFY(child.waitForStarted());
            // Killed somewhere in its work once it has queued its first send.
            QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, TestSupport::kHelperLimitMs);
            QCOMPARE(child.state(), QProcess::Running);
            // Every other round waits for this child's refresh cycle to reach the service first, so
            // kills fall among syncs however slow the machine is.
            if (round % 2 == 1) {
                const qsizetype syncs = fake.requestsTo("/v1/sync").size();
                QTRY_VERIFY_WITH_TIMEOUT(fake.requestsTo("/v1/sync").size() > syncs || child.state() != QProcess::Running,
                                         TestSupport::kHelperLimitMs);
                QCOMPARE(child.state(), QProcess::Running);
            }
            QTest::qWait(int(random.bounded(0, 1500)));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(10000));
            for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
                if (line.startsWith("stored "))
                    reported.insert(QString::fromLatin1(line.mid(7)));
            }

            const QStringList scopes = QDir(storage).entryList({ "social-v1-*" }, QDir::Dirs);
            QCOMPARE(scopes.size(), 1);
            // Nothing was moved aside as damaged (a save cut short may leave its temporary file).
            const QDir scope(storage + '/' + scopes.first());
            QCOMPARE(scope.entryList({ "*.damaged-*" }, QDir::Files), QStringList());
            const QString cache = scope.filePath(QFileInfo(judged.cachePath()).fileName());
            if (!QFile::exists(cache))
                continue;
            QFile::remove(judged.cachePath());
            QVERIFY(QFile::copy(cache, judged.cachePath()));
            judged.status = QStringLiteral("before");
            judged.loadCache();
            QCOMPARE(judged.status, QStringLiteral("before"));
            QVERIFY(judged.cacheWritable);
            QSet<QString> queued;
            for (const QJsonValue &operation : judged.operations)
                queued.insert(operation.toObject().value("id").toString());
            QCOMPARE(queued.size(), judged.operations.size());
            queuedSeen += int(queued.size());

            QSet<QString> received;
            for (const QJsonObject &entry : fake.requestsTo("/v1/messages/send"))
                received.insert(QJsonDocument::fromJson(entry.value("body").toString().toUtf8()).object().value("clientID").toString());
            for (const QString &id : reported)
                QVERIFY2(queued.contains(id) || received.contains(id), qPrintable(id));
        }
        QVERIFY(!reported.isEmpty());
        QVERIFY(!fake.requestsTo("/v1/sync").isEmpty());
    }
#endif
};

QTEST_GUILESS_MAIN(SocialKillTest)
#include "tst_social_kill.moc"
