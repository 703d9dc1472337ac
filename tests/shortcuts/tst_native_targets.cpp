/*
 * Exercises binding a file, folder or application to a stored record, finding it again later, and
 * deriving a key for one machine and account. Qt Test calls init before every test function and
 * every data row, so each case gets a new temporary tree and may rename or delete in it. The
 * binding tests pass the map from bind to resolve and change the disk, the map or the kind in
 * between. The key tests compare results with a hash worked out here or with an injected machine
 * id.
 */
#include "NativeTargets.h"

#include "TempRoot.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TamselShortcuts;

namespace {
// Compared as a whole string whenever a path is refused for its kind, so the wording here and in
// the implementation must change together.
const QString kSelect = QStringLiteral("请选择类型匹配的普通本机项目；链接和别名不受支持。");
// The refusal from resolve: the binding was readable but no longer leads to the same item.
const QString kMoved = QStringLiteral("原项目已移动、替换或不可用，请重新选择。");
} // namespace

// Qt Test runs each private slot as a test, except init and the _data slots, which feed rows to
// the slot of the same name. A helper placed among the slots would be run as a test too.
class NativeTargetsTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void localPathByKind_data();
    void localPathByKind();
    void fileIdentityOnlyForFilesAndFolders();

    void bindRecordsTheItem();
    void bindRefusesWhatLocalPathRefuses();
    void resolveFollowsRenameInPlace_data();
    void resolveFollowsRenameInPlace();
    void resolveRefusesAnotherObject_data();
    void resolveRefusesAnotherObject();
    void undecodableBookmarkLeavesErrorUntouched_data();
    void undecodableBookmarkLeavesErrorUntouched();

    void deviceKeyFormula();
    void deviceKeyFromInjectedMachineId();
    void deviceKeyOfThisMachine();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Dereferences m_root, so it is usable only once init has run.
    QString path(const QString &relative) const { return m_root->filePath(relative); }
};

void NativeTargetsTest::init()
{
    // The new root is built before the assignment destroys the old one, so no state carries over
    // between rows.
    m_root = std::make_unique<TestSupport::TempRoot>();
    // A failed check returns from init, and Qt Test then does not run the test function.
    QVERIFY(m_root->isValid());
    m_root->write(QStringLiteral("dir/f.txt"), "file");
    m_root->write(QStringLiteral("apps/editor.desktop"), "[Desktop Entry]\n");
    m_root->write(QStringLiteral("dir/caf\u00e9.txt"), "composed name"); // stored as NFC, as most tools write it
    QVERIFY(QDir().mkpath(path(QStringLiteral("Tool.APP"))));
    // Two links for two cases: link.txt is itself the last part of a path, while linkdir serves as
    // a parent on the way to a real file.
    QVERIFY(QFile::link(path(QStringLiteral("dir/f.txt")), path(QStringLiteral("link.txt"))));
    QVERIFY(QFile::link(path(QStringLiteral("dir")), path(QStringLiteral("linkdir"))));
}

void NativeTargetsTest::localPathByKind_data()
{
    // The columns are QString because Qt Test turns the plain literals streamed into a row into
    // QString.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected"); // relative canonical result; empty: refused

    QTest::newRow("file") << "file" << "dir/f.txt" << "dir/f.txt";
    QTest::newRow("folder") << "folder" << "dir" << "dir";
    QTest::newRow("desktop entry is an application") << "application" << "apps/editor.desktop" << "apps/editor.desktop";
    QTest::newRow("app directory in any case is an application") << "application" << "Tool.APP" << "Tool.APP";
    // Tool.APP is a directory on disk, yet its suffix takes it out of the folder kind; the row
    // above accepts the same path as an application.
    QTest::newRow("app directory is no folder") << "folder" << "Tool.APP" << "";
    QTest::newRow("plain folder is no application") << "application" << "dir" << "";
    QTest::newRow("plain file is no application") << "application" << "dir/f.txt" << "";
    QTest::newRow("folder is no file") << "file" << "dir" << "";
    QTest::newRow("file is no folder") << "folder" << "dir/f.txt" << "";
    QTest::newRow("final link to a file") << "file" << "link.txt" << "";
    QTest::newRow("final link to a folder") << "folder" << "linkdir" << "";
    // The last part is a real file and only its parent is a link, so it is accepted and comes back
    // as dir/f.txt, unlike the two link rows above.
    QTest::newRow("linked parent resolves") << "file" << "linkdir/f.txt" << "dir/f.txt";
    QTest::newRow("missing item") << "file" << "dir/none.txt" << "";
    QTest::newRow("website is no target kind") << "website" << "dir/f.txt" << "";
    QTest::newRow("kind compared case-sensitively") << "File" << "dir/f.txt" << "";
}

