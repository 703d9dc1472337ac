/*
 * Checks that edits to a shortcut store reach both its in-memory lists and the JSON file below a
 * temporary root, and that refused edits leave that file as it was. A test gets fresh fixture
 * objects from init, builds a store with makeStore, usually fills it with seed, then performs
 * edits and compares return value, message, change signals and saved content. Native shortcuts
 * take two steps: choosing a target yields a token, and a later save spends it. The fake targets
 * and the clock value are shared with the live store, so a test can alter them between those
 * steps.
 */
#include "ShortcutFixtures.h"
#include "ShortcutStore.h"
#include "TempRoot.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using namespace ShortcutFixtures;

namespace {

// The store's messages are compared as whole strings, so a change of wording or punctuation in the
// store has to be repeated here.
const QString kSaved = QStringLiteral("已保存。");
const QString kGone = QStringLiteral("快捷方式已不存在。");
const QString kKindChange = QStringLiteral("修改类型请创建新的快捷方式。");
const QString kAddress = QStringLiteral("请输入明确的 http:// 或 https:// 网页地址，不能包含账号密码。");
const QString kReselect = QStringLiteral("请重新选择本机项目。");
const QString kSelectionChanged = QStringLiteral("所选项目已变化，请重新选择。");
const QString kOverLimits = QStringLiteral("快捷方式格式、数量或置顶数量不符合限制。");
const QString kGroupGone = QStringLiteral("分组已不存在。");
const QString kFileName = QStringLiteral("shortcuts-local-v1.json");

// Keeps the order of the entries, so comparing the result with a literal list checks order, count
// and names at once.
QStringList names(const QVariantList &entries)
{
    QStringList list;
    for (const QVariant &entry : entries)
        list.append(entry.toMap().value(QStringLiteral("name")).toString());
    return list;
}

// Returns the id of the first entry with that name, so the tests that look items up give them
// distinct names. Without a match the result is an empty string, which saveShortcut takes as a
// request to create an item rather than edit one.
QString idOf(const QVariantList &entries, const QString &name)
{
    for (const QVariant &entry : entries) {
        if (entry.toMap().value(QStringLiteral("name")).toString() == name)
            return entry.toMap().value(QStringLiteral("id")).toString();
    }
    return {};
}

} // namespace

// The editing operations over a real file, with a binder the test controls and a clock it moves.
class ShortcutEditingTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void newWebsite();
    void shorterOverloadsFillDefaults();
    void saveRefusals_data();
    void saveRefusals();
    void pendingSelection_data();
    void pendingSelection();
    void selectionOutlivesAFailedSaveOnly();
    void nativeEditsKeepTheirTarget();
    void pinKeepsTheItemAndItsLimit();
    void moveWithinThePinned_data();
    void moveWithinThePinned();
    void undoOneStep();
    void undoCorrections_data();
    void undoCorrections();
    void groups();
    void refusalsWithoutMessage();

private:
    std::unique_ptr<ShortcutStore> makeStore()
    {
        // The clock callback reads m_now through this when the store calls it, so a test can move
        // time after the store has been built. The store shares m_targets with the test, which is
        // why later changes to the fake's key or resolved URL affect a store that already exists.
        return std::make_unique<ShortcutStore>(m_root->path(), kProfile, kPet, m_targets,
                                               [](const QUrl &, const QString &) { return true; },
                                               [this] { return m_now; }, [](const QString &) { return QString(); });
    }
    // Items named by their letters, websites unless noted; the listed ones pinned.
    void seed(ShortcutStore &store, const QStringList &itemNames, const QStringList &pinnedNames = {})
    {
        // A failing QVERIFY here returns from seed only, not from the test that called it; the
        // test is marked as failed but keeps running with fewer items. New items are appended, so
        // itemNames is also the resulting list order.
        for (const QString &name : itemNames) {
            QVERIFY(store.saveShortcut(QString(), name, QStringLiteral("website"),
                                       QStringLiteral("https://example.com/") + name, QString(),
                                       pinnedNames.contains(name)));
        }
    }
    // Picks /srv/ followed by the kind, so the default is /srv/folder, the same path that init
    // puts in the fake's resolved URL. The token is what saveShortcut needs to use the choice; a
    // result without one reads as an empty string.
    QString choose(ShortcutStore &store, const QString &kind = QStringLiteral("folder"))
    {
        return store.selectTarget(kind, QStringLiteral("/srv/") + kind).value(QStringLiteral("token")).toString();
    }
    // Reads and parses the file again at each call, so the checks see what was written and not
    // what the store holds in memory. Content that doesn't parse gives an empty object.
    QJsonObject file() const { return QJsonDocument::fromJson(m_root->read(kFileName)).object(); }

    // Owned by the fixture and replaced in init. The stores are local to the test functions, so
    // they are gone before the directory they write to is replaced.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::shared_ptr<FakeTargets> m_targets;
    // Seconds. Only differences matter to these tests, such as the time between choosing a target
    // and saving it.
    double m_now = 1000.0;
};

