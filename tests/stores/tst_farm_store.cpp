#include "FarmFixtures.h"
#include "FarmStore.h"
#include "FileSizeLimit.h"
#include "StoreChecks.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>


using namespace FarmFixtures;
using TestSupport::TempRoot;

namespace {

constexpr qint64 kNow = 1'800'000'000'000;

const QString kMismatch = QStringLiteral("农场存档或所属身份不匹配，已保留原文件且停止写入。");
const QString kUnreadable = QStringLiteral("农场存档无法读取，已保留原文件。");
const QString kDamaged = QStringLiteral("农场存档损坏，已保留原文件。");
const QString kModified = QStringLiteral("农场文件已被修改，已保留文件并停止写入。");

std::unique_ptr<FarmStore> openFarm(const QString &root, const QString &profile = {}, const QString &pet = {})
{
    return std::make_unique<FarmStore>(root, profile, pet, [] { return kNow; }, [] { return 0.5; });
}

QString hexSha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestFarmStore : public QObject {
    Q_OBJECT

private slots:
    void firstStartWritesDefaults();
    void restartLeavesDocumentByteIdentical();
    void acceptedDocuments_data();
    void acceptedDocuments();
    void refusedDocuments_data();
    void refusedDocuments();
    void invalidGivenIdentity_data();
    void invalidGivenIdentity();
    void linkedPathsRefuseOpening_data();
    void linkedPathsRefuseOpening();
    void changesBehindTheStoresBack_data();
    void changesBehindTheStoresBack();
    void failedSaveCommitsNothing();
    void displaySettings();
    void refreshOnlySignals();
};

void TestFarmStore::firstStartWritesDefaults()
{
    TempRoot root;
    const QString directory = root.filePath(QStringLiteral("f1-guest"));
    FarmStore store(directory, {}, {});
    QVERIFY(store.healthy());
    QCOMPARE(store.error(), QString());
    QCOMPARE(store.status(), QStringLiteral("欢迎来到塔森农场，先为地块松土。"));
    QVERIFY(isUuidString(store.profileID()));
    QVERIFY(isUuidString(store.petInstanceID()));
    QVERIFY(store.profileID() != store.petInstanceID());
    QCOMPARE(store.documentVersion(), 1);
    QVERIFY(!store.canRestore());

    QByteArray plots;
    for (int i = 0; i < 9; ++i) {
        plots += (i ? "," : "") + QByteArray("{\"crop\":\"\",\"id\":") + QByteArray::number(i)
            + ",\"plantedAt\":0,\"tilled\":false,\"watered\":false}";
    }
    const QByteArray expected = "{\"accountScope\":\"guest-local\",\"balance\":\"balanced\",\"coins\":0,\"petInstanceID\":\""
        + store.petInstanceID().toLatin1() + "\",\"plots\":[" + plots + "],\"product\":\"pet-tamsel\",\"profileID\":\""
        + store.profileID().toLatin1() + "\",\"scale\":0.85,\"schemaVersion\":1,\"visible\":true}";
    const QByteArray onDisk = root.read(QStringLiteral("f1-guest/farm-v1.json"));
    QCOMPARE(onDisk, expected);
    QCOMPARE(store.revision(), hexSha256(onDisk));
    QCOMPARE(entries(directory), (QStringList{"farm-v1.json", "farm.lock"}));

    // A given ID is kept and only the missing one is minted.
    TempRoot second;
    FarmStore half(second.path(), kProfile, {});
    QCOMPARE(half.profileID(), kProfile);
    QVERIFY(isUuidString(half.petInstanceID()));
}

void TestFarmStore::restartLeavesDocumentByteIdentical()
{
    TempRoot root;
    QString profile;
    QString pet;
    FarmStore::State state;
    {
        auto store = openFarm(root.path());
        QVERIFY(store->loosen(2));
        QVERIFY(store->sow(2, QStringLiteral("corn")));
        store->setScale(1.1);
        store->setBalance(QStringLiteral("pet"));
        profile = store->profileID();
        pet = store->petInstanceID();
        state = store->state();
    }
    const QByteArray before = root.read(QStringLiteral("farm-v1.json"));
    for (const auto &[givenProfile, givenPet] : {std::pair{QString(), QString()}, std::pair{profile, pet}}) {
        auto store = openFarm(root.path(), givenProfile, givenPet);
        QVERIFY(store->healthy());
        QCOMPARE(store->status(), QStringLiteral("农场已恢复。"));
        QCOMPARE(store->profileID(), profile);
        QCOMPARE(store->petInstanceID(), pet);
        QVERIFY(store->state() == state);
        QCOMPARE(store->revision(), hexSha256(before));
    }
    QCOMPARE(root.read(QStringLiteral("farm-v1.json")), before);
}

void TestFarmStore::acceptedDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("canRestore");
    const FarmStore::State planted = plantedState(kNow - 1000);
    QTest::newRow("version 1 with crops") << bytes(document(planted)) << 1 << false;
    QTest::newRow("version 2 without record") << bytes(document(planted, 2)) << 2 << false;
    QTest::newRow("version 2 with record") << bytes(document(planted, 2, adoptionRecord(planted))) << 2 << true;
    FarmStore::State edges;
    edges.coins = 2147483647;
    edges.scale = 0.6;
    edges.visible = false;
    edges.balance = QStringLiteral("farm");
    edges.plots[8] = FarmStore::Plot{true, QStringLiteral("corn"), FarmStore::kTimeLimitMs, true};
    QTest::newRow("bounds") << bytes(document(edges)) << 1 << false;
}

