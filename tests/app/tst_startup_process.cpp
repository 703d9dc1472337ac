#include "ShellProcess.h"

#include "AsNobody.h"
#include "GroupedProcess.h"
#include "NativeTargets.h"
#include "NfsFlock.h"

#include <QDirIterator>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::function<void(ShellSandbox &)>)

// The real executable, started as a user would start it, each run in a fresh sandboxed home.
class StartupProcessTest : public QObject {
    Q_OBJECT

    using Setup = std::function<void(ShellSandbox &)>;

    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    static void makeFifo(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }

    // A first start writes the documents and is killed; then one newline is added to the end of
    // the named one.
    static void appendNewline(ShellSandbox &box, const QString &name)
    {
        QProcess first;
        QVERIFY(box.startAndSettle(first, { "farm-v1.json", "local-tools-v1.json" }));
        first.kill();
        first.waitForFinished();
        for (const QString &lock : QDir(box.storageRoot()).entryList({ "*.lock" }, QDir::Files))
            QVERIFY(QFile::remove(box.storageRoot() + QLatin1Char('/') + lock));
        QFile file(box.storageRoot() + QLatin1Char('/') + name);
        QVERIFY2(file.open(QIODevice::Append), qPrintable(file.fileName()));
        QCOMPARE(file.write("\n"), qint64(1));
    }

    // The process id a lock file in the storage root names (its first line).
    static QByteArray lockHolder(const ShellSandbox &box, const QString &lock)
    {
        QFile file(box.storageRoot() + QLatin1Char('/') + lock);
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
    }

private slots:
    void checkModeWritesEvidenceAndLeavesTheRealDataAlone();
    void checkModeWithoutOutputWritesNothing();
    void unwritableEvidenceIsExit10WithoutPassLine();
    void startupFailures_data();
    void startupFailures();
    void secondInstanceOfARunningOneChangesNothing_data();
    void secondInstanceOfARunningOneChangesNothing();
    void socialScopeIsMadeOnceAndKept();
    void staleLocksOfAnyContentAreTakenOver_data();
    void staleLocksOfAnyContentAreTakenOver();
    void dataFolderOfAnotherUserHasItsOwnError();
    void usersOwnFilesBesideTheStoresSurvive();
    void killedStoreSaveLeavesNothingForGood();
    void dataFoldersAreTheUsersAlone_data();
    void dataFoldersAreTheUsersAlone();
    void dataFolderThatRefusesChmodIsUsedAsItIs();
    void shortcutDocumentBelongsToThisMachineAndAccount();
};

void StartupProcessTest::checkModeWritesEvidenceAndLeavesTheRealDataAlone()
{
    ShellSandbox box;
    const QString out = box.path("evidence");
    const ShellSandbox::Run r = box.run({ "--check-ui", "--check-ui-output", out });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("Unauthenticated local farm UI passed; native backend omitted.\n"));
    QVERIFY2(!r.err.contains("qrc:/"), r.err.constData()); // no QML warning

    const QImage shot(out + "/farm-offscreen.png", "PNG");
    QVERIFY(!shot.isNull());
    QVERIFY(shot.width() >= 640 && shot.height() >= 480);

    QFile json(out + "/ui-evidence.json");
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QByteArray bytes = json.readAll();
    const QJsonObject evidence = QJsonDocument::fromJson(bytes).object();
    const QJsonObject expected { { "product", "pet-tamsel" }, { "resourcesAvailable", false }, { "pack", "" },
                                 { "error", "" }, { "accountEnabled", false }, { "player", QJsonObject() },
                                 { "store", QJsonObject() } };
    QCOMPARE(evidence, expected);
    QCOMPARE(bytes, QJsonDocument(expected).toJson(QJsonDocument::Indented));

    // The guest data lived in a temporary directory that is gone; the real location is untouched.
    QCOMPARE(ShellSandbox::files(box.path("data")), (QMap<QString, QByteArray>()));
    QCOMPARE(QDir(box.path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(ShellSandbox::files(box.path("config")), (QMap<QString, QByteArray>()));
}

void StartupProcessTest::checkModeWithoutOutputWritesNothing()
{
    ShellSandbox box;
    const ShellSandbox::Run r = box.run({ "--check-ui" });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("Unauthenticated local farm UI passed; native backend omitted.\n"));
    QCOMPARE(ShellSandbox::files(box.path("home")), (QMap<QString, QByteArray>()));
    QCOMPARE(ShellSandbox::files(box.path("data")), (QMap<QString, QByteArray>()));
    // Not even an empty content cache: check mode checks no content updates.
    QVERIFY(!QFileInfo::exists(box.path("data/BrenholdTamsel/TamselQt/updates")));
}

