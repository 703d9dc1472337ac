#include "DesktopPlacement.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// Needs root: the storage root is a tiny tmpfs that runs full, so the atomic save really fails.
// (A read-only remount is refused while the held lock file is open for writing.)

namespace {

const QString kProfile = QStringLiteral("0f9a3c2e-5b1d-4e7a-9c3f-2a6b8d4e1f70");
const QString kPet = QStringLiteral("7c1e9b4a-2d3f-4a5b-8e6c-1f0a9d8b7c65");
const QString kFile = QStringLiteral("desktop-placement-v1.json");

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Writes zeros until the file system refuses.
void fillUp(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray block(512, '\0');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    ::fsync(fd);
    ::close(fd);
}

} // namespace

class TestDesktopPlacementMount : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void failedSaveKeepsTheOldDocument();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString m_mount;
    bool m_mounted = false;
};

void TestDesktopPlacementMount::init()
{
    if (::geteuid() != 0)
        QSKIP("needs root to mount");
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_mount = m_root->filePath("mnt");
    QVERIFY(QDir().mkpath(m_mount));
}

void TestDesktopPlacementMount::cleanup()
{
    if (m_mounted)
        run("umount", {m_mount});
    m_mounted = false;
    m_root.reset();
}

void TestDesktopPlacementMount::failedSaveKeepsTheOldDocument()
{
    QVERIFY(run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", m_mount}));
    m_mounted = true;

    DesktopPlacement placement(m_mount, kProfile, kPet);
    QVERIFY(placement.healthy());
    QVERIFY(placement.save(QPoint(10, 20), 100, true));
    QFile file(m_mount + "/" + kFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    fillUp(m_mount + "/filler");

    QVERIFY(!placement.save(QPoint(30, 40), 120, true));
    QCOMPARE(placement.message(), QStringLiteral("桌宠位置保存失败，原文件已保留。"));
    QVERIFY(!placement.healthy());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // The old settings stay what the object answers with.
    QCOMPARE(placement.position(), QPoint(10, 20));
}

QTEST_GUILESS_MAIN(TestDesktopPlacementMount)
#include "tst_desktop_placement_mount.moc"
