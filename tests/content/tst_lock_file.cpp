// The lock beside every user document: stale files of any content are taken over, a lock a live
// process holds is not, and a lock path that is not a regular file is refused without blocking.
#include "AsNobody.h"
#include "FileSafety.h"
#include "HangLimits.h"
#include "TempRoot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QtTest>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

using TamselResources::LockAttempt;
using TamselResources::takeLock;

Q_DECLARE_METATYPE(LockAttempt)

namespace {

const char kHoldFlag[] = "--hold";
const char kTakeFlag[] = "--take"; // prints the attempt's outcome as a number

// The child: holds the lock at argv[2] the way another running copy would, until stdin closes.
int holdChild(const char *path)
{
    QLockFile lock(QString::fromLocal8Bit(path));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return 1;
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

struct Holder {
    QProcess process;
    explicit Holder(const QString &path)
    {
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kHoldFlag), path});
    }
    bool held()
    {
        return process.waitForStarted(TestSupport::kHelperLimitMs) && process.waitForReadyRead(TestSupport::kHelperLimitMs)
            && process.readLine().trimmed() == "held";
    }
    ~Holder()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(TestSupport::kHelperLimitMs))
            process.kill();
        process.waitForFinished(5000);
    }
};

QByteArray native(const QString &path) { return QFile::encodeName(path); }

} // namespace

class LockFileTest : public QObject {
    Q_OBJECT

private slots:
    void staleContentIsTakenOver_data();
    void staleContentIsTakenOver();
    void liveHolderKeepsItsLock();
    void holderInThisProcessKeepsItsLock();
    void notARegularFileIsRefusedAtOnce_data();
    void notARegularFileIsRefusedAtOnce();
    void readOnlyDirectoryCannotCreate();
};

void LockFileTest::staleContentIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty after a power cut") << QByteArray();
    QTest::newRow("garbled") << QByteArray("\xff\xfe garbage \x00\x01", 13);
    QTest::newRow("one line") << QByteArray("12345");
    // The lock format with a process ID that is running (this test's own) but holds nothing.
    QTest::newRow("live pid, no holder")
        << (QByteArray::number(QCoreApplication::applicationPid()) + "\ntst_lock_file\n"
            + QSysInfo::machineHostName().toUtf8() + "\n");
    QTest::newRow("killed holder's format") << QByteArray("999999999\ntamsel\nsomehost\n");
}

void LockFileTest::staleContentIsTakenOver()
{
    QFETCH(QByteArray, content);
    TestSupport::TempRoot root;
    const QString path = root.write(QStringLiteral("doc.lock"), content);
    QLockFile lock(path);
    QCOMPARE(takeLock(lock), LockAttempt::Locked);
    QVERIFY(lock.isLocked());
    // It is ours now: a second object is turned away while the first holds it.
    QLockFile second(path);
    QCOMPARE(takeLock(second), LockAttempt::Held);
    lock.unlock();
    QVERIFY(!QFile::exists(path));
}

void LockFileTest::liveHolderKeepsItsLock()
{
    TestSupport::TempRoot root;
    const QString path = root.filePath(QStringLiteral("doc.lock"));
    {
        Holder holder(path);
        QVERIFY(holder.held());
        const QByteArray before = root.read(QStringLiteral("doc.lock"));
        QLockFile lock(path);
        QCOMPARE(takeLock(lock), LockAttempt::Held);
        QVERIFY(!lock.isLocked());
        QCOMPARE(root.read(QStringLiteral("doc.lock")), before);

        // Even when its file has been emptied (the holder keeps its descriptor and its flock).
        QVERIFY(::truncate(native(path).constData(), 0) == 0);
        QCOMPARE(takeLock(lock), LockAttempt::Held);
        QVERIFY(QFile::exists(path));
    }
    // Once the holder has gone, the lock is free again.
    QLockFile lock(path);
    QCOMPARE(takeLock(lock), LockAttempt::Locked);
}

void LockFileTest::holderInThisProcessKeepsItsLock()
{
    TestSupport::TempRoot root;
    const QString path = root.filePath(QStringLiteral("doc.lock"));
    QLockFile first(path);
    QCOMPARE(takeLock(first), LockAttempt::Locked);
    QVERIFY(::truncate(native(path).constData(), 0) == 0);
    QLockFile second(path);
    QCOMPARE(takeLock(second), LockAttempt::Held);
    QVERIFY(first.isLocked());
    QVERIFY(QFile::exists(path));
}

