// Needs root: the storage root is a tiny tmpfs filled up at the moment a restore's next write comes,
// so that write is the first to fail for real.
#include "BackupPrimitives.h"
#include "FakeModules.h"
#include "Session.h"

#include "SmallTmpfs.h"

#include <QDir>
#include <QTest>

#include <unistd.h>

using namespace TamselBackup;

namespace {

const Owner kOwner = FakeModules::owner();
const QStringList kLiveFiles { "farm-v1.json", "local-tools-v1.json", "shortcuts-local-v1.json", "schedule-local-v1.json" };

// Frees `pages` pages of the filler again, so that exactly that much room is left.
bool leaveRoom(const TestSupport::SmallTmpfs &disk, int pages)
{
    const QString path = disk.filePath("filler");
    // The filler is shortened from its end, one 4096-byte page at a time. With 40960 bytes and 4
    // pages it becomes 24576. A filler smaller than the room asked for is cut to zero, since
    // truncate() refuses a negative length.
    const qint64 size = QFileInfo(path).size();
    return ::truncate(QFile::encodeName(path).constData(), std::max<qint64>(0, size - qint64(pages) * 4096)) == 0;
}

QMap<QString, QByteArray> liveFiles(const TestSupport::SmallTmpfs &disk)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : kLiveFiles)
        files.insert(name, disk.read(name));
    return files;
}

QStringList entries(const TestSupport::SmallTmpfs &disk)
{
    // Hidden and system entries are included so that a temporary file left by a failed write would
    // show up in the exact lists below.
    return QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// Each test makes a different write of the restore run out of space, then checks that the live
// files are unchanged. Where an intent was already saved, it must survive byte for byte, and a
// start with free space must finish the restore from it.
class RestoreFullDiskTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void intentThatDoesNotFit();
    void previousBackupThatDoesNotFit();
    void moduleWriteThatDoesNotFit();

private:
    std::unique_ptr<TestSupport::SmallTmpfs> m_disk;
    std::unique_ptr<Session> m_session;
    Snapshot m_preview;
    QJsonObject m_package;
    QMap<QString, QByteArray> m_before;
};

void RestoreFullDiskTest::init()
{
    // The session goes first because it keeps its coordinator lock on this disk, and open files
    // would stop the old tmpfs from being unmounted.
    m_session.reset();
    m_disk.reset();
    if (!TestSupport::SmallTmpfs::canMount())
        QSKIP("needs root to mount a tmpfs");
    m_disk = std::make_unique<TestSupport::SmallTmpfs>();
    if (!m_disk->mount())
        QSKIP("cannot mount a tmpfs here");
    for (const QString &file : kLiveFiles)
        QVERIFY(writeAtomically(m_disk->filePath(file), canonical(FakeModules::localDocument(kOwner, "before-" + file))));
    m_session = std::make_unique<Session>(m_disk->path(), kOwner.device, FakeModules::storeModules());
    QVERIFY2(m_session->ready(), qPrintable(m_session->error()));
    // The preview matches the files on disk, and the package is a copy of it with every payload
    // changed. A live file therefore tells by its prefix, "before-" or "after-", whether it was
    // restored.
    m_preview = m_session->capture(kOwner, {});
    m_package = m_preview.package;
    QJsonObject modules = m_package.value("modules").toObject();
    for (const QString &key : modules.keys())
        modules.insert(key, QJsonObject { { "schemaVersion", 1 }, { "payload", "after-" + key } });
    m_package.insert("modules", modules);
    m_before = liveFiles(*m_disk);
}

void RestoreFullDiskTest::intentThatDoesNotFit()
{
    QVERIFY(m_disk->fillUp() > 0);
    QVERIFY(!m_session->prepareRestore(m_package, kOwner, "restore", m_preview));
    QCOMPARE(m_session->error(), QStringLiteral("cannot save restore intent"));
    // Nothing has been started when the intent cannot be saved, so the session stays usable.
    QVERIFY(m_session->ready());
    QCOMPARE(liveFiles(*m_disk), m_before);
    // The exact list also proves that no part of the intent and no temporary file is left behind.
    QCOMPARE(entries(*m_disk), (QStringList { "backup-coordinator.lock", "farm-v1.json", "filler", "local-tools-v1.json",
                                              "schedule-local-v1.json", "shortcuts-local-v1.json" }));
}

