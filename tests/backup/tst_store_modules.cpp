/*
 * Checks the list of backup modules and the codecs of the farm, preferences and schedule. Real
 * stores write their first documents in a temporary root; the tests then change single fields and
 * compare the answers of validateLocal and validateRestored, or pass a document through
 * exportFromLocal and importToLocal to another owner. The two validators can disagree: a schema 1
 * farm is a valid local file but is refused as a restored one.
 */
#include "BackupPrimitives.h"
#include "FakeModules.h"
#include "StoreModules.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "ScheduleStore.h"
#include "TempRoot.h"

#include <QJsonDocument>
#include <QtTest>

using namespace TamselBackup;

namespace {

const Owner kOwner = FakeModules::owner();
// Profile and pet must both differ from kOwner's, because the rows about another owner swap in one
// of them at a time and expect a refusal.
const Owner kOther { QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"), QStringLiteral("9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d"),
                     QStringLiteral("device-key-for-tests") };

Module moduleFor(const QString &key)
{
    for (const Module &m : coreModules()) {
        if (m.key == key)
            return m;
    }
    return {};
}

// Works on its own copy, so calls can be nested and the live document stays unchanged for the next
// row.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    // Undefined means "take the key out", which is how a row tests a missing field. A JSON null
    // would be stored as a value.
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// The live documents the real stores write on a first start for kOwner.
struct LiveDocuments {
    QJsonObject farm;
    QJsonObject preferences;
    QJsonObject schedule;
};

LiveDocuments liveDocuments()
{
    TestSupport::TempRoot root;
    {
        // Opening the stores over an empty root is enough to make them write their documents. The
        // fixed clocks keep the times in them the same on every run, and the scope closes all
        // three before the files are read.
        FarmStore farm(root.path(), kOwner.profileID, kOwner.petInstanceID, [] { return 1'800'000'000'000; });
        LocalTools tools(root.path(), kOwner.profileID, kOwner.petInstanceID, [] { return 1'800'000'000'000; },
                         [] { return 0.0; }, false);
        ScheduleStore schedule(root.path(), kOwner.profileID, kOwner.petInstanceID,
                               [] { return QDateTime(QDate(2027, 3, 1), QTime(10, 0)); }, false);
    }
    // A missing or unreadable file parses to an empty object here, so callers have to check for
    // that.
    const auto read = [&](const char *name) { return QJsonDocument::fromJson(root.read(QLatin1String(name))).object(); };
    return { read("farm-v1.json"), read("local-tools-v1.json"), read("schedule-local-v1.json") };
}

} // namespace

class StoreModulesTest : public QObject {
    Q_OBJECT

private slots:
    void listNamesTheStores();
    void validateRestored_data();
    void validateRestored();
    void importIgnoresCopyOutsideShortcuts_data();
    void importIgnoresCopyOutsideShortcuts();
};

void StoreModulesTest::listNamesTheStores()
{
    const QList<Module> modules = coreModules();
    QCOMPARE(modules.size(), 4);
    const QStringList expected[] = {
        { "farm", "farm-v1.json", "farm.lock", "16384", "core" },
        { "preferences", "local-tools-v1.json", "local-tools-v1.json.lock", "16384", "core" },
        { "shortcuts", "shortcuts-local-v1.json", "shortcuts-local-v1.json.lock", "1048576", "core" },
        { "schedule", "schedule-local-v1.json", "schedule-local-v1.json.lock", "1048576", "optional" },
    };
    // Comparing by position fixes the order as well as the content. The shortcuts tests rely on it
    // when they replace slot 0 with their own farm.
    for (int i = 0; i < 4; ++i) {
        const Module &m = modules.at(i);
        // Putting the fields into one list of strings lets a single comparison cover the whole row
        // and show the field that differs.
        QCOMPARE((QStringList { m.key, m.filename, m.lockFilename, QString::number(m.maxBytes),
                                m.core ? "core" : "optional" }),
                 expected[i]);
        QVERIFY(m.codecsSet());
    }
    const Module schedule = scheduleModule();
    QCOMPARE(schedule.key, QStringLiteral("schedule"));
    QCOMPARE(schedule.core, false);
}

