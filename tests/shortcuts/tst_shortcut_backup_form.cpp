/*
 * Takes shortcuts through their portable form and back: a local document is reduced to a backup,
 * the backup is checked, then turned into a local document again or appended to a live store.
 * Small builders make valid backups, and the data rows bend them or vary counts and names. Before
 * every test function and data row, init supplies a new temporary root and new fake targets, which
 * makeStore passes to the store. A preview reports refusal through an error string and changes
 * nothing, while an append also needs the revision read beforehand and reports through the store's
 * message. Refused appends are checked against the stored file or the revision, accepted ones
 * against the resulting items and groups.
 */
#include "ShortcutFixtures.h"
#include "ShortcutStore.h"
#include "TempRoot.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace ShortcutFixtures;

namespace {

using Edit = std::function<void(QJsonObject &)>;

// Read back through the temporary root, so that tests compare the bytes on disk and not just what
// the store says about itself.
const QString kFileName = QStringLiteral("shortcuts-local-v1.json");
// These texts are compared whole with what the store reports, so a change of wording in the store
// has to be repeated here.
const QString kUnavailable = QStringLiteral("当前快捷方式或待复制片段不可用。");
const QString kEmpty = QStringLiteral("没有可复制的项目。");
const QString kTooMany = QStringLiteral("复制后会超过 200 项或 20 个分组，未采用任何项目。");
const QString kNameTooLong = QStringLiteral("同名分组追加后名称超过 100 字符，请先重命名当前分组。");
// Expected when the revision passed in is not the current one; kChanged is for a caller's check
// that says no or during which the store moves on.
const QString kStale = QStringLiteral("当前快捷方式已变化，请重新预览。");
const QString kChanged = QStringLiteral("预览会话或本地数据已变化，复制未提交。");

QJsonObject backupItem(const QString &id, const QString &name, const QString &kind = QStringLiteral("website"),
                       bool pinned = false, const QString &group = {})
{
    return {{"id", id},
            {"name", name},
            {"kind", kind},
            {"website", kind == QLatin1String("website") ? QStringLiteral("https://example.com/") + name : QString()},
            {"pinned", pinned},
            {"group", group},
            {"color", "blue"}};
}

// Holds exactly the three keys the validator accepts, with the version as a number. Without
// arguments for groups it is still a complete document, since the empty array is written out.
QJsonObject backup(const QJsonArray &items, const QJsonArray &groups = {})
{
    return {{"schemaVersion", 1}, {"items", items}, {"groups", groups}};
}

// Ids and names count up together from firstNumber, so websites(3, 1, true) gives S1, S2 and S3,
// all pinned. A count of 0 gives an empty array, which the limit rows use for "no items".
QJsonArray websites(int count, int firstNumber = 1, bool pinned = false)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(backupItem(uuidNumber(firstNumber + i), QStringLiteral("S%1").arg(firstNumber + i),
                               QStringLiteral("website"), pinned));
    return list;
}

// Returns the edit without running it, so a data row can hold it. The lambda keeps key as a bare
// pointer, so pass a string literal that outlives the row.
Edit onItem(int index, const char *key, const QJsonValue &value)
{
    return [=](QJsonObject &d) {
        // Arrays and objects taken out of a QJsonObject are copies. The item must go back into the
        // array and the array into the document, or the edit would be lost.
        QJsonArray items = d.value("items").toArray();
        QJsonObject item = items.at(index).toObject();
        // Undefined means "take the key away", which lets one helper make both the missing-key
        // rows and the wrong-value rows.
        if (value.isUndefined())
            item.remove(QLatin1String(key));
        else
            item.insert(QLatin1String(key), value);
        items.replace(index, item);
        d.insert("items", items);
    };
}

} // namespace

// Lets addColumn and QFETCH carry an Edit. It stands outside the unnamed namespace because the
// macro specialises a Qt template, which must be done at global scope.
Q_DECLARE_METATYPE(Edit)

class ShortcutBackupFormTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this by name before each test function and again before each data row, so no
    // row sees files or a device key left by another.
    void init();

    void exportLeavesNothingOfTheMachine();
    void exportRefusesAnInvalidDocument();
    // Qt Test pairs this with backupDocumentRules by name: the slot ending in _data fills the
    // table, then the other runs once per row. Rename both together.
    void backupDocumentRules_data();
    void backupDocumentRules();
    void localDocumentKeepsOrRenewsIds();

    void appendNaming_data();
    void appendNaming();
    void appendLimits_data();
    void appendLimits();
    void appendPins();
    void previewWritesNothing();
    void appendGuards_data();
    void appendGuards();
    void appendCommits();