void StartupProcessTest::unwritableEvidenceIsExit10WithoutPassLine()
{
    ShellSandbox box;
    write(box.path("home/plain"), "a file where the directory should go");
    const ShellSandbox::Run r = box.run({ "--check-ui", "--check-ui-output", box.path("home/plain/out") });
    QCOMPARE(r.exitCode, 10);
    QVERIFY(!r.out.contains("passed"));
}

void StartupProcessTest::startupFailures_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stderrStart");
    QTest::addColumn<QStringList>("newFiles"); // documents (or "folder/") the failed start may leave behind

    QTest::newRow("check mode without a temporary directory")
        << Setup([](ShellSandbox &box) { box.environment().insert("TMPDIR", "/proc"); }) // nobody can make a directory there
        << QStringList { "--check-ui" } << 2 << QByteArray() << QStringList();
    QTest::newRow("damaged farm document")
        << Setup([](ShellSandbox &box) { write(box.storageRoot() + "/farm-v1.json", "{\"schemaVersion\": 1,"); })
        << QStringList() << 3 << QByteArray() << QStringList();
    QTest::newRow("damaged local tools document")
        << Setup([](ShellSandbox &box) { write(box.storageRoot() + "/local-tools-v1.json", "not json"); })
        << QStringList() << 11 << QByteArray() << QStringList { "farm-v1.json", "social/" };
    // A one-byte change a text editor makes: the strict reader refuses the whole document.
    QTest::newRow("farm document with a trailing newline")
        << Setup([](ShellSandbox &box) { appendNewline(box, "farm-v1.json"); })
        << QStringList() << 3 << QByteArray("农场存档") << QStringList();
    // Something other than a regular file at a lock path is refused at once instead of blocking.
    QTest::newRow("FIFO at the coordinator lock")
        << Setup([](ShellSandbox &box) { makeFifo(box.storageRoot() + "/backup-coordinator.lock"); })
        << QStringList() << 22 << QByteArray("Backup recovery stopped: backup lock is not a regular file\n")
        << QStringList();
    QTest::newRow("FIFO at the farm lock")
        << Setup([](ShellSandbox &box) { makeFifo(box.storageRoot() + "/farm.lock"); })
        << QStringList() << 3 << QByteArray("农场目录无法安全打开。\n") << QStringList();
    QTest::newRow("directory at the local tools lock")
        << Setup([](ShellSandbox &box) { QDir().mkpath(box.storageRoot() + "/local-tools-v1.json.lock"); })
        << QStringList() << 11 << QByteArray("本地设置目录或身份无效。\n") << QStringList { "farm-v1.json", "social/" };
    // An intent that can never apply is kept for the user to move aside; nothing else is touched.
    QTest::newRow("restore intent that cannot apply")
        << Setup([](ShellSandbox &box) { write(box.storageRoot() + "/backup-pending-v1.json", "{}"); })
        << QStringList() << 22 << QByteArray("Backup recovery stopped: unknown or missing fields\n") << QStringList();
}