void LockFileTest::notARegularFileIsRefusedAtOnce_data()
{
    using Make = std::function<bool(const QString &path, const QString &root)>;
    QTest::addColumn<Make>("make");
    QTest::newRow("FIFO") << Make([](const QString &p, const QString &) { return ::mkfifo(native(p).constData(), 0600) == 0; });
    QTest::newRow("directory") << Make([](const QString &p, const QString &) { return QDir().mkdir(p); });
    QTest::newRow("link to a stale file") << Make([](const QString &p, const QString &r) {
        QFile target(r + QStringLiteral("/target"));
        return target.open(QIODevice::WriteOnly) && QFile::link(target.fileName(), p);
    });
    QTest::newRow("link to a FIFO") << Make([](const QString &p, const QString &r) {
        const QString fifo = r + QStringLiteral("/fifo");
        return ::mkfifo(native(fifo).constData(), 0600) == 0 && QFile::link(fifo, p);
    });
    QTest::newRow("dangling link")
        << Make([](const QString &p, const QString &r) { return QFile::link(r + QStringLiteral("/nowhere"), p); });
    QTest::newRow("character device") << Make([](const QString &p, const QString &) {
        // The null device's numbers; making one needs root, else the row is skipped.
        return ::mknod(native(p).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    });
}

void LockFileTest::notARegularFileIsRefusedAtOnce()
{
    using Make = std::function<bool(const QString &path, const QString &root)>;
    QFETCH(Make, make);
    TestSupport::TempRoot root;
    const QString path = root.filePath(QStringLiteral("doc.lock"));
    if (!make(path, root.path()))
        QSKIP("this entry cannot be made here");
    struct stat before {};
    QVERIFY(::lstat(native(path).constData(), &before) == 0);

    QElapsedTimer timer;
    timer.start();
    QLockFile lock(path);
    QCOMPARE(takeLock(lock), LockAttempt::Unsafe);
    QVERIFY2(timer.elapsed() < 2000, "the attempt waited");
    QVERIFY(!lock.isLocked());
    // Left exactly where it was, and anything a link points at is untouched.
    struct stat after {};
    QVERIFY(::lstat(native(path).constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    const QFileInfo target(root.filePath(QStringLiteral("target")));
    QVERIFY(!target.exists() || target.size() == 0);
}

void LockFileTest::readOnlyDirectoryCannotCreate()
{
    // A directory this user may not write: read-only for a normal user; for root, one root owns
    // and the attempt runs as another user (root writes anywhere).
    TestSupport::TempRoot root;
    const QString dir = root.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/doc.lock");
    if (::geteuid() != 0) {
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QLockFile lock(path);
        QCOMPARE(takeLock(lock), LockAttempt::CannotCreate);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return;
    }
    const auto everyoneMayLook = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    QVERIFY(QFile::setPermissions(root.path(), everyoneMayLook));
    QVERIFY(QFile::setPermissions(dir, everyoneMayLook));
    QProcess child;
    TestSupport::startAsNobody(child);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kTakeFlag), path});
    if (!child.waitForStarted(20'000) && child.error() == QProcess::FailedToStart)
        QSKIP("nobody cannot run this program where it lies (under a directory only root may enter)");
    QVERIFY(child.waitForFinished(20'000));
    QVERIFY2(child.exitCode() != TestSupport::kCannotBecomeNobody, "cannot become another user");
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray::number(int(LockAttempt::CannotCreate)));
    QVERIFY(!QFile::exists(path));
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], kHoldFlag) == 0) {
        QCoreApplication app(argc, argv);
        return holdChild(argv[2]);
    }
    if (argc == 3 && qstrcmp(argv[1], kTakeFlag) == 0) {
        QCoreApplication app(argc, argv);
        QLockFile lock(QString::fromLocal8Bit(argv[2]));
        std::printf("%d\n", int(takeLock(lock)));
        return 0;
    }
    QCoreApplication app(argc, argv);
    LockFileTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lock_file.moc"