private:
    // Shares m_targets with the store, so a test can change the fake device key after
    // construction. The callbacks give fixed answers (true, 10.0 and an empty string), which keeps
    // results independent of the machine and the time.
    std::unique_ptr<ShortcutStore> makeStore()
    {
        return std::make_unique<ShortcutStore>(m_root->path(), kProfile, kPet, m_targets,
                                               [](const QUrl &, const QString &) { return true; },
                                               [] { return 10.0; }, [](const QString &) { return QString(); });
    }
    // An empty id asks for a new group. A failed QVERIFY returns from this helper only, so the
    // calling test goes on, already marked as failed.
    void addGroups(ShortcutStore &store, const QStringList &groupNames)
    {
        for (const QString &name : groupNames)
            QVERIFY(store.saveGroup(QString(), name));
    }
    // Adds all items in a single commit. The first pinnedCount of them are pinned, and ids start
    // at 5000 to stay clear of the low numbers used for incoming items. Call it once per store,
    // since a second call would repeat those ids.
    void addWebsites(ShortcutStore &store, int count, int pinnedCount = 0)
    {
        QVariantMap state = store.state();
        QVariantList items = state.value(QStringLiteral("items")).toList();
        for (int i = 0; i < count; ++i)
            items.append(item(uuidNumber(5000 + i), QStringLiteral("Here %1").arg(i), QStringLiteral("website"),
                              QStringLiteral("https://example.org/"), {}, i < pinnedCount)
                             .toVariantMap());
        state.insert(QStringLiteral("items"), items);
        QVERIFY(store.commit(state));
    }

    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Shared and not unique, because the store holds it too while appendGuards still changes its
    // key.
    std::shared_ptr<FakeTargets> m_targets;
};

void ShortcutBackupFormTest::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_targets = std::make_shared<FakeTargets>();
}

// Checks that a local document loses its targets and bindings on export but keeps groups, names
// and web addresses.
void ShortcutBackupFormTest::exportLeavesNothingOfTheMachine()
{
    const QJsonObject exported = ShortcutStore::backupDocumentFromLocal(sampleDocument());
    // QJsonObject keeps its keys sorted, so the expected lists here must be alphabetical.
    QCOMPARE(exported.keys(), (QStringList{"groups", "items", "schemaVersion"}));
    QCOMPARE(exported.value("groups"), sampleDocument().value("groups"));
    const QJsonArray items = exported.value("items").toArray();
    QCOMPARE(items.size(), 3);
    // For a website the local target becomes the backup's website field. The next check shows a
    // native item's target giving an empty string instead.
    QCOMPARE(items.at(0).toObject().value("website").toString(), QStringLiteral("https://example.com/docs"));
    QCOMPARE(items.at(1).toObject().value("website").toString(), QString());
    for (const QJsonValue &value : items)
        QCOMPARE(value.toObject().keys(), (QStringList{"color", "group", "id", "kind", "name", "pinned", "website"}));
    // Searches the whole serialised text, so a path would be found in whichever field it had
    // slipped into.
    QVERIFY(!QJsonDocument(exported).toJson().contains("/usr/share/applications"));
    QVERIFY(ShortcutStore::validateBackupDocument(exported));
}

// A local document that fails validation exports as an empty object, never as a partial backup.
void ShortcutBackupFormTest::exportRefusesAnInvalidDocument()
{
    QJsonObject d = sampleDocument();
    d.insert("schema", 2);
    QCOMPARE(ShortcutStore::backupDocumentFromLocal(d), QJsonObject());
}

