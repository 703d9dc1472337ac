/*
 * Checks how a farm saved in the legacy format is parsed, previewed, adopted into the live store
 * and switched back, and how farm documents turn into backups and return. Adoption and switch-back
 * each take the revision the caller last saw, and a mismatch leaves the farm alone. Adoption keeps
 * the replaced farm inside the new document, and that copy is the only thing a switch-back can
 * return to. The tests compare the state in memory with the file in a temporary root, so a refused
 * or failed step has to leave both as they were.
 */
#include "FarmFixtures.h"
#include "FarmStore.h"
#include "FileSizeLimit.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>


using namespace FarmFixtures;
using TestSupport::TempRoot;

namespace {

// A fixed time in milliseconds since 1970, used wherever a test does not move its own clock.
constexpr qint64 kNow = 1'800'000'000'000;
// These three texts are compared word for word with what the store reports, so a change of wording
// there must be repeated here.
const QString kSaveFailed = QStringLiteral("农场保存失败，当前操作未提交。");
const QString kAdopted = QStringLiteral("已采用旧农场快照；原旧版存档未修改。");
const QString kSwitchedBack = QStringLiteral("已切回采用前的农场；采用后的本机进度已舍弃。");

// Builds one plot. An undefined crop or plantedAt leaves the key out, while a null one writes a
// JSON null; the parser has to treat both as an empty plot, so the tests need to tell them apart.
QJsonObject legacyPlot(int id, bool tilled = false, const QJsonValue &crop = QJsonValue::Undefined,
                       const QJsonValue &plantedAt = QJsonValue::Undefined, bool watered = false)
{
    QJsonObject plot{{"id", id}, {"tilled", tilled}, {"watered", watered}};
    if (!crop.isUndefined())
        plot.insert("crop", crop);
    if (!plantedAt.isUndefined())
        plot.insert("plantedAt", plantedAt);
    return plot;
}

// Untilled plots whose ids equal their positions. Counts of 4 and 9 are accepted by the parser,
// and 5 is used as a wrong one.
QJsonArray emptyPlots(int count)
{
    QJsonArray plots;
    for (int i = 0; i < count; ++i)
        plots.append(legacyPlot(i));
    return plots;
}

// A valid legacy farm has exactly these six keys. parse() compares accepted farms with the values
// given here, so 42, 1.1, false and "farm" must change in both places.
QJsonObject legacy(const QJsonArray &plots = emptyPlots(9), int coins = 42)
{
    return QJsonObject{{"version", 1}, {"plots", plots}, {"visible", false},
                       {"scale", 1.1},  {"balance", "farm"}, {"coins", coins}};
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Replaces by array position, not by id. Putting legacyPlot(0) at position 1 therefore gives a
// farm with id 0 twice and no id 1.
QJsonArray withPlot(QJsonArray plots, int index, const QJsonObject &plot)
{
    plots[index] = plot;
    return plots;
}

// Lower-case hex of the raw bytes, the form in which the preview names its source. Whitespace
// counts, so the same farm written compactly has another hash.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The clock is captured as a pointer, so a test can move time after opening the store. The
// variable must outlive the store; without one the time stays at kNow.
std::unique_ptr<FarmStore> openFarm(const QString &root, qint64 *clock = nullptr)
{
    return std::make_unique<FarmStore>(
        root, kProfile, kPet, [clock] { return clock ? *clock : kNow; }, [] { return 0.5; });
}

} // namespace

// A slot with a _data twin runs once for each of its rows, with fresh local variables, so rows do
// not depend on each other.
class TestFarmLegacy : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void previewReportsWithoutWriting();
    void adoptAndSwitchBack_data();
    void adoptAndSwitchBack();
    void saveFailureKeepsOldFarm_data();
    void saveFailureKeepsOldFarm();
    void codecs_data();
    void codecs();
    void backupRoundTripDropsAdoption();
};

