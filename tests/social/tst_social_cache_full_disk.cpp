// Needs root: the account cache lies on a tiny tmpfs that runs full, or below a read-only bind
// mount, so its atomic save really fails; a sync reply and an enqueue then leave the lists and the
// file as they were.
#include "SocialClient.h"
#include "SocialClientState.h"
#include "SocialTransport.h"

#include "MemoryCredentialStore.h"
#include "SmallTmpfs.h"
#include "SocialRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <sys/mount.h>

using namespace PetSocial;
using namespace SocialRecords;

namespace {

const QString storageText = QStringLiteral("本机记录无法保存，操作未加入队列");

// Carries three messages where the state will hold one, so a reply applied in spite of the failed
// save would show in the snapshot.
QJsonObject goodReply()
{
    return { { "version", 1 }, { "profile", profileOf(own) }, { "serverTime", 1700000000000.0 },
             { "messages", many(3, message) }, { "friends", QJsonArray() }, { "devices", QJsonArray() },
             { "blocked", QJsonArray() } };
}

} // namespace

class SocialCacheFullDiskTest : public QObject {
    Q_OBJECT

private slots:
    void refusedWrites_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("full tmpfs") << "full";
        QTest::newRow("read-only bind mount") << "read-only";
    }
    void refusedWrites()
    {
        QFETCH(QString, failure);
        if (!TestSupport::SmallTmpfs::canMount())
            QSKIP("needs root to mount");
        // Declared before the client and the unbind guard, so it is destroyed last, when neither
        // needs the mount any more.
        TestSupport::SmallTmpfs disk;
        if (!disk.mount())
            QSKIP("cannot mount a tmpfs here");
        SocialClient client(disk.path(), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                            QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"), QUrl(), nullptr,
                            std::make_shared<TestSupport::MemoryCredentialStore>());
        QTRY_VERIFY(!client.restoringCredentials());
        SocialClient::State &s = client.state();
        // Signs in by hand, with an expiry at the start of the year 2100.
        s.session = { { "version", 1 }, { "token", QString(64, QLatin1Char('a')) }, { "expiresAt", 4102444800000.0 },
                      { "profile", profileOf(own) } };
        s.profile = profileOf(own);
        s.loadCache();
        // Filled after loadCache(), which sets these same lists from the file.
        s.messages = QJsonArray{ message(900) };
        s.seen = QJsonArray{ uuidFor(9, 1) };
        // Has to succeed while the disk still accepts writes; its bytes are what both refused
        // writes must leave behind.
        QVERIFY(s.save());
        QFile stored(s.cachePath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray before = stored.readAll();
        stored.close();
        QVERIFY(!before.isEmpty());
        const QJsonObject snapshot = s.cacheSnapshot();

        // Undone however the case ends, so the tmpfs below can go too.
        struct Unbind {
            QByteArray path;
            // A failed QVERIFY or QCOMPARE returns from the test, and the destructor still runs.
            // An empty path means nothing was bound. MNT_DETACH detaches the mount even while
            // something below it is open.
            ~Unbind()
            {
                if (!path.isEmpty())
                    ::umount2(path.constData(), MNT_DETACH);
            }
        } unbind;
        if (failure == QLatin1String("full")) {
            QVERIFY(disk.fillUp() > 0);
        } else {
            const QByteArray scope = QFile::encodeName(s.directory);
            QCOMPARE(::mount(scope.constData(), scope.constData(), nullptr, MS_BIND, nullptr), 0);
            // Set between the two mounts, so a failing remount is undone as well.
            unbind.path = scope;
            // Linux ignores the read-only flag when a bind mount is first made, hence this second
            // step. It changes the bind mount alone, not the tmpfs beneath.
            QCOMPARE(::mount(nullptr, scope.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }

        // Makes the state look as if a sync were under way; applySync() then gets this same id and
        // the current counters, so the reply matches what the state expects.
        s.refreshId = newLowerUuid();
        s.refreshBusy = true;
        Result result;
        result.body = goodReply();
        s.applySync(result, s.refreshId, s.changeCounter, s.activityWrites);
        QCOMPARE(s.status, storageText);
        QCOMPARE(s.cacheSnapshot(), snapshot);
        // A good reply that could not be stored does not count as being online.
        QVERIFY(!s.online);

        // Cleared so that the text checked next must come from enqueue() and not from the sync.
        s.status.clear();
        QVERIFY(!s.enqueue(QStringLiteral("send"), { { "recipientID", peer }, { "body", "在吗" } }));
        QCOMPARE(s.status, storageText);
        QCOMPARE(s.cacheSnapshot(), snapshot);
        QFile file(s.cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
    }
};

QTEST_GUILESS_MAIN(SocialCacheFullDiskTest)
#include "tst_social_cache_full_disk.moc"