void StartupProcessTest::startupFailures()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stderrStart);
    QFETCH(QStringList, newFiles);

    ShellSandbox box;
    setup(box);
    const QMap<QString, QByteArray> before = ShellSandbox::files(box.storageRoot());
    const ShellSandbox::Run r = box.run(arguments);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    QVERIFY2(r.err.startsWith(stderrStart), r.err.constData());
    if (!stderrStart.isEmpty())
        QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.out.isEmpty());

    QMap<QString, QByteArray> after = ShellSandbox::files(box.storageRoot());
    for (const QString &name : newFiles) {
        if (!name.endsWith(QLatin1Char('/'))) {
            QVERIFY2(after.remove(name) == 1, qPrintable(name));
            continue;
        }
        // A folder of its own: everything below it counts as one new entry.
        const qsizetype count = after.size();
        after.removeIf([&](const auto &entry) { return entry.key().startsWith(name); });
        QVERIFY2(after.size() < count, qPrintable(name));
    }
    QCOMPARE(after, before); // nothing else written, nothing touched, no lock left behind
}

void StartupProcessTest::secondInstanceOfARunningOneChangesNothing_data()
{
    TestSupport::addFlockRuleRows();
}

// A first instance runs with its documents written; a second start is turned away by the
// coordinator lock before it opens any document. Then a process that only holds the lock does
// the same, and once it lets go the next start goes ahead. On NFS the second start is told the
// same: the lock is held, not that the folder cannot be written.
void StartupProcessTest::secondInstanceOfARunningOneChangesNothing()
{
    QFETCH(bool, nfs);
    ShellSandbox box;
    if (nfs)
        TestSupport::followNfsFlockRule(box.environment());
    QProcess first;
    box.start(first, {});
    QVERIFY(first.waitForStarted());
    QVERIFY2(box.waitUntilStarted(first), first.readAllStandardError().constData());
    const QMap<QString, QByteArray> before = ShellSandbox::files(box.storageRoot());

    const ShellSandbox::Run second = box.run({});
    QCOMPARE(second.exitCode, 22);
    QCOMPARE(second.err, QByteArray("Backup recovery stopped: another backup session is active\n"));
    QCOMPARE(ShellSandbox::files(box.storageRoot()), before);
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();

    QProcess holder;
    holder.setProcessEnvironment(box.environment());
    holder.start(QStringLiteral(LOCK_HOLDER), { box.storageRoot() + "/backup-coordinator.lock" });
    QVERIFY(holder.waitForReadyRead(TestSupport::kHelperLimitMs));
    QCOMPARE(holder.readLine(), QByteArray("held\n"));
    const QMap<QString, QByteArray> held = ShellSandbox::files(box.storageRoot());
    const ShellSandbox::Run third = box.run({});
    QCOMPARE(third.exitCode, 22);
    QCOMPARE(ShellSandbox::files(box.storageRoot()), held);
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(TestSupport::kHelperLimitMs));

    // The lock is free again: the next start takes it and keeps running.
    QProcess fourth;
    box.start(fourth, {});
    QVERIFY(fourth.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(lockHolder(box, "backup-coordinator.lock") == QByteArray::number(fourth.processId())
                                 || fourth.state() != QProcess::Running,
                             TestSupport::kStartLimitMs);
    QVERIFY2(box.waitUntilStarted(fourth), fourth.readAllStandardError().constData());
    fourth.kill();
    fourth.waitForFinished();
    // The folder could not be flocked: the rule was in force.
    QCOMPARE(QFileInfo::exists(box.storageRoot() + "/directory-guard.lock"), nfs);
}

// A normal start makes the social scope of the guest profile with its device record; the next
// start keeps the device id.
void StartupProcessTest::socialScopeIsMadeOnceAndKept()
{
    ShellSandbox box;
    QString deviceId;
    for (int run = 0; run < 2; ++run) {
        QProcess app;
        box.start(app, {});
        QVERIFY(app.waitForStarted());
        QVERIFY2(box.waitUntilStarted(app), app.readAllStandardError().constData());
        app.kill();
        app.waitForFinished();

        const QDir social(box.storageRoot() + "/social");
        const QStringList scopes = social.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(scopes.size(), 1);
        QVERIFY2(QRegularExpression("\\Asocial-v1-[0-9a-f]{64}\\z").match(scopes.first()).hasMatch(), qPrintable(scopes.first()));
        const QFileInfo scope(social.filePath(scopes.first()));
        QVERIFY(scope.isDir() && !scope.isSymLink());
        QCOMPARE(int(scope.permissions() & 0x7777), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                       | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser));
        QFile device(scope.filePath() + "/device.json");
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(int(device.permissions() & 0x7777), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ReadUser | QFileDevice::WriteUser));
        const QJsonObject record = QJsonDocument::fromJson(device.readAll()).object();
        QFile farm(box.storageRoot() + "/farm-v1.json");
        QVERIFY(farm.open(QIODevice::ReadOnly));
        QCOMPARE(record.value("localProfileID"), QJsonDocument::fromJson(farm.readAll()).object().value("profileID"));
        QCOMPARE(record.value("version"), QJsonValue(1));
        if (run == 0)
            deviceId = record.value("deviceID").toString();
        QVERIFY(!deviceId.isEmpty());
        QCOMPARE(record.value("deviceID").toString(), deviceId);
    }
}