// Each row changes one thing in the valid backup built by backupDocumentRules, where item 0 is a
// website and item 1 a file. The first row changes nothing and shows that the base itself passes.
void ShortcutBackupFormTest::backupDocumentRules_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("valid");

    QTest::newRow("as exported") << Edit([](QJsonObject &) {}) << true;
    QTest::newRow("schemaVersion 2") << Edit([](QJsonObject &d) { d.insert("schemaVersion", 2); }) << false;
    QTest::newRow("schemaVersion text") << Edit([](QJsonObject &d) { d.insert("schemaVersion", "1"); }) << false;
    QTest::newRow("fourth key") << Edit([](QJsonObject &d) { d.insert("device", "x"); }) << false;
    QTest::newRow("file with an address") << onItem(1, "website", "https://example.com/") << false;
    // Even an empty target is refused: the set of keys is fixed, whatever the values hold.
    QTest::newRow("file with a target") << onItem(1, "target", "") << false;
    QTest::newRow("item with a binding") << onItem(0, "binding", QJsonObject()) << false;
    QTest::newRow("no website") << onItem(0, "website", QJsonValue::Undefined) << false;
    // A number read leniently as text gives an empty string, which is just what a file item should
    // have, so only a check of the type catches this.
    QTest::newRow("website not text") << onItem(1, "website", 0) << false;
    QTest::newRow("address not canonical") << onItem(0, "website", "HTTPS://EXAMPLE.COM/") << false;
    // The id is well formed but belongs to no group in the document, so the reference itself has
    // to be checked.
    QTest::newRow("group unknown") << onItem(0, "group", uuidNumber(40)) << false;
    // The number is picked for its letters, since an id made only of digits would not change in
    // upper case.
    QTest::newRow("id upper case") << onItem(0, "id", uuidNumber(0xabc).toUpper()) << false;
}

void ShortcutBackupFormTest::backupDocumentRules()
{
    QFETCH(Edit, edit);
    QFETCH(bool, valid);
    QJsonObject d = backup({backupItem(uuidNumber(1), "Web", "website", true, kGroupWork),
                            backupItem(uuidNumber(2), "Notes", "file")},
                           {group(kGroupWork, "Work")});
    edit(d);
    QCOMPARE(ShortcutStore::validateBackupDocument(d), valid);
    // Conversion must agree with the validator: a refused backup gives an empty local document,
    // and an accepted one a filled document.
    QCOMPARE(ShortcutStore::localDocumentForBackup(d, kProfile, kPet, kDevice, false).isEmpty(), !valid);
}

// Converts one export twice for another device, first keeping the ids and then renewing them. Both
// results must be valid for that device.
void ShortcutBackupFormTest::localDocumentKeepsOrRenewsIds()
{
    const QJsonObject exported = ShortcutStore::backupDocumentFromLocal(sampleDocument());
    for (const bool fresh : {false, true}) {
        const QJsonObject local = ShortcutStore::localDocumentForBackup(exported, kProfile, kPet, QStringLiteral("other"), fresh);
        QVERIFY(ShortcutStore::validateLocalDocument(local, kProfile, kPet, QStringLiteral("other")));
        // The revision is new in both modes, even when the ids are kept.
        QVERIFY(local.value("revision") != sampleDocument().value("revision"));
        const QJsonArray items = local.value("items").toArray();
        const QJsonArray groups = local.value("groups").toArray();
        const QJsonArray before = sampleDocument().value("items").toArray();
        for (int i = 0; i < items.size(); ++i) {
            const QJsonObject item = items.at(i).toObject();
            // One comparison serves both modes: the ids must match when fresh is false and differ
            // when it is true.
            QCOMPARE(item.value("id") == before.at(i).toObject().value("id"), !fresh);
            // No binding survives the trip, so native items come back with an empty target until
            // something is selected for them again.
            QCOMPARE(item.value("binding").toObject(), QJsonObject());
            QCOMPARE(item.value("name"), before.at(i).toObject().value("name"));
        }
        QCOMPARE(items.at(0).toObject().value("target").toString(), QStringLiteral("https://example.com/docs"));
        QCOMPARE(items.at(1).toObject().value("target").toString(), QString());
        // The items follow their groups' new ids.
        QCOMPARE(items.at(0).toObject().value("group"), groups.at(0).toObject().value("id"));
        QCOMPARE(items.at(2).toObject().value("group"), groups.at(1).toObject().value("id"));
        QCOMPARE(groups.at(0).toObject().value("id").toString() == kGroupWork, !fresh);
    }
}

