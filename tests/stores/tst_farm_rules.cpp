#include "FakeClock.h"
#include "FarmFixtures.h"
#include "FarmStore.h"
#include "TempRoot.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace FarmFixtures;
using TestSupport::FakeClock;
using TestSupport::TempRoot;

namespace {

constexpr qint64 kT = 1'800'000'000'000;

// A farm on a fake clock and a scripted random source, counting the calls to each.
struct Farm {
    TempRoot root;
    FakeClock clock{kT};
    double roll = 0.5;
    int clockCalls = 0;
    int randomCalls = 0;
    std::unique_ptr<FarmStore> store;

    Farm() { reopen(); }
    void reopen()
    {
        store.reset();
        store = std::make_unique<FarmStore>(
            root.path(), kProfile, kPet,
            [this] { ++clockCalls; return clock.ms(); },
            [this] { ++randomCalls; return roll; });
    }
    // Starts from a document with the given farm.
    explicit Farm(const FarmStore::State &state)
    {
        root.write(QStringLiteral("farm-v1.json"), bytes(document(state)));
        reopen();
    }
    QByteArray onDisk() const { return root.read(QStringLiteral("farm-v1.json")); }
    QVariantMap plot(int index) { return store->plots().at(index).toMap(); }
};

FarmStore::State withPlot(int index, const FarmStore::Plot &plot, qint32 coins = 0)
{
    FarmStore::State state;
    state.plots[size_t(index)] = plot;
    state.coins = coins;
    return state;
}

} // namespace

class TestFarmRules : public QObject {
    Q_OBJECT

private slots:
    void cropTable();
    void countdownAndProgress_data();
    void countdownAndProgress();
    void plotMapsAreComplete();
    void fullCycleSignalsEachAction();
    void refusedOperationsChangeNothing_data();
    void refusedOperationsChangeNothing();
    void sowingTimeBounds_data();
    void sowingTimeBounds();
    void wateringShortensGrowthFromSowing_data();
    void wateringShortensGrowthFromSowing();
    void harvestRoll_data();
    void harvestRoll();
    void harvestNeverOverflowsCoins_data();
    void harvestNeverOverflowsCoins();
    void clockAndRandomReadOncePerOperation();
};

void TestFarmRules::cropTable()
{
    struct Row { const char *crop; int seconds; int coins; const char *title; const char *symbol; };
    const Row rows[] = {
        {"radish", 300, 5, "小萝卜", "🥕"},
        {"corn", 1800, 20, "玉米", "🌽"},
        {"watermelon", 7200, 60, "西瓜", "🍉"},
        {"Radish", 0, 0, "", ""},
        {"", 0, 0, "", ""},
    };
    for (const Row &row : rows) {
        const QString crop = QString::fromUtf8(row.crop);
        QCOMPARE(FarmStore::growthSeconds(crop), row.seconds);
        QCOMPARE(FarmStore::reward(crop), row.coins);
        QCOMPARE(FarmStore::cropTitle(crop), QString::fromUtf8(row.title));
        QCOMPARE(FarmStore::cropSymbol(crop), QString::fromUtf8(row.symbol));
    }
}