// Qt Test runs this before each test function and again before each data row, so no file, fake
// state or clock value carries over from one row to the next.
void ShortcutEditingTest::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_targets = std::make_shared<FakeTargets>();
    m_targets->resolved = QUrl::fromLocalFile(QStringLiteral("/srv/folder"));
    m_now = 1000.0;
}

void ShortcutEditingTest::newWebsite()
{
    const auto store = makeStore();
    seed(*store, {QStringLiteral("First")});
    QVERIFY(store->saveShortcut(QString(), QStringLiteral(" \u3000Docs  "), QStringLiteral("website"),
                                QStringLiteral("  HTTPS://Example.COM/docs  "), QString(), true,
                                QString(), QStringLiteral("purple")));
    QCOMPARE(store->message(), kSaved);
    const QJsonObject saved = file().value(QLatin1String("items")).toArray().last().toObject();
    QCOMPARE(saved.value(QLatin1String("name")).toString(), QStringLiteral("Docs"));
    QCOMPARE(saved.value(QLatin1String("target")).toString(), QStringLiteral("https://example.com/docs"));
    // A website has nothing on the local machine to be tied to, so its binding is saved as an
    // empty object; native items carry a filled one.
    QCOMPARE(saved.value(QLatin1String("binding")).toObject(), QJsonObject());
    QCOMPARE(saved.value(QLatin1String("color")).toString(), QStringLiteral("purple"));
    QVERIFY(saved.value(QLatin1String("pinned")).toBool());
    const QString id = saved.value(QLatin1String("id")).toString();
    // Parsing the id and printing it again without braces must give the same text, which holds
    // only for a valid UUID already in that canonical form.
    QCOMPARE(QUuid::fromString(id).toString(QUuid::WithoutBraces), id);
    QCOMPARE(names(store->items()), (QStringList{QStringLiteral("First"), QStringLiteral("Docs")}));

    // An edit replaces name, pin, group and colour, in place.
    QVERIFY(store->saveGroup(QString(), QStringLiteral("Work")));
    const QString group = store->groups().first().toMap().value(QStringLiteral("id")).toString();
    // The colour argument is left out here, so the item goes from purple to the default blue. An
    // omitted argument means the default, not "keep the old value", so a caller that wants to keep
    // a colour or group has to pass it again.
    QVERIFY(store->saveShortcut(id, QStringLiteral("Manual"), QStringLiteral("website"),
                                QStringLiteral("https://example.com/manual"), QString(), false, group));
    const QVariantMap edited = store->items().last().toMap();
    QCOMPARE(edited.value(QStringLiteral("id")).toString(), id);
    QCOMPARE(edited.value(QStringLiteral("group")).toString(), group);
    QCOMPARE(edited.value(QStringLiteral("color")).toString(), QStringLiteral("blue"));
    QVERIFY(!edited.value(QStringLiteral("pinned")).toBool());
}

