#include "FakeModules.h"
#include "Session.h"

#include "GroupedProcess.h"
#include "HangLimits.h"
#include "NfsFlock.h"
#include "TempRoot.h"

#include <QtTest>

#include <QProcess>

#include <list>

#include <unistd.h>

// The coordinator lock is the application's single-instance guard; these cases use real processes.
class BackupLockTest : public QObject {
    Q_OBJECT

private slots:
    void secondProcessIsRefusedAndKilledHolderIsReplaced();
    void manyStartsNeverShareALock_data();
    void manyStartsNeverShareALock();
    void startsRacingForAKilledHoldersLockLetOneIn_data();
    void startsRacingForAKilledHoldersLockLetOneIn();
    void lockThatCannotBeTestedSaysWhy();

private:
    static QString startHolder(QProcess &process, const QString &root);
    static QString answerOf(QProcess &process);
};

QString BackupLockTest::startHolder(QProcess &process, const QString &root)
{
    process.setProgram(QStringLiteral(SESSION_HOLDER));
    process.setArguments({ root, FakeModules::owner().device });
    process.start();
    return answerOf(process);
}

// What a started session holder says: "ready" or "refused:<error>".
QString BackupLockTest::answerOf(QProcess &process)
{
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
    QTest::addColumn<QString>("flock"); // "local", "directory refused" (as NFS refuses it), or "NFS"
    QTest::newRow("coordinator lock") << "session" << "local";
    QTest::newRow("a store's lock") << "store" << "local";
    QTest::newRow("coordinator lock, through the guard file") << "session" << "directory refused";
    QTest::newRow("a store's lock, through the guard file") << "store" << "directory refused";
    QTest::newRow("coordinator lock, flock as on NFS") << "session" << "NFS";
    QTest::newRow("a store's lock, flock as on NFS") << "store" << "NFS";
}

// Hundreds of starts, eight at a time, race for one lock of one storage root: eight processes each
// start over and over. Each start records when it holds the lock and keeps it until another start
// has tried meanwhile; the log, read in order, must never show a second holder before the first let
// go. Where the storage root itself cannot be flocked, the guard file in it serialises the takes;
// with flock as on NFS, a lock file is tested through a descriptor open for writing.
void BackupLockTest::manyStartsNeverShareALock()
{
    QFETCH(QString, kind);
    QFETCH(QString, flock);
    const bool guardFile = flock != QLatin1String("local");
    if (flock == QLatin1String("directory refused") && QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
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
        if (flock == QLatin1String("NFS")) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            TestSupport::followNfsFlockRule(environment);
            p.setProcessEnvironment(environment);
        }
        // An flock of the directory fails as NFS fails it for a descriptor open only for reading.
        if (flock == QLatin1String("directory refused"))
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

void BackupLockTest::startsRacingForAKilledHoldersLockLetOneIn_data()
{
    TestSupport::addFlockRuleRows();
}

// Rounds of sixteen copies started at once on one storage root: in each round exactly one holds
// the coordinator lock and the other fifteen are told another session is active. Then the holder
// is killed, and its lock file is left for the next round as the kill left it, emptied as a power
// cut leaves it, or garbled; the next round's copies race to take that file over.
void BackupLockTest::startsRacingForAKilledHoldersLockLetOneIn()
{
    QFETCH(bool, nfs);
    TestSupport::TempRoot root;
    const QString lockPath = root.filePath(QStringLiteral("backup-coordinator.lock"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (nfs)
        TestSupport::followNfsFlockRule(environment);
    constexpr int copies = 16;
    constexpr int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        std::list<QProcess> starts;
        for (int n = 0; n < copies; ++n) {
            QProcess &p = starts.emplace_back();
            p.setProcessEnvironment(environment);
            p.setProgram(QStringLiteral(SESSION_HOLDER));
            p.setArguments({ root.path(), FakeModules::owner().device });
        }
        for (QProcess &p : starts)
            p.start();
        QProcess *holder = nullptr;
        for (QProcess &p : starts) {
            const QString answer = answerOf(p);
            if (answer == QLatin1String("ready")) {
                QVERIFY2(!holder, qPrintable(QStringLiteral("round %1: two copies hold the lock").arg(round)));
                holder = &p;
                continue;
            }
            QCOMPARE(answer, QStringLiteral("refused:another backup session is active"));
            QVERIFY(p.waitForFinished(TestSupport::kHelperLimitMs));
            QCOMPARE(p.exitCode(), 3);
        }
        QVERIFY2(holder, qPrintable(QStringLiteral("round %1: no copy holds the lock").arg(round)));
        holder->kill();
        QVERIFY(holder->waitForFinished(TestSupport::kHelperLimitMs));
        if (round % 3 == 1)
            QVERIFY(::truncate(QFile::encodeName(lockPath).constData(), 0) == 0);
        else if (round % 3 == 2)
            QVERIFY(root.write(QStringLiteral("backup-coordinator.lock"), "\x01\x02 not a lock\n\n\n\n") == lockPath);
    }
    QCOMPARE(QFileInfo::exists(root.filePath(QStringLiteral("directory-guard.lock"))), nfs);
}

// A lock file whose flock the file system refuses for another reason than a holder (an NFS mount
// whose lock service does not answer, here strace's ENOLCK) says so, with the reason, instead of
// claiming the folder cannot be written.
void BackupLockTest::lockThatCannotBeTestedSaysWhy()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    TestSupport::TempRoot root;
    const QString lockPath = root.filePath(QStringLiteral("backup-coordinator.lock"));
    QProcess first;
    QCOMPARE(startHolder(first, root.path()), QStringLiteral("ready"));

    TestSupport::GroupedProcess second;
    second.start(QStringLiteral("strace"), { "-f", "-o", "/dev/null", "-P", lockPath, "-e", "trace=flock", "-e",
                                             "inject=flock:error=ENOLCK", SESSION_HOLDER, root.path(),
                                             FakeModules::owner().device });
    QVERIFY(second.waitForFinished(TestSupport::kHelperLimitMs));
    QCOMPARE(second.readAllStandardOutput(), QByteArray("refused:backup lock cannot be tested: No locks available\n"));
    QCOMPARE(second.exitCode(), 3);
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(TestSupport::kHelperLimitMs));
}

QTEST_GUILESS_MAIN(BackupLockTest)
#include "tst_backup_lock.moc"