void TestFarmRules::countdownAndProgress_data()
{
    QTest::addColumn<QString>("crop");
    QTest::addColumn<bool>("tilled");
    QTest::addColumn<bool>("watered");
    QTest::addColumn<qint64>("offset"); // now - plantedAt
    QTest::addColumn<QString>("countdown");
    QTest::addColumn<double>("progress");

    QTest::newRow("untilled") << "" << false << false << qint64(0) << "等待松土" << 0.0;
    QTest::newRow("tilled, empty") << "" << true << false << qint64(0) << "可以播种" << 0.0;
    QTest::newRow("radish at sowing") << "radish" << true << false << qint64(0) << "还要 5 分钟" << 0.0;
    QTest::newRow("radish at 1 s") << "radish" << true << false << qint64(1000) << "还要 5 分钟" << 1.0 / 300;
    QTest::newRow("radish 999 ms before") << "radish" << true << false << qint64(299001) << "还要 1 秒" << 299001.0 / 300000;
    QTest::newRow("radish 59 s before") << "radish" << true << false << qint64(241000) << "还要 59 秒" << 241.0 / 300;
    QTest::newRow("radish 60 s before") << "radish" << true << false << qint64(240000) << "还要 1 分钟" << 0.8;
    QTest::newRow("radish 61 s before rounds up") << "radish" << true << false << qint64(239000) << "还要 2 分钟" << 239.0 / 300;
    QTest::newRow("radish ripe") << "radish" << true << false << qint64(300000) << "可以收获了" << 1.0;
    QTest::newRow("radish long ripe") << "radish" << true << false << qint64(86400000) << "可以收获了" << 1.0;
    QTest::newRow("watered radish ripe at 240 s") << "radish" << true << true << qint64(240000) << "可以收获了" << 1.0;
    QTest::newRow("watered radish 1 s before") << "radish" << true << true << qint64(239000) << "还要 1 秒" << 239.0 / 240;
    QTest::newRow("watermelon at sowing") << "watermelon" << true << false << qint64(0) << "还要 2 小时 0 分钟" << 0.0;
    QTest::newRow("watermelon 10 min early clock") << "watermelon" << true << false << qint64(-600000) << "还要 2 小时 0 分钟" << 0.0;
    QTest::newRow("watermelon 3599 s left reads 60 min") << "watermelon" << true << false << qint64(3601000) << "还要 60 分钟" << 3601.0 / 7200;
    QTest::newRow("watermelon 3600 s left") << "watermelon" << true << false << qint64(3600000) << "还要 1 小时 0 分钟" << 0.5;
    QTest::newRow("watermelon 1 h 59 min 59 s left") << "watermelon" << true << false << qint64(1000) << "还要 1 小时 59 分钟" << 1.0 / 7200;
    QTest::newRow("watered corn halfway") << "corn" << true << true << qint64(720000) << "还要 12 分钟" << 0.5;
}

void TestFarmRules::countdownAndProgress()
{
    QFETCH(QString, crop);
    QFETCH(bool, tilled);
    QFETCH(bool, watered);
    QFETCH(qint64, offset);
    QFETCH(QString, countdown);
    QFETCH(double, progress);

    const FarmStore::Plot plot{tilled, crop, crop.isEmpty() ? 0 : kT, watered};
    Farm farm(withPlot(5, plot));
    QVERIFY2(farm.store->healthy(), qPrintable(farm.store->error()));
    farm.clock.set(kT + offset);
    const QVariantMap map = farm.plot(5);
    QCOMPARE(map.value(QStringLiteral("countdown")).toString(), countdown);
    QVERIFY(std::abs(map.value(QStringLiteral("progress")).toDouble() - progress) < 1e-12);
    QCOMPARE(map.value(QStringLiteral("ready")).toBool(), progress >= 1.0);
    QCOMPARE(FarmStore::countdown(plot, kT + offset), countdown);
}

void TestFarmRules::plotMapsAreComplete()
{
    Farm farm(withPlot(2, FarmStore::Plot{true, QStringLiteral("corn"), kT, true}));
    const QVariantList plots = farm.store->plots();
    QCOMPARE(plots.size(), 9);
    const QStringList keys{"countdown", "crop", "cropTitle", "id", "progress", "ready", "symbol", "tilled", "watered"};
    for (int i = 0; i < 9; ++i) {
        const QVariantMap map = plots.at(i).toMap();
        QCOMPARE(map.keys(), keys);
        QCOMPARE(map.value(QStringLiteral("id")).toInt(), i);
    }
    const QVariantMap corn = plots.at(2).toMap();
    QCOMPARE(corn.value(QStringLiteral("crop")).toString(), QStringLiteral("corn"));
    QCOMPARE(corn.value(QStringLiteral("cropTitle")).toString(), QStringLiteral("玉米"));
    QCOMPARE(corn.value(QStringLiteral("symbol")).toString(), QStringLiteral("🌽"));
    QVERIFY(corn.value(QStringLiteral("watered")).toBool());
    QVERIFY(corn.value(QStringLiteral("tilled")).toBool());
}

