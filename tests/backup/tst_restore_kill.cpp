// A restore killed at every point: a real runner process performs prepareRestore or recoverPending
// on a real storage root with the real store modules and is killed with SIGKILL, at each hook point
// and on entry to each file operation (strace injects the signal). After every kill each module
// file is in its state before or after the restore; the next start - the real executable for the
// hook points and the first kill of each kind of call, the runner's own start otherwise - leaves the
// profile wholly before or wholly after, the intent gone, the previous safe backup written, the
// stores healthy and no stray file.

#include "BackupPrimitives.h"
#include "GroupedProcess.h"
#include "ShellProcess.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using namespace TamselBackup;

namespace {

const QStringList kModuleFiles { "farm-v1.json", "local-tools-v1.json", "shortcuts-local-v1.json",
                                 "schedule-local-v1.json" };
const QStringList kFileCalls { "openat", "write", "fsync", "fdatasync", "linkat", "rename", "renameat", "renameat2",
                               "unlink", "unlinkat" };

using Files = QMap<QString, QByteArray>;

struct Outcome {
    bool killed = false;
    int exitCode = -1;
    QByteArray out;
};

// The device key covers the home folder, so the runner and every start share one.
QString &sharedHome()
{
    static QString home;
    return home;
}

QProcessEnvironment runnerEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", sharedHome());
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Runs the runner, under strace when `strace` is not empty.
Outcome run(const QStringList &runnerArgs, const QStringList &strace = {})
{
    TestSupport::GroupedProcess p;
    p.setProcessEnvironment(runnerEnvironment());
    if (strace.isEmpty())
        p.start(QStringLiteral(RESTORE_RUNNER), runnerArgs);
    else
        p.start(QStringLiteral("strace"), strace + QStringList { QStringLiteral(RESTORE_RUNNER) } + runnerArgs);
    if (!p.waitForFinished(120000)) {
        p.end();
        return { false, -2, "timed out" };
    }
    const QByteArray out = p.readAllStandardOutput();
    // strace passes the tracee's death on by killing itself with the same signal, or as 128 + 9.
    const bool killed = p.exitStatus() == QProcess::CrashExit || p.exitCode() == 128 + SIGKILL;
    return { killed, p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, out };
}

Files moduleFiles(const QString &root)
{
    Files files;
    for (const QString &name : kModuleFiles)
        files.insert(name, readFile(root + QLatin1Char('/') + name, 1048576));
    return files;
}

// The module files a saved intent leaves after it is applied.
Files afterFiles(const QJsonObject &intent, const Files &before)
{
    Files after = before;
    for (const QJsonValue &value : intent.value("entries").toArray()) {
        const QJsonObject entry = value.toObject();
        after.insert(entry.value("file").toString(), canonical(entry.value("after").toObject()));
    }
    return after;
}

QJsonObject readIntent(const QString &root)
{
    try {
        return decodeCanonical(readFile(root + QStringLiteral("/backup-pending-v1.json"), MaxDocumentBytes));
    } catch (const std::exception &) {
        return {};
    }
}

// A leftover of an interrupted atomic write, or a queued intent.
QStringList strayFiles(const QString &root)
{
    const QRegularExpression leftover(QStringLiteral("\\.[A-Za-z0-9]{6}\\z"));
    QStringList stray;
    for (const QString &name : QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name == QLatin1String("backup-pending-v1.json") || leftover.match(name).hasMatch())
            stray << name;
    }
    return stray;
}

struct Call {
    QString name;
    int when = 0; // the call's number among this thread's calls of that name, counted by strace
};

// The file operations the runner makes between its two markers, in order, with the number strace's
// `when=` gives each. The main thread is the first process strace reports.
QList<Call> callsOf(const QStringList &runnerArgs, QString *error)
{
    QTemporaryDir logDir;
    const QString log = logDir.filePath("trace");
    const Outcome traced = run(runnerArgs, { "-f", "-o", log, "-e", "trace=" + kFileCalls.join(',') });
    if (traced.killed || traced.exitCode != 0) {
        *error = "reference run failed: " + QString::fromUtf8(traced.out);
        return {};
    }
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "no trace";
        return {};
    }
    const QRegularExpression line(QStringLiteral("\\A(\\d+)\\s+([a-z0-9_]+)\\("));
    QString mainPid;
    QMap<QString, int> counts;
    bool inside = false;
    QList<Call> calls;
    while (!file.atEnd()) {
        const QString text = QString::fromUtf8(file.readLine());
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue; // resumed halves, signals, exits
        if (mainPid.isEmpty())
            mainPid = m.captured(1);
        if (m.captured(1) != mainPid)
            continue;
        const QString name = m.captured(2);
        const int when = ++counts[name];
        if (text.contains(QLatin1String("/nonexistent/restore-runner-begin"))) {
            inside = true;
            continue;
        }
        if (text.contains(QLatin1String("/nonexistent/restore-runner-end")))
            break;
        if (inside && kFileCalls.contains(name))
            calls.append({ name, when });
    }
    if (calls.isEmpty())
        *error = "no calls between the markers";
    return calls;
}

