#include "ScheduleStore.h"
#include "SchedulePlan.h"
#include "SmallTmpfs.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

// Needs root: the schedule lives on a tiny tmpfs that runs full, so the atomic save really fails.

namespace {

const QString kProfile = QStringLiteral("5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21");
const QString kPet = QStringLiteral("0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6");
const QString kFile = QStringLiteral("schedule-local-v1.json");

} // namespace

class ScheduleStoreFullDiskTest : public QObject {
    Q_OBJECT

private slots:
    void failedSaveKeepsTheOldDocument();
};

void ScheduleStoreFullDiskTest::failedSaveKeepsTheOldDocument()
{
    if (!TestSupport::SmallTmpfs::canMount())
        QSKIP("needs root to mount a tmpfs");
    TestSupport::SmallTmpfs disk;
    if (!disk.mount())
        QSKIP("cannot mount a tmpfs here");

    ScheduleStore store(disk.path(), kProfile, kPet, {}, false);
    QVERIFY(store.healthy());
    const QByteArray before = disk.read(kFile);
    QVERIFY(!before.isEmpty());

    // A year of dated periods: far more than the space left once the disk is full.
    store.beginEditing();
    QVERIFY(store.addPeriod(QStringLiteral("default"), QString()));
    QVERIFY(store.applyDateRange(QStringLiteral("2026-12-14"), QStringLiteral("2027-01-01"), QStringLiteral("2027-12-31")));
    QVERIFY(disk.fillUp(QStringLiteral("filler")) > 0);

    QVERIFY(!store.saveDraft());
    QVERIFY(!store.healthy());
    QCOMPARE(store.error(), QStringLiteral("日程保存失败，操作未提交。"));
    QVERIFY(!store.editing());
    QCOMPARE(store.plan(), SchedulePlan::emptyPlan());
    QCOMPARE(disk.read(kFile), before);
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("filler"), kFile, kFile + QStringLiteral(".lock")}));
}

QTEST_GUILESS_MAIN(ScheduleStoreFullDiskTest)
#include "tst_schedule_store_full_disk.moc"
