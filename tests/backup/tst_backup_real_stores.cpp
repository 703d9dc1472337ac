#include "BackupPrimitives.h"
#include "FakeModules.h"
#include "Session.h"
#include "StoreModules.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "NativeTargets.h"
#include "ScheduleStore.h"
#include "TempRoot.h"

#include <QtTest>

#include <sys/stat.h>

using namespace TamselBackup;

namespace {

// The real store modules, with shortcuts as a stand-in over a fake shortcuts file.
QList<Module> modulesWithShortcutsStandIn()
{
    QList<Module> modules = coreModules();
    // The replacement goes by position: shortcuts must stay at index 2 of coreModules, or another
    // module is swapped out here.
    modules[2] = FakeModules::module("shortcuts", "shortcuts-local-v1.json", "shortcuts-local-v1.json.lock", true);
    return modules;
}

} // namespace

class BackupRealStoresTest : public QObject {
    Q_OBJECT

private slots:
    void exportsWhatTheStoresWrote();
};

void BackupRealStoresTest::exportsWhatTheStoresWrote()
{
    // The key comes from the machine running the test. Without one no valid owner can be formed,
    // as an empty device is refused.
    const QString device = TamselShortcuts::makeNativeTargets()->deviceKey();
    if (device.isEmpty())
        QSKIP("this machine has no machine id");
    TestSupport::TempRoot root;
    TestSupport::TempRoot outside;
    // A fixed clock for the farm and tool stores keeps the run independent of the real time.
    const qint64 now = 1'800'000'000'000;

    // Start-up order: the session first, then the stores, all open together.
    Session session(root.path(), device, modulesWithShortcutsStandIn());
    QVERIFY2(session.ready(), qPrintable(session.error()));
    FarmStore farm(root.path(), {}, {}, [now] { return now; }, [] { return 0.25; });
    QVERIFY2(farm.healthy(), qPrintable(farm.error()));
    // The farm store supplies the profile and pet ids, and the other stores are opened with them,
    // so all documents name the same owner.
    const Owner owner { farm.profileID(), farm.petInstanceID(), device };
    LocalTools tools(root.path(), owner.profileID, owner.petInstanceID, [now] { return now; }, [] { return 0.0; }, false);
    QVERIFY2(tools.healthy(), qPrintable(tools.error()));
    // A recognisable value, looked up again in the exported package below.
    QVERIFY(tools.setSetting(QStringLiteral("waterMinutes"), 45));
    ScheduleStore schedule(root.path(), owner.profileID, owner.petInstanceID,
                           [] { return QDateTime(QDate(2027, 3, 1), QTime(10, 0)); }, false);
    QVERIFY2(schedule.healthy(), qPrintable(schedule.error()));
    root.write(QStringLiteral("shortcuts-local-v1.json"), canonical(FakeModules::localDocument(owner, QStringLiteral("links"))));

    const QStringList liveFiles { "farm-v1.json", "local-tools-v1.json", "schedule-local-v1.json", "shortcuts-local-v1.json" };
    QMap<QString, QByteArray> before;
    // Copied after the last write of the setup; these bytes serve as the reference for the
    // revisions and for the final comparison.
    for (const QString &file : liveFiles)
        before.insert(file, root.read(file));
    QVERIFY(!before.value("schedule-local-v1.json").isEmpty());

    // The revisions the running stores report are the digests the session reads.
    const Revisions revisions { { "farm", farm.revision() },
                                { "preferences", tools.storeRevision() },
                                { "schedule", QString::fromLatin1(schedule.revision().toHex()) },
                                { "shortcuts", digest(before.value("shortcuts-local-v1.json")) } };
    Snapshot snapshot;
    try {
        // Passing revisions makes capture compare them with the files. A mismatch arrives as an
        // exception, which is turned into a test failure with its message.
        snapshot = session.capture(owner, revisions);
    } catch (const std::runtime_error &e) {
        QFAIL(e.what());
    }

    const QString target = outside.filePath(QStringLiteral("backup.json"));
    QVERIFY2(session.exportFile(target, snapshot), qPrintable(session.error()));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    // decode repeats the canonical and package checks on the bytes from disk, so the file is
    // tested and not just the snapshot in memory.
    const QJsonObject package = session.decode(readFile(target, MaxDocumentBytes));
    QCOMPARE(package.value("profileID").toString(), owner.profileID);
    const QJsonObject modules = package.value("modules").toObject();
    QCOMPARE(modules.keys(), (QStringList { "farm", "preferences", "schedule", "shortcuts" }));
    const QJsonObject preferences = modules.value("preferences").toObject();
    QCOMPARE(preferences.value("settings").toObject().value("waterMinutes").toInt(), 45);
    // The store's own conversion, applied to the saved local file, must give the same document as
    // the export.
    QCOMPARE(preferences, LocalTools::backupDocumentFromLocal(QJsonDocument::fromJson(before.value("local-tools-v1.json")).object()));
    QCOMPARE(modules.value("schedule").toObject(), schedule.backupDocument());
    QCOMPARE(modules.value("farm").toObject().value("farm").toObject().value("coins"),
             QJsonValue(farm.coins()));

    // Exporting touched no live file and left every store healthy.
    for (const QString &file : liveFiles)
        QCOMPARE(root.read(file), before.value(file));
    // The stores were open throughout, so this shows that the session's reading did not disturb
    // them.
    QVERIFY(farm.healthy());
    QVERIFY(tools.healthy());
    QVERIFY(schedule.healthy());
}

QTEST_GUILESS_MAIN(BackupRealStoresTest)
#include "tst_backup_real_stores.moc"
