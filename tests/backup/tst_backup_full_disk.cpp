#include "BackupPrimitives.h"

#include "SmallTmpfs.h"

#include <QDir>
#include <QTest>

// Needs root: the package is written onto a tiny tmpfs that runs full, so the write really fails.

using namespace TamselBackup;

class BackupFullDiskTest : public QObject {
    Q_OBJECT

private slots:
    void failedWriteKeepsTheOldFile_data();
    void failedWriteKeepsTheOldFile();
};

void BackupFullDiskTest::failedWriteKeepsTheOldFile_data()
{
    QTest::addColumn<int>("size");
    // Below and above the file device's write buffer, and far beyond it.
    QTest::newRow("1 KiB") << 1024;
    QTest::newRow("8 KiB") << 8 * 1024;
    QTest::newRow("20 KiB") << 20 * 1024;
    QTest::newRow("256 KiB") << 256 * 1024;
}

void BackupFullDiskTest::failedWriteKeepsTheOldFile()
{
    QFETCH(int, size);
    if (!TestSupport::SmallTmpfs::canMount())
        QSKIP("needs root to mount a tmpfs");
    TestSupport::SmallTmpfs disk;
    if (!disk.mount())
        QSKIP("cannot mount a tmpfs here");

    const QString name = QStringLiteral("package.json");
    const QByteArray before = "{\"a\":1}";
    QVERIFY(writeAtomically(disk.filePath(name), before));
    QVERIFY(disk.fillUp() > 0);

    // More than the space left: the write is cut short and must not replace the old file.
    QVERIFY(!writeAtomically(disk.filePath(name), QByteArray(size, 'x')));
    QCOMPARE(disk.read(name), before);
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("filler"), name}));
}

QTEST_GUILESS_MAIN(BackupFullDiskTest)
#include "tst_backup_full_disk.moc"