void TestFarmRules::fullCycleSignalsEachAction()
{
    Farm farm;
    QSignalSpy actions(farm.store.get(), &FarmStore::actionCommitted);
    QSignalSpy changed(farm.store.get(), &FarmStore::changed);

    QVERIFY(farm.store->loosen(7));
    QCOMPARE(farm.store->status(), QStringLiteral("松土完成，可以播种了。"));
    QVERIFY(farm.store->sow(7, QStringLiteral("radish")));
    QCOMPARE(farm.store->status(), QStringLiteral("小萝卜已播种。"));
    farm.clock.advance(100000);
    QVERIFY(farm.store->water(7));
    QCOMPARE(farm.store->status(), QStringLiteral("浇水完成，成熟时间缩短 20%。"));
    farm.clock.advance(140000);
    farm.roll = 0.5;
    QVERIFY(farm.store->harvest(7));
    QCOMPARE(farm.store->status(), QStringLiteral("收获完成，获得 5 金币。"));
    QCOMPARE(farm.store->coins(), 5);

    const QList<QList<QVariant>> expected{{"loosen_soil", 7}, {"sow", 7}, {"water", 7}};
    QCOMPARE(actions.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(actions.at(i).at(0).toString(), expected.at(i).at(0).toString());
        QCOMPARE(actions.at(i).at(1).toInt(), 7);
    }
    QCOMPARE(changed.count(), 4);

    // The harvested plot stays loosened and empty, and everything survives a restart.
    const FarmStore::Plot cleared{true, QString(), 0, false};
    QVERIFY(farm.store->state().plots[7] == cleared);
    const QByteArray saved = farm.onDisk();
    farm.reopen();
    QVERIFY(farm.store->state().plots[7] == cleared);
    QCOMPARE(farm.store->coins(), 5);
    QCOMPARE(farm.onDisk(), saved);
}

void TestFarmRules::refusedOperationsChangeNothing_data()
{
    QTest::addColumn<int>("plotState"); // 0 untilled, 1 tilled, 2 growing, 3 ripe, 4 watered and growing
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("index");

    QTest::newRow("loosen -1") << 0 << "loosen" << -1;
    QTest::newRow("loosen 9") << 0 << "loosen" << 9;
    QTest::newRow("loosen twice") << 1 << "loosen" << 4;
    QTest::newRow("loosen a planted plot") << 2 << "loosen" << 4;
    QTest::newRow("sow -1") << 1 << "sow" << -1;
    QTest::newRow("sow 9") << 1 << "sow" << 9;
    QTest::newRow("sow untilled") << 0 << "sow" << 4;
    QTest::newRow("sow capitalised crop") << 1 << "sow:Radish" << 4;
    QTest::newRow("sow empty crop") << 1 << "sow:" << 4;
    QTest::newRow("sow unknown crop") << 1 << "sow:potato" << 4;
    QTest::newRow("sow over a crop") << 2 << "sow" << 4;
    QTest::newRow("water -1") << 2 << "water" << -1;
    QTest::newRow("water empty plot") << 1 << "water" << 4;
    QTest::newRow("water twice") << 4 << "water" << 4;
    QTest::newRow("water ripe crop") << 3 << "water" << 4;
    QTest::newRow("harvest 9") << 3 << "harvest" << 9;
    QTest::newRow("harvest empty plot") << 1 << "harvest" << 4;
    QTest::newRow("harvest growing crop") << 2 << "harvest" << 4;
}

void TestFarmRules::refusedOperationsChangeNothing()
{
    QFETCH(int, plotState);
    QFETCH(QString, operation);
    QFETCH(int, index);
    const FarmStore::Plot plots[] = {
        {false, QString(), 0, false},
        {true, QString(), 0, false},
        {true, QStringLiteral("corn"), kT - 60000, false},
        {true, QStringLiteral("corn"), kT - 1800000, false},
        {true, QStringLiteral("corn"), kT - 60000, true},
    };
    Farm farm(withPlot(4, plots[plotState], 9));
    const QByteArray before = farm.onDisk();
    const FarmStore::State state = farm.store->state();
    const QString status = farm.store->status();
    QSignalSpy changed(farm.store.get(), &FarmStore::changed);
    QSignalSpy actions(farm.store.get(), &FarmStore::actionCommitted);

    bool result = true;
    if (operation == QLatin1String("loosen"))
        result = farm.store->loosen(index);
    else if (operation.startsWith(QLatin1String("sow")))
        result = farm.store->sow(index, operation.contains(QLatin1Char(':')) ? operation.section(QLatin1Char(':'), 1) : QStringLiteral("radish"));
    else if (operation == QLatin1String("water"))
        result = farm.store->water(index);
    else
        result = farm.store->harvest(index);

    QVERIFY(!result);
    QVERIFY(farm.store->healthy());
    QVERIFY(farm.store->state() == state);
    QCOMPARE(farm.store->status(), status);
    QCOMPARE(farm.store->error(), QString());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(actions.count(), 0);
    QCOMPARE(farm.onDisk(), before);
}

