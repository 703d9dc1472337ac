/*
 * Exercises StoreDocument on real files under a temporary root: opening, first and repeated saves,
 * refusals, and the file modes left behind. The usual path goes through openDocument(), which
 * opens a document, settles it with accept() or markOpened(), and hands back the document with its
 * outcome and the failures it reported. Tests then disturb the disk behind the open document and
 * compare error text, revision and raw bytes. Short marker messages identify which check refused.
 * Three table-driven tests at the start cover the text and number validators separately, without
 * touching the disk.
 */
#include "FileSizeLimit.h"
#include "StoreChecks.h"
#include "StoreDocument.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QTest>

#include <sys/stat.h>

using TestSupport::TempRoot;

namespace {

// Read limit in bytes, small enough that both sides of the boundary can be built as literal test
// data.
constexpr qint64 kLimit = 64;

// Gives each failure its own marker, so comparing error() proves which check fired and not merely
// that something failed. With quietRefusal the notWritable text is a null string, which
// refusalWhileUnhealthy() uses to show that a refused save then leaves the earlier error in place.
StoreMessages messages(bool quietRefusal = false)
{
    StoreMessages m;
    m.directoryUnsafe = QStringLiteral("dir");
    m.fileLinked = QStringLiteral("linked");
    m.lockHeld = QStringLiteral("locked");
    m.unreadable = QStringLiteral("unreadable");
    m.damaged = QStringLiteral("damaged");
    m.mismatch = QStringLiteral("mismatch");
    m.notWritable = quietRefusal ? QString() : QStringLiteral("not-writable");
    m.targetChanged = QStringLiteral("target-changed");
    m.modifiedOutside = QStringLiteral("modified");
    m.saveFailed = QStringLiteral("save-failed");
    return m;
}

// A null lockName leaves the choice to the document; the tests then expect "doc.json.lock" beside
// "doc.json". Pass a name to make the lock file predictable for a competing QLockFile.
StoreDocumentLayout layout(bool ownerOnly = false, bool quietRefusal = false, QString lockName = {})
{
    StoreDocumentLayout s;
    s.documentName = QStringLiteral("doc.json");
    s.lockName = std::move(lockName);
    s.readLimit = kLimit;
    s.ownerOnly = ownerOnly;
    s.messages = messages(quietRefusal);
    return s;
}

// A compact object of exactly `size` bytes: {"p":"xxx…"}.
QByteArray objectOfSize(int size)
{
    // The frame takes 8 bytes, 6 before the padding and 2 after, so size must be at least 8. For
    // kLimit = 64 this puts 56 'x' characters between the quotes.
    const QByteArray bytes = "{\"p\":\"" + QByteArray(size - 8, 'x') + "\"}";
    Q_ASSERT(bytes.size() == size);
    return bytes;
}

// Opens a document over `root` and, for an existing file, accepts it in its own compact form.
struct Opened {
    // Held by pointer because the document is constructed only after this struct has an address
    // its failure callback can capture.
    std::unique_ptr<StoreDocument> doc;
    QStringList failures;
    // Names the enum nested in StoreDocument, not this struct. It starts as Failed, so a result
    // that was never filled in cannot pass for a successful open.
    StoreDocument::Opened outcome = StoreDocument::Opened::Failed;
};

// Leaves a successfully opened document ready for save(). A failed open is returned as it is, so
// the caller can inspect its error and the collected failures.
std::unique_ptr<Opened> openDocument(const QString &directory, StoreDocumentLayout s = layout())
{
    auto result = std::make_unique<Opened>();
    // The callback captures the heap address, which stays the same when the unique_ptr is returned
    // to the caller. Capturing the local `result` by reference would dangle as soon as this
    // function ends.
    Opened *raw = result.get();
    result->doc = std::make_unique<StoreDocument>(directory, std::move(s),
                                                  [raw](const QString &m) { raw->failures << m; });
    // Failures can be reported during this call already, so the callback and its list have to
    // exist before it.
    result->outcome = result->doc->open();
    // accept() receives the compact form of the parsed object. A file whose bytes differ from that
    // form ends up unhealthy although the outcome stays Existing, as canonicalFormIsRequired()
    // checks; an absent file has nothing to compare and is only marked as opened.
    if (result->outcome == StoreDocument::Opened::Existing)
        result->doc->accept(StoreDocument::compact(result->doc->objectRead()));
    else if (result->outcome == StoreDocument::Opened::Absent)
        result->doc->markOpened();
    return result;
}

} // namespace