void NativeTargetsTest::localPathByKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    QString error;
    const QString result = localPath(kind, path(relative), &error);
    // path() of an empty string would not be empty, so a refused row is compared with an empty
    // QString directly.
    QCOMPARE(result, expected.isEmpty() ? QString() : path(expected));
    QCOMPARE(error, expected.isEmpty() ? kSelect : QString());
}

void NativeTargetsTest::fileIdentityOnlyForFilesAndFolders()
{
    // Four decimal numbers joined by colons, such as 1:2:3:4. The \A and \z anchors cover the
    // whole string, so a trailing newline fails as well.
    const QRegularExpression form(QStringLiteral("\\A\\d+:\\d+:\\d+:\\d+\\z"));
    const QString file = fileIdentity(path(QStringLiteral("dir/f.txt")));
    QVERIFY2(form.match(file).hasMatch(), qPrintable(file));
    QVERIFY(form.match(fileIdentity(path(QStringLiteral("dir")))).hasMatch());
    QVERIFY(file != fileIdentity(path(QStringLiteral("apps/editor.desktop"))));
    QCOMPARE(fileIdentity(path(QStringLiteral("link.txt"))), QString()); // the link itself, not followed
    QCOMPARE(fileIdentity(path(QStringLiteral("dir/none.txt"))), QString());
    QCOMPARE(fileIdentity(QString()), QString());
    // The name reaches the kernel as given; a decomposed spelling would miss the file.
    QVERIFY(form.match(fileIdentity(path(QStringLiteral("dir/caf\u00e9.txt")))).hasMatch());
}

void NativeTargetsTest::bindRecordsTheItem()
{
    const auto targets = makeNativeTargets();
    QString error;
    // Bound through a linked parent: the binding keeps the canonical path.
    const QVariantMap binding = targets->bind(QStringLiteral("file"), path(QStringLiteral("linkdir/f.txt")), &error);
    QCOMPARE(error, QString());
    // QVariantMap keeps its keys sorted, so this list has to be in alphabetical order.
    QCOMPARE(binding.keys(), (QStringList { "bookmark", "identity", "path" }));
    const QString canonical = path(QStringLiteral("dir/f.txt"));
    QCOMPARE(binding.value("path").toString(), canonical);
    QCOMPARE(binding.value("identity").toString(), fileIdentity(canonical));

    // Canonical standard Base64 of a compact JSON record.
    const QString bookmark = binding.value("bookmark").toString();
    // With this option a bad character gives an empty array instead of being skipped, which is
    // what the next check relies on.
    const QByteArray data = QByteArray::fromBase64(bookmark.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(!data.isEmpty());
    QCOMPARE(QString::fromLatin1(data.toBase64()), bookmark);
    const QJsonObject record = QJsonDocument::fromJson(data).object();
    // QJsonObject also sorts its keys, so parsing and writing again reproduces the same bytes only
    // if the record was stored compact and in that order.
    QCOMPARE(QJsonDocument(record).toJson(QJsonDocument::Compact), data);
    QCOMPARE(record.keys(), (QStringList { "btime", "dev", "ino", "kind", "path" }));
    QCOMPARE(record.value("kind").toString(), QStringLiteral("file"));
    QCOMPARE(record.value("path").toString(), canonical);

    QCOMPARE(targets->resolve(QStringLiteral("file"), binding, &error), QUrl::fromLocalFile(canonical));
    QCOMPARE(error, QString());
}

void NativeTargetsTest::bindRefusesWhatLocalPathRefuses()
{
    const auto targets = makeNativeTargets();
    QString error;
    QVERIFY(targets->bind(QStringLiteral("file"), path(QStringLiteral("link.txt")), &error).isEmpty());
    QCOMPARE(error, kSelect);
    // Cleared so that the next comparison cannot pass on the text left by the first refusal.
    error.clear();
    QVERIFY(targets->bind(QStringLiteral("folder"), path(QStringLiteral("Tool.APP")), &error).isEmpty());
    QCOMPARE(error, kSelect);
    QVERIFY(targets->bind(QStringLiteral("file"), QStringLiteral("dir/f.txt")).isEmpty()); // relative, no pointer
}

void NativeTargetsTest::resolveFollowsRenameInPlace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QString>("renamed");

    // Every new name stays in the same parent folder; a move to another folder is refused in
    // resolveRefusesAnotherObject.
    QTest::newRow("file") << "file" << "dir/f.txt" << "dir/renamed.txt";
    QTest::newRow("folder") << "folder" << "dir" << "folder-renamed";
    QTest::newRow("application") << "application" << "apps/editor.desktop" << "apps/editor-2.desktop";
    QTest::newRow("composed names") << "file" << QStringLiteral("dir/caf\u00e9.txt") << QStringLiteral("dir/r\u00e9sum\u00e9.txt");
}

