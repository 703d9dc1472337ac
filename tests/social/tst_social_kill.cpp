#include "SocialClient.h"
#include "SocialClientState.h"

#include "KillScopes.h"
#include "MemoryCredentialStore.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

using namespace PetSocial;

// A process killed at any moment leaves each device record absent or complete, and the next client
// over that scope works, with the recorded device id.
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
            QVERIFY(child.waitForReadyRead(30000));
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
};

QTEST_GUILESS_MAIN(SocialKillTest)
#include "tst_social_kill.moc"