// QtTest calls a slot ending in _data first to fill a table, then runs the slot of the same name
// once per row. A failed QVERIFY or QCOMPARE returns from the current function at once, so
// process-wide state must be restored before the checks.
class TestStoreDocument : public QObject {
    Q_OBJECT

private slots:
    void uuidText_data();
    void uuidText();
    void integralRange_data();
    void integralRange();
    void sha256Text_data();
    void sha256Text();

    void firstSaveCreatesExactBytesAndRevision();
    void readBounds_data();
    void readBounds();
    void canonicalFormIsRequired();
    void linkedPathsRefuseOpening_data();
    void linkedPathsRefuseOpening();
    void directoryBelowAFileIsUnsafe();
    void lockHeldElsewhereReadsNothing();
    void lockReleasedWithDocument();
    void saveRefusesChangesBehindItsBack_data();
    void saveRefusesChangesBehindItsBack();
    void linkAppearingBeforeSave_data();
    void linkAppearingBeforeSave();
    void saveFailureKeepsOldFile_data();
    void saveFailureKeepsOldFile();
    void refusalWhileUnhealthy_data();
    void refusalWhileUnhealthy();
    void ownerOnlyFiles();
    void otherFilesKeepTheirBits();
};

// Separates the two validators: upper case and braces fail isUuidString() but pass isNonNilUuid().
// The nil value, a leading space and a non-hex digit fail both.
void TestStoreDocument::uuidText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("nonNil");
    QTest::newRow("canonical") << "3f2504e0-4f89-41d3-9a0c-0305e82c3301" << true << true;
    QTest::newRow("upper case") << "3F2504E0-4F89-41D3-9A0C-0305E82C3301" << false << true;
    QTest::newRow("braces") << "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}" << false << true;
    QTest::newRow("leading space") << " 3f2504e0-4f89-41d3-9a0c-0305e82c3301" << false << false;
    QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("not hex") << "3f2504e0-4f89-41d3-9a0c-0305e82c330g" << false << false;
}

void TestStoreDocument::uuidText()
{
    QFETCH(QString, text);
    QFETCH(bool, strict);
    QFETCH(bool, nonNil);
    QCOMPARE(isUuidString(text), strict);
    QCOMPARE(isNonNilUuid(text), nonNil);
}

// Tested against the range 1 to 2 with both ends included. 1.5 lies inside the range and is
// refused for its fraction alone, and `true` must not count as 1.
void TestStoreDocument::integralRange_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("low bound") << QJsonValue(1) << true;
    QTest::newRow("high bound") << QJsonValue(2) << true;
    // JSON has a single number type, so a double without a fraction is as good as an integer.
    QTest::newRow("whole double") << QJsonValue(2.0) << true;
    QTest::newRow("below") << QJsonValue(0) << false;
    QTest::newRow("above") << QJsonValue(3) << false;
    QTest::newRow("fraction") << QJsonValue(1.5) << false;
    QTest::newRow("text") << QJsonValue(QStringLiteral("1")) << false;
    QTest::newRow("bool") << QJsonValue(true) << false;
    QTest::newRow("null") << QJsonValue() << false;
    QTest::newRow("infinite") << QJsonValue(std::numeric_limits<double>::infinity()) << false;
}

void TestStoreDocument::integralRange()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, expected);
    QCOMPARE(isIntegralInRange(value, 1, 2), expected);
}

// Length and alphabet are tested apart: 63 and 65 digits miss the length by one, while the last
// row has the right length, 63 zeros plus a 'g', and fails only on that character.
void TestStoreDocument::sha256Text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("lower hex") << QString(64, QLatin1Char('a')) << true;
    QTest::newRow("upper hex") << QString(64, QLatin1Char('A')) << false;
    QTest::newRow("63 chars") << QString(63, QLatin1Char('0')) << false;
    QTest::newRow("65 chars") << QString(65, QLatin1Char('0')) << false;
    QTest::newRow("not hex") << QString(63, QLatin1Char('0')) + QLatin1Char('g') << false;
}

void TestStoreDocument::sha256Text()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(isLowerHexSha256(text), expected);
}