void TestFarmRules::sowingTimeBounds_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("clock 0") << qint64(0) << false;
    QTest::newRow("negative clock") << qint64(-5) << false;
    QTest::newRow("clock 1") << qint64(1) << true;
    QTest::newRow("last sowing time") << FarmStore::kSowingLimitMs << true;
    QTest::newRow("one past") << FarmStore::kSowingLimitMs + 1 << false;
    QTest::newRow("document limit") << FarmStore::kTimeLimitMs << false;
}

void TestFarmRules::sowingTimeBounds()
{
    QFETCH(qint64, now);
    QFETCH(bool, accepted);
    Farm farm(withPlot(0, FarmStore::Plot{true, QString(), 0, false}));
    farm.clock.set(now);
    QCOMPARE(farm.store->sow(0, QStringLiteral("watermelon")), accepted);
    QCOMPARE(farm.store->state().plots[0].plantedAt, accepted ? now : 0);
    if (accepted) {
        // The sown document still loads: its times stay within the document's limit.
        farm.reopen();
        QVERIFY2(farm.store->healthy(), qPrintable(farm.store->error()));
        QCOMPARE(farm.store->state().plots[0].plantedAt, now);
    }
}

void TestFarmRules::wateringShortensGrowthFromSowing_data()
{
    QTest::addColumn<qint64>("waterAt");  // after sowing
    QTest::addColumn<bool>("ripeAtOnce");
    QTest::newRow("early") << qint64(10000) << false;
    QTest::newRow("just before 80 %") << qint64(239999) << false;
    QTest::newRow("at 80 %") << qint64(240000) << true;
    QTest::newRow("at 90 %") << qint64(270000) << true;
}

void TestFarmRules::wateringShortensGrowthFromSowing()
{
    QFETCH(qint64, waterAt);
    QFETCH(bool, ripeAtOnce);
    Farm farm(withPlot(1, FarmStore::Plot{true, QStringLiteral("radish"), kT, false}));
    farm.clock.set(kT + waterAt);
    QVERIFY(farm.store->water(1));
    const FarmStore::Plot &plot = farm.store->state().plots[1];
    QCOMPARE(plot.plantedAt, kT);
    QVERIFY(plot.watered);
    QCOMPARE(FarmStore::maturity(plot), kT + 240000);
    QCOMPARE(farm.plot(1).value(QStringLiteral("ready")).toBool(), ripeAtOnce);
    farm.clock.set(kT + 240000);
    QVERIFY(farm.plot(1).value(QStringLiteral("ready")).toBool());
}

void TestFarmRules::harvestRoll_data()
{
    QTest::addColumn<QString>("crop");
    QTest::addColumn<double>("roll");
    QTest::addColumn<int>("gain"); // -1: refused
    QTest::addColumn<QString>("status");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("radish 0.1499 doubles") << "radish" << 0.1499 << 10 << "双倍收获！获得 10 金币。";
    QTest::newRow("radish 0 doubles") << "radish" << 0.0 << 10 << "双倍收获！获得 10 金币。";
    QTest::newRow("radish 0.15 single") << "radish" << 0.15 << 5 << "收获完成，获得 5 金币。";
    QTest::newRow("corn double") << "corn" << 0.01 << 40 << "双倍收获！获得 40 金币。";
    QTest::newRow("corn single") << "corn" << 0.99 << 20 << "收获完成，获得 20 金币。";
    QTest::newRow("watermelon double") << "watermelon" << 0.1 << 120 << "双倍收获！获得 120 金币。";
    QTest::newRow("watermelon single") << "watermelon" << 0.5 << 60 << "收获完成，获得 60 金币。";
    QTest::newRow("roll 1.0 refused") << "radish" << 1.0 << -1 << "";
    QTest::newRow("roll -0.5 refused") << "radish" << -0.5 << -1 << "";
    QTest::newRow("roll NaN refused") << "radish" << nan << -1 << "";
    QTest::newRow("roll infinity refused") << "radish" << std::numeric_limits<double>::infinity() << -1 << "";
}