void ShortcutEditingTest::shorterOverloadsFillDefaults()
{
    const auto store = makeStore();
    QVERIFY(store->saveGroup(QString(), QStringLiteral("Work")));
    const QString group = store->groups().first().toMap().value(QStringLiteral("id")).toString();
    QVERIFY(store->saveShortcut(QString(), QStringLiteral("Six"), QStringLiteral("website"),
                                QStringLiteral("https://example.com/"), QString(), false));
    // Repeats the address of the first item and is still accepted: two shortcuts may point to the
    // same page.
    QVERIFY(store->saveShortcut(QString(), QStringLiteral("Seven"), QStringLiteral("website"),
                                QStringLiteral("https://example.com/"), QString(), false, group));
    const QVariantList list = store->items();
    QCOMPARE(list.at(0).toMap().value(QStringLiteral("group")).toString(), QString());
    QCOMPARE(list.at(0).toMap().value(QStringLiteral("color")).toString(), QStringLiteral("blue"));
    QCOMPARE(list.at(1).toMap().value(QStringLiteral("group")).toString(), group);
    QCOMPARE(list.at(1).toMap().value(QStringLiteral("color")).toString(), QStringLiteral("blue"));
}

void ShortcutEditingTest::saveRefusals_data()
{
    QTest::addColumn<QString>("id");   // "A" stands for the seeded website, "F" for the seeded folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("color");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("message");

    const QString web = QStringLiteral("website");
    const QString url = QStringLiteral("https://example.com/");
    const QString blue = QStringLiteral("blue");
    QTest::newRow("unknown id") << uuidNumber(77) << "N" << web << url << "" << blue << false << kGone;
    // The id exists, so the refusal comes from the differing kind: a website can't be turned into
    // a folder by an edit, and the message asks for a new shortcut instead.
    QTest::newRow("kind change") << "A" << "N" << QStringLiteral("folder") << "" << "" << blue << false << kKindChange;
    QTest::newRow("bad address") << "" << "N" << web << QStringLiteral("example.com") << "" << blue << false << kAddress;
    QTest::newRow("address with account") << "" << "N" << web << QStringLiteral("https://me:pw@example.com/") << "" << blue
                                          << false << kAddress;
    // saveRefusals passes an empty token, so a new native item has no target to use. The same
    // reply comes for the unknown kind "Website" further down, because kinds are matched with
    // their case.
    QTest::newRow("new native without selection") << "" << "N" << QStringLiteral("file") << "" << "" << blue << false << kReselect;
    QTest::newRow("blank name") << "" << "   " << web << url << "" << blue << false << kOverLimits;
    // The length is counted in UTF-16 units, as QString counts it, and 101 of them are too many.
    QTest::newRow("101 units") << "" << QString(101, QLatin1Char('n')) << web << url << "" << blue << false << kOverLimits;
    QTest::newRow("unknown group") << "" << "N" << web << url << uuidNumber(5) << blue << false << kOverLimits;
    QTest::newRow("unknown colour") << "" << "N" << web << url << "" << QStringLiteral("pink") << false << kOverLimits;
    // saveRefusals seeds six items and pins them all, so this otherwise valid website would be the
    // seventh pinned one. The other rows leave the pin off so that this limit can't be what
    // refuses them.
    QTest::newRow("seventh pin") << "" << "N" << web << url << "" << blue << true << kOverLimits;
    QTest::newRow("unknown kind") << "" << "N" << QStringLiteral("Website") << url << "" << blue << false << kReselect;
}

void ShortcutEditingTest::saveRefusals()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, website);
    QFETCH(QString, group);
    QFETCH(QString, color);
    QFETCH(bool, pinned);
    QFETCH(QString, message);
    const auto store = makeStore();
    seed(*store, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"),
                  QStringLiteral("G")},
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"),
          QStringLiteral("G")});
    // Ids are generated when the items are seeded, so a data row can't contain one; the letter is
    // swapped for the real id here.
    if (id == QLatin1String("A"))
        id = idOf(store->items(), QStringLiteral("A"));
    // This token isn't passed to the save under test. It is taken beforehand so that the end of
    // the test can show that a refused save doesn't use up a waiting selection.
    const QString token = choose(*store);
    const QByteArray before = m_root->read(kFileName);

    // Created after seeding and choosing, so it counts only the signals of the refused save. One
    // is expected, for the new message, although no item changes.
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(!store->saveShortcut(id, name, kind, website, QString(), pinned, group, color));
    QCOMPARE(store->message(), message);
    QCOMPARE(changed.size(), 1);
    QVERIFY(store->healthy());
    QCOMPARE(m_root->read(kFileName), before);
    // The pending selection is still there for the next try.
    QVERIFY(store->saveShortcut(QString(), QStringLiteral("Folder"), QStringLiteral("folder"), QString(), token, false));
}

