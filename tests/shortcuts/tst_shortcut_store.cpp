/*
 * Runs ShortcutStore against a real directory: a test writes or leaves out the document in a fresh
 * temporary root, builds a store over it, and compares what the store reports with the bytes, mode
 * and time stamp on disk. The constructor does the loading, so a file has to be in place before
 * makeStore() is called. Two kinds of refusal are kept apart: a commit over the limits leaves the
 * store healthy and usable, while a bad file, a change from outside or invalidate() leaves it
 * unhealthy, and later commits fail. Messages are compared word for word.
 */
#include "ShortcutDocument.h"
#include "ShortcutFixtures.h"
#include "ShortcutStore.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>
#include <sys/stat.h>

using namespace ShortcutFixtures;

namespace {

const QString kSaved = QStringLiteral("已保存。");
const QString kIdentityUnusable = QStringLiteral("本机快捷方式身份不可用。");
const QString kDirectoryUnsafe = QStringLiteral("快捷方式目录无法安全打开。");
const QString kRefused = QStringLiteral("快捷方式损坏或所属设备／档案不符，原文件已保留。");
const QString kOverLimits = QStringLiteral("快捷方式格式、数量或置顶数量不符合限制。");
const QString kModifiedOutside = QStringLiteral("快捷方式文件已被修改，保存已停止。");
const QString kFileName = QStringLiteral("shortcuts-local-v1.json");

// Far enough in the past that a rewrite shows as a new modification time even if the bytes come
// out the same. QDateTime compares instants, so this UTC value matches a lastModified() given in
// local time.
const QDateTime kOldTime = QDateTime::fromString(QStringLiteral("2020-02-02T02:02:02.000Z"), Qt::ISODateWithMs);

QByteArray compactBytes(const QJsonObject &document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// Masks off the file type, so a regular file's 0100600 becomes 0600. A failed stat gives -1, which
// no mode can equal, so a missing file fails the comparison.
int fileMode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void setOldTime(const QString &path)
{
    QFile file(path);
    // ReadWrite keeps the content; WriteOnly alone would truncate the file that the test compares
    // later.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(kOldTime, QFileDevice::FileModificationTime));
}

std::shared_ptr<FakeTargets> fakeTargets()
{
    return std::make_shared<FakeTargets>();
}

// Documents the store refuses at load, each with the text the user sees.
struct RefusedFile {
    QByteArray bytes;
    QString message;
};

} // namespace

class ShortcutStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void firstStartWritesAnOwnerOnlyDocument();
    void loadsItsOwnDocument();
    void refusedFilesStayUntouched_data();
    void refusedFilesStayUntouched();
    void symlinkedRootIsRefused();
    void unusableIdentity_data();
    void unusableIdentity();

    void overLimitsIsASoftRefusal_data();
    void overLimitsIsASoftRefusal();
    void changesOutsideStopTheStore_data();
    void changesOutsideStopTheStore();
    void everyCommitWritesANewRevision();
    void cancelAndInvalidate();
    void viewsHideBindings();

private:
    // The default argument is evaluated at each call, so stores share no FakeTargets unless a test
    // passes its own. The three callbacks are stubs with constant results.
    std::unique_ptr<ShortcutStore> makeStore(std::shared_ptr<TamselShortcuts::NativeTargets> targets = fakeTargets())
    {
        return std::make_unique<ShortcutStore>(m_root->path(), kProfile, kPet, std::move(targets),
                                               [](const QUrl &, const QString &) { return false; },
                                               [] { return 100.0; }, [](const QString &) { return QString(); });
    }
    QString filePath() const { return m_root->filePath(kFileName); }

    // Replaced by init(). Stores are locals of the test functions, so they are gone before the
    // root under them is.
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

// Qt Test calls this before each test function and again before each data row, so no row sees
// files left by another.
void ShortcutStoreTest::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
}

