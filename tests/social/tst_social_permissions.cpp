// Social files this process is not allowed to look at: a path that cannot be looked at is no
// missing file, so nothing is minted or written over it. File modes must bind the process, which
// ctest arranges by running it through tests/support/unprivileged.sh (as root: nobody, without
// capabilities); where they do not, the test skips, since a mode denies root nothing.
#include "SocialFiles.h"
#include "SocialFixture.h"
#include "SocialRecords.h"

#include <QFile>
#include <QList>
#include <QPair>

#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>

using namespace PetSocial;

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class SocialPermissionsTest : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    // Modes to put back before the temporary directories go.
    QList<QPair<QString, mode_t>> m_changed;

    void setMode(const QString &path, mode_t mode, mode_t restore)
    {
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
        m_changed.prepend({ path, restore });
    }

    void restoreModes()
    {
        for (const auto &[path, mode] : std::as_const(m_changed))
            ::chmod(QFile::encodeName(path).constData(), mode);
        m_changed.clear();
    }

private slots:
    void initTestCase()
    {
        TestSupport::TempRoot probe;
        const QString closed = probe.filePath(QStringLiteral("closed"));
        probe.write(QStringLiteral("closed/file"), "x");
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0600), 0);
        struct stat st {};
        const bool denied = ::lstat(QFile::encodeName(closed + "/file").constData(), &st) != 0 && errno == EACCES;
        ::chmod(QFile::encodeName(closed).constData(), 0700);
        if (!denied)
            QSKIP("File modes do not bind this process (root with its capabilities); tests/support/unprivileged.sh "
                  "runs it as nobody where nobody can reach the build and source trees");
        startFake();
    }

    void init() { freshAccount(); }

    void cleanup()
    {
        restoreModes();
        dropClient();
    }

    // Below a directory this process may not search, a file may well be there.
    void unsearchableDirectory()
    {
        TestSupport::TempRoot root;
        root.write(QStringLiteral("closed/device.json"), "{}");
        setMode(root.filePath(QStringLiteral("closed")), 0600, 0700);
        try {
            readBounded(root.filePath(QStringLiteral("closed/device.json")), 1024);
            QFAIL("an unsearchable directory read as holding no file");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArrayLiteral("social storage unavailable"));
        }
        restoreModes();
        QCOMPARE(readBounded(root.filePath(QStringLiteral("closed/missing.json")), 1024), QByteArray());
    }

    // A device record this process cannot read leaves the client unconfigured; no new device id
    // is minted over it.
    void unreadableDeviceRecord()
    {
        const QString device = state().directory + QStringLiteral("/device.json");
        const QByteArray before = bytesOf(device);
        QVERIFY(before.contains(m_client->deviceId().toLatin1()));
        m_client.reset();
        setMode(device, 0, 0600);
        {
            SocialClient client(m_root->path(), profileId, petId, m_fake.url(), nullptr,
                                std::make_shared<TestSupport::MemoryCredentialStore>());
            QVERIFY(!client.configured());
            QCOMPARE(client.status(), QStringLiteral("系统安全存储不可用，未保存登录凭据"));
        }
        restoreModes();
        QCOMPARE(bytesOf(device), before);
    }

    // The account cache cannot be looked at while the session comes back: the account does not
    // start from empty lists that the next save would write over the outbox, even once the
    // directory can be searched again.
    void unreadableAccountCache()
    {
        signIn(*m_client, email);
        QVERIFY(m_fake.script({ { "path", "/v1/messages/send" }, { "status", 409 }, { "times", 1 },
                                { "body", QJsonObject{ { "error", "not_authorized" } } } }));
        QVERIFY(m_client->sendMessage(SocialRecords::peer, QStringLiteral("留底")));
        QTRY_VERIFY(state().refreshBusy);
        QTRY_VERIFY_WITH_TIMEOUT(!state().refreshBusy, 20000);
        QCOMPARE(m_client->operations().size(), 1);
        const QString scope = state().directory;
        const QString cache = state().cachePath();
        const QString device = scope + QStringLiteral("/device.json");
        const QByteArray cacheBefore = bytesOf(cache);
        const QByteArray deviceBefore = bytesOf(device);

        // Restarted; the scope directory is closed while the stored session is read, and open
        // again as soon as the session is active.
        makeClient(m_store->blob(), true);
        setMode(scope, 0600, 0700);
        QObject watcher;
        connect(m_client.get(), &SocialClient::ownerChanged, &watcher, [this] { restoreModes(); });
        m_store->release();
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->profile().isEmpty(), 20000);
        QVERIFY(!state().cacheWritable);
        QVERIFY(m_client->operations().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!state().refreshBusy && state().inFlight.isEmpty(), 20000);
        QVERIFY(!m_client->sendMessage(SocialRecords::peer, QStringLiteral("再来")));
        // Behind the damage notice, which shows until the account panel has been shown.
        QCOMPARE(state().status, QStringLiteral("本机记录无法保存，操作未加入队列"));
        QCOMPARE(bytesOf(cache), cacheBefore);
        QCOMPARE(bytesOf(device), deviceBefore);
    }
};

QTEST_GUILESS_MAIN(SocialPermissionsTest)
#include "tst_social_permissions.moc"
