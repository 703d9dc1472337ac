#include "ScheduleStore.h"
#include "SchedulePlan.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// Needs root: the schedule lives on a tiny tmpfs that runs full, so the atomic save really fails.

namespace {

const QString kProfile = QStringLiteral("5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21");
const QString kPet = QStringLiteral("0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6");
const QString kFile = QStringLiteral("schedule-local-v1.json");

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Writes zeros until the file system refuses; returns the bytes written.
qint64 fillUp(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const QByteArray block(512, '\0');
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n <= 0)
            break;
        total += n;
    }
    ::fsync(fd);
    ::close(fd);
    return total;
}

} // namespace

class ScheduleStoreFullDiskTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void failedSaveKeepsTheOldDocument();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString m_mount;
};

void ScheduleStoreFullDiskTest::init()
{
    if (::geteuid() != 0)
        QSKIP("needs root to mount a tmpfs");
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_mount = m_root->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(m_mount));
    if (!run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", m_mount})) {
        m_mount.clear();
        QSKIP("cannot mount a tmpfs here");
    }
}

void ScheduleStoreFullDiskTest::cleanup()
{
    if (!m_mount.isEmpty())
        run(QStringLiteral("umount"), {m_mount});
    m_mount.clear();
    m_root.reset();
}

void ScheduleStoreFullDiskTest::failedSaveKeepsTheOldDocument()
{
    ScheduleStore store(m_mount, kProfile, kPet, {}, false);
    QVERIFY(store.healthy());
    const QByteArray before = m_root->read(QStringLiteral("small/") + kFile);
    QVERIFY(!before.isEmpty());

    // A year of dated periods: far more than the space left once the disk is full.
    store.beginEditing();
    QVERIFY(store.addPeriod(QStringLiteral("default"), QString()));
    QVERIFY(store.applyDateRange(QStringLiteral("2026-12-14"), QStringLiteral("2027-01-01"), QStringLiteral("2027-12-31")));
    QVERIFY(fillUp(m_mount + QStringLiteral("/filler")) > 0);

    QVERIFY(!store.saveDraft());
    QVERIFY(!store.healthy());
    QCOMPARE(store.error(), QStringLiteral("日程保存失败，操作未提交。"));
    QVERIFY(!store.editing());
    QCOMPARE(store.plan(), SchedulePlan::emptyPlan());
    QCOMPARE(m_root->read(QStringLiteral("small/") + kFile), before);
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(m_mount).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("filler"), kFile, kFile + QStringLiteral(".lock")}));
}

QTEST_GUILESS_MAIN(ScheduleStoreFullDiskTest)
#include "tst_schedule_store_full_disk.moc"