void TestFarmLegacy::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("plotCount");
    // Checked on plot `plot` when accepted: its crop, plantedAt, tilled.
    QTest::addColumn<int>("plot");
    QTest::addColumn<QString>("crop");
    QTest::addColumn<qint64>("plantedAt");
    QTest::addColumn<bool>("tilled");

    const auto ok = [](const char *name, const QJsonObject &object, int version, int count, int plot,
                       const QString &crop, qint64 plantedAt, bool tilled) {
        QTest::newRow(name) << json(object) << true << version << count << plot << crop << plantedAt << tilled;
    };
    // The zeros only fill the columns; parse() returns on a refusal before it reads them.
    const auto refused = [](const char *name, const QByteArray &bytes) {
        QTest::newRow(name) << bytes << false << 0 << 0 << 0 << QString() << qint64(0) << false;
    };

    ok("nine empty plots", legacy(), 1, 9, 0, "", 0, false);
    // Plots are placed by id and not by order. The tilled plot comes first in the array but has id
    // 3, so it must turn up as plot 3.
    QJsonArray four{legacyPlot(3, true), legacyPlot(0), legacyPlot(2), legacyPlot(1)};
    ok("four plots by id, 3 0 2 1", legacy(four), 1, 4, 3, "", 0, true);
    // The farm is filled up to nine plots, yet the reported count remains 4, the number in the
    // source.
    ok("four plots grow untilled empty plots", legacy(four), 1, 4, 8, "", 0, false);
    QJsonObject v2 = legacy();
    v2.insert("version", 2.0);
    ok("version 2.0", v2, 2, 9, 0, "", 0, false);
    // Legacy times are seconds from 2001-01-01 and the store keeps milliseconds from 1970. Zero
    // therefore becomes 978307200 * 1000 = 978307200000, and it counts as a real sowing time, not
    // as a missing one.
    ok("crop and planted at 0 is 2001-01-01", legacy(withPlot(emptyPlots(9), 5, legacyPlot(5, true, "corn", 0))), 1, 9,
       5, "corn", 978307200000, true);
    // 0.0004 seconds is 0.4 milliseconds and rounds down to nothing. The next row, at half a
    // millisecond, must go up to the odd ...001; rounding halves to even would give ...000.
    ok("fractional seconds round to ms", legacy(withPlot(emptyPlots(9), 1, legacyPlot(1, true, "radish", 0.0004))), 1,
       9, 1, "radish", 978307200000, true);
    ok("half a millisecond rounds away from zero",
       legacy(withPlot(emptyPlots(9), 1, legacyPlot(1, true, "radish", 0.0005))), 1, 9, 1, "radish", 978307200001,
       true);
    // Null in both fields means nothing is sown, but the loosened soil is kept.
    ok("crop and plantedAt null keep tilled", legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, true, QJsonValue::Null, QJsonValue::Null))),
       1, 9, 2, "", 0, true);
    // The latest accepted second is 253402293599 counted from 1970. The refused row further down
    // is one second later, so the two rows hold the limit from both sides.
    ok("latest sowing time", legacy(withPlot(emptyPlots(9), 0, legacyPlot(0, true, "radish", 253402293599.0 - 978307200.0))),
       1, 9, 0, "radish", 253402293599000, true);

    refused("empty", QByteArray());
    // The added spaces are valid JSON whitespace, so the size alone is the reason for the refusal.
    refused("over 16384 bytes", json(legacy()) + QByteArray(16384, ' '));
    refused("not json", "{\"version\":");
    refused("array", "[]");
    QJsonObject v3 = legacy();
    v3.insert("version", 3);
    refused("version 3", json(v3));
    // Number fields must hold whole values: 2.0 passes above as 2, while 1.5 is refused and not
    // cut to 1.
    QJsonObject v15 = legacy();
    v15.insert("version", 1.5);
    refused("version 1.5", json(v15));
    // The key set is exact, so one key too many is refused just like one too few.
    QJsonObject seven = legacy();
    seven.insert("extra", 1);
    refused("seven keys", json(seven));
    QJsonObject five = legacy();
    five.remove("coins");
    refused("five keys", json(five));
    refused("five plots", json(legacy(emptyPlots(5))));
    refused("repeated id", json(legacy(withPlot(emptyPlots(9), 1, legacyPlot(0)))));
    // The allowed ids depend on the size of the farm: 4 is good among nine plots but outside 0 to
    // 3 here.
    refused("id 4 in a four-plot farm", json(legacy(withPlot(emptyPlots(4), 3, legacyPlot(4)))));
    refused("id 1.5", json(legacy(withPlot(emptyPlots(9), 1, QJsonObject{{"id", 1.5}, {"tilled", false}, {"watered", false}}))));
    refused("id as text", json(legacy(withPlot(emptyPlots(9), 1, QJsonObject{{"id", "1"}, {"tilled", false}, {"watered", false}}))));
    QJsonObject colored = legacyPlot(1);
    colored.insert("color", "red");
    refused("unknown plot key", json(legacy(withPlot(emptyPlots(9), 1, colored))));
    // Unlike crop and plantedAt, watered may not be left out, even on an empty plot.
    QJsonObject noWatered = legacyPlot(1);
    noWatered.remove("watered");
    refused("watered missing", json(legacy(withPlot(emptyPlots(9), 1, noWatered))));
    QJsonArray numberPlot = emptyPlots(9);
    numberPlot[1] = 7;
    refused("plot not an object", json(legacy(numberPlot)));
    // Crop and plantedAt go together: both hold a value, or neither does. Leaving the crop out is
    // treated like null, as the next row shows.
    refused("crop null with plantedAt 12", json(legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, true, QJsonValue::Null, 12)))));
    refused("no crop with plantedAt 12", json(legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, true, QJsonValue::Undefined, 12)))));
    refused("empty plot watered", json(legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, true, QJsonValue::Null, QJsonValue::Null, true)))));
    // An empty text is not another way to write "no crop"; only null or a missing key is.
    refused("crop empty text", json(legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, true, "", 0)))));
    refused("crop without plantedAt", json(legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, true, "corn")))));
    refused("unknown crop", json(legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, true, "pumpkin", 0)))));
    refused("crop on untilled plot", json(legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, false, "corn", 0)))));
    // -978307200 seconds lands exactly on 0 milliseconds from 1970, and even that is refused for a
    // sown plot.
    refused("sown before 1970", json(legacy(withPlot(emptyPlots(9), 2, legacyPlot(2, true, "corn", -978307200.0)))));
    refused("sown after the sowing limit",
            json(legacy(withPlot(emptyPlots(9), 0, legacyPlot(0, true, "radish", 253402293600.0 - 978307200.0)))));
    refused("negative coins", json(legacy(emptyPlots(9), -1)));
    QJsonObject badScale = legacy();
    badScale.insert("scale", 2);
    refused("scale out of range", json(badScale));
}