void ShortcutStoreTest::firstStartWritesAnOwnerOnlyDocument()
{
    const auto store = makeStore();
    QVERIFY(store->healthy());
    QCOMPARE(store->message(), kSaved);
    // Under a common umask of 022 a plain create would give 0644, so 0600 has to come from the
    // store itself.
    QCOMPARE(fileMode(filePath()), 0600);

    const QByteArray bytes = m_root->read(kFileName);
    const QJsonObject document = QJsonDocument::fromJson(bytes).object();
    // Parsing and writing again must give the same bytes: the file is compact JSON with its keys
    // in QJsonObject's sorted order. The load insists on this form, as the pretty-printed and
    // reordered rows below show.
    QCOMPARE(compactBytes(document), bytes);
    QVERIFY(ShortcutStore::validateLocalDocument(document, kProfile, kPet, kDevice));
    QCOMPARE(document.value(QLatin1String("items")).toArray().size(), 0);
    QCOMPARE(document.value(QLatin1String("groups")).toArray().size(), 0);
    QCOMPARE(document.value(QLatin1String("device")).toString(), kDevice);
    QCOMPARE(store->fileDigest(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    // The revision is the digest in lower-case hex, 64 characters for the 32 bytes of SHA-256.
    QCOMPARE(store->revision(), QString::fromLatin1(store->fileDigest().toHex()));
    QVERIFY(store->items().isEmpty());
    QVERIFY(!store->canUndo());
}

void ShortcutStoreTest::loadsItsOwnDocument()
{
    const QByteArray bytes = compactBytes(sampleDocument());
    m_root->write(kFileName, bytes);
    setOldTime(filePath());
    const auto store = makeStore();
    QVERIFY(store->healthy());
    // A plain load leaves the message empty, whereas a first start, which has to write, reports
    // kSaved.
    QVERIFY(store->message().isEmpty());
    QCOMPARE(store->items().size(), 3);
    QCOMPARE(store->groups().size(), 2);
    QCOMPARE(store->fileDigest(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    // Loading writes nothing.
    QCOMPARE(m_root->read(kFileName), bytes);
    QCOMPARE(QFileInfo(filePath()).lastModified(), kOldTime);
}

void ShortcutStoreTest::refusedFilesStayUntouched_data()
{
    // There is no message column, because every row here is refused with the same text, kRefused.
    QTest::addColumn<QByteArray>("bytes");

    const QJsonObject sample = sampleDocument();
    QTest::newRow("pretty-printed") << QJsonDocument(sample).toJson(QJsonDocument::Indented);
    // Moves the schema key to the front, right after the opening brace at index 0. The JSON value
    // stays the same and only the byte order differs. The pattern includes the comma, so it relies
    // on another key following schema in the sorted output.
    QByteArray reordered = compactBytes(sample);
    reordered.replace("\"schema\":1,", "");
    reordered.insert(1, "\"schema\":1,");
    QTest::newRow("keys reordered") << reordered;
    QTest::newRow("trailing newline") << compactBytes(sample) + '\n';
    QTest::newRow("empty") << QByteArray();
    // 1048577 is 1024 * 1024 + 1, one byte past 1 MiB.
    QTest::newRow("1048577 bytes") << QByteArray(1048577, ' ');
    QTest::newRow("not json") << QByteArray("{\"schema\":1");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("foreign device") << compactBytes(document({}, {}, QStringLiteral("another-device")));
    // The wrong owner is made by putting kPet where the profile goes, and in the next row kProfile
    // where the pet goes; the other ids stay right.
    QTest::newRow("foreign profile") << compactBytes(document({}, {}, kDevice, kPet, kPet));
    QTest::newRow("foreign pet") << compactBytes(document({}, {}, kDevice, kProfile, kProfile));
    // Ids 1 to 7, all pinned. In a file this is refused outright and the store is unhealthy, while
    // a commit of seven pins is only turned down, as overLimitsIsASoftRefusal() shows.
    QTest::newRow("seven pinned") << compactBytes([] {
        QJsonArray items;
        for (int i = 0; i < 7; ++i)
            items.append(item(uuidNumber(i + 1), QStringLiteral("S"), QStringLiteral("website"),
                              QStringLiteral("https://example.com/"), {}, true));
        return document(items);
    }());
}

void ShortcutStoreTest::refusedFilesStayUntouched()
{
    QFETCH(QByteArray, bytes);
    m_root->write(kFileName, bytes);
    // The stamp has to come after the write, which would set a new time.
    setOldTime(filePath());
    const auto store = makeStore();
    QVERIFY(!store->healthy());
    QCOMPARE(store->message(), kRefused);
    QVERIFY(store->items().isEmpty());
    QVERIFY(store->groups().isEmpty());
    // The revision stays empty instead of naming the digest of the refused bytes.
    QVERIFY(store->revision().isEmpty());
    QCOMPARE(m_root->read(kFileName), bytes);
    QCOMPARE(QFileInfo(filePath()).lastModified(), kOldTime);
    // An unhealthy store never writes, whatever it is asked.
    QVERIFY(!store->commit(sampleDocument().toVariantMap()));
    // The failed commit leaves the message of the load in place, so the user still sees why the
    // file was refused.
    QCOMPARE(store->message(), kRefused);
    QCOMPARE(m_root->read(kFileName), bytes);
}

void ShortcutStoreTest::symlinkedRootIsRefused()
{
    const QByteArray bytes = compactBytes(sampleDocument());
    m_root->write(QStringLiteral("real/") + kFileName, bytes);
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("real")), m_root->filePath(QStringLiteral("linked"))));
    setOldTime(m_root->filePath(QStringLiteral("real/") + kFileName));

    // Built by hand because makeStore() takes the path of m_root itself, which is no link.
    ShortcutStore store(m_root->filePath(QStringLiteral("linked")), kProfile, kPet, fakeTargets());
    QVERIFY(!store.healthy());
    QCOMPARE(store.message(), kDirectoryUnsafe);
    QVERIFY(store.items().isEmpty());
    QCOMPARE(m_root->read(QStringLiteral("real/") + kFileName), bytes);
    QCOMPARE(QFileInfo(m_root->filePath(QStringLiteral("real/") + kFileName)).lastModified(), kOldTime);
    // No lock file appears behind the link, so the root is refused before anything is created in
    // it.
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("real/") + kFileName + QStringLiteral(".lock"))));

    // A linked document is refused the same way.
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("real/") + kFileName), filePath()));
    // Here the root is a real directory and only the document inside it is a link.
    const auto second = makeStore();
    QVERIFY(!second->healthy());
    QCOMPARE(second->message(), kDirectoryUnsafe);
}