void RestoreFullDiskTest::previousBackupThatDoesNotFit()
{
    QVERIFY(m_session->prepareRestore(m_package, kOwner, "restore", m_preview));
    const QByteArray intent = m_disk->read("backup-pending-v1.json");
    // The old session must be released before the new one is built. Assigning directly would
    // construct the new session while the old one still held the coordinator lock.
    m_session.reset();
    m_session = std::make_unique<Session>(m_disk->path(), kOwner.device, FakeModules::storeModules());
    QVERIFY(m_session->ready());
    // Room for the four module locks only.
    QVERIFY(m_disk->fillUp() > 0);
    // Four pages are 16384 bytes, and each small lock file takes a whole page. The locks use them
    // up, so the previous backup is the write that fails.
    QVERIFY(leaveRoom(*m_disk, 4));
    QVERIFY(!m_session->recoverPending());
    QCOMPARE(m_session->error(), SessionError::previousWriteFailed);
    QCOMPARE(m_disk->read("backup-pending-v1.json"), intent);
    QCOMPARE(liveFiles(*m_disk), m_before);
    QVERIFY(!entries(*m_disk).contains("backup-previous-v1.json"));

    // Space freed: the next start completes the restore.
    m_session.reset();
    QVERIFY(QFile::remove(m_disk->filePath("filler")));
    m_session = std::make_unique<Session>(m_disk->path(), kOwner.device, FakeModules::storeModules());
    QVERIFY2(m_session->recoverPending(), qPrintable(m_session->error()));
    for (const QString &file : kLiveFiles)
        QVERIFY(decodeCanonical(m_disk->read(file)).value("payload").toString().startsWith("after-"));
    QVERIFY(!entries(*m_disk).contains("backup-pending-v1.json"));
}

void RestoreFullDiskTest::moduleWriteThatDoesNotFit()
{
    QVERIFY(m_session->prepareRestore(m_package, kOwner, "restore", m_preview));
    const QByteArray intent = m_disk->read("backup-pending-v1.json");
    m_session.reset();
    m_session = std::make_unique<Session>(m_disk->path(), kOwner.device, FakeModules::storeModules());
    QVERIFY(m_session->ready());
    // Full from the moment the previous safe backup is saved.
    QVERIFY(!m_session->recoverPending([&](const QString &stage, int) {
        // This stage is reported once the previous backup is on disk and before a module is
        // written. Returning true lets the recovery go on into the full disk.
        if (stage == QLatin1String("prepared"))
            m_disk->fillUp();
        return true;
    }));
    QCOMPARE(m_session->error(), SessionError::moduleWriteFailed);
    QCOMPARE(m_disk->read("backup-pending-v1.json"), intent);
    QCOMPARE(liveFiles(*m_disk), m_before);
    QVERIFY(!m_disk->read("backup-previous-v1.json").isEmpty());

    // A start while the disk is still full stops, and not as if another copy were running.
    m_session.reset();
    for (int attempt = 0; attempt < 2; ++attempt) {
        Session next(m_disk->path(), kOwner.device, FakeModules::storeModules());
        // The start may fail while opening the session or later in the recovery, depending on how
        // much room is left. Either is accepted as long as it does not succeed.
        QVERIFY(!next.ready() || !next.recoverPending());
        // A lock that cannot be written must not be taken for a lock that someone holds, or the
        // user would be told to close an application that is not running.
        QVERIFY2(next.error() != SessionError::otherInstance && next.error() != SessionError::moduleHeld,
                 qPrintable(next.error()));
        QCOMPARE(m_disk->read("backup-pending-v1.json"), intent);
        QCOMPARE(liveFiles(*m_disk), m_before);
        // The second time round the coordinator lock itself has no room either.
        m_disk->fillUp("filler2");
    }

    QVERIFY(QFile::remove(m_disk->filePath("filler")));
    QVERIFY(QFile::remove(m_disk->filePath("filler2")));
    m_session = std::make_unique<Session>(m_disk->path(), kOwner.device, FakeModules::storeModules());
    QVERIFY2(m_session->recoverPending(), qPrintable(m_session->error()));
    for (const QString &file : kLiveFiles)
        QVERIFY(decodeCanonical(m_disk->read(file)).value("payload").toString().startsWith("after-"));
    // The intent is gone, while the previous backup stays after a completed restore.
    QCOMPARE(entries(*m_disk), (QStringList { "backup-coordinator.lock", "backup-previous-v1.json", "farm-v1.json",
                                              "local-tools-v1.json", "schedule-local-v1.json", "shortcuts-local-v1.json" }));
}

QTEST_GUILESS_MAIN(RestoreFullDiskTest)
#include "tst_restore_full_disk.moc"