// Parses into a state with a known coin count. A refusal must report false without touching the
// state, so a caller can keep using the one it passed in.
void TestFarmLegacy::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    FarmStore::State state;
    state.coins = 99; // must stay untouched on refusal
    // -1 is no valid version or count, so the later comparisons also show that the parser filled
    // both in.
    int version = -1;
    int count = -1;
    QCOMPARE(FarmStore::parseLegacy(bytes, state, &version, &count), accepted);
    if (!accepted) {
        QCOMPARE(state.coins, 99);
        return;
    }
    QFETCH(int, plot);
    QTEST(version, "version");
    QTEST(count, "plotCount");
    QFETCH(QString, crop);
    QFETCH(qint64, plantedAt);
    QFETCH(bool, tilled);
    const FarmStore::Plot &p = state.plots[size_t(plot)];
    QCOMPARE(p.crop, crop);
    QCOMPARE(p.plantedAt, plantedAt);
    QCOMPARE(p.tilled, tilled);
    QCOMPARE(state.coins, 42);
    QCOMPARE(state.visible, false);
    QCOMPARE(state.scale, 1.1);
    QCOMPARE(state.balance, QStringLiteral("farm"));
}

// A preview may be shown and dropped, so it must leave the file alone. The loosen comes first to
// have a saved farm to compare with.
void TestFarmLegacy::previewReportsWithoutWriting()
{
    TempRoot root;
    auto store = openFarm(root.path());
    QVERIFY(store->loosen(0));
    const QByteArray before = root.read("farm-v1.json");
    const QJsonArray four{legacyPlot(0, true, "watermelon", 100), legacyPlot(1), legacyPlot(2), legacyPlot(3)};
    const QByteArray bytes = json(legacy(four, 17));
    const QVariantMap preview = store->previewLegacy(bytes);
    // The whole map is compared, so an extra key fails as well. The plots and coins describe the
    // legacy bytes, while currentCoins and revision describe the live farm, which still has 0
    // coins.
    const QVariantMap expected{
        {"sourceSHA256", hex(bytes)}, {"revision", store->revision()}, {"version", 1},
        {"sourcePlots", 4},         {"planted", 1},                 {"coins", 17},
        {"currentCoins", 0},        {"visible", false},             {"scale", 1.1},
        {"balance", "farm"},        {"replacesRollback", false},
    };
    QCOMPARE(preview, expected);
    // The map comparison can treat an int and a double of equal value as the same, so the stored
    // type is checked separately.
    QCOMPARE(preview.value("version").typeId(), QMetaType::Int);
    QCOMPARE(root.read("farm-v1.json"), before);
    // Bytes that cannot be parsed give an empty map and no partial report.
    QVERIFY(store->previewLegacy("{}").isEmpty());

    QVERIFY(store->adoptLegacy(bytes, store->revision()));
    // After one adoption a switch-back point exists, and the next adoption would overwrite it. The
    // preview says so before that happens.
    QCOMPARE(store->previewLegacy(bytes).value("replacesRollback").toBool(), true);
}