void StoreModulesTest::validateRestored_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<bool>("local");    // validateLocal's answer
    QTest::addColumn<bool>("restored"); // validateRestored's answer

    const LiveDocuments live = liveDocuments();
    // An empty document would make the refusing rows pass for the wrong reason, so the data is
    // checked first.
    QVERIFY(!live.farm.isEmpty() && !live.preferences.isEmpty() && !live.schedule.isEmpty());
    // The schema 2 rows below are built by raising this number and adding one field, which only
    // makes sense if the stores start at 1.
    QCOMPARE(live.farm.value("schemaVersion"), QJsonValue(1));
    QCOMPARE(live.preferences.value("schemaVersion"), QJsonValue(1));

    const QJsonObject farm2 = with(with(live.farm, "schemaVersion", 2), "adoption", QJsonObject());
    // A filled adoption record. The digest is made up but has the 64 characters of a SHA-256 in
    // hex.
    const QJsonObject record {
        { "before", FarmStore::farmObject({}) }, { "sourceSHA256", QString(64, 'e') }, { "adoptedAt", 1700000000000.0 }
    };
    // Schema 1 is still a valid file for the store, but a restore has to write schema 2 with an
    // empty adoption.
    QTest::newRow("farm schema 1") << "farm" << live.farm << true << false;
    QTest::newRow("farm schema 2, adoption {}") << "farm" << farm2 << true << true;
    // The same document as the row above except for the record: valid where it was made, refused
    // as the result of a restore.
    QTest::newRow("farm schema 2, adoption record") << "farm" << with(farm2, "adoption", record) << true << false;
    QTest::newRow("farm schema 2, adoption missing") << "farm" << with(farm2, "adoption", QJsonValue::Undefined) << false << false;
    QTest::newRow("farm schema 2, adoption []") << "farm" << with(farm2, "adoption", QJsonArray()) << false << false;
    QTest::newRow("farm of another owner") << "farm" << with(farm2, "profileID", kOther.profileID) << false << false;
    QTest::newRow("farm empty object") << "farm" << QJsonObject() << false << false;

    // The preferences follow the farm's pattern under another key: the field must be present and
    // an object, and after a restore it must be empty.
    const QJsonObject prefs2 = with(with(live.preferences, "schemaVersion", 2), "beforePreferenceImport", QJsonObject());
    QTest::newRow("preferences schema 1") << "preferences" << live.preferences << true << false;
    QTest::newRow("preferences schema 2, beforePreferenceImport {}") << "preferences" << prefs2 << true << true;
    QTest::newRow("preferences schema 2 without beforePreferenceImport")
        << "preferences" << with(prefs2, "beforePreferenceImport", QJsonValue::Undefined) << false << false;
    QTest::newRow("preferences schema 2, beforePreferenceImport 0")
        << "preferences" << with(prefs2, "beforePreferenceImport", 0) << false << false;
    QTest::newRow("preferences of another pet") << "preferences" << with(prefs2, "petInstanceID", kOther.petInstanceID) << false << false;

    // The schedule passes both validators just as its store wrote it, so its only refusal here
    // comes from a foreign profile.
    QTest::newRow("schedule as written") << "schedule" << live.schedule << true << true;
    QTest::newRow("schedule of another profile") << "schedule" << with(live.schedule, "profileID", kOther.profileID) << false << false;
}

void StoreModulesTest::validateRestored()
{
    QFETCH(QString, key);
    QFETCH(QJsonObject, document);
    const Module m = moduleFor(key);
    // QTEST compares with the named column of the current row, so each validator is held to its
    // own expected answer.
    QTEST(m.validateLocal(document, kOwner), "local");
    QTEST(m.validateRestored(document, kOwner), "restored");
}

void StoreModulesTest::importIgnoresCopyOutsideShortcuts_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("farm") << "farm";
    QTest::newRow("preferences") << "preferences";
    QTest::newRow("schedule") << "schedule";
}

// What a restore writes for these three passes validateRestored for the receiving owner, whatever
// the copy flag, and the owner's identity replaces the source's.
void StoreModulesTest::importIgnoresCopyOutsideShortcuts()
{
    QFETCH(QString, key);
    const LiveDocuments live = liveDocuments();
    const QJsonObject local = key == "farm" ? live.farm : key == "preferences" ? live.preferences : live.schedule;
    const Module m = moduleFor(key);
    const QJsonObject backup = m.exportFromLocal(local);
    QVERIFY(m.validateBackup(backup));
    const QJsonObject restored = m.importToLocal(backup, kOther, false);
    // Equal documents for both flags also show that the import adds nothing random, such as a new
    // id, for these modules.
    QCOMPARE(m.importToLocal(backup, kOther, true), restored);
    QVERIFY(m.validateRestored(restored, kOther));
    // The restored file must belong to the receiver alone, so the source's owner is refused.
    QVERIFY(!m.validateRestored(restored, kOwner));
    QCOMPARE(restored.value("profileID").toString(), kOther.profileID);
    // An import that can't use its backup answers with an empty object, which callers have to test
    // for.
    QVERIFY(m.importToLocal(QJsonObject(), kOther, false).isEmpty());
}

QTEST_GUILESS_MAIN(StoreModulesTest)
#include "tst_store_modules.moc"
