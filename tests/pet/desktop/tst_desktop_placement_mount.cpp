#include "DesktopPlacement.h"
#include "SmallTmpfs.h"

#include <QFile>
#include <QTest>

// Needs root: the storage root is a tiny tmpfs that runs full, so the atomic save really fails.
// (A read-only remount is refused while the held lock file is open for writing.)

namespace {

const QString kProfile = QStringLiteral("0f9a3c2e-5b1d-4e7a-9c3f-2a6b8d4e1f70");
const QString kPet = QStringLiteral("7c1e9b4a-2d3f-4a5b-8e6c-1f0a9d8b7c65");
const QString kFile = QStringLiteral("desktop-placement-v1.json");

} // namespace

class TestDesktopPlacementMount : public QObject {
    Q_OBJECT
private slots:
    void failedSaveKeepsTheOldDocument();
};

void TestDesktopPlacementMount::failedSaveKeepsTheOldDocument()
{
    if (!TestSupport::SmallTmpfs::canMount())
        QSKIP("needs root to mount");
    TestSupport::SmallTmpfs disk;
    QVERIFY(disk.mount());

    DesktopPlacement placement(disk.path(), kProfile, kPet);
    QVERIFY(placement.healthy());
    QVERIFY(placement.save(QPoint(10, 20), 100, true));
    QFile file(disk.filePath(kFile));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    disk.fillUp();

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