void ShortcutStoreTest::unusableIdentity_data()
{
    QTest::addColumn<bool>("withBinder");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("profile");

    QTest::newRow("no binder") << false << kDevice << kProfile;
    QTest::newRow("empty key") << true << QString() << kProfile;
    // QString counts UTF-16 units, so this key is 257 long, one more than 256.
    QTest::newRow("257 units") << true << QString(257, QLatin1Char('k')) << kProfile;
    QTest::newRow("profile not canonical") << true << kDevice << kProfile.toUpper();
}

void ShortcutStoreTest::unusableIdentity()
{
    QFETCH(bool, withBinder);
    QFETCH(QString, key);
    QFETCH(QString, profile);
    auto targets = fakeTargets();
    // Set before the store is built, because the constructor already settles whether the identity
    // is usable.
    targets->key = key;
    ShortcutStore store(m_root->path(), profile, kPet, withBinder ? targets : nullptr);
    QVERIFY(!store.healthy());
    QCOMPARE(store.message(), kIdentityUnusable);
    // Neither document nor lock may exist: the identity is checked before the disk is touched.
    QVERIFY(!QFileInfo::exists(filePath()));
    QVERIFY(!QFileInfo::exists(filePath() + QStringLiteral(".lock")));
}

void ShortcutStoreTest::overLimitsIsASoftRefusal_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("pinned");
    QTest::addColumn<int>("groups");

    // Each row is one past a limit. Since the test then drops one entry and commits, the rows pin
    // the limits at 6 pins, 200 items and 20 groups.
    QTest::newRow("7th pin") << 7 << 7 << 0;
    QTest::newRow("201 items") << 201 << 0 << 0;
    QTest::newRow("21 groups") << 0 << 0 << 21;
}

