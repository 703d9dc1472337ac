#include "ShortcutMigration.h"

#include "BackupPrimitives.h"
#include "FakeClock.h"
#include "LegacyFixtures.h"
#include "NativeTargets.h"
#include "ShortcutStore.h"
#include "TempRoot.h"

#include <QtTest>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <memory>
#include <stdexcept>

using namespace LegacyFixtures;

namespace {

const QString kProfile = QStringLiteral("5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21");
const QString kPet = QStringLiteral("0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6");
const QString kStoreFile = QStringLiteral("shortcuts-local-v1.json");

const QString kPreviewed = QStringLiteral("仅预览快捷方式和分组。确认后追加复制，当前项目保持原样。");
const QString kCopied = QStringLiteral("旧快捷方式已追加复制。本机项目请编辑并重新选择目标；原文件和其它资料保持不变。");
const QString kUnavailable = QStringLiteral("当前无法复制旧快捷方式。");
const QString kStale = QStringLiteral("预览已过期或当前快捷方式已变化，请重新预览。");
const QString kChangedBeforeCommit = QStringLiteral("来源、存档或会话已变化，本次复制未提交。");
const QString kChangedDuringRead = QStringLiteral("来源读取期间存档或有效期已变化，请重新预览。");
const QString kStoreChanged = QStringLiteral("快捷方式已变化，请重新预览。");
const QString kBadFile = QStringLiteral("请选择 8 MiB 内的旧配置 JSON。");

// A share file with a group named like the store's own one and three items.
QJsonObject clashingShare()
{
    return edited(sharePackage(), QStringLiteral("portable/shortcuts/groups/1/name"), QStringLiteral("Work"));
}

QStringList namesOf(const QVariantList &entries)
{
    QStringList names;
    for (const QVariant &entry : entries)
        names << entry.toMap().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

class ShortcutMigrationTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void withoutAStore();
    void previewThenAppend();
    void confirmRefusals_data();
    void confirmRefusals();
    void prepareRefusals_data();
    void prepareRefusals();
    void storeChangesDuringThePreview();
    void guardSeesACancelDuringTheCommit();
    void chooserOutcomes();

private:
    std::unique_ptr<ShortcutStore> makeStore()
    {
        return std::make_unique<ShortcutStore>(m_root->path(), kProfile, kPet, m_targets,
                                               [](const QUrl &, const QString &) { return true; }, [] { return 10.0; },
                                               [](const QString &) { return QString(); });
    }
    QString writeSource(const QByteArray &bytes, const QString &name = QStringLiteral("share.json"))
    {
        return m_root->write(QStringLiteral("source/") + name, bytes);
    }
    ShortcutMigration::Reader fileReader(const QString &path)
    {
        return [path] { return TamselBackup::readFile(path, ShortcutMigration::sourceLimit); };
    }

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::shared_ptr<TamselShortcuts::NativeTargets> m_targets;
    std::unique_ptr<ShortcutStore> m_store;
    TestSupport::FakeClock m_clock{5000};
};

void ShortcutMigrationTest::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_targets = TamselShortcuts::makeNativeTargets([] { return QByteArray("0123456789abcdef0123456789abcdef"); });
    m_store = makeStore();
    QVERIFY(m_store->healthy());
    QVERIFY(m_store->saveGroup(QString(), QStringLiteral("Work")));
    QVERIFY(m_store->saveShortcut(QString(), QStringLiteral("Mine"), QStringLiteral("website"),
                                  QStringLiteral("https://example.org/"), QString(), true));
    m_clock.set(5000);
}