// Each row runs steps on one store; a step is "adopt:<legacy>", "back" or "loosen", with the
// revision taken "now" or "stale" (before the previous step), and says whether it succeeds.
void TestFarmLegacy::adoptAndSwitchBack_data()
{
    // The parts are split by colons, with the revision choice and the expected result last:
    // "adopt:A:stale:no" tries farm A with an old revision and must fail.
    QTest::addColumn<QStringList>("steps");
    // The farm after the last step: coins tell the farms apart (live 0 or 5, legacy A 11, B 22).
    QTest::addColumn<int>("coins");
    QTest::addColumn<bool>("canRestore");
    QTest::addColumn<int>("documentVersion");

    QTest::newRow("adopt with the current revision") << QStringList{"adopt:A:now:ok"} << 11 << true << 2;
    QTest::newRow("adopt with a revision from before a loosen")
        << QStringList{"loosen:now:ok", "adopt:A:stale:no"} << 5 << false << 1;
    QTest::newRow("adopt with a made-up revision") << QStringList{"adopt:A:bogus:no"} << 5 << false << 1;
    // Switching back brings back the farm but not the old schema: the document stays at version 2,
    // with no switch-back point left.
    QTest::newRow("adopt, switch back") << QStringList{"adopt:A:now:ok", "back:now:ok"} << 5 << false << 2;
    // The loosen changed the adopted farm, so a revision from before it no longer permits throwing
    // that progress away. The adopted 11 coins stay, and so does the way back.
    QTest::newRow("switch back with a stale revision")
        << QStringList{"adopt:A:now:ok", "loosen:now:ok", "back:stale:no"} << 11 << true << 2;
    QTest::newRow("switch back without adoption") << QStringList{"back:now:no"} << 5 << false << 1;
    QTest::newRow("switch back twice") << QStringList{"adopt:A:now:ok", "back:now:ok", "back:now:no"} << 5 << false << 2;
    // Only one earlier farm is kept. Adopting B replaces the stored live farm with A, so the way
    // back leads to 11 coins and the original 5 are gone.
    QTest::newRow("adopt twice, switch back returns the first adopted")
        << QStringList{"adopt:A:now:ok", "adopt:B:now:ok", "back:now:ok"} << 11 << false << 2;
    QTest::newRow("refused legacy bytes") << QStringList{"adopt:bad:now:no"} << 5 << false << 1;
}