// Names clash regardless of case, and a clashing group takes the first free number from 2 up. In
// the first row "work" blocks "Work" and "Work（2）" is taken, which leaves "Work（3）".
void ShortcutBackupFormTest::appendNaming_data()
{
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("incoming");
    QTest::addColumn<QStringList>("final");
    QTest::addColumn<int>("renamed");

    QTest::newRow("Work（3）") << QStringList{"work", "Work（2）"} << QStringList{"Work"} << QStringList{"Work（3）"} << 1;
    // An earlier incoming group's new name is in use for the later ones.
    QTest::newRow("A and A（2） beside A") << QStringList{"A"} << QStringList{"A", "A（2）"}
                                          << QStringList{"A（2）", "A（2）（2）"} << 2;
    // The same chain across letter case: "b" clashes with "B" and becomes "b（2）" in its own
    // spelling, which then blocks the incoming "B（2）".
    QTest::newRow("b and B（2） beside B") << QStringList{"B"} << QStringList{"b", "B（2）"}
                                          << QStringList{"b（2）", "B（2）（2）"} << 2;
    QTest::newRow("no clash") << QStringList{"Home"} << QStringList{"Work"} << QStringList{"Work"} << 0;
    // The suffix is three UTF-16 units, as each full-width bracket counts as one: 97 + 3 = 100
    // just fits, and 98 + 3 = 101 in the next row does not.
    QTest::newRow("100 units fit") << QStringList{QString(97, 'n')} << QStringList{QString(97, 'n')}
                                   << QStringList{QString(97, 'n') + QStringLiteral("（2）")} << 1;
    // An empty final list marks a refusal; the test returns before it looks at the renamed count.
    QTest::newRow("101 units refused") << QStringList{QString(98, 'n')} << QStringList{QString(98, 'n')} << QStringList() << 0;
}