void ShortcutStoreTest::overLimitsIsASoftRefusal()
{
    QFETCH(int, items);
    QFETCH(int, pinned);
    QFETCH(int, groups);
    m_root->write(kFileName, compactBytes(sampleDocument()));
    const auto store = makeStore();
    QVERIFY(store->healthy());
    const QByteArray before = m_root->read(kFileName);
    const QVariantMap stateBefore = store->state();
    const quint64 generation = store->generation();

    QJsonArray itemList;
    // The first ones are pinned: with 7 and 7, i runs from 0 to 6 and all are; with 201 and 0 none
    // is.
    for (int i = 0; i < items; ++i)
        itemList.append(item(uuidNumber(i + 1), QStringLiteral("S"), QStringLiteral("website"),
                             QStringLiteral("https://example.com/"), {}, i < pinned));
    QJsonArray groupList;
    for (int i = 0; i < groups; ++i)
        groupList.append(group(uuidNumber(i + 1), QStringLiteral("G%1").arg(i)));

    // Created after the load, so it counts only what the commit emits.
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(!store->commit(document(itemList, groupList).toVariantMap()));
    QCOMPARE(store->message(), kOverLimits);
    // The signal comes although the state is unchanged, because the message is new.
    QCOMPARE(changed.size(), 1);
    QVERIFY(store->healthy());
    QCOMPARE(store->state(), stateBefore);
    QCOMPARE(store->generation(), generation);
    QCOMPARE(m_root->read(kFileName), before);

    // One fewer is accepted.
    if (items)
        itemList.removeLast();
    // The checks for zero matter, as a row fills only one of the two lists and removeLast() must
    // not be called on an empty array.
    if (groups)
        groupList.removeLast();
    QVERIFY(store->commit(document(itemList, groupList).toVariantMap()));
    QCOMPARE(store->message(), kSaved);
}

void ShortcutStoreTest::changesOutsideStopTheStore_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("edited") << QStringLiteral("edited");
    QTest::newRow("deleted") << QStringLiteral("deleted");
    QTest::newRow("replaced") << QStringLiteral("replaced");
    QTest::newRow("linked") << QStringLiteral("linked");
}

void ShortcutStoreTest::changesOutsideStopTheStore()
{
    QFETCH(QString, change);
    m_root->write(kFileName, compactBytes(sampleDocument()));
    auto targets = fakeTargets();
    const auto store = makeStore(targets);
    QVERIFY(store->healthy());
    // Leaves a selection pending, so that the end of the test can show it is lost with the
    // failure.
    QVERIFY(!store->selectTarget(QStringLiteral("file"), QStringLiteral("/etc/hostname")).isEmpty());
    const quint64 generation = store->generation();

    if (change == QLatin1String("edited")) {
        QByteArray bytes = m_root->read(kFileName);
        // The replacement has the same length, so the file size gives nothing away and the content
        // has to be compared.
        bytes.replace("Docs", "Doks");
        m_root->write(kFileName, bytes);
    } else if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(filePath()));
    } else if (change == QLatin1String("replaced")) {
        m_root->write(QStringLiteral("other.json"), compactBytes(document({})));
        // rename() puts a different file under the name in one step, so the path exists
        // throughout.
        QVERIFY(::rename(QFile::encodeName(m_root->filePath(QStringLiteral("other.json"))).constData(),
                         QFile::encodeName(filePath()).constData()) == 0);
    } else {
        // The copy holds the very bytes the store last saw, so it is the link that stops the
        // store, not the content.
        m_root->write(QStringLiteral("copy.json"), m_root->read(kFileName));
        QVERIFY(QFile::remove(filePath()));
        QVERIFY(QFile::link(m_root->filePath(QStringLiteral("copy.json")), filePath()));
    }
    // A link is recorded as a fixed word, so the later comparison shows that it is still a link
    // and was not replaced by a file.
    const QByteArray outside = QFileInfo(filePath()).isSymLink() ? QByteArray("link") : m_root->read(kFileName);

    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(!store->commit(document({}).toVariantMap()));
    QCOMPARE(store->message(), kModifiedOutside);
    QCOMPARE(changed.size(), 1);
    QVERIFY(!store->healthy());
    QVERIFY(store->generation() > generation);
    // The last saved items stay in view; the file is as the other program left it.
    QCOMPARE(store->items().size(), 3);
    QCOMPARE(QFileInfo(filePath()).isSymLink() ? QByteArray("link") : m_root->read(kFileName), outside);
    // The pending selection went with the failure, and nothing new is bound or opened.
    QVERIFY(store->selectTarget(QStringLiteral("file"), QStringLiteral("/etc/hostname")).isEmpty());
    // The store does not recover by itself: a second commit fails as well.
    QVERIFY(!store->commit(document({}).toVariantMap()));
}