void ShortcutMigrationTest::withoutAStore()
{
    ShortcutMigration migration(nullptr, m_clock.millis());
    int asked = 0;
    migration.setChooser([&](const QString &, const QString &) {
        ++asked;
        return QString();
    });
    QVERIFY(!migration.available());
    QVERIFY(!migration.chooseFile());
    QCOMPARE(asked, 0);
    QCOMPARE(migration.message(), QString());
    QVERIFY(!migration.prepare([] { return QByteArray("{}"); }, QStringLiteral("x.json")));
    QCOMPARE(migration.message(), kUnavailable);

    ShortcutMigration withStore(m_store.get(), m_clock.millis());
    QVERIFY(withStore.available());
    QVERIFY(!withStore.prepare({}, QStringLiteral("x.json")));
    QCOMPARE(withStore.message(), kUnavailable);
}

void ShortcutMigrationTest::previewThenAppend()
{
    const QString path = writeSource(bytes(clashingShare()));
    const QByteArray sourceBefore = m_root->read(QStringLiteral("source/share.json"));
    const QVariantList itemsBefore = m_store->items();
    ShortcutMigration migration(m_store.get(), m_clock.millis());
    QString caption;
    QString filter;
    migration.setChooser([&](const QString &c, const QString &f) {
        caption = c;
        filter = f;
        return path;
    });
    QVERIFY(migration.chooseFile());
    QCOMPARE(caption, QStringLiteral("选择旧塔森配置中的快捷方式"));
    QCOMPARE(filter, QStringLiteral("JSON (*.json)"));
    QCOMPARE(migration.message(), kPreviewed);

    const QVariantMap preview = migration.preview();
    QVERIFY(QRegularExpression(QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"))
                .match(preview.value(QStringLiteral("id")).toString())
                .hasMatch());
    QCOMPARE(preview.value(QStringLiteral("source")).toString(), QStringLiteral("share.json"));
    QCOMPARE(preview.value(QStringLiteral("format")).toString(), QStringLiteral("旧分享配置 v1"));
    QCOMPARE(preview.value(QStringLiteral("addedItems")).toInt(), 3);
    QCOMPARE(preview.value(QStringLiteral("addedGroups")).toInt(), 2);
    QCOMPARE(preview.value(QStringLiteral("renamedGroups")).toInt(), 1);
    QCOMPARE(preview.value(QStringLiteral("reselect")).toInt(), 2);
    QCOMPARE(namesOf(preview.value(QStringLiteral("groups")).toList()),
             (QStringList{QStringLiteral("工作"), QStringLiteral("Work（2）")}));
    QCOMPARE(namesOf(preview.value(QStringLiteral("items")).toList()),
             (QStringList{QStringLiteral("Docs"), QStringLiteral("Editor"), QStringLiteral("Projects")}));

    const QString id = preview.value(QStringLiteral("id")).toString();
    m_clock.advance(119999);
    QVERIFY(migration.confirm(id));
    QCOMPARE(migration.message(), kCopied);
    QVERIFY(migration.preview().isEmpty());
    QVERIFY(!migration.confirm(id));
    QCOMPARE(migration.message(), kCopied);

    const QVariantList items = m_store->items();
    QCOMPARE(items.size(), itemsBefore.size() + 3);
    QCOMPARE(items.first(), itemsBefore.first());
    const QJsonObject file = QJsonDocument::fromJson(m_root->read(kStoreFile)).object();
    for (const QJsonValue &value : file.value(QLatin1String("items")).toArray()) {
        const QJsonObject item = value.toObject();
        if (item.value(QLatin1String("kind")).toString() != QLatin1String("website")) {
            QCOMPARE(item.value(QLatin1String("target")).toString(), QString());
            QCOMPARE(item.value(QLatin1String("binding")).toObject(), QJsonObject());
        }
    }
    QCOMPARE(m_root->read(QStringLiteral("source/share.json")), sourceBefore);
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("source"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("share.json")});
}

// Something happens between the preview and the confirm; the confirm must refuse and write nothing.
void ShortcutMigrationTest::confirmRefusals_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("sameToken");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("previewKept");

    QTest::newRow("window over") << "expire" << true << kStale << false;
    QTest::newRow("clock went back") << "clock back" << true << kStale << false;
    QTest::newRow("source edited") << "edit source" << true << kChangedBeforeCommit << false;
    QTest::newRow("source removed") << "remove source" << true << kChangedBeforeCommit << false;
    QTest::newRow("store file edited behind the store") << "edit store file" << true << kStale << false;
    QTest::newRow("token of an older preview") << "nothing" << false << kPreviewed << true;
}