// Puts one folder item in each incoming group, so that entry i of the item summary must show the
// final name of group i.
void ShortcutBackupFormTest::appendNaming()
{
    QFETCH(QStringList, current);
    QFETCH(QStringList, incoming);
    QFETCH(QStringList, final);
    QFETCH(int, renamed);
    const auto store = makeStore();
    addGroups(*store, current);
    QJsonArray groups;
    QJsonArray items;
    for (int i = 0; i < incoming.size(); ++i) {
        groups.append(group(uuidNumber(100 + i), incoming.at(i)));
        items.append(backupItem(uuidNumber(200 + i), QStringLiteral("I%1").arg(i), "folder", false, uuidNumber(100 + i)));
    }
    // Starts non-empty so that an error string left untouched is noticed. The refused preview
    // overwrites it, and the accepted one below must clear it.
    QString error = QStringLiteral("stale");
    // Incoming names that differ only in case (A and a) never get here: such a document is refused.
    QVERIFY(store->previewPortableAppend(backup({}, {group(uuidNumber(1), "A"), group(uuidNumber(2), "a")}), &error)
                .isEmpty());
    QCOMPARE(error, kUnavailable);
    const QVariantMap summary = store->previewPortableAppend(backup(items, groups), &error);
    if (final.isEmpty()) {
        QVERIFY(summary.isEmpty());
        QCOMPARE(error, kNameTooLong);
        return;
    }
    QVERIFY2(!summary.isEmpty(), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(summary.value("renamedGroups").toInt(), renamed);
    QCOMPARE(summary.value("addedGroups").toInt(), incoming.size());
    QCOMPARE(summary.value("addedItems").toInt(), incoming.size());
    const QVariantList groupSummary = summary.value("groups").toList();
    const QVariantList itemSummary = summary.value("items").toList();
    for (int i = 0; i < final.size(); ++i) {
        // The summary keeps both names: sourceName as the document has it, and name as it will be
        // after renaming.
        QCOMPARE(groupSummary.at(i).toMap().value("sourceName").toString(), incoming.at(i));
        QCOMPARE(groupSummary.at(i).toMap().value("name").toString(), final.at(i));
        QCOMPARE(itemSummary.at(i).toMap().value("groupName").toString(), final.at(i));
        QCOMPARE(itemSummary.at(i).toMap().value("kind").toString(), QStringLiteral("folder"));
        QCOMPARE(itemSummary.at(i).toMap().value("website").toString(), QString());
    }
}

// Rows sit on both sides of each limit: 190 + 11 = 201 items fail and 189 + 11 = 200 pass, 15 + 6
// = 21 groups fail and 15 + 5 = 20 pass. Groups without items still count as something to copy. An
// empty error means success.
void ShortcutBackupFormTest::appendLimits_data()
{
    QTest::addColumn<int>("currentItems");
    QTest::addColumn<int>("incomingItems");
    QTest::addColumn<int>("currentGroups");
    QTest::addColumn<int>("incomingGroups");
    QTest::addColumn<QString>("error");

    QTest::newRow("190 + 11") << 190 << 11 << 0 << 0 << kTooMany;
    QTest::newRow("189 + 11") << 189 << 11 << 0 << 0 << QString();
    QTest::newRow("15 + 6 groups") << 0 << 0 << 15 << 6 << kTooMany;
    QTest::newRow("15 + 5 groups, no items") << 0 << 0 << 15 << 5 << QString();
    QTest::newRow("nothing") << 3 << 0 << 0 << 0 << kEmpty;
}

void ShortcutBackupFormTest::appendLimits()
{
    QFETCH(int, currentItems);
    QFETCH(int, incomingItems);
    QFETCH(int, currentGroups);
    QFETCH(int, incomingGroups);
    QFETCH(QString, error);
    const auto store = makeStore();
    addWebsites(*store, currentItems);
    for (int i = 0; i < currentGroups; ++i)
        QVERIFY(store->saveGroup(QString(), QStringLiteral("Here %1").arg(i)));
    QJsonArray groups;
    // "There" and "Here" names cannot clash, so no row is refused or altered on account of
    // renaming.
    for (int i = 0; i < incomingGroups; ++i)
        groups.append(group(uuidNumber(300 + i), QStringLiteral("There %1").arg(i)));
    const QJsonObject document = backup(websites(incomingItems), groups);
    const QString revision = store->revision();

    const bool appended = store->appendPortable(document, revision, {});
    QCOMPARE(appended, error.isEmpty());
    // A refused append is all or nothing: the same revision and item count show that not even the
    // part that would have fitted was taken.
    if (!appended) {
        QCOMPARE(store->message(), error);
        QCOMPARE(store->revision(), revision);
        QCOMPARE(store->items().size(), currentItems);
        return;
    }
    QCOMPARE(store->items().size(), currentItems + incomingItems);
    QCOMPARE(store->groups().size(), currentGroups + incomingGroups);
}

// Six pins are the limit. With five in use, the first of three pinned arrivals takes the last
// place and the other two are added unpinned, not refused.
void ShortcutBackupFormTest::appendPins()
{
    const auto store = makeStore();
    addWebsites(*store, 6, 5);
    QString error;
    const QVariantMap summary = store->previewPortableAppend(backup(websites(3, 1, true)), &error);
    QCOMPARE(summary.value("unpinnedItems").toInt(), 2);
    const QVariantList items = summary.value("items").toList();
    QCOMPARE(items.at(0).toMap().value("pinned").toBool(), true);
    QCOMPARE(items.at(1).toMap().value("pinned").toBool(), false);
    QCOMPARE(items.at(2).toMap().value("pinned").toBool(), false);
    QCOMPARE(items.at(0).toMap().value("website").toString(), QStringLiteral("https://example.com/S1"));
    // The preview left the store unchanged, so the current revision is still valid, and the append
    // must reach the result the preview announced: 5 + 1 pinned and 6 + 3 items.
    QVERIFY(store->appendPortable(backup(websites(3, 1, true)), store->revision(), {}));
    QCOMPARE(store->pinned().size(), 6);
    QCOMPARE(store->items().size(), 9);
    // The appended items have fresh ids, not the document's.
    QVERIFY(store->items().at(6).toMap().value("id").toString() != uuidNumber(1));
}

// Runs an accepted, an empty and an invalid preview in a row, then compares signals, message,
// generation and file with their state before all three.
void ShortcutBackupFormTest::previewWritesNothing()
{
    const auto store = makeStore();
    const QByteArray before = m_root->read(kFileName);
    const quint64 generation = store->generation();
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QString error;
    QVERIFY(!store->previewPortableAppend(backup(websites(2)), &error).isEmpty());
    QVERIFY(store->previewPortableAppend(backup({}), &error).isEmpty());
    QCOMPARE(error, kEmpty);
    QVERIFY(store->previewPortableAppend(QJsonObject{{"schemaVersion", 1}}, &error).isEmpty());
    QCOMPARE(error, kUnavailable);
    QCOMPARE(changed.size(), 0);
    // Refusals go to the error argument only. The store's own message stays as it was, unlike
    // after a refused append.
    QCOMPARE(store->message(), QStringLiteral("已保存。"));
    QCOMPARE(store->generation(), generation);
    QCOMPARE(m_root->read(kFileName), before);
}

// The first column names a situation that appendGuards sets up, the second the message it must
// lead to.
void ShortcutBackupFormTest::appendGuards_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("no revision") << "empty" << kStale;
    QTest::newRow("committed since the preview") << "committed" << kStale;
    QTest::newRow("caller says no") << "callerNo" << kChanged;
    // The revision still matches when the append starts and moves while the caller is being asked,
    // so it has to be compared again after the callback.
    QTest::newRow("committed during the caller's check") << "commitDuring" << kChanged;
    QTest::newRow("device key changed") << "key" << kUnavailable;
    QTest::newRow("invalid document") << "invalid" << kUnavailable;
}

