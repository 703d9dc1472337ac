/*
 * Checks the backup codecs for shortcuts against a document that a real ShortcutStore wrote.
 * Before each test a fresh store saves a website and a bound folder in one group, and its file is
 * parsed into m_local, which the tests then validate, export, import or capture through a Session.
 * The rule behind them is that a binding belongs to one machine: the exported form carries no
 * target or binding, and an imported document has empty bindings until the user picks again. The
 * tests leave m_local as it is and work on copies.
 */
#include "BackupPrimitives.h"
#include "FakeModules.h"
#include "Session.h"
#include "StoreModules.h"

#include "NativeTargets.h"
#include "LocalTools.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"
#include "TempRoot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace TamselBackup;

namespace {

// Despite the name, this is the id of the application item built by hand in
// validateRestoredRefusesBoundItems. It has the form of a UUID, as validateLocal has to accept
// that item.
const QString kFolderID = QStringLiteral("00000002-0000-4000-8000-000000000000");

// The real module list, with the farm (whose codecs come later) as a stand-in over a fake farm file.
QList<Module> modulesWithFarmStandIn()
{
    QList<Module> modules = coreModules();
    // Slot 0 must be the farm, which is the order coreModules gives. If another module came first,
    // it would be replaced here and the list would hold the farm twice.
    modules[0] = FakeModules::module("farm", "farm-v1.json", "farm.lock", true);
    return modules;
}

// A binder of another machine: only its key matters to a store that opens a restored file.
class FixedKey : public TamselShortcuts::NativeTargets {
public:
    explicit FixedKey(QString key) : m_key(std::move(key)) {}
    QString deviceKey() const override { return m_key; }
    // An empty map is what a failed bind looks like to the tests, so this binder can neither bind
    // a target nor resolve one.
    QVariantMap bind(const QString &, const QString &, QString *) const override { return {}; }
    QUrl resolve(const QString &, const QVariantMap &, QString *) const override { return {}; }

private:
    QString m_key;
};

// Looks the module up by key, so these tests don't depend on its place in the list. A missing key
// gives a default Module, whose file names can't match those in namesTheStoresFiles.
Module shortcutsModule()
{
    for (const Module &m : coreModules()) {
        if (m.key == QLatin1String("shortcuts"))
            return m;
    }
    return {};
}

} // namespace

// The "shortcuts" backup module over a document the real store wrote, captured by the real
// session: what leaves is the backup form, and what comes back is unbound.
class ShortcutsModuleTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void namesTheStoresFiles();
    void validateLocalJudgesTheStoresOwnFile();
    void captureCarriesTheBackupForm();
    void restoreAndCopyComeBackUnbound_data();
    void restoreAndCopyComeBackUnbound();
    void validateRestoredRefusesBoundItems();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::shared_ptr<TamselShortcuts::NativeTargets> m_targets;
    Owner m_owner;
    QJsonObject m_local; // the store's own file, with a website and a bound folder in a group
};

// QtTest runs this before every test function and every data row, so each starts from a newly
// written document.
void ShortcutsModuleTest::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    // The fixed machine id keeps the device key independent of the machine the test runs on. The
    // owner takes the same key, because validateLocal refuses a document whose device is not the
    // owner's.
    m_targets = TamselShortcuts::makeNativeTargets([] { return QByteArray("fedcba9876543210fedcba9876543210"); });
    m_owner = FakeModules::owner(m_targets->deviceKey());
    // Gives the folder real content on disk before selectTarget is asked to bind it.
    m_root->write(QStringLiteral("targets/photos/a.txt"), "a");
    {
        // The inner scope destroys the store before its file is read back below. The callbacks are
        // stubs with fixed answers.
        ShortcutStore store(m_root->path(), m_owner.profileID, m_owner.petInstanceID, m_targets,
                            [](const QUrl &, const QString &) { return true; }, [] { return 10.0; });
        QVERIFY(store.healthy());
        QVERIFY(store.saveGroup(QString(), QStringLiteral("Work")));
        // The group was saved with an empty id, so the store chose one, and the shortcuts need it
        // to join the group.
        const QString group = store.groups().first().toMap().value(QStringLiteral("id")).toString();
        QVERIFY(store.saveShortcut(QString(), QStringLiteral("Docs"), QStringLiteral("website"),
                                   QStringLiteral("https://example.com/docs"), QString(), true, group));
        // A folder is saved in two steps: selectTarget turns the path into a token, and
        // saveShortcut takes that token where the website passes its address.
        const QVariantMap chosen = store.selectTarget(QStringLiteral("folder"), m_root->filePath(QStringLiteral("targets/photos")));
        QVERIFY(!chosen.isEmpty());
        QVERIFY(store.saveShortcut(QString(), QStringLiteral("Photos"), QStringLiteral("folder"), QString(),
                                   chosen.value(QStringLiteral("token")).toString(), false, group, QStringLiteral("green")));
    }
    m_local = QJsonDocument::fromJson(m_root->read(QStringLiteral("shortcuts-local-v1.json"))).object();
    // Later tests index the items by position: 0 is the website, 1 the bound folder.
    QCOMPARE(m_local.value(QLatin1String("items")).toArray().size(), 2);
}