void StartupProcessTest::staleLocksOfAnyContentAreTakenOver_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("nfs");
    const QByteArray garbled("\x01\x02 not a lock\n\n\n\n");
    QTest::newRow("empty coordinator lock after a power cut") << "backup-coordinator.lock" << QByteArray() << false;
    QTest::newRow("garbled farm lock") << "farm.lock" << garbled << false;
    QTest::newRow("empty local tools lock") << "local-tools-v1.json.lock" << QByteArray() << false;
    QTest::newRow("empty coordinator lock, flock as on NFS") << "backup-coordinator.lock" << QByteArray() << true;
    QTest::newRow("garbled coordinator lock, flock as on NFS") << "backup-coordinator.lock" << garbled << true;
    QTest::newRow("garbled farm lock, flock as on NFS") << "farm.lock" << garbled << true;
}

// Nobody holds these files, so they are stale whatever they hold: the start goes ahead and
// keeps running, with its own lock in the file. On NFS too, where only a descriptor open for
// writing may take an exclusive flock.
void StartupProcessTest::staleLocksOfAnyContentAreTakenOver()
{
    QFETCH(QString, lock);
    QFETCH(QByteArray, content);
    QFETCH(bool, nfs);
    ShellSandbox box;
    if (nfs)
        TestSupport::followNfsFlockRule(box.environment());
    write(box.storageRoot() + QLatin1Char('/') + lock, content);
    QProcess process;
    QVERIFY2(box.startAndSettle(process, { "farm-v1.json", "local-tools-v1.json" }),
             process.readAllStandardError().constData());
    QCOMPARE(lockHolder(box, lock), QByteArray::number(process.processId()));
    process.kill();
    process.waitForFinished();
    QCOMPARE(QFileInfo::exists(box.storageRoot() + "/directory-guard.lock"), nfs);
}

// A data folder this user may not write (here: one another user owns) is not "another instance":
// the session names the lock that cannot be created, and nothing is written.
void StartupProcessTest::dataFolderOfAnotherUserHasItsOwnError()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the start as another user");
    ShellSandbox box;
    QVERIFY(QDir().mkpath(box.storageRoot()));
    // Everyone may look into the sandbox; only its owner, root, may write.
    const auto lookOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    for (QString dir = box.storageRoot(); dir.startsWith(box.path()); dir = QFileInfo(dir).absolutePath())
        QVERIFY(QFile::setPermissions(dir, lookOnly));
    // The runtime directory must be the user's own, or Qt complains on standard error.
    QVERIFY(::chown(QFile::encodeName(box.path("runtime")).constData(), 65534, 65534) == 0);

    QProcess process;
    TestSupport::startAsNobody(process);
    box.start(process, {});
    if (!process.waitForStarted(TestSupport::kStartLimitMs) && process.error() == QProcess::FailedToStart)
        QSKIP("nobody cannot run the application where it lies (under a directory only root may enter)");
    QVERIFY(process.waitForFinished(TestSupport::kStartLimitMs));
    QVERIFY2(process.exitCode() != TestSupport::kCannotBecomeNobody, "cannot become another user");
    QCOMPARE(process.exitCode(), 22);
    QCOMPARE(process.readAllStandardError(), QByteArray("Backup recovery stopped: backup lock cannot be created\n"));
    QCOMPARE(ShellSandbox::files(box.storageRoot()), (QMap<QString, QByteArray>()));
}

