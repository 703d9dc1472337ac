#include "FakeModules.h"
#include "Session.h"

#include "GroupedProcess.h"
#include "HangLimits.h"
#include "TempRoot.h"

#include <QtTest>

#include <QProcess>

#include <list>

// The coordinator lock is the application's single-instance guard; these cases use real processes.
class BackupLockTest : public QObject {
    Q_OBJECT

private slots:
    void secondProcessIsRefusedAndKilledHolderIsReplaced();
    void manyStartsNeverShareALock_data();
    void manyStartsNeverShareALock();

private:
    static QString startHolder(QProcess &process, const QString &root);
};

QString BackupLockTest::startHolder(QProcess &process, const QString &root)
{
    process.setProgram(QStringLiteral(SESSION_HOLDER));
    process.setArguments({ root, FakeModules::owner().device });
    process.start();
    if (!process.waitForStarted(TestSupport::kHelperLimitMs))
        return QStringLiteral("not started");
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(TestSupport::kHelperLimitMs))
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
    QVERIFY(second.waitForFinished(TestSupport::kHelperLimitMs));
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
    QVERIFY(first.waitForFinished(TestSupport::kHelperLimitMs));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFileInfo::exists(lockPath));

    QProcess third;
    QCOMPARE(startHolder(third, root.path()), QStringLiteral("ready"));
    QProcess fourth;
    QCOMPARE(startHolder(fourth, root.path()), QStringLiteral("refused:another backup session is active"));
    QVERIFY(fourth.waitForFinished(TestSupport::kHelperLimitMs));

    // A holder that ends normally releases the lock.
    third.closeWriteChannel();
    QVERIFY(third.waitForFinished(TestSupport::kHelperLimitMs));
    QCOMPARE(third.exitStatus(), QProcess::NormalExit);
    QCOMPARE(third.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(lockPath));
    TamselBackup::Session after(root.path(), FakeModules::owner().device, FakeModules::storeModules());
    QVERIFY2(after.ready(), qPrintable(after.error()));
}

void BackupLockTest::manyStartsNeverShareALock_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("guardFile"); // the directory's own flock refused, as NFS refuses it
    QTest::newRow("coordinator lock") << "session" << false;
    QTest::newRow("a store's lock") << "store" << false;
    QTest::newRow("coordinator lock, through the guard file") << "session" << true;
    QTest::newRow("a store's lock, through the guard file") << "store" << true;
}

// Hundreds of starts, eight at a time, race for one lock of one storage root: eight processes each
// start over and over. Each start records when it holds the lock and keeps it until another start
// has tried meanwhile; the log, read in order, must never show a second holder before the first let
// go. Where the storage root itself cannot be flocked, the guard file in it serialises the takes.
void BackupLockTest::manyStartsNeverShareALock()
{
    QFETCH(QString, kind);
    QFETCH(bool, guardFile);
    if (guardFile && QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    TestSupport::TempRoot root;
    const QString log = root.filePath(QStringLiteral("events.log"));
    const QString storage = root.filePath(QStringLiteral("profile"));
    QVERIFY(QDir().mkpath(storage));
    constexpr int processes = 8;
    constexpr int startsEach = 50;
    std::list<TestSupport::GroupedProcess> contenders;
    for (int n = 0; n < processes; ++n) {
        QProcess &p = contenders.emplace_back();
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList arguments { kind, storage, FakeModules::owner().device, log, QString::number(startsEach),
                                      QString::number(processes) };
        // An flock of the directory fails as NFS fails it for a descriptor open only for reading.
        if (guardFile)
            p.start(QStringLiteral("strace"), QStringList { "-f", "-o", "/dev/null", "-P", storage, "-e", "trace=flock",
                                                            "-e", "inject=flock:error=EBADF", LOCK_CONTENDER }
                                                  + arguments);
        else
            p.start(QStringLiteral(LOCK_CONTENDER), arguments);
    }
    for (QProcess &p : contenders) {
        QVERIFY2(p.waitForFinished(600000), "a contender hangs");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
    QCOMPARE(QFileInfo::exists(storage + QStringLiteral("/directory-guard.lock")), guardFile);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QSet<QByteArray> holders;
    int held = 0;
    int refused = 0;
    int overlaps = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray pid = line.mid(2);
        if (line.startsWith("+ ")) {
            overlaps += !holders.isEmpty();
            holders.insert(pid);
            ++held;
        } else if (line.startsWith("- ")) {
            holders.remove(pid);
        } else if (line.startsWith("x ")) {
            ++refused;
        }
    }
    const int starts = processes * startsEach;
    qInfo("%d starts: %d held the lock, %d were refused, %d held it while another did", starts, held, refused, overlaps);
    QCOMPARE(held + refused, starts);
    QVERIFY(held > 1 && refused > 0);
    QCOMPARE(overlaps, 0);
}

QTEST_GUILESS_MAIN(BackupLockTest)
#include "tst_backup_lock.moc"