void TestFarmLegacy::adoptAndSwitchBack()
{
    QFETCH(QStringList, steps);
    TempRoot root;
    qint64 clock = kNow;
    auto store = openFarm(root.path(), &clock);
    // The live farm: 5 coins, plot 6 tilled.
    {
        FarmStore::State live;
        live.coins = 5;
        live.plots[6].tilled = true;
        // The store is closed before its file is replaced. Assigning the new one directly would
        // construct it while the old one still held the farm lock.
        store.reset();
        root.write("farm-v1.json", bytes(document(live)));
        store = openFarm(root.path(), &clock);
        QVERIFY(store->healthy());
    }
    // A has four plots and B has nine, so both legacy sizes pass through adoption. "bad" parses as
    // JSON but has none of the required keys.
    const QMap<QString, QByteArray> sources{
        {"A", json(legacy(emptyPlots(4), 11))},
        {"B", json(legacy(emptyPlots(9), 22))},
        {"bad", "{}"},
    };
    QString previousRevision = store->revision();
    for (const QString &step : std::as_const(steps)) {
        // The last two parts are taken from the end, because an adopt step has four parts and the
        // others have three.
        const QStringList parts = step.split(':');
        const bool expectOk = parts.last() == "ok";
        const QString &which = parts.at(parts.size() - 2);
        // Any word other than now or stale, such as "bogus", gives 64 times 'a': the right shape
        // for a revision, but not the store's own.
        const QString revision = which == "now" ? store->revision() : which == "stale" ? previousRevision
                                                                                        : QString(64, 'a');
        const QString revisionBefore = store->revision();
        const QByteArray fileBefore = root.read("farm-v1.json");
        const FarmStore::State stateBefore = store->state();
        QSignalSpy changed(store.get(), &FarmStore::changed);
        QSignalSpy actions(store.get(), &FarmStore::actionCommitted);
        clock += 1000;
        bool result = false;
        // Loosen takes no revision, so the choice in its step has no effect. It works on plot 0,
        // or on plot 1 once plot 0 is tilled, so that the step has something to do.
        if (parts.first() == "adopt")
            result = store->adoptLegacy(sources.value(parts.at(1)), revision);
        else if (parts.first() == "back")
            result = store->restoreBeforeAdoption(revision);
        else
            result = store->loosen(int(store->state().plots[0].tilled ? 1 : 0));
        QVERIFY2(result == expectOk, qPrintable(step));
        // A refused step is an ordinary answer, not a store failure, so the store must stay usable
        // for the next step.
        QVERIFY(store->healthy());
        if (!expectOk) {
            QVERIFY(store->state() == stateBefore);
            QCOMPARE(root.read("farm-v1.json"), fileBefore);
            QCOMPARE(changed.count(), 0);
        } else if (parts.first() != "loosen") {
            QCOMPARE(store->status(), parts.first() == "adopt" ? kAdopted : kSwitchedBack);
            QCOMPARE(changed.count(), 1);
            // Adoption and switch-back replace the whole farm and are not reported as farm
            // actions; listeners hear of them through changed alone.
            QCOMPARE(actions.count(), 0);
        }
        // Set at the end, so "stale" in the next step means the revision before this one. In
        // adopt, loosen, back:stale it is the revision that the adoption produced.
        previousRevision = revisionBefore;
    }
    // QTEST needs the same type as the column, hence the cast to int.
    QTEST(int(store->state().coins), "coins");
    QTEST(store->canRestore(), "canRestore");
    QTEST(store->documentVersion(), "documentVersion");

    // What is in memory is what is on disk.
    const int coins = store->state().coins;
    const bool canRestore = store->canRestore();
    // Close first, for the lock, then read the farm again from the file. This catches a step that
    // changed the memory but was not saved.
    store.reset();
    store = openFarm(root.path(), &clock);
    QVERIFY(store->healthy());
    QCOMPARE(int(store->state().coins), coins);
    QCOMPARE(store->canRestore(), canRestore);
}