void ShortcutEditingTest::pendingSelection_data()
{
    QTest::addColumn<double>("age");
    QTest::addColumn<QString>("change"); // what else happens between choosing and saving
    QTest::addColumn<QString>("message");

    QTest::newRow("fresh") << 0.0 << QString() << kSaved;
    // The age limit is inclusive: a choice made at 1000 can still be saved at 1120, while one more
    // millisecond makes it too old.
    QTest::newRow("120 s") << 120.0 << QString() << kSaved;
    QTest::newRow("120 s + 1 ms") << 120.001 << QString() << kReselect;
    // The clock stands at 999.999 when saving, earlier than the choice itself. A negative age is
    // refused rather than taken as fresh, so setting the clock back doesn't prolong a selection.
    QTest::newRow("from the future") << -0.001 << QString() << kReselect;
    QTest::newRow("clock not finite") << std::nan("") << QString() << kReselect;
    QTest::newRow("wrong kind") << 1.0 << QStringLiteral("kind") << kReselect;
    QTest::newRow("older token") << 1.0 << QStringLiteral("rechosen") << kReselect;
    QTest::newRow("cancelled") << 1.0 << QStringLiteral("cancelled") << kReselect;
    QTest::newRow("device key changed") << 1.0 << QStringLiteral("key") << kSelectionChanged;
    QTest::newRow("not resolved") << 1.0 << QStringLiteral("unresolved") << kSelectionChanged;
    // When the resolver gives its own reason, the store shows that text unchanged; the row above,
    // with no reason, gets the general message.
    QTest::newRow("resolve gives a reason") << 1.0 << QStringLiteral("moved")
                                            << QStringLiteral("原项目已移动、替换或不可用，请重新选择。");
    // This row and the next change things while the store is waiting for the resolver, after its
    // earlier checks may have passed. The store has to check the device key and its own validity
    // again afterwards, or it would save a target bound under conditions that no longer hold.
    QTest::newRow("key changes during resolve") << 1.0 << QStringLiteral("keyDuring") << kSelectionChanged;
    QTest::newRow("invalidated during resolve") << 1.0 << QStringLiteral("invalidateDuring") << kSelectionChanged;
}

void ShortcutEditingTest::pendingSelection()
{
    QFETCH(double, age);
    QFETCH(QString, change);
    QFETCH(QString, message);
    const auto store = makeStore();
    ShortcutStore *s = store.get();
    const QString token = choose(*store);
    QVERIFY(!token.isEmpty());
    QString kind = QStringLiteral("folder");
    // These changes have to come after choose, because the selection must be made under the old
    // conditions and saved under the new ones. In the "rechosen" case the second choice replaces
    // the first, and the save below still uses the first token.
    if (change == QLatin1String("kind"))
        kind = QStringLiteral("file");
    else if (change == QLatin1String("rechosen"))
        QVERIFY(!choose(*store).isEmpty());
    else if (change == QLatin1String("cancelled"))
        store->cancelSelection();
    else if (change == QLatin1String("key"))
        m_targets->key = QStringLiteral("another-device");
    else if (change == QLatin1String("unresolved"))
        m_targets->resolved = QUrl();
    else if (change == QLatin1String("moved"))
        m_targets->resolved = QUrl(), m_targets->resolveError = message;
    else if (change == QLatin1String("keyDuring"))
        m_targets->duringCall = [this] { m_targets->key = QStringLiteral("another-device"); };
    else if (change == QLatin1String("invalidateDuring"))
        m_targets->duringCall = [s] { s->invalidate(); };
    // The clock moves only now, after the token was issued at 1000, so age is exactly the time
    // between choosing and saving.
    m_now = std::isnan(age) ? age : m_now + age;

    const bool saved = store->saveShortcut(QString(), QStringLiteral("Folder"), kind, QString(), token, true);
    QCOMPARE(saved, message == kSaved);
    QCOMPARE(store->message(), message);
    if (saved) {
        const QJsonObject item = file().value(QLatin1String("items")).toArray().first().toObject();
        QCOMPARE(item.value(QLatin1String("target")).toString(), QStringLiteral("/srv/folder"));
        QCOMPARE(item.value(QLatin1String("binding")).toObject(), binding(QStringLiteral("/srv/folder")));
        // A successful save uses up the selection, so the same token can't create a second item.
        QVERIFY(!store->selectionPending());
    } else {
        QVERIFY(store->items().isEmpty());
    }
}