void NativeTargetsTest::resolveFollowsRenameInPlace()
{
    QFETCH(QString, kind);
    QFETCH(QString, bound);
    QFETCH(QString, renamed);
    const auto targets = makeNativeTargets();
    const QVariantMap binding = targets->bind(kind, path(bound));
    QVERIFY(!binding.isEmpty());
    // The binding was taken before this rename, so the path stored in it is now stale. For the
    // first row it says dir/f.txt while resolve has to return dir/renamed.txt.
    QVERIFY(QFile::rename(path(bound), path(renamed)));
    QString error;
    QCOMPARE(targets->resolve(kind, binding, &error), QUrl::fromLocalFile(path(renamed)));
    QCOMPARE(error, QString());
}

// How the bound file stops being the bound file.
enum class Change { DeleteRecreate, ReplaceByRename, MoveToOtherFolder, Delete, ResolveAsOtherKind,
                    ForgedIdentity, RecordForAnotherKind };
// Lets Change travel through QVariant, which addColumn and QFETCH use. It must follow the enum and
// come before its first use in a column.
Q_DECLARE_METATYPE(Change)

void NativeTargetsTest::resolveRefusesAnotherObject_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("deleted and recreated at the same path") << Change::DeleteRecreate;
    QTest::newRow("replaced by a rename over it") << Change::ReplaceByRename;
    QTest::newRow("moved to another folder") << Change::MoveToOtherFolder;
    QTest::newRow("deleted") << Change::Delete;
    QTest::newRow("resolved as a folder") << Change::ResolveAsOtherKind;
    QTest::newRow("identity text of another file") << Change::ForgedIdentity;
    QTest::newRow("binding presented for another kind") << Change::RecordForAnotherKind;
}

void NativeTargetsTest::resolveRefusesAnotherObject()
{
    QFETCH(Change, change);
    const auto targets = makeNativeTargets();
    const QString file = path(QStringLiteral("dir/f.txt"));
    QVariantMap binding = targets->bind(QStringLiteral("file"), file);
    QVERIFY(!binding.isEmpty());
    // Kept in a variable because one case below resolves the binding under another kind.
    QString kind = QStringLiteral("file");

    switch (change) {
    case Change::DeleteRecreate:
        // Path and content end up equal to before. A file system may give the freed inode number
        // to the new file, so path and inode alone might not tell the two apart.
        QVERIFY(QFile::remove(file));
        m_root->write(QStringLiteral("dir/f.txt"), "file");
        break;
    case Change::ReplaceByRename:
        m_root->write(QStringLiteral("dir/new.tmp"), "file");
        // QFile::rename refuses to overwrite an existing file, so the POSIX call is used. Both
        // files exist until it runs, so their inodes differ.
        QVERIFY(::rename(QFile::encodeName(path("dir/new.tmp")).constData(), QFile::encodeName(file).constData()) == 0);
        break;
    case Change::MoveToOtherFolder:
        // A rename keeps the file itself, so this is still the bound object; it is refused because
        // it left its folder.
        QVERIFY(QFile::rename(file, path(QStringLiteral("apps/f.txt"))));
        break;
    case Change::Delete:
        QVERIFY(QFile::remove(file));
        break;
    case Change::ResolveAsOtherKind:
        kind = QStringLiteral("folder");
        break;
    case Change::ForgedIdentity:
        // insert replaces the old value, so the identity in the map now disagrees with the record
        // held in the bookmark.
        binding.insert(QStringLiteral("identity"), fileIdentity(path(QStringLiteral("apps/editor.desktop"))));
        break;
    case Change::RecordForAnotherKind: {
        // A folder's binding relabelled as a file binding must not open the folder.
        binding = targets->bind(QStringLiteral("folder"), path(QStringLiteral("dir")));
        QVERIFY(!binding.isEmpty());
        break;
    }
    }
    QString error;
    // Every case ends in the same result, an empty URL with kMoved.
    QCOMPARE(targets->resolve(kind, binding, &error), QUrl());
    QCOMPARE(error, kMoved);
}

