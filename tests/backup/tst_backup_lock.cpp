#include "FakeModules.h"
#include "Session.h"

#include "TempRoot.h"

#include <QtTest>

#include <QProcess>

// The coordinator lock is the application's single-instance guard; these cases use real processes.
class BackupLockTest : public QObject {
    Q_OBJECT

private slots:
    void secondProcessIsRefusedAndKilledHolderIsReplaced();

private:
    static QString startHolder(QProcess &process, const QString &root);
};

QString BackupLockTest::startHolder(QProcess &process, const QString &root)
{
    process.setProgram(QStringLiteral(SESSION_HOLDER));
    process.setArguments({ root, FakeModules::owner().device });
    process.start();
    if (!process.waitForStarted(10000))
        return QStringLiteral("not started");
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return QStringLiteral("no answer");
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

void BackupLockTest::secondProcessIsRefusedAndKilledHolderIsReplaced()
{
    TestSupport::TempRoot root;
    const QString lockPath = root.filePath(QStringLiteral("backup-coordinator.lock"));

    QProcess first;
    QCOMPARE(startHolder(first, root.path()), QStringLiteral("ready"));

    QProcess second;
    QCOMPARE(startHolder(second, root.path()), QStringLiteral("refused:another backup session is active"));
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 3);

    {
        // A session in this process is refused too and touches nothing else in the root.
        const QStringList before = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        TamselBackup::Session session(root.path(), FakeModules::owner().device, FakeModules::storeModules());
        QCOMPARE(session.error(), QStringLiteral("another backup session is active"));
        QVERIFY(!session.ready());
        QVERIFY(!session.exportFile(root.filePath(QStringLiteral("../x.json")), {}));
        QCOMPARE(session.error(), QStringLiteral("backup session unavailable"));
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    // A holder killed outright leaves its lock file behind; the next session takes it over.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFileInfo::exists(lockPath));

    QProcess third;
    QCOMPARE(startHolder(third, root.path()), QStringLiteral("ready"));
    QProcess fourth;
    QCOMPARE(startHolder(fourth, root.path()), QStringLiteral("refused:another backup session is active"));
    QVERIFY(fourth.waitForFinished(10000));

    // A holder that ends normally releases the lock.
    third.closeWriteChannel();
    QVERIFY(third.waitForFinished(10000));
    QCOMPARE(third.exitStatus(), QProcess::NormalExit);
    QCOMPARE(third.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(lockPath));
    TamselBackup::Session after(root.path(), FakeModules::owner().device, FakeModules::storeModules());
    QVERIFY2(after.ready(), qPrintable(after.error()));
}

QTEST_GUILESS_MAIN(BackupLockTest)
#include "tst_backup_lock.moc"