void ShortcutStoreTest::everyCommitWritesANewRevision()
{
    const auto store = makeStore();
    // The same map is committed twice. The second time it still carries the first revision, yet
    // the store accepts it and writes a new one.
    const QVariantMap state = store->state();
    const QString first = store->state().value(QStringLiteral("revision")).toString();
    QVERIFY(store->commit(state));
    const QString second = store->state().value(QStringLiteral("revision")).toString();
    QVERIFY(store->commit(state));
    const QString third = store->state().value(QStringLiteral("revision")).toString();
    // All three pairs are compared, because a store switching between two values would pass the
    // first two checks.
    QVERIFY(first != second && second != third && first != third);
    // This is the field inside the document. revision() is something else, the digest of the whole
    // file, which a file could not contain.
    QCOMPARE(QJsonDocument::fromJson(m_root->read(kFileName)).object().value(QLatin1String("revision")).toString(), third);
    QCOMPARE(fileMode(filePath()), 0600);
}

void ShortcutStoreTest::cancelAndInvalidate()
{
    const auto store = makeStore();
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    quint64 generation = store->generation();
    store->cancelSelection();
    QCOMPARE(changed.size(), 0);
    // The generation moves on even though no selection was pending, and no signal goes out.
    QCOMPARE(store->generation(), generation + 1);
    QCOMPARE(store->message(), kSaved);

    const QByteArray before = m_root->read(kFileName);
    generation = store->generation();
    store->invalidate();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(store->generation(), generation + 1);
    QVERIFY(!store->healthy());
    QVERIFY(!store->canUndo());
    // The text is still that of the first start: invalidate() makes the store unhealthy without
    // giving a reason.
    QCOMPARE(store->message(), kSaved);
    QVERIFY(!store->commit(store->state()));
    // Still one signal. A commit on a store that is already unhealthy fails silently, unlike the
    // commit that first discovers a change from outside.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(store->message(), kSaved);
    QCOMPARE(m_root->read(kFileName), before);
    // The lock stays held until the store goes.
    QVERIFY(QFileInfo::exists(filePath() + QStringLiteral(".lock")));
    // The first store is still alive in this scope, so its lock keeps the second one out even
    // within the same process.
    auto other = makeStore();
    QVERIFY(!other->healthy());
}

void ShortcutStoreTest::viewsHideBindings()
{
    QJsonObject d = sampleDocument();
    QJsonArray items = d.value(QLatin1String("items")).toArray();
    // A fourth item, pinned but with neither target nor binding, so it can only be shown as
    // needing a selection.
    items.append(item(uuidNumber(9), QStringLiteral("Pinned app"), QStringLiteral("application"), QString(), {}, true));
    d.insert(QStringLiteral("items"), items);
    m_root->write(kFileName, compactBytes(d));
    const auto store = makeStore();
    QVERIFY(store->healthy());

    const QVariantList list = store->items();
    QCOMPARE(list.size(), 4);
    // QVariantMap returns its keys sorted, so this list has to stay in alphabetical order. A key
    // for the binding would make the comparison fail.
    const QStringList expectedKeys{QStringLiteral("color"), QStringLiteral("group"), QStringLiteral("id"),
                                   QStringLiteral("kind"), QStringLiteral("name"), QStringLiteral("needsSelection"),
                                   QStringLiteral("pinned"), QStringLiteral("target")};
    // One value for each item in document order; the last belongs to the item added above.
    const QList<bool> needsSelection{false, false, true, true};
    for (int i = 0; i < list.size(); ++i) {
        QCOMPARE(list.at(i).toMap().keys(), expectedKeys);
        QCOMPARE(list.at(i).toMap().value(QStringLiteral("needsSelection")).toBool(), needsSelection.at(i));
    }
    QCOMPARE(list.at(1).toMap().value(QStringLiteral("target")).toString(),
             QStringLiteral("/usr/share/applications/editor.desktop"));

    const QVariantList pinned = store->pinned();
    // Docs from the sample and the added item, in document order.
    QCOMPARE(pinned.size(), 2);
    QCOMPARE(pinned.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Docs"));
    QCOMPARE(pinned.at(1).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Pinned app"));
    QCOMPARE(pinned.at(1).toMap().keys(), expectedKeys);
    QCOMPARE(store->groups().at(0).toMap(), group(kGroupWork, QStringLiteral("Work")).toVariantMap());

    // The views never look at health.
    store->invalidate();
    QCOMPARE(store->items().size(), 4);
}

// No GUI application is created, so the test runs without a display.
QTEST_GUILESS_MAIN(ShortcutStoreTest)
#include "tst_shortcut_store.moc"