// Both operations write the whole document, so each gets its own row for a write that fails
// halfway.
void TestFarmLegacy::saveFailureKeepsOldFarm_data()
{
    QTest::addColumn<bool>("switchBack");
    QTest::newRow("adoption") << false;
    QTest::newRow("switch-back") << true;
}

// When the save fails, the old farm must survive in memory and on disk, and the store must turn
// unhealthy. That sets it apart from a refused revision, which leaves the store healthy.
void TestFarmLegacy::saveFailureKeepsOldFarm()
{
    QFETCH(bool, switchBack);
    TempRoot root;
    auto store = openFarm(root.path());
    QVERIFY(store->loosen(2));
    // A switch-back needs something to return to, so the adoption has to succeed before the size
    // limit is set.
    if (switchBack)
        QVERIFY(store->adoptLegacy(json(legacy(emptyPlots(9), 11)), store->revision()));
    const QByteArray onDisk = root.read("farm-v1.json");
    const FarmStore::State before = store->state();
    const bool couldRestore = store->canRestore();
    const int version = store->documentVersion();
    QSignalSpy changed(store.get(), &FarmStore::changed);
    {
        // A farm document cannot fit: its two ids alone take 72 characters, more than the 64
        // allowed. The limit lasts only for this block, so the checks after it run without it.
        TestSupport::FileSizeLimit limit(64);
        if (switchBack)
            QVERIFY(!store->restoreBeforeAdoption(store->revision()));
        else
            QVERIFY(!store->adoptLegacy(json(legacy(emptyPlots(9), 11)), store->revision()));
    }
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), kSaveFailed);
    QVERIFY(store->state() == before);
    QCOMPARE(store->canRestore(), couldRestore);
    QCOMPARE(store->documentVersion(), version);
    // The farm is the same as before, but one signal is still due so that listeners learn of the
    // error.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(root.read("farm-v1.json"), onDisk);
    // Hidden files are listed too, so a temporary file left behind by the failed save would show
    // up here.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"farm-v1.json", "farm.lock"}));
}