void ShortcutsModuleTest::namesTheStoresFiles()
{
    const Module m = shortcutsModule();
    QCOMPARE(m.filename, QStringLiteral("shortcuts-local-v1.json"));
    QCOMPARE(m.lockFilename, QStringLiteral("shortcuts-local-v1.json.lock"));
    // The module's limit has to equal the store's own, or the store could write a file that the
    // backup finds too large. The cast gives QCOMPARE two values of one type.
    QCOMPARE(m.maxBytes, qint32(ShortcutStore::maxDocumentBytes));
    QVERIFY(m.core);
    QVERIFY(m.codecsSet());
}

void ShortcutsModuleTest::validateLocalJudgesTheStoresOwnFile()
{
    const Module m = shortcutsModule();
    QVERIFY(m.validateLocal(m_local, m_owner));
    // Only the machine id differs here; the home directory is the real one.
    const QString otherDevice = TamselShortcuts::deviceKeyFor("0123456789abcdef0123456789abcdef", QDir::homePath());
    QVERIFY(!m.validateLocal(m_local, Owner{m_owner.profileID, m_owner.petInstanceID, otherDevice}));
    // The pet's id stands in the profile's place, so the profile alone is wrong while pet and
    // device still match.
    QVERIFY(!m.validateLocal(m_local, Owner{m_owner.petInstanceID, m_owner.petInstanceID, m_owner.device}));
}

void ShortcutsModuleTest::captureCarriesTheBackupForm()
{
    Session session(m_root->path(), m_owner.device, modulesWithFarmStandIn());
    QVERIFY2(session.ready(), qPrintable(session.error()));
    m_root->write(QStringLiteral("farm-v1.json"), canonical(FakeModules::localDocument(m_owner, QStringLiteral("farm"))));
    LocalTools tools(m_root->path(), m_owner.profileID, m_owner.petInstanceID, [] { return qint64(1'800'000'000'000); },
                     [] { return 0.0; }, false);
    QVERIFY(tools.healthy());
    ScheduleStore schedule(m_root->path(), m_owner.profileID, m_owner.petInstanceID,
                           [] { return QDateTime(QDate(2027, 3, 1), QTime(10, 0)); }, false);
    QVERIFY(schedule.healthy());

    // The revisions must be taken after the files above are written. Farm and shortcuts use a
    // digest of the file's bytes, while preferences and schedule report the revision their stores
    // hold.
    const Revisions revisions{{"farm", digest(m_root->read(QStringLiteral("farm-v1.json")))},
                              {"preferences", tools.storeRevision()},
                              {"schedule", QString::fromLatin1(schedule.revision().toHex())},
                              {"shortcuts", digest(m_root->read(QStringLiteral("shortcuts-local-v1.json")))}};
    Snapshot snapshot;
    // A refused capture arrives as an exception. Catching it here puts its message into the test's
    // failure.
    try {
        snapshot = session.capture(m_owner, revisions);
    } catch (const std::runtime_error &e) {
        QFAIL(e.what());
    }
    const QJsonObject exported = snapshot.package.value("modules").toObject().value("shortcuts").toObject();
    QCOMPARE(exported, ShortcutStore::backupDocumentFromLocal(m_local));
    QCOMPARE(exported.keys(), (QStringList{"groups", "items", "schemaVersion"}));
    const QByteArray bytes = QJsonDocument(exported).toJson(QJsonDocument::Compact);
    // Searching the raw text finds a word at any depth, as key or value. The search is
    // case-sensitive: "photos" is part of the folder's path and must be gone, while the item's
    // name "Photos" may stay. The quotes around "pet" limit that match to the whole string.
    for (const char *absent : {"target", "binding", "bookmark", "identity", "profile", "\"pet\"", "device", "revision",
                               "photos"})
        QVERIFY2(!bytes.contains(absent), absent);
    const QJsonArray items = exported.value("items").toArray();
    QCOMPARE(items.at(0).toObject().value("website").toString(), QStringLiteral("https://example.com/docs"));
    // The folder keeps its place in the list but carries no address, and its path is not put in
    // this field either.
    QCOMPARE(items.at(1).toObject().value("website").toString(), QString());
    QCOMPARE(items.at(1).toObject().keys(), (QStringList{"color", "group", "id", "kind", "name", "pinned", "website"}));
    QVERIFY(shortcutsModule().validateBackup(exported));
}