void TestStoreDocument::firstSaveCreatesExactBytesAndRevision()
{
    TempRoot root;
    // Neither "a" nor "b" exists yet, so opening has to create the whole path.
    const QString directory = root.filePath(QStringLiteral("a/b"));
    auto opened = openDocument(directory);
    QCOMPARE(opened->outcome, StoreDocument::Opened::Absent);
    QVERIFY(opened->doc->healthy());
    // No document has been read or written yet, so there is no hash to compare on the next save.
    QVERIFY(opened->doc->revision().isEmpty());
    QVERIFY(QFileInfo(directory).isDir());
    QVERIFY(QFileInfo::exists(directory + QStringLiteral("/doc.json.lock")));

    // QJsonObject keeps its keys sorted, so "a" comes out first although "b" is listed first. That
    // makes the compact bytes, and the revision hashed from them, independent of insertion order.
    const QByteArray bytes = StoreDocument::compact(QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), true}});
    QCOMPARE(bytes, QByteArray("{\"a\":true,\"b\":1}"));
    QVERIFY(opened->doc->save(bytes));
    QCOMPARE(root.read(QStringLiteral("a/b/doc.json")), bytes);
    // The revision is the SHA-256 of exactly the bytes on disk, so any added newline or space
    // would change it.
    QCOMPARE(opened->doc->revisionHex(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // Only the document and its lock are left: no temporary file survives the commit.
    QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden), (QStringList{"doc.json", "doc.json.lock"}));

    // A second save over the first compares the revision and succeeds.
    QVERIFY(opened->doc->save("{\"a\":false}"));
    QCOMPARE(root.read(QStringLiteral("a/b/doc.json")), QByteArray("{\"a\":false}"));
    QVERIFY(opened->failures.isEmpty());
}

// An empty file counts as unreadable, not as damaged JSON. The 64- and 65-byte rows are both valid
// objects, so size alone decides between them; the array row is valid JSON but not an object.
void TestStoreDocument::readBounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("failure"); // empty: accepted
    QTest::newRow("empty file") << QByteArray() << "unreadable";
    QTest::newRow("exactly the limit") << objectOfSize(kLimit) << "";
    QTest::newRow("limit + 1") << objectOfSize(kLimit + 1) << "unreadable";
    QTest::newRow("not JSON") << QByteArray("{\"p\":") << "damaged";
    QTest::newRow("array") << QByteArray("[1,2]") << "damaged";
    QTest::newRow("text") << QByteArray("\"x\"") << "damaged";
}

void TestStoreDocument::readBounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);
    TempRoot root;
    root.write(QStringLiteral("doc.json"), bytes);
    auto opened = openDocument(root.path());
    if (failure.isEmpty()) {
        QCOMPARE(opened->outcome, StoreDocument::Opened::Existing);
        QVERIFY(opened->doc->healthy());
        // The bytes are kept as they were read, not rebuilt from the parsed object.
        QCOMPARE(opened->doc->bytesRead(), bytes);
    } else {
        QCOMPARE(opened->outcome, StoreDocument::Opened::Failed);
        QVERIFY(!opened->doc->healthy());
        QCOMPARE(opened->doc->error(), failure);
        // Comparing the whole list also proves that the failure was reported exactly once.
        QCOMPARE(opened->failures, QStringList{failure});
    }
    // Opening must not repair, truncate or rewrite the file, whether it was accepted or refused.
    QCOMPARE(root.read(QStringLiteral("doc.json")), bytes);
}

void TestStoreDocument::canonicalFormIsRequired()
{
    TempRoot root;
    // Equal in meaning to {"a":1}, but the space after the colon makes its bytes differ from the
    // compact form.
    const QByteArray spaced = "{\"a\": 1}";
    root.write(QStringLiteral("doc.json"), spaced);
    auto opened = openDocument(root.path());
    // open() itself succeeds; the mismatch appears only when openDocument() calls accept().
    QCOMPARE(opened->outcome, StoreDocument::Opened::Existing);
    QVERIFY(!opened->doc->healthy());
    QCOMPARE(opened->doc->error(), QStringLiteral("mismatch"));
    // Without an accepted revision the document has no base to save over, and the save below must
    // leave the spaced bytes alone.
    QVERIFY(opened->doc->revision().isEmpty());
    QVERIFY(!opened->doc->save("{\"a\":1}"));
    QCOMPARE(root.read(QStringLiteral("doc.json")), spaced);
}