// A sandbox for the real executable whose home is the shared one.
struct Box : ShellSandbox {
    Box() { environment().insert("HOME", sharedHome()); }
};

// One storage root prepared once per mode and copied for every kill.
struct Template {
    Box box;
    QString package;
    bool ok = false;
    std::unique_ptr<Box> queued; // the same root with the intent saved, made on first use
};

void copyFiles(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files | QDir::Hidden)) {
        QFile::remove(to + '/' + name);
        QFile::copy(from + '/' + name, to + '/' + name);
    }
}

} // namespace

class RestoreKillTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void hookPoints_data();
    void hookPoints();
    void fileOperations_data();
    void fileOperations();
    void directoryIsSyncedAfterEveryChange();
    void failedIntentSyncLeavesNoIntent();
    void failedDataSyncFailsTheStep_data();
    void failedDataSyncFailsTheStep();
    void intentThatMayRemainIsReported_data();
    void intentThatMayRemainIsReported();

private:
    Template &prepared(const QString &mode);
    // After the kill: every module before or after; with no intent, all one or the other.
    void checkAfterKill(const QString &root, const Files &before, const Files &after, bool intentExisted);
    // The next start: wholly after if the intent existed, else wholly before, and clean.
    void checkRestart(Box &box, bool realExecutable, const Files &before, const QJsonObject &intent,
                      const QByteArray &previousBefore);

    std::map<QString, std::unique_ptr<Template>> m_templates;
    QTemporaryDir m_home;
};

void RestoreKillTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    sharedHome() = QDir(m_home.path()).canonicalPath();
    if (QStandardPaths::findExecutable("strace").isEmpty())
        QSKIP("strace is not installed");
    QProcess probe;
    probe.start("strace", { "-o", "/dev/null", "true" });
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        QSKIP("strace cannot trace here");
}

Template &RestoreKillTest::prepared(const QString &mode)
{
    std::unique_ptr<Template> &slot = m_templates[mode];
    if (!slot) {
        slot = std::make_unique<Template>();
        slot->package = slot->box.path("package.json");
        const Outcome setup = run({ "setup", slot->box.storageRoot(), mode, slot->package });
        slot->ok = !setup.killed && setup.exitCode == 0;
    }
    return *slot;
}

void RestoreKillTest::checkAfterKill(const QString &root, const Files &before, const Files &after, bool intentExisted)
{
    const Files now = moduleFiles(root);
    bool allBefore = true;
    bool allAfter = true;
    for (const QString &name : kModuleFiles) {
        QVERIFY2(now.value(name) == before.value(name) || now.value(name) == after.value(name), qPrintable(name));
        allBefore = allBefore && now.value(name) == before.value(name);
        allAfter = allAfter && now.value(name) == after.value(name);
    }
    if (!intentExisted)
        QVERIFY(allBefore || allAfter);
}

void RestoreKillTest::checkRestart(Box &box, bool realExecutable, const Files &before,
                                   const QJsonObject &intent, const QByteArray &previousBefore)
{
    const QString root = box.storageRoot();
    if (realExecutable) {
        QProcess app;
        box.start(app, {});
        QVERIFY(app.waitForStarted());
        const bool running = box.waitUntilStarted(app);
        const QStringList stray = strayFiles(root);
        app.kill();
        app.waitForFinished();
        QVERIFY2(running, app.readAllStandardError().constData());
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join(" ")));
    }
    // The runner's start: recovery (a no-op after the real start) and every store healthy.
    const Outcome start = run({ "start", root });
    QVERIFY2(start.exitCode == 0 && start.out == "healthy\n", start.out.constData());
    QCOMPARE(strayFiles(root), QStringList());
    const Files expected = intent.isEmpty() ? before : afterFiles(intent, before);
    QCOMPARE(moduleFiles(root), expected);
    const QByteArray previous = readFile(root + QStringLiteral("/backup-previous-v1.json"), MaxDocumentBytes);
    if (intent.isEmpty())
        QCOMPARE(previous, previousBefore);
    else
        QCOMPARE(previous, canonical(intent.value("previous").toObject()));
}