void TestFarmStore::acceptedDocuments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, version);
    QFETCH(bool, canRestore);
    TempRoot root;
    root.write(QStringLiteral("farm-v1.json"), bytes);
    auto store = openFarm(root.path(), kProfile, kPet);
    QVERIFY2(store->healthy(), qPrintable(store->error()));
    QCOMPARE(store->documentVersion(), version);
    QCOMPARE(store->canRestore(), canRestore);
    // A later save keeps the document's version and adoption record.
    QVERIFY(store->loosen(1));
    const QJsonObject saved = QJsonDocument::fromJson(root.read(QStringLiteral("farm-v1.json"))).object();
    QCOMPARE(saved.value(QStringLiteral("schemaVersion")).toInt(), version);
    QCOMPARE(saved.contains(QStringLiteral("adoption")), version == 2);
    QCOMPARE(saved.value(QStringLiteral("adoption")), QJsonDocument::fromJson(bytes).object().value(QStringLiteral("adoption")));
}

void TestFarmStore::refusedDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("givenProfile");
    QTest::addColumn<QString>("message");

    const FarmStore::State planted = plantedState(kNow - 1000);
    const QJsonObject valid = document(planted);
    const QByteArray compact = bytes(valid);
    auto row = [](const char *name, const QByteArray &b, const QString &message, const QString &given = {}) {
        QTest::newRow(name) << b << given << message;
    };
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject changed = valid;
        changed.insert(QLatin1String(key), value);
        return bytes(changed);
    };
    auto without = [&](const char *key) {
        QJsonObject changed = valid;
        changed.remove(QLatin1String(key));
        return bytes(changed);
    };

    row("empty file", QByteArray(), kUnreadable);
    row("limit + 1 bytes", compact + QByteArray(FarmStore::kReadLimit + 1 - compact.size(), ' '), kUnreadable);
    row("exactly the limit is read, then refused as not canonical",
        compact + QByteArray(FarmStore::kReadLimit - compact.size(), ' '), kMismatch);
    row("not JSON", compact.left(compact.size() - 1), kDamaged);
    row("array at top level", "[" + compact + "]", kDamaged);
    row("trailing bytes after the object", compact + "{}", kDamaged);
    row("duplicate key", QByteArray(compact).replace("\"coins\":7", "\"coins\":7,\"coins\":7"), kMismatch);
    row("pretty-printed", QJsonDocument(valid).toJson(QJsonDocument::Indented), kMismatch);
    row("keys out of order", "{\"schemaVersion\":1," + compact.mid(1).replace(",\"schemaVersion\":1", ""), kMismatch);
    row("foreign profile given", compact, kMismatch, kOther);
    row("document of another owner", bytes(document(planted, 1, {}, kOther)), kMismatch, kProfile);
    row("extra key", with("extra", 1), kMismatch);
    row("missing key", without("balance"), kMismatch);
    row("missing identity", without("petInstanceID"), kMismatch);
    row("fractional schemaVersion", with("schemaVersion", 1.5), kMismatch);
    row("schemaVersion written 1.0", QByteArray(compact).replace("\"schemaVersion\":1", "\"schemaVersion\":1.0"), kMismatch);
    row("schemaVersion 3", with("schemaVersion", 3), kMismatch);
    row("schemaVersion as text", with("schemaVersion", QStringLiteral("1")), kMismatch);
    row("coins as text", with("coins", QStringLiteral("7")), kMismatch);
    row("coins written 7.0", QByteArray(compact).replace("\"coins\":7", "\"coins\":7.0"), kMismatch);
    row("coins -1", with("coins", -1), kMismatch);
    row("coins 2^31", with("coins", 2147483648.0), kMismatch);
    row("scale 0.59", with("scale", 0.59), kMismatch);
    row("scale 1.21", with("scale", 1.21), kMismatch);
    row("balance Pet", with("balance", QStringLiteral("Pet")), kMismatch);
    row("visible as text", with("visible", QStringLiteral("true")), kMismatch);
    row("plots an object", with("plots", QJsonObject{}), kMismatch);
    row("eight plots", with("plots", [&] { QJsonArray p = valid.value(QStringLiteral("plots")).toArray(); p.removeLast(); return p; }()), kMismatch);
    row("wrong product", with("product", QStringLiteral("pet-other")), kMismatch);
    row("wrong scope", with("accountScope", QStringLiteral("device-local")), kMismatch);
    row("upper-case profile in file", with("profileID", kProfile.toUpper()), kMismatch);
    row("radish on untilled soil", bytes(withPlotValue(valid, 0, QStringLiteral("tilled"), false)), kMismatch);
    row("watered without crop", bytes(withPlotValue(valid, 1, QStringLiteral("watered"), true)), kMismatch);
    row("unknown crop", bytes(withPlotValue(valid, 0, QStringLiteral("crop"), QStringLiteral("Radish"))), kMismatch);
    row("plantedAt 1.5", bytes(withPlotValue(valid, 0, QStringLiteral("plantedAt"), 1.5)), kMismatch);
    row("plantedAt past the limit", bytes(withPlotValue(valid, 0, QStringLiteral("plantedAt"), 253402300799001.0)), kMismatch);
    row("crop without plantedAt", bytes(withPlotValue(valid, 0, QStringLiteral("plantedAt"), 0)), kMismatch);
    row("id out of position", bytes(withPlotValue(valid, 3, QStringLiteral("id"), 4)), kMismatch);
    row("plot with an extra key",
        bytes(withPlotValue(valid, 2, QStringLiteral("color"), QStringLiteral("red"))), kMismatch);
    row("version 1 with adoption", with("adoption", QJsonObject{}), kMismatch);
    QJsonObject v2 = document(planted, 2);
    v2.remove(QStringLiteral("adoption"));
    row("version 2 without adoption", bytes(v2), kMismatch);
    QJsonObject record = adoptionRecord();
    record.insert(QStringLiteral("sourceSHA256"), QString(64, QLatin1Char('C')));
    row("adoption with upper-case digest", bytes(document(planted, 2, record)), kMismatch);
    record = adoptionRecord();
    record.insert(QStringLiteral("adoptedAt"), 0);
    row("adoption at time 0", bytes(document(planted, 2, record)), kMismatch);
    record = adoptionRecord();
    record.remove(QStringLiteral("adoptedAt"));
    row("adoption with two keys", bytes(document(planted, 2, record)), kMismatch);
    record = adoptionRecord();
    record.insert(QStringLiteral("before"), QJsonObject{{QStringLiteral("coins"), 1}});
    row("adoption with a broken farm", bytes(document(planted, 2, record)), kMismatch);
}