void NativeTargetsTest::undecodableBookmarkLeavesErrorUntouched_data()
{
    QTest::addColumn<QString>("bookmark");
    QTest::newRow("empty") << "";
    QTest::newRow("no base64 at all") << "!!!!";
    // One byte over the limit before encoding. With the 262144 of the row name that is 262145
    // bytes, or 349528 Base64 characters.
    QTest::newRow("over 262144 bytes") << QString::fromLatin1(QByteArray(MaxBookmarkBytes + 1, 'x').toBase64());
}

void NativeTargetsTest::undecodableBookmarkLeavesErrorUntouched()
{
    QFETCH(QString, bookmark);
    const auto targets = makeNativeTargets();
    QVariantMap binding = targets->bind(QStringLiteral("file"), path(QStringLiteral("dir/f.txt")));
    binding.insert(QStringLiteral("bookmark"), bookmark);
    // A non-empty start value tells an error that was left alone from one that was cleared.
    QString error = QStringLiteral("untouched");
    QCOMPARE(targets->resolve(QStringLiteral("file"), binding, &error), QUrl());
    QCOMPARE(error, QStringLiteral("untouched"));

    // Decodable bytes that are not our record: a refusal with the message.
    binding.insert(QStringLiteral("bookmark"), QString::fromLatin1(QByteArray("not a record").toBase64()));
    QCOMPARE(targets->resolve(QStringLiteral("file"), binding, &error), QUrl());
    QCOMPARE(error, kMoved);
}

void NativeTargetsTest::deviceKeyFormula()
{
    const QByteArray id("3d1219c7c4c5404aaa1f6d2a48adfda4");
    // Worked out here independently: a fixed prefix, the machine id and the UTF-8 home path,
    // separated by newlines, then hashed with SHA-256. A change to any of these bytes changes the
    // resulting key. The 32 hash bytes give the 64 lowercase hex digits checked below.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash("tamsel-shortcuts-device-v1\n" + id + "\n" + QStringLiteral("/home/用户").toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
    QCOMPARE(deviceKeyFor(id, QStringLiteral("/home/用户")), expected);
    QVERIFY(QRegularExpression(QStringLiteral("\\A[0-9a-f]{64}\\z")).match(expected).hasMatch());
    // Another machine, or another account on the same machine, has another key.
    QVERIFY(deviceKeyFor("0123456789abcdef0123456789abcdef", QStringLiteral("/home/用户")) != expected);
    QVERIFY(deviceKeyFor(id, QStringLiteral("/home/other")) != expected);
    QCOMPARE(deviceKeyFor(QByteArray(), QStringLiteral("/home/用户")), QString());
    // An id of nothing but whitespace counts as no id and gives no key.
    QCOMPARE(deviceKeyFor(" \n", QStringLiteral("/home/用户")), QString());
    QCOMPARE(deviceKeyFor(id + "\n", QStringLiteral("/home/用户")), expected); // as read from the file
}

void NativeTargetsTest::deviceKeyFromInjectedMachineId()
{
    QByteArray machine("aaaabbbbccccddddeeeeffff00001111");
    // The lambda holds machine by reference, so later changes to it are visible to targets, and
    // machine must outlive the binder.
    const auto targets = makeNativeTargets([&machine] { return machine; });
    const QString first = targets->deviceKey();
    QCOMPARE(first, deviceKeyFor(machine, QDir::homePath()));
    // Stable across calls and across binders (a restart makes a new binder).
    QCOMPARE(targets->deviceKey(), first);
    QCOMPARE(makeNativeTargets([&machine] { return machine; })->deviceKey(), first);
    // No identifier: no key, never a constant stand-in.
    machine.clear();
    // The same binder returned a key a moment ago, so it has to ask for the id again on each call;
    // a cached key would fail here.
    QCOMPARE(targets->deviceKey(), QString());
}

void NativeTargetsTest::deviceKeyOfThisMachine()
{
    const QByteArray id = systemMachineId();
    // The outcome depends on the host. Without an id the key must be empty and the error must name
    // the file; these checks stand before QSKIP because it leaves the function.
    if (id.isEmpty()) {
        QString error;
        QCOMPARE(deviceKey(&error), QString());
        QVERIFY(error.contains(QStringLiteral("/etc/machine-id")));
        QSKIP("this machine has no machine id");
    }
    QString error;
    QCOMPARE(deviceKey(&error), deviceKeyFor(id, QDir::homePath()));
    QCOMPARE(error, QString());
    // A binder made without an id source has to agree with the free function.
    QCOMPARE(makeNativeTargets()->deviceKey(), deviceKey());
}

// Starts a QCoreApplication without GUI, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(NativeTargetsTest)
#include "tst_native_targets.moc"