void RestoreKillTest::hookPoints_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("index");
    for (const char *mode : { "restore", "copy" }) {
        for (int index = 0; index <= 4; ++index)
            QTest::addRow("%s, hook %d", mode, index) << QString::fromLatin1(mode) << index;
    }
}

void RestoreKillTest::hookPoints()
{
    QFETCH(QString, mode);
    QFETCH(int, index);
    Template &t = prepared(mode);
    QVERIFY(t.ok);
    Box box;
    const QString root = box.storageRoot();
    copyFiles(t.box.storageRoot(), root);
    const Outcome prepare = run({ "prepare", root, mode, t.package });
    QVERIFY2(prepare.exitCode == 0, prepare.out.constData());
    const QJsonObject intent = readIntent(root);
    QVERIFY(!intent.isEmpty());
    QCOMPARE(intent.value("entries").toArray().size(), 4);
    const Files before = moduleFiles(root);
    const Files after = afterFiles(intent, before);

    const Outcome killed = run({ "recover", root, QString::number(index) });
    QVERIFY2(killed.killed, killed.out.constData());
    QVERIFY(!readIntent(root).isEmpty());
    checkAfterKill(root, before, after, true);
    // The hook runs once the previous safe backup and the first `index` modules are written.
    for (int n = 0; n < kModuleFiles.size(); ++n)
        QCOMPARE(moduleFiles(root).value(kModuleFiles.at(n)), n < index ? after.value(kModuleFiles.at(n)) : before.value(kModuleFiles.at(n)));
    checkRestart(box, true, before, intent, {});
    if (QTest::currentTestFailed() || mode != QLatin1String("copy"))
        return;

    // A copy keeps this profile's identity, gives every shortcut a fresh id and unbinds native items.
    const auto document = [&](const QString &name) { return decodeCanonical(readFile(root + '/' + name, 1048576)); };
    const QJsonObject farmBefore = decodeCanonical(before.value("farm-v1.json"));
    for (const QString &name : kModuleFiles) {
        // The shortcut document names its owner in short.
        const bool shortcuts = name.startsWith("shortcuts");
        QCOMPARE(document(name).value(shortcuts ? "profile" : "profileID"), farmBefore.value("profileID"));
        QCOMPARE(document(name).value(shortcuts ? "pet" : "petInstanceID"), farmBefore.value("petInstanceID"));
    }
    const QJsonObject source = decodeCanonical(readFile(t.package, MaxDocumentBytes));
    QVERIFY(source.value("profileID") != farmBefore.value("profileID"));
    QSet<QString> sourceIds;
    for (const QJsonValue &item : source.value("modules").toObject().value("shortcuts").toObject().value("items").toArray())
        sourceIds.insert(item.toObject().value("id").toString());
    const QJsonArray items = document("shortcuts-local-v1.json").value("items").toArray();
    QCOMPARE(items.size(), 2);
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        QVERIFY(!sourceIds.contains(item.value("id").toString()));
        QVERIFY(item.value("binding").toObject().isEmpty());
        if (item.value("kind") != QJsonValue("website"))
            QCOMPARE(item.value("target").toString(), QString());
    }
}

void RestoreKillTest::fileOperations_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("phase");
    for (const char *mode : { "restore", "copy" }) {
        for (const char *phase : { "prepare", "recover" })
            QTest::addRow("%s, %s", mode, phase) << QString::fromLatin1(mode) << QString::fromLatin1(phase);
    }
}