void TestFarmStore::refusedDocuments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, givenProfile);
    QFETCH(QString, message);
    TempRoot root;
    root.write(QStringLiteral("farm-v1.json"), bytes);
    auto store = openFarm(root.path(), givenProfile);
    QSignalSpy changed(store.get(), &FarmStore::changed);
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), message);
    QCOMPARE(store->revision(), QString());
    QCOMPARE(store->status(), QString());
    // Nothing is taken over from a refused document, and nothing is ever written over it.
    QVERIFY(store->state() == FarmStore::State());
    QVERIFY(!store->loosen(1));
    store->setScale(1.0);
    store->setVisible(false);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(store->error(), message);
    QCOMPARE(root.read(QStringLiteral("farm-v1.json")), bytes);
    QCOMPARE(entries(root.path()), (QStringList{"farm-v1.json", "farm.lock"}));
}

void TestFarmStore::invalidGivenIdentity_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("pet");
    QTest::newRow("upper-case profile") << kProfile.toUpper() << kPet;
    QTest::newRow("braced pet") << kProfile << QLatin1Char('{') + kPet + QLatin1Char('}');
    QTest::newRow("nil profile") << QStringLiteral("00000000-0000-0000-0000-000000000000") << QString();
}

void TestFarmStore::invalidGivenIdentity()
{
    QFETCH(QString, profile);
    QFETCH(QString, pet);
    TempRoot root;
    const QString directory = root.filePath(QStringLiteral("f1-guest"));
    FarmStore store(directory, profile, pet);
    QVERIFY(!store.healthy());
    QCOMPARE(store.error(), QStringLiteral("本地档案身份无效。"));
    QVERIFY(!QFileInfo::exists(directory));
}