// Each row names a codec, which codecs() turns into a call. The ids matter to validateLocal and
// import only; the other rows leave them empty.
void TestFarmLegacy::codecs_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("pet");
    // For validations: the answer. For conversions: whether the result is non-empty.
    QTest::addColumn<bool>("accepted");

    FarmStore::State planted = plantedState(1'700'000'000'000);
    // The three valid forms of a local document: version 1 has no adoption key, version 2 has an
    // empty one or a full record. The failing rows are built by changing one thing in these.
    const QJsonObject v1 = document(planted, 1);
    const QJsonObject v2empty = document(planted, 2, {});
    const QJsonObject v2record = document(planted, 2, adoptionRecord());
    // Both helpers take the object by value and return the changed copy, so the shared documents
    // stay valid for the rows that follow.
    const auto without = [](QJsonObject o, const char *key) {
        o.remove(QLatin1String(key));
        return o;
    };
    const auto with = [](QJsonObject o, const char *key, const QJsonValue &value) {
        o.insert(QLatin1String(key), value);
        return o;
    };
    const QJsonObject backup{{"schemaVersion", 1}, {"farm", FarmStore::farmObject(planted)}};

    QTest::newRow("local v1") << "validateLocal" << v1 << kProfile << kPet << true;
    QTest::newRow("local v2 empty adoption") << "validateLocal" << v2empty << kProfile << kPet << true;
    QTest::newRow("local v2 with record") << "validateLocal" << v2record << kProfile << kPet << true;
    // The document itself is good here; it is refused because it belongs to a profile other than
    // the one asked for.
    QTest::newRow("local other profile") << "validateLocal" << v1 << kOther << kPet << false;
    QTest::newRow("local other pet") << "validateLocal" << v1 << kProfile << kOther << false;
    // Ids are compared with their letter case, so the upper-case form of the same profile is
    // refused.
    QTest::newRow("local given id not a uuid") << "validateLocal" << v1 << kProfile.toUpper() << kPet << false;
    // The adoption key is tied to the version: forbidden in version 1 even when empty, and
    // required in version 2.
    QTest::newRow("local v1 with adoption") << "validateLocal" << with(v1, "adoption", QJsonObject()) << kProfile << kPet << false;
    QTest::newRow("local v2 without adoption") << "validateLocal" << without(v2empty, "adoption") << kProfile << kPet << false;
    QTest::newRow("local v2 adoption not object") << "validateLocal" << with(v2empty, "adoption", 1) << kProfile << kPet << false;
    // The hash must be lower-case hex. The fixture's 64 times 'c' passes, while the same length of
    // 'C' does not.
    QTest::newRow("local v2 record with bad sha")
        << "validateLocal" << with(v2empty, "adoption", with(adoptionRecord(), "sourceSHA256", QString(64, 'C')))
        << kProfile << kPet << false;
    QTest::newRow("local v2 record adoptedAt 0")
        << "validateLocal" << with(v2empty, "adoption", with(adoptionRecord(), "adoptedAt", 0)) << kProfile << kPet
        << false;
    QTest::newRow("local v3") << "validateLocal" << with(v1, "schemaVersion", 3) << kProfile << kPet << false;
    QTest::newRow("local wrong product") << "validateLocal" << with(v1, "product", "pet") << kProfile << kPet << false;
    QTest::newRow("local wrong scope") << "validateLocal" << with(v1, "accountScope", "guest") << kProfile << kPet << false;
    QTest::newRow("local extra key") << "validateLocal" << with(v1, "extra", 1) << kProfile << kPet << false;
    QTest::newRow("local bad farm") << "validateLocal" << with(v1, "coins", -1) << kProfile << kPet << false;

    QTest::newRow("export v1") << "export" << v1 << "" << "" << true;
    QTest::newRow("export v2 with record") << "export" << v2record << "" << "" << true;
    // Export checks its source first and returns an empty object for a bad one, so a broken
    // document does not become a backup.
    QTest::newRow("export bad document") << "export" << with(v1, "profileID", "x") << "" << "" << false;

    QTest::newRow("backup valid") << "validateBackup" << backup << "" << "" << true;
    QTest::newRow("backup schemaVersion 2") << "validateBackup" << with(backup, "schemaVersion", 2) << "" << "" << false;
    QTest::newRow("backup schemaVersion text") << "validateBackup" << with(backup, "schemaVersion", "1") << "" << "" << false;
    // A backup has two keys and no room for an adoption, so a switch-back point cannot travel with
    // it.
    QTest::newRow("backup third key") << "validateBackup" << with(backup, "adoption", QJsonObject()) << "" << "" << false;
    QJsonArray eight = FarmStore::farmObject(planted).value("plots").toArray();
    eight.removeLast();
    QTest::newRow("backup eight plots")
        << "validateBackup" << with(backup, "farm", with(FarmStore::farmObject(planted), "plots", eight)) << "" << ""
        << false;
    // The farm part may hold only farm fields. A complete local document also carries ids and a
    // schema version, and is refused.
    QTest::newRow("backup farm with envelope") << "validateBackup" << with(backup, "farm", v1) << "" << "" << false;

    // The target profile differs from the one in the fixtures on purpose: the backup names no
    // owner, so the ids come from the caller.
    QTest::newRow("import valid") << "import" << backup << kOther << kPet << true;
    QTest::newRow("import invalid backup") << "import" << with(backup, "schemaVersion", 2) << kOther << kPet << false;
    QTest::newRow("import bad profile") << "import" << backup << "nope" << kPet << false;
    QTest::newRow("import bad pet") << "import" << backup << kProfile << "" << false;
}