void RestoreKillTest::fileOperations()
{
    QFETCH(QString, mode);
    QFETCH(QString, phase);
    Template &t = prepared(mode);
    QVERIFY(t.ok);

    // A root at the start of the phase: the template, or for the recovery the template with its
    // intent saved (once; every run starts from a copy of the same bytes).
    if (phase == QLatin1String("recover") && !t.queued) {
        t.queued = std::make_unique<Box>();
        copyFiles(t.box.storageRoot(), t.queued->storageRoot());
        const Outcome prepare = run({ "prepare", t.queued->storageRoot(), mode, t.package });
        QVERIFY2(prepare.exitCode == 0, prepare.out.constData());
    }
    const auto freshRoot = [&](Box &box) {
        copyFiles(phase == QLatin1String("recover") ? t.queued->storageRoot() : t.box.storageRoot(), box.storageRoot());
        return true;
    };
    const auto phaseArgs = [&](const QString &root) {
        return phase == QLatin1String("prepare") ? QStringList { "prepare", root, mode, t.package }
                                                 : QStringList { "recover", root };
    };

    QList<Call> calls;
    {
        Box reference;
        QVERIFY(freshRoot(reference));
        QString error;
        calls = callsOf(phaseArgs(reference.storageRoot()), &error);
        QVERIFY2(!calls.isEmpty(), qPrintable(error));
    }
    QSet<QString> kindsRestartedForReal;
    QStringList seenKinds;
    for (const Call &call : std::as_const(calls)) {
        const QString where = QStringLiteral("%1 #%2").arg(call.name).arg(call.when);
        Box box;
        const QString root = box.storageRoot();
        QVERIFY2(freshRoot(box), qPrintable(where));
        const Files before = moduleFiles(root);
        const QJsonObject queued = readIntent(root);
        const Outcome killed = run(phaseArgs(root), { "-f", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                                                      QStringLiteral("inject=%1:signal=KILL:when=%2").arg(call.name).arg(call.when) });
        QVERIFY2(killed.killed, qPrintable(where + ": " + QString::fromUtf8(killed.out)));
        const QJsonObject intent = readIntent(root);
        const QJsonObject applied = queued.isEmpty() ? intent : queued;
        if (phase == QLatin1String("prepare") && !intent.isEmpty())
            QCOMPARE(moduleFiles(root), before); // preparing writes nothing but the intent
        checkAfterKill(root, before, applied.isEmpty() ? before : afterFiles(applied, before), !intent.isEmpty());
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(where));
        // A recovery killed after removing its intent has finished: its files are all after.
        const bool real = !kindsRestartedForReal.contains(call.name);
        kindsRestartedForReal.insert(call.name);
        checkRestart(box, real, before, intent.isEmpty() && phase == QLatin1String("prepare") ? QJsonObject() : applied,
                     {});
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(where));
        if (!seenKinds.contains(call.name))
            seenKinds << call.name;
    }
    // The calls a restore cannot do without were all among the kills.
    // A new file is linked into place; a replaced one is linked under a temporary name and renamed.
    for (const char *kind : { "openat", "write", "fdatasync", "fsync", "linkat" })
        QVERIFY2(seenKinds.contains(QLatin1String(kind)), kind);
    if (phase == QLatin1String("recover")) {
        QVERIFY(seenKinds.contains(QLatin1String("rename")));
        QVERIFY(seenKinds.contains(QLatin1String("unlink")));
    }
    qInfo("%s: %lld kills over %s", qPrintable(phase), qlonglong(calls.size()), qPrintable(seenKinds.join(' ')));
}