void ShortcutMigrationTest::confirmRefusals()
{
    QFETCH(QString, between);
    QFETCH(bool, sameToken);
    QFETCH(QString, message);
    QFETCH(bool, previewKept);

    const QString path = writeSource(bytes(sharePackage()));
    ShortcutMigration migration(m_store.get(), m_clock.millis());
    QVERIFY(migration.prepare(fileReader(path), QStringLiteral("share.json")));
    const QString id = migration.preview().value(QStringLiteral("id")).toString();
    if (between == QLatin1String("expire"))
        m_clock.advance(120000);
    else if (between == QLatin1String("clock back"))
        m_clock.advance(-1);
    else if (between == QLatin1String("edit source"))
        writeSource(bytes(sharePackage()) + "\n");
    else if (between == QLatin1String("remove source"))
        QVERIFY(QFile::remove(path));
    else if (between == QLatin1String("edit store file"))
        m_root->write(kStoreFile, m_root->read(kStoreFile) + " ");
    const QByteArray storeBefore = m_root->read(kStoreFile);
    const int itemsBefore = m_store->items().size();

    QVERIFY(!migration.confirm(sameToken ? id : QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QCOMPARE(migration.message(), message);
    QCOMPARE(!migration.preview().isEmpty(), previewKept);
    QCOMPARE(m_root->read(kStoreFile), storeBefore);
    QCOMPARE(m_store->items().size(), itemsBefore);
}

void ShortcutMigrationTest::prepareRefusals_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("reading"); // what the reader does besides returning the bytes
    QTest::addColumn<QString>("message");

    QTest::newRow("empty file") << QByteArray() << "file" << kBadFile;
    QTest::newRow("symbolic link") << bytes(sharePackage()) << "link" << kBadFile;
    QTest::newRow("over 8 MiB") << bytes(sharePackage()) + QByteArray(8388608, ' ') << "file" << kBadFile;
    QTest::newRow("parse error") << bytes(edited(sharePackage(), QStringLiteral("version"), 2)) << "file"
                                 << QStringLiteral("旧配置包格式、版本或元数据不受支持。");
    QTest::newRow("no clashing group")
        << bytes(edited(sharePackage(), QStringLiteral("portable/shortcuts/groups/1/name"), QStringLiteral("Mine")))
        << "file" << QString(); // no clash with the store's "Work": accepted
    QTest::newRow("read outlasts the window") << bytes(sharePackage()) << "slow" << kChangedDuringRead;
    QTest::newRow("read throws") << bytes(sharePackage()) << "throw" << QStringLiteral("读取未完成：disk gone");
    QTest::newRow("store saved during the read") << bytes(sharePackage()) << "save" << QString();
    QTest::newRow("clock out of range") << bytes(sharePackage()) << "clock" << QString();
}

void ShortcutMigrationTest::prepareRefusals()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, reading);
    QFETCH(QString, message);

    QString path = writeSource(source);
    if (reading == QLatin1String("link")) {
        const QString link = m_root->filePath(QStringLiteral("source/link.json"));
        QVERIFY(QFile::link(path, link));
        path = link;
    }
    if (reading == QLatin1String("clock"))
        m_clock.set(-1);
    ShortcutMigration migration(m_store.get(), m_clock.millis());
    const ShortcutMigration::Reader read = fileReader(path);
    const ShortcutMigration::Reader reader = [&, read] {
        if (reading == QLatin1String("slow"))
            m_clock.advance(120000);
        if (reading == QLatin1String("throw"))
            throw std::runtime_error("disk gone");
        if (reading == QLatin1String("save"))
            m_store->saveGroup(QString(), QStringLiteral("Later"));
        return read();
    };
    const bool ok = migration.prepare(reader, QStringLiteral("s.json"));
    if (reading == QLatin1String("file") && message.isEmpty()) {
        QVERIFY(ok);
        return;
    }
    QVERIFY(!ok);
    QVERIFY(migration.preview().isEmpty());
    QCOMPARE(migration.message(), message); // silent refusals leave the (empty) message
}