void ShortcutBackupFormTest::appendGuards()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    const auto store = makeStore();
    // Read before the situation is set up, so the "committed" row makes it outdated by saving a
    // group.
    QString revision = store->revision();
    QJsonObject document = backup(websites(2));
    std::function<bool()> stillValid;
    // A plain pointer for the lambda below, which runs only inside appendPortable, while the store
    // is alive.
    ShortcutStore *s = store.get();
    if (situation == QLatin1String("empty"))
        revision.clear();
    else if (situation == QLatin1String("committed"))
        QVERIFY(store->saveGroup(QString(), QStringLiteral("Work")));
    else if (situation == QLatin1String("callerNo"))
        stillValid = [] { return false; };
    else if (situation == QLatin1String("commitDuring"))
        stillValid = [s] { return s->saveGroup(QString(), QStringLiteral("Work")); };
    else if (situation == QLatin1String("key"))
        m_targets->key = QStringLiteral("another-device");
    else
        document.insert("schemaVersion", 2);
    // Taken after the set-up, so the group saved by the "committed" row is not mistaken for a
    // write by the refused append.
    const QByteArray before = m_root->read(kFileName);
    // Opens a selection before the append, to show below that a refusal does not discard it.
    const QString token = store->selectTarget(QStringLiteral("file"), QStringLiteral("/srv/f")).value("token").toString();
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(!store->appendPortable(document, revision, stillValid));
    QCOMPARE(store->message(), message);
    QVERIFY(changed.size() >= 1);
    // In the commitDuring row the callback itself saves a group, so the file rightly differs
    // there.
    if (situation != QLatin1String("commitDuring")) {
        QCOMPARE(m_root->read(kFileName), before);
        if (situation != QLatin1String("key"))
            QVERIFY(store->selectionPending());
    }
    QVERIFY(!token.isEmpty() || situation == QLatin1String("key"));
}

// Follows one accepted append through its effects: the caller is asked, the clashing group
// renamed, its items moved along and the result written to disk.
void ShortcutBackupFormTest::appendCommits()
{
    const auto store = makeStore();
    addGroups(*store, {"Work"});
    QVERIFY(!store->selectTarget(QStringLiteral("file"), QStringLiteral("/srv/f")).isEmpty());
    const quint64 generation = store->generation();
    const QJsonObject document = backup({backupItem(uuidNumber(1), "Web", "website", true, uuidNumber(9)),
                                         backupItem(uuidNumber(2), "App", "application", false, uuidNumber(9))},
                                        {group(uuidNumber(9), "Work")});
    bool asked = false;
    // The assignment yields true, so the lambda records that it was called and agrees in one
    // expression.
    QVERIFY(store->appendPortable(document, store->revision(), [&asked] { return asked = true; }));
    QVERIFY(asked);
    QCOMPARE(store->generation(), generation + 2);
    // Success drops the pending selection, whereas the refusals in appendGuards keep it.
    QVERIFY(!store->selectionPending());
    QCOMPARE(store->groups().size(), 2);
    QCOMPARE(store->groups().at(1).toMap().value("name").toString(), QStringLiteral("Work（2）"));
    const QVariantList items = store->items();
    // Both items named group 9 in the document; they must now point at the new id of the renamed
    // group.
    QCOMPARE(items.at(1).toMap().value("group"), store->groups().at(1).toMap().value("id"));
    // An application arrives without a binding, so it is kept but marked as needing a target on
    // this device.
    QVERIFY(items.at(1).toMap().value("needsSelection").toBool());
    QCOMPARE(QJsonDocument::fromJson(m_root->read(kFileName)).object().value("items").toArray().size(), 2);
}

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ShortcutBackupFormTest)
#include "tst_shortcut_backup_form.moc"