void ShortcutsModuleTest::restoreAndCopyComeBackUnbound_data()
{
    QTest::addColumn<bool>("copyMode");
    QTest::newRow("restore") << false;
    QTest::newRow("copy") << true;
}

void ShortcutsModuleTest::restoreAndCopyComeBackUnbound()
{
    QFETCH(bool, copyMode);
    const Module m = shortcutsModule();
    const QJsonObject exported = m.exportFromLocal(m_local);
    const Owner receiving = FakeModules::owner(QStringLiteral("another-machine"));
    const QJsonObject restored = m.importToLocal(exported, receiving, copyMode);
    QVERIFY(!restored.isEmpty());
    QVERIFY(m.validateRestored(restored, receiving));
    QCOMPARE(restored.value("device").toString(), QStringLiteral("another-machine"));
    // The imported document counts as a new revision and doesn't reuse the source's.
    QVERIFY(restored.value("revision") != m_local.value("revision"));

    const QJsonArray before = m_local.value("items").toArray();
    const QJsonArray after = restored.value("items").toArray();
    const QString groupAfter = restored.value("groups").toArray().at(0).toObject().value("id").toString();
    QCOMPARE(after.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject item = after.at(i).toObject();
        // A restore keeps the ids and a copy replaces them. In the copy row the ids differ, so the
        // left side is false and equals !true.
        QCOMPARE(item.value("id") == before.at(i).toObject().value("id"), !copyMode);
        // Items must follow their group: when a copy gives the group a new id, a shortcut holding
        // the old one would point at nothing.
        QCOMPARE(item.value("group").toString(), groupAfter);
        QCOMPARE(item.value("binding").toObject(), QJsonObject());
    }
    // The website's target is rebuilt from the exported address, while the folder below comes back
    // with none.
    QCOMPARE(after.at(0).toObject().value("target").toString(), QStringLiteral("https://example.com/docs"));
    QCOMPARE(after.at(1).toObject().value("target").toString(), QString());
    QCOMPARE(groupAfter == m_local.value("groups").toArray().at(0).toObject().value("id").toString(), !copyMode);

    // A store over the restored file lists the folder as one to pick again.
    TestSupport::TempRoot other;
    // The file has to be in place before the store is built, since the store reads it on opening.
    other.write(QStringLiteral("shortcuts-local-v1.json"), canonical(restored));
    auto targets = std::make_shared<FixedKey>(receiving.device);
    ShortcutStore store(other.path(), receiving.profileID, receiving.petInstanceID, targets);
    QVERIFY(store.healthy());
    QVERIFY(store.items().at(1).toMap().value(QStringLiteral("needsSelection")).toBool());
}

void ShortcutsModuleTest::validateRestoredRefusesBoundItems()
{
    const Module m = shortcutsModule();
    // The store's own file holds a bound folder: fine to keep, never to restore.
    QVERIFY(m.validateLocal(m_local, m_owner));
    QVERIFY(!m.validateRestored(m_local, m_owner));

    QJsonObject app = m_local;
    QJsonArray items;
    const QString path = m_root->filePath(QStringLiteral("targets/editor.desktop"));
    m_root->write(QStringLiteral("targets/editor.desktop"), "[Desktop Entry]\n");
    // Binding through the same targets that gave the owner its device key makes this item as valid
    // locally as one the store saved.
    const QVariantMap binding = m_targets->bind(QStringLiteral("application"), path);
    QVERIFY(!binding.isEmpty());
    items.append(QJsonObject{{"id", kFolderID}, {"name", "Editor"}, {"kind", "application"}, {"pinned", false},
                             {"group", ""}, {"color", "blue"}, {"target", path},
                             {"binding", QJsonObject::fromVariantMap(binding)}});
    // Only the items are replaced; owner, device and revision stay those of the real file, so the
    // item alone decides the answers.
    app.insert("items", items);
    QVERIFY(m.validateLocal(app, m_owner));
    QVERIFY(!m.validateRestored(app, m_owner));

    // The same application unbound is what a restore writes.
    items.replace(0, QJsonObject{{"id", kFolderID}, {"name", "Editor"}, {"kind", "application"}, {"pinned", false},
                                 {"group", ""}, {"color", "blue"}, {"target", ""}, {"binding", QJsonObject()}});
    // The object holds its own copy of the array, so the changed items must be inserted again.
    app.insert("items", items);
    QVERIFY(m.validateRestored(app, m_owner));
}

QTEST_GUILESS_MAIN(ShortcutsModuleTest)
#include "tst_shortcuts_module.moc"