void ShortcutEditingTest::selectionOutlivesAFailedSaveOnly()
{
    const auto store = makeStore();
    const QString token = choose(*store);
    // The token is good and only the blank name is refused, so the selection must stay for another
    // try with a corrected name.
    QVERIFY(!store->saveShortcut(QString(), QStringLiteral(" "), QStringLiteral("folder"), QString(), token, false));
    QVERIFY(store->selectionPending());
    // Any successful save drops it, a website's too.
    const quint64 generation = store->generation();
    QVERIFY(store->saveShortcut(QString(), QStringLiteral("Site"), QStringLiteral("website"),
                                QStringLiteral("https://example.com/"), QString(), false));
    QVERIFY(!store->selectionPending());
    QCOMPARE(store->generation(), generation + 2); // the commit and the drop
    // The website save above ended the selection although it didn't use the token, so the token is
    // now refused as if nothing had been chosen.
    QVERIFY(!store->saveShortcut(QString(), QStringLiteral("Folder"), QStringLiteral("folder"), QString(), token, false));
    QCOMPARE(store->message(), kReselect);
}

void ShortcutEditingTest::nativeEditsKeepTheirTarget()
{
    // The first item is an application with an empty target and no binding, a state that needs a
    // new choice before it can be used. The file is written before makeStore so that the store
    // starts out with both items.
    QJsonObject d = document({item(uuidNumber(1), QStringLiteral("Restored"), QStringLiteral("application"), QString()),
                              item(uuidNumber(2), QStringLiteral("Bound"), QStringLiteral("file"), QStringLiteral("/srv/f"),
                                   binding(QStringLiteral("/srv/f")))});
    m_root->write(kFileName, QJsonDocument(d).toJson(QJsonDocument::Compact));
    const auto store = makeStore();
    QVERIFY(store->healthy());
    // For a native kind the address argument has no effect: "ignored" is not saved and the target
    // stays empty. With no token the edit changes the name and pin but keeps target and binding.
    QVERIFY(store->saveShortcut(uuidNumber(1), QStringLiteral("Still restored"), QStringLiteral("application"),
                                QStringLiteral("ignored"), QString(), true));
    QVERIFY(store->saveShortcut(uuidNumber(2), QStringLiteral("Still bound"), QStringLiteral("file"), QString(), QString(), false));
    const QJsonArray items = file().value(QLatin1String("items")).toArray();
    QCOMPARE(items.at(0).toObject().value(QLatin1String("target")).toString(), QString());
    QCOMPARE(items.at(0).toObject().value(QLatin1String("binding")).toObject(), QJsonObject());
    QVERIFY(store->items().at(0).toMap().value(QStringLiteral("needsSelection")).toBool());
    QCOMPARE(items.at(1).toObject().value(QLatin1String("binding")).toObject(), binding(QStringLiteral("/srv/f")));
    // Neither edit may ask the resolver. Renaming or pinning a native item therefore works even
    // when its target can't be reached at the moment.
    QCOMPARE(m_targets->resolves, 0);

    // Choosing again binds the restored one.
    const QString token = store->selectTarget(QStringLiteral("application"), QStringLiteral("/srv/app.desktop"))
                              .value(QStringLiteral("token")).toString();
    QVERIFY(store->saveShortcut(uuidNumber(1), QStringLiteral("App"), QStringLiteral("application"), QString(), token, true));
    // The saved target is the path that was chosen, although the fake's resolved URL still points
    // to /srv/folder.
    QCOMPARE(store->items().at(0).toMap().value(QStringLiteral("target")).toString(), QStringLiteral("/srv/app.desktop"));
    QVERIFY(!store->items().at(0).toMap().value(QStringLiteral("needsSelection")).toBool());
}