void TestFarmStore::linkedPathsRefuseOpening_data()
{
    QTest::addColumn<QString>("linked");
    QTest::addColumn<QString>("message");
    const QString directory = QStringLiteral("农场目录无法安全打开。");
    const QString file = QStringLiteral("农场文件是链接，已保留原文件。");
    QTest::newRow("directory") << "directory" << directory;
    QTest::newRow("a parent") << "parent" << directory;
    QTest::newRow("document") << "document" << file;
    QTest::newRow("lock") << "lock" << file;
    QTest::newRow("directory below a file") << "file-parent" << directory;
}

void TestFarmStore::linkedPathsRefuseOpening()
{
    QFETCH(QString, linked);
    QFETCH(QString, message);
    TempRoot root;
    const QByteArray original = bytes(document(plantedState(kNow)));
    root.write(QStringLiteral("real/guest/farm-v1.json"), original);
    root.write(QStringLiteral("target/farm-v1.json"), original);
    QString directory = root.filePath(QStringLiteral("real/guest"));
    if (linked == QLatin1String("directory")) {
        QVERIFY(QFile::link(directory, root.filePath(QStringLiteral("alias"))));
        directory = root.filePath(QStringLiteral("alias"));
    } else if (linked == QLatin1String("parent")) {
        QVERIFY(QFile::link(root.filePath(QStringLiteral("real")), root.filePath(QStringLiteral("alias"))));
        directory = root.filePath(QStringLiteral("alias/guest"));
    } else if (linked == QLatin1String("document")) {
        QVERIFY(QFile::remove(directory + QStringLiteral("/farm-v1.json")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("target/farm-v1.json")), directory + QStringLiteral("/farm-v1.json")));
    } else if (linked == QLatin1String("lock")) {
        QVERIFY(QFile::link(root.filePath(QStringLiteral("target/farm.lock")), directory + QStringLiteral("/farm.lock")));
    } else {
        directory = root.filePath(QStringLiteral("real/guest/farm-v1.json/inner"));
    }
    auto store = openFarm(directory, kProfile, kPet);
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), message);
    QCOMPARE(root.read(QStringLiteral("target/farm-v1.json")), original);
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("target/farm.lock"))));
    if (linked != QLatin1String("document"))
        QCOMPARE(root.read(QStringLiteral("real/guest/farm-v1.json")), original);
}

void TestFarmStore::changesBehindTheStoresBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("edited") << "edited" << kModified;
    QTest::newRow("deleted") << "deleted" << kModified;
    QTest::newRow("replaced by a link") << "linked" << QStringLiteral("农场保存目标已变化，原存档已保留。");
    QTest::newRow("directory replaced by a link") << "directory" << QStringLiteral("农场保存目标已变化，原存档已保留。");
}