void TestStoreDocument::linkedPathsRefuseOpening_data()
{
    QTest::addColumn<QString>("linked"); // which component becomes a symbolic link
    QTest::addColumn<QString>("failure");
    QTest::newRow("directory") << "dir" << "dir";
    QTest::newRow("parent of directory") << "parent" << "dir";
    QTest::newRow("document") << "document" << "linked";
    QTest::newRow("lock") << "lock" << "linked";
    QTest::newRow("dangling document") << "dangling" << "linked";
}

// Each row swaps one path component for a symbolic link. The link targets hold valid content where
// they exist, so following a link would open normally and only the link check can cause the
// refusal.
void TestStoreDocument::linkedPathsRefuseOpening()
{
    QFETCH(QString, linked);
    QFETCH(QString, failure);
    TempRoot root;
    const QByteArray original = "{\"a\":1}";
    root.write(QStringLiteral("real/store/doc.json"), original);
    root.write(QStringLiteral("outside/doc.json"), original);
    QString directory = root.filePath(QStringLiteral("real/store"));
    // QFile::link() takes the existing target first and the name of the new link second.
    if (linked == QLatin1String("dir")) {
        QVERIFY(QFile::link(root.filePath(QStringLiteral("real/store")), root.filePath(QStringLiteral("alias"))));
        directory = root.filePath(QStringLiteral("alias"));
    } else if (linked == QLatin1String("parent")) {
        QVERIFY(QFile::link(root.filePath(QStringLiteral("real")), root.filePath(QStringLiteral("alias"))));
        // Here the last component is a real directory and the link sits one level above it, so
        // checking only the final component would miss it.
        directory = root.filePath(QStringLiteral("alias/store"));
    } else if (linked == QLatin1String("document")) {
        QFile::remove(directory + QStringLiteral("/doc.json"));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside/doc.json")), directory + QStringLiteral("/doc.json")));
    } else if (linked == QLatin1String("lock")) {
        // The lock link points at a document, so writing a lock through it would overwrite that
        // file; the comparison with `original` below would show it.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside/doc.json")), directory + QStringLiteral("/doc.json.lock")));
    } else {
        QFile::remove(directory + QStringLiteral("/doc.json"));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("missing")), directory + QStringLiteral("/doc.json")));
    }
    auto opened = openDocument(directory);
    QCOMPARE(opened->outcome, StoreDocument::Opened::Failed);
    QCOMPARE(opened->doc->error(), failure);
    QVERIFY(!opened->doc->holdsLock());
    QCOMPARE(root.read(QStringLiteral("outside/doc.json")), original);
    // Reading follows links: the "document" row finds the outside file's content, and the rows
    // that leave doc.json in place find the original. Only the dangling link yields nothing.
    QCOMPARE(root.read(QStringLiteral("real/store/doc.json")).isEmpty(), linked == QLatin1String("dangling"));
    // Creating a file through the dangling link would make its target appear.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("missing"))));
}

void TestStoreDocument::directoryBelowAFileIsUnsafe()
{
    TempRoot root;
    // A regular file stands where a parent directory is needed, so "plain/store" can neither exist
    // nor be created.
    root.write(QStringLiteral("plain"), "x");
    auto opened = openDocument(root.filePath(QStringLiteral("plain/store")));
    QCOMPARE(opened->outcome, StoreDocument::Opened::Failed);
    QCOMPARE(opened->doc->error(), QStringLiteral("dir"));
}

void TestStoreDocument::lockHeldElsewhereReadsNothing()
{
    TempRoot root;
    // If the content were parsed before the lock was taken, the error would be "damaged" instead
    // of "locked".
    root.write(QStringLiteral("doc.json"), "not even JSON");
    QLockFile other(root.filePath(QStringLiteral("custom.lock")));
    // A timeout of 0 makes one attempt without waiting.
    QVERIFY(other.tryLock(0));
    auto opened = openDocument(root.path(), layout(false, false, QStringLiteral("custom.lock")));
    QCOMPARE(opened->outcome, StoreDocument::Opened::Failed);
    QCOMPARE(opened->doc->error(), QStringLiteral("locked"));
    QVERIFY(opened->doc->bytesRead().isEmpty());
    QVERIFY(!opened->doc->save("{}"));
    QCOMPARE(root.read(QStringLiteral("doc.json")), QByteArray("not even JSON"));
}