// Copies the user keeps beside the stores, named after a store or journal file, are not the
// application's to remove: a start leaves them byte for byte.
void StartupProcessTest::usersOwnFilesBesideTheStoresSurvive()
{
    ShellSandbox box;
    const QStringList names { "farm-v1.json.backup", "backup-pending-v1.json.backup", "local-tools-v1.json.orig01" };
    for (const QString &name : names)
        write(box.storageRoot() + QLatin1Char('/') + name, "the user's own copy of " + name.toUtf8());
    const QMap<QString, QByteArray> before = ShellSandbox::files(box.storageRoot());
    QProcess app;
    QVERIFY2(box.startAndSettle(app, { "farm-v1.json", "local-tools-v1.json" }), app.readAllStandardError().constData());
    app.kill();
    app.waitForFinished();
    const QMap<QString, QByteArray> after = ShellSandbox::files(box.storageRoot());
    for (const QString &name : names)
        QCOMPARE(after.value(name), before.value(name));
}

// A farm save killed at its rename leaves a full copy of the document beside it, under the writer's
// marked name; the next start removes it, and the user's own copies beside it stay byte for byte.
void StartupProcessTest::killedStoreSaveLeavesNothingForGood()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    ShellSandbox box;
    const QStringList names { "farm-v1.json.backup", ".farm-v1.json.swp" };
    for (const QString &name : names)
        write(box.storageRoot() + QLatin1Char('/') + name, "the user's own copy of " + name.toUtf8());
    const QMap<QString, QByteArray> users = ShellSandbox::files(box.storageRoot());

    // The farm's first document is new and needs no rename; the first farm action's save does.
    QVERIFY(TestSupport::runKilledAtRename(FARM_STORE_HELPER, { "churn", box.storageRoot() }));
    const QStringList leftovers =
        QDir(box.storageRoot()).entryList({ ".farm-v1.json.tamsel-write.*" }, QDir::Files | QDir::Hidden);
    QCOMPARE(leftovers.size(), 1);
    const QString leftover = box.storageRoot() + QLatin1Char('/') + leftovers.first();
    QFile copy(leftover);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(copy.readAll()).object().value("accountScope").toString(), "guest-local");

    QProcess app;
    QVERIFY2(box.startAndSettle(app, { "farm-v1.json", "local-tools-v1.json" }), app.readAllStandardError().constData());
    app.kill();
    app.waitForFinished();
    QVERIFY(!QFileInfo::exists(leftover));
    const QMap<QString, QByteArray> after = ShellSandbox::files(box.storageRoot());
    for (const QString &name : names)
        QCOMPARE(after.value(name), users.value(name));
}

void StartupProcessTest::dataFoldersAreTheUsersAlone_data()
{
    QTest::addColumn<QString>("before"); // the storage root before the start
    QTest::newRow("fresh start") << "none";
    QTest::newRow("root of 0755 owned by the user") << "mine";
    QTest::newRow("root of 0755 owned by another user") << "another";
}