void TestFarmStore::changesBehindTheStoresBack()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    TempRoot root;
    const QString directory = root.filePath(QStringLiteral("guest"));
    const QString path = directory + QStringLiteral("/farm-v1.json");
    auto store = openFarm(directory);
    QVERIFY(store->loosen(0));
    const FarmStore::State before = store->state();
    const QString status = store->status();
    const QByteArray outside = bytes(document(plantedState(kNow), 1, {}, store->profileID(), store->petInstanceID()));
    root.write(QStringLiteral("outside/farm-v1.json"), outside);
    if (change == QLatin1String("edited")) {
        root.write(QStringLiteral("guest/farm-v1.json"), outside);
    } else if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("linked")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside/farm-v1.json")), path));
    } else {
        QVERIFY(QDir().rename(directory, root.filePath(QStringLiteral("moved"))));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside")), directory));
    }

    QSignalSpy changed(store.get(), &FarmStore::changed);
    QSignalSpy actions(store.get(), &FarmStore::actionCommitted);
    QVERIFY(!store->sow(0, QStringLiteral("radish")));
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), message);
    QCOMPARE(store->status(), status);
    QVERIFY(store->state() == before);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(actions.count(), 0);
    // Unhealthy is final.
    QVERIFY(!store->loosen(1));
    QCOMPARE(root.read(QStringLiteral("outside/farm-v1.json")), outside);
    if (change == QLatin1String("edited"))
        QCOMPARE(root.read(QStringLiteral("guest/farm-v1.json")), outside);
    if (change == QLatin1String("deleted"))
        QVERIFY(!QFileInfo::exists(path));
}

void TestFarmStore::failedSaveCommitsNothing()
{
    TempRoot root;
    auto store = openFarm(root.path());
    QVERIFY(store->loosen(3));
    const QByteArray onDisk = root.read(QStringLiteral("farm-v1.json"));
    const FarmStore::State before = store->state();
    QSignalSpy actions(store.get(), &FarmStore::actionCommitted);
    {
        TestSupport::FileSizeLimit limit(64);
        QVERIFY(!store->sow(3, QStringLiteral("radish")));
    }
    QCOMPARE(store->error(), QStringLiteral("农场保存失败，当前操作未提交。"));
    QVERIFY(store->state() == before);
    QVERIFY(store->state().plots[3].tilled);
    QVERIFY(store->state().plots[3].crop.isEmpty());
    QCOMPARE(actions.count(), 0);
    QCOMPARE(root.read(QStringLiteral("farm-v1.json")), onDisk);
    QCOMPARE(entries(root.path()), (QStringList{"farm-v1.json", "farm.lock"}));
}

void TestFarmStore::displaySettings()
{
    TempRoot root;
    auto store = openFarm(root.path());
    QSignalSpy changed(store.get(), &FarmStore::changed);
    QSignalSpy actions(store.get(), &FarmStore::actionCommitted);

    store->setScale(5);
    QCOMPARE(store->scale(), 1.2);
    QCOMPARE(store->status(), QStringLiteral("农场大小已更新。"));
    store->setScale(0.1);
    QCOMPARE(store->scale(), 0.6);
    QCOMPARE(changed.count(), 2);

    // Values that change nothing write nothing and keep the last status.
    const QByteArray saved = root.read(QStringLiteral("farm-v1.json"));
    store->setBalance(QStringLiteral("farm"));
    QCOMPARE(store->status(), QStringLiteral("塔森与农场比例已更新。"));
    const QByteArray afterBalance = root.read(QStringLiteral("farm-v1.json"));
    QVERIFY(afterBalance != saved);
    store->setScale(0.6);
    store->setScale(std::numeric_limits<double>::quiet_NaN());
    store->setScale(std::numeric_limits<double>::infinity());
    store->setBalance(QStringLiteral("farm"));
    store->setBalance(QStringLiteral("Farm"));
    store->setBalance(QString());
    store->setVisible(true);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(store->status(), QStringLiteral("塔森与农场比例已更新。"));
    QCOMPARE(root.read(QStringLiteral("farm-v1.json")), afterBalance);

    store->setVisible(false);
    QVERIFY(!store->visible());
    QCOMPARE(store->status(), QStringLiteral("农场显示已更新。"));
    QCOMPARE(actions.count(), 0);

    auto reopened = (store.reset(), openFarm(root.path()));
    QCOMPARE(reopened->scale(), 0.6);
    QCOMPARE(reopened->balance(), QStringLiteral("farm"));
    QVERIFY(!reopened->visible());
}

void TestFarmStore::refreshOnlySignals()
{
    TempRoot root;
    auto store = openFarm(root.path());
    const QByteArray before = root.read(QStringLiteral("farm-v1.json"));
    const QString status = store->status();
    QSignalSpy changed(store.get(), &FarmStore::changed);
    store->refresh();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(store->status(), status);
    QCOMPARE(root.read(QStringLiteral("farm-v1.json")), before);
}

QTEST_GUILESS_MAIN(TestFarmStore)
#include "tst_farm_store.moc"