// Under strace -y every descriptor shows its path: each rename or link onto a module file, the
// previous safe backup or the intent, and the intent's removal, is followed by an fsync of the
// storage root before any other change of a directory entry.
void RestoreKillTest::directoryIsSyncedAfterEveryChange()
{
    Template &t = prepared("restore");
    QVERIFY(t.ok);
    Box box;
    const QString root = box.storageRoot();
    copyFiles(t.box.storageRoot(), root);
    QTemporaryDir logDir;
    const QStringList calls { "rename", "renameat", "renameat2", "linkat", "unlink", "unlinkat", "fsync", "fdatasync" };
    const QStringList trace { "-f", "-y", "-e", "trace=" + calls.join(',') };
    QVERIFY(run({ "prepare", root, "restore", t.package }, trace + QStringList { "-o", logDir.filePath("prepare") }).exitCode == 0);
    QVERIFY(run({ "recover", root }, trace + QStringList { "-o", logDir.filePath("recover") }).exitCode == 0);
    QVERIFY(readIntent(root).isEmpty());

    const QStringList guarded = kModuleFiles + QStringList { "backup-previous-v1.json", "backup-pending-v1.json" };
    const QRegularExpression call(QStringLiteral("\\A\\d+\\s+([a-z0-9]+)\\((.*)\\)\\s+=\\s+(-?\\d+)"));
    int changes = 0;
    for (const char *phase : { "prepare", "recover" }) {
        QFile log(logDir.filePath(QLatin1String(phase)));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QString waiting; // the guarded change that still needs its directory sync
        while (!log.atEnd()) {
            const QString line = QString::fromUtf8(log.readLine()).trimmed();
            const QRegularExpressionMatch m = call.match(line);
            if (!m.hasMatch() || m.captured(3).toInt() < 0)
                continue;
            const QString name = m.captured(1);
            const QString args = m.captured(2);
            if (name == "fsync" && args.endsWith("<" + root + ">")) {
                waiting.clear();
                continue;
            }
            if (name == "fsync" || name == "fdatasync")
                continue;
            QVERIFY2(waiting.isEmpty(), qPrintable(QStringLiteral("%1: %2 came before the sync").arg(waiting, line)));
            // The target of a rename or link is its last path; an unlink has one.
            const QStringList paths = [&] {
                QStringList found;
                QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("\"([^\"]*)\"")).globalMatch(args);
                while (it.hasNext())
                    found << it.next().captured(1);
                return found;
            }();
            if (paths.isEmpty())
                continue;
            const QString target = QFileInfo(paths.last()).fileName();
            const bool onto = name.startsWith("rename") || name == "linkat";
            const bool intentRemoved = name.startsWith("unlink") && target == "backup-pending-v1.json";
            if ((onto && guarded.contains(target)) || intentRemoved) {
                waiting = line;
                ++changes;
            }
        }
        QVERIFY2(waiting.isEmpty(), qPrintable(waiting + " never synced"));
    }
    // The intent, the previous safe backup, four modules, and the intent's removal.
    QVERIFY2(changes >= 7, qPrintable(QString::number(changes)));
}