// Every folder a start makes for the user's data is owner-only, the storage root included; a root
// that was there with wider bits is narrowed when it is the user's own, and left as it is (the start
// going on) when it is not.
void StartupProcessTest::dataFoldersAreTheUsersAlone()
{
    QFETCH(QString, before);
    if (before == QLatin1String("another") && ::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    ShellSandbox box;
    const QByteArray root = QFile::encodeName(box.storageRoot());
    if (before != QLatin1String("none")) {
        QVERIFY(QDir().mkpath(box.storageRoot()));
        QVERIFY(::chmod(root.constData(), 0755) == 0);
        if (before == QLatin1String("another"))
            QVERIFY(::chown(root.constData(), 65534, 65534) == 0);
    }
    QProcess app;
    QVERIFY2(box.startAndSettle(app, { "farm-v1.json", "local-tools-v1.json" }), app.readAllStandardError().constData());
    app.kill();
    app.waitForFinished();

    // Everything below the data location is the start's own on a fresh start; else what lies below
    // the root.
    const QString made = before == QLatin1String("none") ? box.path("data") : box.storageRoot();
    QStringList folders;
    QDirIterator it(made, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << it.next();
    QVERIFY(folders.contains(box.storageRoot() + QStringLiteral("/social")));
    const auto modeOf = [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    for (const QString &folder : std::as_const(folders)) {
        if (folder != box.storageRoot())
            QVERIFY2(modeOf(folder) == 0700, qPrintable(QStringLiteral("%1: %2").arg(folder).arg(modeOf(folder), 0, 8)));
    }
    QCOMPARE(modeOf(box.storageRoot()), before == QLatin1String("another") ? 0755 : 0700);
}

// A data folder on a file system that refuses chmod (FAT, exFAT) is used with the bits it has: the
// start goes on, the stores write their documents, and standard error says so once.
void StartupProcessTest::dataFolderThatRefusesChmodIsUsedAsItIs()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    ShellSandbox box;
    QVERIFY(QDir().mkpath(box.storageRoot()));
    QVERIFY(::chmod(QFile::encodeName(box.storageRoot()).constData(), 0755) == 0);
    // strace and Tamsel end together, however the test ends.
    TestSupport::GroupedProcess app;
    app.setProcessEnvironment(box.environment());
    app.setWorkingDirectory(box.path("home"));
    // Every change of the storage root's bits fails as FAT fails it; nothing else is touched.
    app.start(QStringLiteral("strace"), { "-f", "-o", "/dev/null", "-P", box.storageRoot(), "-e",
                                          "trace=chmod,fchmod,fchmodat", "-e",
                                          "inject=chmod,fchmod,fchmodat:error=EPERM", TAMSEL_EXECUTABLE });
    QVERIFY(app.waitForStarted());
    const bool started = box.waitUntilStarted(app);
    const bool running = app.state() == QProcess::Running;
    app.end();
    const QByteArray err = app.readAllStandardError();
    QVERIFY2(started && running, err.constData());
    for (const char *name : { "farm-v1.json", "local-tools-v1.json", "shortcuts-local-v1.json" })
        QVERIFY2(QFileInfo::exists(box.storageRoot() + QLatin1Char('/') + name), name);
    QCOMPARE(err.count("Folder " + QFile::encodeName(box.storageRoot()) + " is used as it is"), 1);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(box.storageRoot()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
}

// The first start writes an owner-only shortcut document tied to this machine and account; a
// later start over a document in another byte form goes on and leaves that file exactly as it is.
void StartupProcessTest::shortcutDocumentBelongsToThisMachineAndAccount()
{
    ShellSandbox box;
    const QString name = QStringLiteral("shortcuts-local-v1.json");
    const QString path = box.storageRoot() + QLatin1Char('/') + name;
    QProcess first;
    QVERIFY2(box.startAndSettle(first, { "farm-v1.json", name }), first.readAllStandardError().constData());
    first.kill();
    first.waitForFinished();

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray compact = file.readAll();
    file.close();
    const QJsonObject document = QJsonDocument::fromJson(compact).object();
    QCOMPARE(document.value("device").toString(),
             TamselShortcuts::deviceKeyFor(TamselShortcuts::systemMachineId(), box.path("home")));
    QCOMPARE(QJsonDocument(document).toJson(QJsonDocument::Compact), compact);

    const QByteArray pretty = QJsonDocument(document).toJson(QJsonDocument::Indented);
    write(path, pretty);
    const QDateTime old = QDateTime::fromMSecsSinceEpoch(1600000000000);
    {
        QFile touch(path);
        QVERIFY(touch.open(QIODevice::ReadWrite));
        QVERIFY(touch.setFileTime(old, QFileDevice::FileModificationTime));
    }
    QProcess second;
    QVERIFY2(box.startAndSettle(second, { "farm-v1.json", name }), second.readAllStandardError().constData());
    second.kill();
    second.waitForFinished();
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), pretty);
    QCOMPARE(QFileInfo(path).lastModified(), old);
}

QTEST_GUILESS_MAIN(StartupProcessTest)
#include "tst_startup_process.moc"