void TestStoreDocument::lockReleasedWithDocument()
{
    TempRoot root;
    {
        // `first` has to outlive the opening of `second` for the two to compete. Both are
        // destroyed at the closing brace, which frees the lock for `again`.
        auto first = openDocument(root.path());
        QVERIFY(first->doc->holdsLock());
        auto second = openDocument(root.path());
        QCOMPARE(second->doc->error(), QStringLiteral("locked"));
    }
    auto again = openDocument(root.path());
    QVERIFY(again->doc->healthy());
}

void TestStoreDocument::saveRefusesChangesBehindItsBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("edited") << "edited";
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("grown past the limit") << "grown";
    QTest::newRow("appeared before the first save") << "appeared";
}

void TestStoreDocument::saveRefusesChangesBehindItsBack()
{
    QFETCH(QString, change);
    TempRoot root;
    const QString path = root.filePath(QStringLiteral("doc.json"));
    auto opened = openDocument(root.path());
    QVERIFY(opened->doc->healthy());
    // Stays empty for the "deleted" row, which matches what reading the missing file returns.
    QByteArray expected;
    if (change == QLatin1String("appeared")) {
        expected = "{\"someone\":1}";
        root.write(QStringLiteral("doc.json"), expected);
    } else {
        QVERIFY(opened->doc->save("{\"a\":1}"));
        if (change == QLatin1String("edited")) {
            // Same length as the saved {"a":1}, so a comparison of file sizes would not notice the
            // edit.
            expected = "{\"a\":2}";
            root.write(QStringLiteral("doc.json"), expected);
        } else if (change == QLatin1String("grown")) {
            // 7 bytes plus 64 spaces make 71, beyond the limit of 64. Trailing spaces are still
            // valid JSON, so the file is refused as changed and not as damaged.
            expected = "{\"a\":1}" + QByteArray(kLimit, ' ');
            root.write(QStringLiteral("doc.json"), expected);
        } else {
            QVERIFY(QFile::remove(path));
        }
    }
    QVERIFY(!opened->doc->save("{\"a\":3}"));
    QCOMPARE(opened->doc->error(), QStringLiteral("modified"));
    QCOMPARE(opened->failures, QStringList{QStringLiteral("modified")});
    // A deleted file must not be brought back by the refused save.
    QCOMPARE(QFileInfo::exists(path), change != QLatin1String("deleted"));
    QCOMPARE(root.read(QStringLiteral("doc.json")), expected);
    // Unhealthy is final: even a file put back as it was is not written again.
    QVERIFY(!opened->doc->save("{\"a\":4}"));
    QCOMPARE(root.read(QStringLiteral("doc.json")), expected);
}

void TestStoreDocument::linkAppearingBeforeSave_data()
{
    QTest::addColumn<bool>("replaceDirectory");
    QTest::newRow("document") << false;
    QTest::newRow("directory") << true;
}

// The link's target holds bytes that also differ from the saved revision. Expecting
// "target-changed" and not "modified" pins down that the link is what gets reported.
void TestStoreDocument::linkAppearingBeforeSave()
{
    QFETCH(bool, replaceDirectory);
    TempRoot root;
    const QString directory = root.filePath(QStringLiteral("store"));
    const QByteArray target = "{\"target\":1}";
    root.write(QStringLiteral("elsewhere/doc.json"), target);
    auto opened = openDocument(directory);
    QVERIFY(opened->doc->save("{\"a\":1}"));
    if (replaceDirectory) {
        QVERIFY(QDir(directory).removeRecursively());
        QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere")), directory));
    } else {
        QVERIFY(QFile::remove(directory + QStringLiteral("/doc.json")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere/doc.json")), directory + QStringLiteral("/doc.json")));
    }
    QVERIFY(!opened->doc->save("{\"a\":2}"));
    QCOMPARE(opened->doc->error(), QStringLiteral("target-changed"));
    QCOMPARE(root.read(QStringLiteral("elsewhere/doc.json")), target);
}

void TestStoreDocument::saveFailureKeepsOldFile_data()
{
    QTest::addColumn<bool>("directoryVanishes");
    QTest::newRow("no save-file can be made") << true;
    QTest::newRow("the write is cut short") << false;
}

void TestStoreDocument::saveFailureKeepsOldFile()
{
    QFETCH(bool, directoryVanishes);
    TempRoot root;
    const QString directory = root.filePath(QStringLiteral("store"));
    auto opened = openDocument(directory);
    const QByteArray first = "{\"a\":1}";
    // 48 bytes: under the read limit of 64, but over the 16-byte file-size limit set below, while
    // the 7 bytes of `first` fit within both.
    const QByteArray larger = "{\"a\":\"" + QByteArray(40, 'x') + "\"}";
    if (directoryVanishes) {
        // Before the first save (the file need not exist yet): nothing falls back to writing in place.
        QVERIFY(QDir(directory).removeRecursively());
        QVERIFY(!opened->doc->save(first));
        QVERIFY(!QFileInfo::exists(directory));
    } else {
        // A file-size limit cuts the write short the way a full disk does; the commit must not
        // replace the good document with the truncated one.
        QVERIFY(opened->doc->save(first));
        // Starts as true so that only a save that reports failure can satisfy the check. It is
        // declared outside the inner block because the limit should be gone before QtTest
        // evaluates or prints anything.
        bool saved = true;
        {
            const TestSupport::FileSizeLimit limit(16);
            saved = opened->doc->save(larger);
        }
        QVERIFY(!saved);
        QCOMPARE(root.read(QStringLiteral("store/doc.json")), first);
        QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden), (QStringList{"doc.json", "doc.json.lock"}));
    }
    QCOMPARE(opened->doc->error(), QStringLiteral("save-failed"));
    // A failed save must not advance the revision: it stays the hash of what is really on disk, or
    // empty when nothing was ever saved.
    QCOMPARE(opened->doc->revision(), directoryVanishes ? QByteArray() : StoreDocument::sha256(first));
}