void ShortcutEditingTest::pinKeepsTheItemAndItsLimit()
{
    const auto store = makeStore();
    const QString token = choose(*store);
    QVERIFY(store->saveShortcut(QString(), QStringLiteral("Folder"), QStringLiteral("folder"), QString(), token, false));
    // Five of these six are pinned and the folder isn't, which leaves room for exactly one more
    // pin. Pinning the folder takes it, G is then refused, and G gets in once the folder is
    // unpinned.
    seed(*store, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"),
                  QStringLiteral("G")},
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E")});
    const QString folder = idOf(store->items(), QStringLiteral("Folder"));
    QVERIFY(store->pin(folder, true));
    // Pinning goes through the same file as a full edit, so this checks that the binding survives
    // a change that supplies no token.
    QCOMPARE(file().value(QLatin1String("items")).toArray().first().toObject().value(QLatin1String("binding")).toObject(),
             binding(QStringLiteral("/srv/folder")));
    const QByteArray before = m_root->read(kFileName);
    QVERIFY(!store->pin(idOf(store->items(), QStringLiteral("G")), true));
    QCOMPARE(store->message(), kOverLimits);
    QCOMPARE(m_root->read(kFileName), before);
    QVERIFY(store->pin(folder, false));
    QVERIFY(store->pin(idOf(store->items(), QStringLiteral("G")), true));
    QCOMPARE(names(store->pinned()), (QStringList{"A", "B", "C", "D", "E", "G"}));
    QVERIFY(!store->pin(uuidNumber(99), true));
}

void ShortcutEditingTest::moveWithinThePinned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QStringList>("order"); // empty: refused

    // Pinned A, B and C at 0, 3 and 5, unpinned 1, 2 and 4 between them.
    QTest::newRow("B back") << "B" << -1 << QStringList{"B", "1", "2", "A", "4", "C"};
    QTest::newRow("B on") << "B" << 1 << QStringList{"A", "1", "2", "C", "4", "B"};
    QTest::newRow("A back") << "A" << -1 << QStringList();
    QTest::newRow("C on") << "C" << 1 << QStringList();
    // Only steps of -1 and 1 are accepted, so A isn't moved two places even though C is there to
    // swap with.
    QTest::newRow("offset 2") << "A" << 2 << QStringList();
    QTest::newRow("offset 0") << "A" << 0 << QStringList();
    QTest::newRow("unpinned") << "1" << 1 << QStringList();
}

void ShortcutEditingTest::moveWithinThePinned()
{
    QFETCH(QString, name);
    QFETCH(int, offset);
    QFETCH(QStringList, order);
    const auto store = makeStore();
    seed(*store, {"A", "1", "2", "B", "4", "C"}, {"A", "B", "C"});
    const QByteArray before = m_root->read(kFileName);
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QCOMPARE(store->move(idOf(store->items(), name), offset), !order.isEmpty());
    if (order.isEmpty()) {
        // A refused move is silent, unlike a refused save, which emits once for its message.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(m_root->read(kFileName), before);
        return;
    }
    QCOMPARE(names(store->items()), order);
    QJsonArray saved = file().value(QLatin1String("items")).toArray();
    QCOMPARE(saved.at(0).toObject().value(QLatin1String("name")).toString(), order.first());
}