// The intent's rename went through but its directory sync failed: the user is told the restore
// was not saved, so no intent may stay behind for the next start to apply.
void RestoreKillTest::failedIntentSyncLeavesNoIntent()
{
    Template &t = prepared("restore");
    QVERIFY(t.ok);
    QList<Call> calls;
    {
        Box reference;
        copyFiles(t.box.storageRoot(), reference.storageRoot());
        QString error;
        calls = callsOf({ "prepare", reference.storageRoot(), "restore", t.package }, &error);
        QVERIFY2(!calls.isEmpty(), qPrintable(error));
    }
    int lastSync = 0;
    for (const Call &call : std::as_const(calls)) {
        if (call.name == QLatin1String("fsync"))
            lastSync = call.when;
    }
    QVERIFY(lastSync > 0);
    Box box;
    const QString root = box.storageRoot();
    copyFiles(t.box.storageRoot(), root);
    const Files before = moduleFiles(root);
    const Outcome failed = run({ "prepare", root, "restore", t.package },
                               { "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                 QStringLiteral("inject=fsync:error=EIO:when=%1").arg(lastSync) });
    QCOMPARE(failed.exitCode, 1);
    QCOMPARE(failed.out, QByteArray("cannot save restore intent\n"));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/backup-pending-v1.json")));
    QCOMPARE(strayFiles(root), QStringList());
    QCOMPARE(moduleFiles(root), before);
}

void RestoreKillTest::failedDataSyncFailsTheStep_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("saving the intent") << "prepare";
    QTest::newRow("the previous safe backup and each module") << "recover";
}

// An I/O error while a written file's data is synced fails that step with its own text before
// anything is renamed: the intent is not saved, or the recovery stops with the intent in place and
// every module before or after. The next start then finishes the restore.
void RestoreKillTest::failedDataSyncFailsTheStep()
{
    QFETCH(QString, phase);
    Template &t = prepared("restore");
    QVERIFY(t.ok);
    const bool recover = phase == QLatin1String("recover");
    if (recover && !t.queued) {
        t.queued = std::make_unique<Box>();
        copyFiles(t.box.storageRoot(), t.queued->storageRoot());
        const Outcome prepare = run({ "prepare", t.queued->storageRoot(), "restore", t.package });
        QVERIFY2(prepare.exitCode == 0, prepare.out.constData());
    }
    const QString from = recover ? t.queued->storageRoot() : t.box.storageRoot();
    const auto phaseArgs = [&](const QString &root) {
        return recover ? QStringList { "recover", root } : QStringList { "prepare", root, "restore", t.package };
    };
    QList<Call> syncs;
    {
        Box reference;
        copyFiles(from, reference.storageRoot());
        QString error;
        for (const Call &call : callsOf(phaseArgs(reference.storageRoot()), &error)) {
            if (call.name == QLatin1String("fdatasync"))
                syncs.append(call);
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // The last ones: the intent; or the previous safe backup and the four modules. Taking a lock
    // syncs its lock file first.
    const int written = recover ? 5 : 1;
    QVERIFY(syncs.size() >= written);
    syncs = syncs.mid(syncs.size() - written);
    for (int n = 0; n < syncs.size(); ++n) {
        Box box;
        const QString root = box.storageRoot();
        copyFiles(from, root);
        const Files before = moduleFiles(root);
        const QJsonObject queued = readIntent(root);
        const QString intentPath = root + QStringLiteral("/backup-pending-v1.json");
        const QByteArray intentBytes = readFile(intentPath, MaxDocumentBytes);
        const Outcome failed = run(phaseArgs(root), { "-f", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
                                                      QStringLiteral("inject=fdatasync:error=EIO:when=%1").arg(syncs.at(n).when) });
        const QByteArray expected = !recover ? "cannot save restore intent\n"
            : n == 0                          ? "cannot save previous safe backup\n"
                                              : "module write failed; intent retained\n";
        QCOMPARE(failed.exitCode, 1);
        QCOMPARE(failed.out, expected);
        QCOMPARE(strayFiles(root), recover ? QStringList { "backup-pending-v1.json" } : QStringList());
        if (!recover) {
            QCOMPARE(moduleFiles(root), before);
            continue;
        }
        QCOMPARE(readFile(intentPath, MaxDocumentBytes), intentBytes);
        const Files after = afterFiles(queued, before);
        for (int m = 0; m < kModuleFiles.size(); ++m) {
            const QString &name = kModuleFiles.at(m);
            QCOMPARE(moduleFiles(root).value(name), m < n - 1 ? after.value(name) : before.value(name));
        }
        checkRestart(box, false, before, queued, {});
    }
}

void RestoreKillTest::intentThatMayRemainIsReported_data()
{
    QTest::addColumn<bool>("removalFails"); // else the removal works and its directory sync fails
    QTest::newRow("the removal fails") << true;
    QTest::newRow("the removal's directory sync fails") << false;
}

// The user confirms a restore in the panel; the intent's rename goes through but its directory sync
// fails, and so does taking the intent back. The panel says the restore may still be applied and
// the shell is asked to tell the user so before it quits; the next start applies all of it, or (the
// intent gone after all) none of it.
void RestoreKillTest::intentThatMayRemainIsReported()
{
    QFETCH(bool, removalFails);
    Template &t = prepared("restore");
    QVERIFY(t.ok);
    const auto confirmArgs = [&](const QString &root) { return QStringList { "confirm", root, t.package }; };
    int intentSync = 0;
    {
        Box reference;
        copyFiles(t.box.storageRoot(), reference.storageRoot());
        QString error;
        for (const Call &call : callsOf(confirmArgs(reference.storageRoot()), &error)) {
            if (call.name == QLatin1String("fsync"))
                intentSync = call.when; // the last one: the directory, after the intent's rename
        }
        QVERIFY2(intentSync > 0, qPrintable(error));
    }
    Box box;
    const QString root = box.storageRoot();
    copyFiles(t.box.storageRoot(), root);
    const Files before = moduleFiles(root);
    QStringList strace { "-f", "-o", "/dev/null", "-e", "trace=fsync,unlink,unlinkat", "-e",
                         QStringLiteral("inject=fsync:error=EIO:when=%1%2").arg(intentSync).arg(removalFails ? "" : "+") };
    if (removalFails)
        strace << "-e" << "inject=unlink,unlinkat:error=EIO";
    const Outcome failed = run(confirmArgs(root), strace);
    QCOMPARE(failed.exitCode, 1);
    QCOMPARE(QString::fromUtf8(failed.out),
             QStringLiteral("无法确认恢复计划是否已撤销。塔森将退出，下次启动可能仍会应用这份备份。\nnotice\n"));
    const QJsonObject intent = readIntent(root);
    QCOMPARE(intent.isEmpty(), !removalFails);
    QCOMPARE(moduleFiles(root), before);
    checkRestart(box, true, before, intent, {});
}

QTEST_GUILESS_MAIN(RestoreKillTest)
#include "tst_restore_kill.moc"