void ShortcutMigrationTest::storeChangesDuringThePreview()
{
    const QString path = writeSource(bytes(sharePackage()));
    ShortcutMigration migration(m_store.get(), m_clock.millis());
    const QString longName = QString(200, QLatin1Char('n'));
    QVERIFY(migration.prepare(fileReader(path), longName));
    QCOMPARE(migration.preview().value(QStringLiteral("source")).toString(), longName.left(160));

    // A change signal with the same file keeps the preview.
    QSignalSpy changed(&migration, &ShortcutMigration::changed);
    emit m_store->changed();
    QCOMPARE(changed.size(), 1);
    QVERIFY(!migration.preview().isEmpty());

    QVERIFY(m_store->saveGroup(QString(), QStringLiteral("Saved meanwhile")));
    QVERIFY(migration.preview().isEmpty());
    QCOMPARE(migration.message(), kStoreChanged);

    migration.cancel();
    QCOMPARE(migration.message(), kStoreChanged);
}

void ShortcutMigrationTest::guardSeesACancelDuringTheCommit()
{
    const QString path = writeSource(bytes(sharePackage()));
    ShortcutMigration migration(m_store.get(), m_clock.millis());
    bool cancelInRead = false;
    const ShortcutMigration::Reader read = fileReader(path);
    QVERIFY(migration.prepare(
        [&, read] {
            if (cancelInRead)
                migration.cancel();
            return read();
        },
        QStringLiteral("share.json")));
    const QByteArray storeBefore = m_root->read(kStoreFile);
    cancelInRead = true;
    QVERIFY(!migration.confirm(migration.preview().value(QStringLiteral("id")).toString()));
    QCOMPARE(migration.message(), kChangedBeforeCommit);
    QCOMPARE(m_root->read(kStoreFile), storeBefore);

    // While a confirm runs, nothing else starts.
    int asked = 0;
    migration.setChooser([&](const QString &, const QString &) {
        ++asked;
        return path;
    });
    bool tryNested = false;
    bool nested = true;
    QVERIFY(migration.prepare(
        [&, read] {
            if (tryNested)
                nested = migration.prepare(read, QStringLiteral("again.json")) || migration.chooseFile();
            return read();
        },
        QStringLiteral("share.json")));
    tryNested = true;
    QVERIFY(migration.confirm(migration.preview().value(QStringLiteral("id")).toString()));
    QVERIFY(!nested);
    QCOMPARE(asked, 0);
    QCOMPARE(migration.message(), kCopied);
}

void ShortcutMigrationTest::chooserOutcomes()
{
    ShortcutMigration migration(m_store.get(), m_clock.millis());
    migration.setChooser([](const QString &, const QString &) { return QString(); });
    QVERIFY(!migration.chooseFile());
    QCOMPARE(migration.message(), QString());

    // A cancel while the dialog is open voids its answer.
    const QString path = writeSource(bytes(sharePackage()));
    migration.setChooser([&](const QString &, const QString &) {
        migration.cancel();
        return path;
    });
    QVERIFY(!migration.chooseFile());
    QVERIFY(migration.preview().isEmpty());

    // The object may go away while its dialog runs.
    auto *doomed = new ShortcutMigration(m_store.get(), m_clock.millis());
    doomed->setChooser([&](const QString &, const QString &) {
        delete doomed;
        return path;
    });
    QVERIFY(!doomed->chooseFile());
}

QTEST_MAIN(ShortcutMigrationTest)
#include "tst_shortcut_migration.moc"