void ShortcutEditingTest::undoOneStep()
{
    const auto store = makeStore();
    seed(*store, {"W", "X", "Y", "Z"});
    QVERIFY(!store->canUndo());
    QVERIFY(!store->undo());
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(store->remove(idOf(store->items(), "X")));
    QCOMPARE(changed.size(), 2); // the commit, then canUndo
    QVERIFY(store->canUndo());
    // Replaces the record of X: there is one undo step, not a stack. The undo below brings back Y
    // at its old place between W and Z, and X stays removed.
    QVERIFY(store->remove(idOf(store->items(), "Y")));
    QCOMPARE(names(store->items()), (QStringList{"W", "Z"}));
    QVERIFY(store->undo());
    QCOMPARE(names(store->items()), (QStringList{"W", "Y", "Z"}));
    QVERIFY(!store->canUndo());
    // The undo used up its record, and there is no redo, so a second call has nothing to restore.
    QVERIFY(!store->undo());
    QVERIFY(!store->remove(uuidNumber(99)));
    // The restored item is the removed one, id and all.
    QCOMPARE(file().value(QLatin1String("items")).toArray().at(1).toObject().value(QLatin1String("target")).toString(),
             QStringLiteral("https://example.com/Y"));

    // Quitting drops the record.
    QVERIFY(store->remove(idOf(store->items(), "W")));
    // The removal just before this left a record that could be undone, so the two refusals below
    // come from the invalidation.
    store->invalidate();
    QVERIFY(!store->canUndo());
    QVERIFY(!store->undo());
}

void ShortcutEditingTest::undoCorrections_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("grouped");

    QTest::newRow("first, after additions") << "1" << "add" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "N"}
                                            << true << true;
    // Item 10 was at index 9, but with item 2 gone only eight items are left. The old index lies
    // past the end, so the item is put back last.
    QTest::newRow("last of 10, list shorter") << "10" << "remove" << QStringList{"1", "3", "4", "5", "6", "7", "8", "9", "10"}
                                              << true << true;
    // Removing 1 leaves only 10 pinned, and pinning 2 to 6 brings the count to six. Item 1 was
    // pinned when removed, but putting it back that way would make seven, so it returns unpinned
    // at its old place.
    QTest::newRow("while 6 pinned") << "1" << "pin" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}
                                    << false << true;
    // The group the item belonged to no longer exists, so it returns without one instead of
    // pointing to an unknown id. Its pin is kept, as only item 10 is pinned besides it.
    QTest::newRow("its group removed") << "1" << "ungroup" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}
                                       << true << false;
}

void ShortcutEditingTest::undoCorrections()
{
    QFETCH(QString, removed);
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, order);
    QFETCH(bool, pinned);
    QFETCH(bool, grouped);
    const auto store = makeStore();
    QVERIFY(store->saveGroup(QString(), QStringLiteral("Work")));
    const QString group = store->groups().first().toMap().value(QStringLiteral("id")).toString();
    for (int i = 1; i <= 10; ++i) {
        QVERIFY(store->saveShortcut(QString(), QString::number(i), QStringLiteral("website"),
                                    QStringLiteral("https://example.com/%1").arg(i), QString(), i == 1 || i == 10, group));
    }
    QVERIFY(store->remove(idOf(store->items(), removed)));
    if (meanwhile == QLatin1String("add")) {
        QVERIFY(store->saveShortcut(QString(), QStringLiteral("N"), QStringLiteral("website"),
                                    QStringLiteral("https://example.com/n"), QString(), false));
    } else if (meanwhile == QLatin1String("remove")) {
        // A second removal would replace the record; the list shrinks through a direct commit.
        QVariantMap state = store->state();
        // toList gives a copy, so the shortened list has to be put back into state before the
        // commit, or nothing would be removed.
        QVariantList items = state.value(QStringLiteral("items")).toList();
        items.removeAt(1);
        state.insert(QStringLiteral("items"), items);
        QVERIFY(store->commit(state));
    } else if (meanwhile == QLatin1String("pin")) {
        for (const QString name : {"2", "3", "4", "5", "6"})
            QVERIFY(store->pin(idOf(store->items(), name), true));
    } else {
        QVERIFY(store->removeGroup(group));
    }
    // None of the edits made in between clears the record; only another removal, the undo itself
    // or an invalidation does so in these tests.
    QVERIFY(store->canUndo());
    QVERIFY(store->undo());
    QCOMPARE(names(store->items()), order);
    const QVariantMap back = store->items().at(order.indexOf(removed)).toMap();
    QCOMPARE(back.value(QStringLiteral("pinned")).toBool(), pinned);
    QCOMPARE(back.value(QStringLiteral("group")).toString(), grouped ? group : QString());
}