void TestStoreDocument::refusalWhileUnhealthy_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("errorAfter");
    QTest::newRow("quiet store keeps its first text") << true << "first";
    QTest::newRow("wording store says it cannot write") << false << "not-writable";
}

void TestStoreDocument::refusalWhileUnhealthy()
{
    QFETCH(bool, quiet);
    QFETCH(QString, errorAfter);
    TempRoot root;
    auto opened = openDocument(root.path(), layout(false, quiet));
    // Makes the document unhealthy without touching the disk, so the next save is refused for that
    // state alone.
    opened->doc->fail(QStringLiteral("first"));
    QVERIFY(!opened->doc->save("{}"));
    QCOMPARE(opened->doc->error(), errorAfter);
    // The quiet layout reports only "first". The other also reports "not-writable", which replaces
    // the error text and makes two.
    QCOMPARE(opened->failures.size(), quiet ? 1 : 2);
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("doc.json"))));
}

void TestStoreDocument::ownerOnlyFiles()
{
    TempRoot root;
    auto opened = openDocument(root.path(), layout(true));
    // The first pass creates the file and the second replaces it; both must end at 0600, since a
    // replacement could bring in other bits.
    for (const QByteArray &bytes : {QByteArray("{\"a\":1}"), QByteArray("{\"a\":2}")}) {
        QVERIFY(opened->doc->save(bytes));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(root.filePath(QStringLiteral("doc.json"))).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }
}

// A store that is not owner-only gives a new document the umask's bits and keeps, on every save,
// the bits the user gave the document.
void TestStoreDocument::otherFilesKeepTheirBits()
{
    TempRoot root;
    const QByteArray path = QFile::encodeName(root.filePath(QStringLiteral("doc.json")));
    // Returns mode_t(-1) when stat fails, a value no expected mode equals, so a missing file fails
    // the comparison.
    const auto bits = [&path] {
        struct stat st {};
        return ::stat(path.constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    };
    auto opened = openDocument(root.path());
    // The mask belongs to the whole process, so it is put back before QVERIFY can leave the
    // function. With 027, a new file's usual 0666 becomes 0640.
    const mode_t previousMask = ::umask(027);
    const bool saved = opened->doc->save("{\"a\":1}");
    ::umask(previousMask);
    QVERIFY(saved);
    QCOMPARE(bits(), mode_t(0640));
    // 0604 differs from both 0640 and 0600, so finding it after the next save shows that the bits
    // were carried over from the existing file.
    QCOMPARE(::chmod(path.constData(), 0604), 0);
    QVERIFY(opened->doc->save("{\"a\":2}"));
    QCOMPARE(bits(), mode_t(0604));
    QCOMPARE(root.read(QStringLiteral("doc.json")), QByteArray("{\"a\":2}"));
}

QTEST_GUILESS_MAIN(TestStoreDocument)
#include "tst_store_document.moc"