void TestFarmRules::harvestRoll()
{
    QFETCH(QString, crop);
    QFETCH(double, roll);
    QFETCH(int, gain);
    QFETCH(QString, status);
    const FarmStore::Plot ripe{true, crop, kT - 7200000, false};
    Farm farm(withPlot(6, ripe, 100));
    const QByteArray before = farm.onDisk();
    farm.roll = roll;
    QSignalSpy actions(farm.store.get(), &FarmStore::actionCommitted);
    QCOMPARE(farm.store->harvest(6), gain >= 0);
    QCOMPARE(actions.count(), 0);
    if (gain < 0) {
        QCOMPARE(farm.store->coins(), 100);
        QVERIFY(farm.store->state().plots[6] == ripe);
        QCOMPARE(farm.onDisk(), before);
        return;
    }
    QCOMPARE(farm.store->coins(), 100 + gain);
    QCOMPARE(farm.store->status(), status);
    farm.reopen();
    QCOMPARE(farm.store->coins(), 100 + gain);
}

void TestFarmRules::harvestNeverOverflowsCoins_data()
{
    QTest::addColumn<qint32>("coins");
    QTest::addColumn<double>("roll");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("2147483600 + 60 refused") << qint32(2147483600) << 0.5 << false;
    QTest::newRow("2147483587 + 60 reaches the maximum") << qint32(2147483587) << 0.5 << true;
    QTest::newRow("2147483587 + 120 refused") << qint32(2147483587) << 0.1 << false;
    QTest::newRow("maximum + 60 refused") << qint32(2147483647) << 0.5 << false;
}

void TestFarmRules::harvestNeverOverflowsCoins()
{
    QFETCH(qint32, coins);
    QFETCH(double, roll);
    QFETCH(bool, accepted);
    const FarmStore::Plot ripe{true, QStringLiteral("watermelon"), kT - 7200000, false};
    Farm farm(withPlot(0, ripe, coins));
    const QByteArray before = farm.onDisk();
    farm.roll = roll;
    QCOMPARE(farm.store->harvest(0), accepted);
    if (accepted) {
        QCOMPARE(farm.store->coins(), 2147483647);
        farm.reopen();
        QVERIFY2(farm.store->healthy(), qPrintable(farm.store->error()));
        QCOMPARE(farm.store->coins(), 2147483647);
    } else {
        QCOMPARE(farm.store->coins(), coins);
        QVERIFY(farm.store->state().plots[0] == ripe);
        QVERIFY(farm.plot(0).value(QStringLiteral("ready")).toBool());
        QCOMPARE(farm.onDisk(), before);
    }
}

void TestFarmRules::clockAndRandomReadOncePerOperation()
{
    Farm farm(withPlot(0, FarmStore::Plot{true, QString(), 0, false}));
    auto calls = [&farm](const std::function<void()> &operation) {
        farm.clockCalls = 0;
        farm.randomCalls = 0;
        operation();
        return std::pair{farm.clockCalls, farm.randomCalls};
    };
    using Calls = std::pair<int, int>;
    // Sowing reads the clock before any other test, even for a plot that does not exist.
    QCOMPARE(calls([&] { farm.store->sow(-1, QStringLiteral("radish")); }), Calls(1, 0));
    QCOMPARE(calls([&] { farm.store->sow(0, QStringLiteral("corn")); }), Calls(1, 0));
    QCOMPARE(calls([&] { farm.store->water(-1); }), Calls(0, 0));
    QCOMPARE(calls([&] { farm.store->water(0); }), Calls(1, 0));
    QCOMPARE(calls([&] { farm.store->harvest(0); }), Calls(1, 0));
    farm.clock.advance(1800000);
    QCOMPARE(calls([&] { farm.store->harvest(0); }), Calls(1, 1));
    QCOMPARE(calls([&] { farm.store->harvest(0); }), Calls(0, 0));
    QCOMPARE(calls([&] { farm.store->plots(); }), Calls(1, 0));
}

QTEST_GUILESS_MAIN(TestFarmRules)
#include "tst_farm_rules.moc"