void ShortcutEditingTest::groups()
{
    const auto store = makeStore();
    QVERIFY(store->saveGroup(QString(), QStringLiteral("  work ")));
    const QString work = store->groups().first().toMap().value(QStringLiteral("id")).toString();
    QCOMPARE(store->groups().first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("work"));
    // Group names are compared without regard to case, so "Work" clashes with the existing "work".
    // Giving that same group the name "Work" a few lines below is allowed, because a group doesn't
    // clash with itself.
    QVERIFY(!store->saveGroup(QString(), QStringLiteral("Work")));
    QCOMPARE(store->message(), kOverLimits);
    QVERIFY(!store->saveGroup(work, QStringLiteral("  ")));
    QCOMPARE(store->message(), kOverLimits);
    QVERIFY(store->saveGroup(work, QStringLiteral("Work")));
    QCOMPARE(store->groups().size(), 1);
    QVERIFY(!store->saveGroup(uuidNumber(50), QStringLiteral("Home")));
    QCOMPARE(store->message(), kGroupGone);

    for (const QString name : {"A", "B", "C"})
        QVERIFY(store->saveShortcut(QString(), name, QStringLiteral("website"), QStringLiteral("https://example.com/"),
                                    QString(), name == QLatin1String("B"), work, QStringLiteral("red")));
    QVERIFY(store->saveShortcut(QString(), QStringLiteral("D"), QStringLiteral("website"),
                                QStringLiteral("https://example.com/"), QString(), false));
    // Removing a group keeps its shortcuts. They lose only the group id, while order, pin and
    // colour stay, as the checks on B show.
    QVERIFY(store->removeGroup(work));
    QVERIFY(store->groups().isEmpty());
    QCOMPARE(names(store->items()), (QStringList{"A", "B", "C", "D"}));
    for (const QVariant &entry : store->items()) {
        QCOMPARE(entry.toMap().value(QStringLiteral("group")).toString(), QString());
    }
    QCOMPARE(store->items().at(1).toMap().value(QStringLiteral("pinned")).toBool(), true);
    QCOMPARE(store->items().at(1).toMap().value(QStringLiteral("color")).toString(), QStringLiteral("red"));

    // The earlier group was removed, so these are G0 to G19 in an empty list and fill the limit of
    // 20. G20 would be the twenty-first.
    for (int i = 0; i < 20; ++i)
        QVERIFY(store->saveGroup(QString(), QStringLiteral("G%1").arg(i)));
    QVERIFY(!store->saveGroup(QString(), QStringLiteral("G20")));
    QCOMPARE(store->message(), kOverLimits);
}

void ShortcutEditingTest::refusalsWithoutMessage()
{
    const auto store = makeStore();
    seed(*store, {"A"}, {"A"});
    const QString a = idOf(store->items(), "A");
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    // For an unknown id these three calls return false without a message or signal, whereas
    // saveShortcut and saveGroup report that the item or group is gone.
    QVERIFY(!store->removeGroup(uuidNumber(3)));
    QVERIFY(!store->remove(uuidNumber(3)));
    QVERIFY(!store->pin(uuidNumber(3), true));
    QCOMPARE(changed.size(), 0);

    store->invalidate();
    // Discards whatever invalidate emitted, so the count below covers only the edits tried
    // afterwards.
    changed.clear();
    QVERIFY(!store->saveShortcut(a, "B", QStringLiteral("website"), QStringLiteral("https://example.com/"), QString(), true));
    QVERIFY(!store->pin(a, false));
    QVERIFY(!store->move(a, 1));
    QVERIFY(!store->remove(a));
    QVERIFY(!store->saveGroup(QString(), QStringLiteral("Work")));
    QCOMPARE(changed.size(), 0);
    // The text from seeding is still there: an invalidated store refuses edits without touching
    // its message, so a caller has to look at the return value.
    QCOMPARE(store->message(), kSaved);
}

// Runs the tests under a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// declared in a .cpp, and its generated moc code therefore has to be included below, after the
// declaration.
QTEST_GUILESS_MAIN(ShortcutEditingTest)
#include "tst_shortcut_editing.moc"