// Conversions signal failure with an empty object. A result that is not empty is passed to the
// matching validator, so each codec is held to the rules the other side applies when reading.
void TestFarmLegacy::codecs()
{
    QFETCH(QString, codec);
    QFETCH(QJsonObject, input);
    QFETCH(QString, profile);
    QFETCH(QString, pet);
    QFETCH(bool, accepted);
    if (codec == "validateLocal") {
        QCOMPARE(FarmStore::validateLocalDocument(input, profile, pet), accepted);
    } else if (codec == "validateBackup") {
        QCOMPARE(FarmStore::validateBackupDocument(input), accepted);
    } else if (codec == "export") {
        const QJsonObject out = FarmStore::backupDocumentFromLocal(input);
        QCOMPARE(!out.isEmpty(), accepted);
        if (accepted) {
            QVERIFY(FarmStore::validateBackupDocument(out));
            // QJsonObject returns its keys in sorted order, so the expected list is alphabetical.
            QCOMPARE(out.keys(), (QStringList{"farm", "schemaVersion"}));
        }
    } else {
        const QJsonObject out = FarmStore::localDocumentForBackup(input, profile, pet);
        QCOMPARE(!out.isEmpty(), accepted);
        if (accepted) {
            QVERIFY(FarmStore::validateLocalDocument(out, profile, pet));
            // Import writes schema 2 with an empty adoption, so an imported farm starts with
            // nothing to switch back to.
            QCOMPARE(out.value("schemaVersion"), QJsonValue(2));
            QCOMPARE(out.value("adoption"), QJsonValue(QJsonObject()));
            QCOMPARE(out.value("profileID").toString(), profile);
        }
    }
}

void TestFarmLegacy::backupRoundTripDropsAdoption()
{
    // A live v2 farm with a switch-back point travels without it and comes back in schema 2 with an
    // empty adoption, byte for byte the document the store itself would write for that farm.
    const FarmStore::State planted = plantedState(1'700'000'000'000);
    const QJsonObject local = document(planted, 2, adoptionRecord());
    const QJsonObject backup = FarmStore::backupDocumentFromLocal(local);
    QCOMPARE(backup.value("farm").toObject(), FarmStore::farmObject(planted));
    const QJsonObject restored = FarmStore::localDocumentForBackup(backup, kOther, kPet);
    // Comparing bytes is stricter than comparing objects, because it also covers how the values
    // are written. The expected document differs from the source only in its profile and its empty
    // adoption.
    QCOMPARE(bytes(restored), bytes(document(planted, 2, {}, kOther, kPet)));

    TempRoot root;
    root.write("farm-v1.json", bytes(restored));
    // The store is opened under the new profile, since a document made for kOther would not pass
    // for kProfile. This shows that the real reader accepts an imported farm.
    FarmStore store(root.path(), kOther, kPet, [] { return kNow; }, [] { return 0.5; });
    QVERIFY(store.healthy());
    QVERIFY(store.state() == planted);
    QVERIFY(!store.canRestore());
}

QTEST_GUILESS_MAIN(TestFarmLegacy)
#include "tst_farm_legacy.moc"
