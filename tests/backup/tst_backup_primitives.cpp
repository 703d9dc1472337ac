/*
 * Pins down the low-level helpers that backups rest on: canonical JSON and its digest, bounded
 * reads and comparisons of files, atomic owner-only writes, and the validators for keys, ids,
 * times and owners. Most tests come in pairs, where a _data slot fills a table and the slot of the
 * same name runs once per row, with a fresh temporary directory if it touches files. The file
 * helpers report trouble with an empty result or false, while decoding and the key and owner
 * checks throw; thrownBy turns the thrown message into a string that stays empty when nothing is
 * thrown. The two sync tests run a separate program under strace, so that a chosen system call
 * fails there and not in the test process.
 */
#include "BackupPrimitives.h"
#include "FileSafety.h"

#include "GroupedProcess.h"
#include "TempRoot.h"
#include "ThrownBy.h"

#include <QtTest>

#include <QJsonArray>

#include <sys/stat.h>

using namespace TamselBackup;

namespace {

// Follows links, as stat does. A failed stat gives 0, a mode that none of the comparisons here
// expects, so a missing file fails the test instead of matching by chance.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file with st_mode 0100600 gives 0600.
    return st.st_mode & 07777;
}

} // namespace

// Qt Test runs the private slots as tests and finds a table by adding _data to a slot's name.
// Rename both together, or QFETCH has no table to fetch from.
class BackupPrimitivesTest : public QObject {
    Q_OBJECT

private slots:
    void canonicalBytesAreQtCompactForm();
    void digestIsLowerHexSha256();

    void readFileBounds_data();
    void readFileBounds();
    void readFileRefusesLinks();
    void fileHoldsExactlyTheBytes_data();
    void fileHoldsExactlyTheBytes();

    void decodeCanonical_data();
    void decodeCanonical();
    void decodeCanonicalAgreesWithTheWriter_data();
    void decodeCanonicalAgreesWithTheWriter();

    void writeAtomicallyOwnerOnly();
    void writeAtomicallyRefusals_data();
    void writeAtomicallyRefusals();
    void refusedDirectorySync_data();
    void refusedDirectorySync();
    void failedDataSync_data();
    void failedDataSync();

    void requireExactKeys_data();
    void requireExactKeys();
    void uuidStrings_data();
    void uuidStrings();
    void epochMillis_data();
    void epochMillis();
    void sha256Hex_data();
    void sha256Hex();
    void owners_data();
    void owners();
    void revisions();
};

void BackupPrimitivesTest::canonicalBytesAreQtCompactForm()
{
    // The keys are listed out of order. QJsonObject keeps them sorted, so z, y comes out as y, z
    // here, and b, a, c comes out as a, b, c in the outer object.
    QJsonObject inner { { "z", true }, { "y", QJsonValue::Null } };
    // The values cover spellings where JSON leaves a choice: 1 without a decimal point, 2.5, a
    // non-ASCII character kept as UTF-8, a newline and quotes that are escaped, and a slash that
    // is not.
    const QJsonObject object { { "b", QJsonArray { 1, 2.5, QStringLiteral("中") } }, { "a", inner },
                               { "c", QStringLiteral("line\n\"q\"/") } };
    // Golden bytes: every digest in the subsystem depends on this exact form.
    QCOMPARE(canonical(object), QByteArray("{\"a\":{\"y\":null,\"z\":true},\"b\":[1,2.5,\"\xE4\xB8\xAD\"],"
                                           "\"c\":\"line\\n\\\"q\\\"/\"}"));
    // An empty object is two bytes long and so stays distinct from the empty array that readFile
    // gives on failure.
    QCOMPARE(canonical(QJsonObject()), QByteArray("{}"));
}

void BackupPrimitivesTest::digestIsLowerHexSha256()
{
    // A fixed value pins the algorithm, the lower case and the full 64 digits. Comparing two calls
    // of digest with each other would prove none of these.
    QCOMPARE(digest("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Empty input is hashed like other input; it does not give an empty string.
    QVERIFY(isSha256Hex(digest(QByteArray())));
}

// The limit is inclusive: 64 bytes pass a limit of 64 and 65 do not.
void BackupPrimitivesTest::readFileBounds_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exactly the limit") << 64 << 64 << true;
    QTest::newRow("one over the limit") << 65 << 64 << false;
    QTest::newRow("one byte") << 1 << 64 << true;
    // An empty result is also how readFile reports a refusal, so this row expects an empty array
    // whichever way accepted is set.
    QTest::newRow("empty file") << 0 << 64 << false;
}

void BackupPrimitivesTest::readFileBounds()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    QFETCH(bool, accepted);
    TestSupport::TempRoot root;
    const QByteArray bytes(size, 'x');
    const QString path = root.write(QStringLiteral("f.json"), bytes);
    // A refusal gives nothing at all, not a shortened read: for 65 bytes against a limit of 64,
    // the first 64 must not come back.
    QCOMPARE(readFile(path, limit), accepted ? bytes : QByteArray());
}

void BackupPrimitivesTest::readFileRefusesLinks()
{
    TestSupport::TempRoot root;
    const QString real = root.write(QStringLiteral("dir/f.json"), "{}");
    // The real path is read first, so that the refusals below come from the kind of path and not
    // from the content or the limit.
    QCOMPARE(readFile(real, 100), QByteArray("{}"));
    QVERIFY(QFile::link(real, root.filePath(QStringLiteral("link.json"))));
    // This link is a parent directory. linkdir/f.json ends in a regular file, so a check of the
    // last path component alone would let it through.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("dir")), root.filePath(QStringLiteral("linkdir"))));
    QCOMPARE(readFile(root.filePath(QStringLiteral("link.json")), 100), QByteArray());
    QCOMPARE(readFile(root.filePath(QStringLiteral("linkdir/f.json")), 100), QByteArray());
    QCOMPARE(readFile(QStringLiteral("dir/f.json"), 100), QByteArray()); // relative
    QCOMPARE(readFile(root.filePath(QStringLiteral("dir")), 100), QByteArray()); // a directory
    QCOMPARE(readFile(root.filePath(QStringLiteral("none.json")), 100), QByteArray());
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // blocking open would hang the test.
    QVERIFY(::mkfifo(QFile::encodeName(root.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
    QCOMPARE(readFile(root.filePath(QStringLiteral("fifo")), 100), QByteArray()); // returns, never blocks
}

void BackupPrimitivesTest::fileHoldsExactlyTheBytes_data()
{
    QTest::addColumn<QByteArray>("onDisk"); // empty: no file
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("holds");
    // Larger than the piece it compares at a time, differing only in its last byte.
    const QByteArray large(200000, 'x');
    // The limit of 300000 lies well above the 200000 bytes in play, so in this row and the next
    // three the content alone decides.
    QTest::newRow("same bytes") << large << large << 300000 << true;
    // Index 199999 is the last of 200000 bytes, so a comparison that stops after an earlier piece
    // would wrongly answer true.
    QTest::newRow("last byte differs") << large << QByteArray(large).replace(199999, 1, "y") << 300000 << false;
    // With 200001 bytes on disk the expected bytes are a complete prefix of the file. The next row
    // is the reverse, 199999 bytes that match as far as they go. Neither counts as holding the
    // bytes.
    QTest::newRow("file longer") << large + 'x' << large << 300000 << false;
    QTest::newRow("file shorter") << large.chopped(1) << large << 300000 << false;
    // The bytes are equal, but 200000 is over the limit of 199999, and the limit wins.
    QTest::newRow("over the limit") << large << large << 199999 << false;
    QTest::newRow("no file") << QByteArray() << QByteArray("{}") << 100 << false;
    // Empty expected bytes match nothing. Otherwise a caller with an empty value could take an
    // unreadable file for a match.
    QTest::newRow("empty expected") << QByteArray("{}") << QByteArray() << 100 << false;
}

void BackupPrimitivesTest::fileHoldsExactlyTheBytes()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(QByteArray, expected);
    QFETCH(int, limit);
    QFETCH(bool, holds);
    TestSupport::TempRoot root;
    const QString path = root.filePath(QStringLiteral("f.json"));
    // The row without a file must leave the path absent; writing its empty bytes would create an
    // empty file instead.
    if (!onDisk.isEmpty())
        root.write(QStringLiteral("f.json"), onDisk);
    QCOMPARE(fileHolds(path, limit, expected), holds);
    // fileHolds has to agree with a full read followed by a comparison. The emptiness test is
    // needed because readFile gives an empty array on failure, which would equal an empty expected
    // value.
    QCOMPARE(fileHolds(path, limit, expected), !expected.isEmpty() && readFile(path, limit) == expected);
    if (!onDisk.isEmpty()) {
        // Never through a link.
        QVERIFY(QFile::link(path, root.filePath(QStringLiteral("link.json"))));
        // This also runs in the row where the direct path holds the bytes, so there the link alone
        // turns the answer to false.
        QVERIFY(!fileHolds(root.filePath(QStringLiteral("link.json")), limit, expected));
    }
}

// Two messages are told apart: one for a length of zero or above MaxDocumentBytes, and one for
// content that is not JSON, not an object or not in canonical form.
void BackupPrimitivesTest::decodeCanonical_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // empty: accepted

    // These bytes are {"a":1,"b":{"c":"d"}}. The rows for the space, the key order, the trailing
    // newline and the duplicate key hold the same document spelled differently.
    const QByteArray good = canonical(QJsonObject { { "a", 1 }, { "b", QJsonObject { { "c", "d" } } } });
    QTest::newRow("canonical") << good << "";
    QTest::newRow("empty") << QByteArray() << "empty or oversized document";
    // Spaces alone are not valid JSON either, so the expected message shows that the length is
    // judged before the content.
    QTest::newRow("over 8 MiB") << QByteArray(MaxDocumentBytes + 1, ' ') << "empty or oversized document";
    QTest::newRow("space after colon") << QByteArray("{\"a\": 1,\"b\":{\"c\":\"d\"}}") << "invalid or noncanonical document";
    QTest::newRow("keys out of order") << QByteArray("{\"b\":{\"c\":\"d\"},\"a\":1}") << "invalid or noncanonical document";
    QTest::newRow("trailing newline") << good + '\n' << "invalid or noncanonical document";
    // A parsed object has one value per key, so after parsing this equals the good document. Only
    // the bytes still show the repeated key.
    QTest::newRow("duplicate key") << QByteArray("{\"a\":1,\"a\":1,\"b\":{\"c\":\"d\"}}") << "invalid or noncanonical document";
    // This is valid compact JSON, but the result is a QJsonObject, so an array at the top level
    // has no place to go.
    QTest::newRow("array at top level") << QByteArray("[1]") << "invalid or noncanonical document";
    QTest::newRow("truncated") << good.chopped(1) << "invalid or noncanonical document";
    QTest::newRow("not json") << QByteArray("farm") << "invalid or noncanonical document";
}

void BackupPrimitivesTest::decodeCanonical()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QJsonObject decoded;
    // The namespace is spelled out because the test slot of the same name hides the function
    // inside this class.
    QCOMPARE(thrownBy([&] { decoded = TamselBackup::decodeCanonical(bytes); }), error);
    // An accepted document must survive the round trip: writing the decoded object gives the input
    // back byte for byte.
    if (error.isEmpty())
        QCOMPARE(canonical(decoded), bytes);
}

void BackupPrimitivesTest::decodeCanonicalAgreesWithTheWriter_data()
{
    // Documents the parser accepts, canonical or not: decodeCanonical takes exactly those that Qt's
    // compact writer gives back byte for byte, however it comes to its answer.
    QTest::addColumn<QByteArray>("bytes");
    // The text is read up to its first NUL byte, so a row cannot contain one. The table has no
    // column for the expected answer; the test works it out.
    const auto row = [](const char *name, const char *json) { QTest::newRow(name) << QByteArray(json); };
    row("integers", "{\"a\":0,\"b\":-7,\"c\":1800000000000,\"d\":999999999999999,\"e\":100000000000000}");
    row("sixteen digits", "{\"a\":1234567890123456}");
    // This is 2^53 + 1, the first whole number that a double cannot hold, so it matters here how
    // the parser stores integers.
    row("large integer", "{\"a\":9007199254740993}");
    row("minus zero", "{\"a\":-0}");
    row("fractions", "{\"a\":2.5,\"b\":0.85,\"c\":-0.1,\"d\":123456.789}");
    // 2.50 and 2.5 are the same number, so the parsed value cannot tell which spelling was in the
    // bytes.
    row("fraction with a trailing zero", "{\"a\":2.50}");
    row("fraction of many digits", "{\"a\":0.1000000000000000055511151231257827}");
    row("small fraction", "{\"a\":0.00001}");
    row("minus zero fraction", "{\"a\":-0.0}");
    row("integral fraction", "{\"a\":1.0}");
    row("exponent", "{\"a\":1e3}");
    row("literals and empty containers", "{\"a\":true,\"b\":false,\"c\":null,\"d\":{},\"e\":[]}");
    row("nested arrays", "{\"a\":[[1,[2]],{\"b\":[\"c\"]}]}");
    // Keys sort by character code, where B (0x42) comes before a (0x61). This row is therefore in
    // sorted order and the next one is not.
    row("upper case before lower case keys", "{\"B\":1,\"a\":2}");
    row("lower case before upper case keys", "{\"a\":1,\"B\":2}");
    // A key that is a prefix of another sorts first, so a comes before ab.
    row("a key before its extension", "{\"a\":1,\"ab\":2}");
    row("empty key", "{\"\":1,\"a\":2}");
    row("non-ASCII keys", "{\"\xc3\xa9\":1,\"\xe4\xb8\xad\":2}");
    row("short escapes", "{\"a\":\"\\\"\\\\\\n\\t\"}");
    // JSON allows an escaped slash, but the writer leaves slashes bare, as the golden bytes in the
    // first test show.
    row("escaped slash", "{\"a\":\"\\/\"}");
    row("escaped letter", "{\"a\":\"\\u0041\"}");
    // This row and the next differ only in the case of one hex digit, so at most one of them can
    // match what the writer gives.
    row("escaped control, lower case", "{\"a\":\"\\u001f\"}");
    row("escaped control, upper case", "{\"a\":\"\\u001F\"}");
    row("DEL as it is", "{\"a\":\"\x7f\"}");
    row("Latin, CJK and emoji", "{\"a\":\"caf\xc3\xa9 \xe7\xab\x99 \xf0\x9f\x98\x80\"}");
    row("noncharacter U+FFFF", "{\"a\":\"\xef\xbf\xbf\"}");
    // The two escapes are the UTF-16 halves of U+1F600, the emoji that an earlier row holds as the
    // four UTF-8 bytes F0 9F 98 80.
    row("escaped surrogate pair", "{\"a\":\"\\ud83d\\ude00\"}");
    row("space inside a string", "{\"a\":\"b c\"}");
    row("space before a value", "{\"a\": 1}");
}

void BackupPrimitivesTest::decodeCanonicalAgreesWithTheWriter()
{
    QFETCH(QByteArray, bytes);
    QJsonParseError parseError {};
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &parseError);
    // A row that does not parse would be refused by both sides and so pass without testing
    // anything.
    QVERIFY2(parseError.error == QJsonParseError::NoError && parsed.isObject(), "the row must parse");
    // The expected answer comes from Qt itself: parse, write back, compare. If the writer's output
    // changes with the Qt in use, the expectation changes with it, and decodeCanonical must still
    // agree.
    const bool writerAgrees = canonical(parsed.object()) == bytes;
    const bool accepted = thrownBy([&] { TamselBackup::decodeCanonical(bytes); }).isEmpty();
    QCOMPARE(accepted, writerAgrees);
}

void BackupPrimitivesTest::writeAtomicallyOwnerOnly()
{
    TestSupport::TempRoot root;
    const QString path = root.filePath(QStringLiteral("out.json"));
    QVERIFY(writeAtomically(path, "{\"a\":1}"));
    QCOMPARE(root.read(QStringLiteral("out.json")), QByteArray("{\"a\":1}"));
    QCOMPARE(modeOf(path), mode_t(0600));

    // Replacing a world-readable file leaves an owner-only one.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                      | QFileDevice::ReadGroup));
    // Confirms the starting mode. If the permission change had no effect, the check for 0600 after
    // the second write would prove nothing.
    QCOMPARE(modeOf(path), mode_t(0644));
    // Exactly MaxDocumentBytes is still accepted. The content is a run of x and not JSON, so
    // writeAtomically does not depend on what the bytes mean.
    QVERIFY(writeAtomically(path, QByteArray(MaxDocumentBytes, 'x')));
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(QFileInfo(path).size(), MaxDocumentBytes);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show
    // up.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "out.json" });
}

void BackupPrimitivesTest::writeAtomicallyRefusals_data()
{
    QTest::addColumn<QString>("target"); // relative to the root
    QTest::addColumn<int>("size");
    // Zero bytes are refused, so a write cannot produce a file that readFile would then report as
    // a failure.
    QTest::newRow("zero bytes") << "keep.json" << 0;
    QTest::newRow("over 8 MiB") << "keep.json" << int(MaxDocumentBytes + 1);
    // Renaming over the link would replace it, and writing through it would change keep.json. The
    // test looks for both effects.
    QTest::newRow("target is a link") << "link.json" << 4;
    QTest::newRow("parent is a link") << "linkdir/keep.json" << 4;
    QTest::newRow("parent missing") << "missing/new.json" << 4;
    // keep.json is a regular file, used here as if it were a folder.
    QTest::newRow("parent is a file") << "keep.json/new.json" << 4;
    QTest::newRow("target is a directory") << "dir" << 4;
}

void BackupPrimitivesTest::writeAtomicallyRefusals()
{
    QFETCH(QString, target);
    QFETCH(int, size);
    TestSupport::TempRoot root;
    root.write(QStringLiteral("keep.json"), "old");
    root.write(QStringLiteral("dir/keep.json"), "old");
    QVERIFY(QFile::link(root.filePath(QStringLiteral("keep.json")), root.filePath(QStringLiteral("link.json"))));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("dir")), root.filePath(QStringLiteral("linkdir"))));
    // Taken after the setup, so the links and folders made above belong to the expected listing.
    const QStringList before = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QVERIFY(!writeAtomically(root.filePath(target), QByteArray(size, 'n')));
    QCOMPARE(root.read(QStringLiteral("keep.json")), QByteArray("old"));
    // This is where the row with the linked parent would land if the link were followed.
    QCOMPARE(root.read(QStringLiteral("dir/keep.json")), QByteArray("old"));
    // A link that had been replaced by a regular file would keep its name and pass the listing
    // check, so its type is tested as well.
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("link.json"))).isSymLink());
    // No temporary file left behind anywhere.
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // entryList does not descend, so the listing of the root would miss a temporary file left
    // inside dir.
    QCOMPARE(QDir(root.filePath(QStringLiteral("dir"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList { "keep.json" });
}

// A file system that cannot sync directories at all (fsync gives EINVAL or ENOTSUP) has the file
// in place after the rename; only a real sync failure may report the write as failed.
void BackupPrimitivesTest::refusedDirectorySync_data()
{
    QTest::addColumn<QString>("injected"); // the errno every fsync call gets
    QTest::addColumn<bool>("written");
    QTest::newRow("EINVAL") << "EINVAL" << true;
    QTest::newRow("ENOTSUP") << "EOPNOTSUPP" << true; // the same number on Linux
    QTest::newRow("EIO") << "EIO" << false;
}

void BackupPrimitivesTest::refusedDirectorySync()
{
    QFETCH(QString, injected);
    QFETCH(bool, written);
    // procfs is one such file system; nothing can be written there, but its directories show the errno.
    QVERIFY(TamselResources::syncDirectory(QStringLiteral("/proc")));
    // These direct checks stand before the skip and so run on machines without strace too.
    QVERIFY(TamselResources::directorySyncRefused(EINVAL));
    QVERIFY(!TamselResources::directorySyncRefused(EIO));
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");

    TestSupport::TempRoot root;
    const QString path = root.filePath(QStringLiteral("out.json"));
    // strace follows child processes with -f, discards its log and makes fsync return the chosen
    // error without syncing. The program named by ATOMIC_WRITE_RUNNER gets the target path and
    // exits with 0 when the write succeeded and 1 when it failed.
    TestSupport::GroupedProcess writer;
    // The file itself is synced with fdatasync, so only the directory's fsync fails.
    writer.start(QStringLiteral("strace"), { "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                             "inject=fsync:error=" + injected, ATOMIC_WRITE_RUNNER, path });
    QVERIFY(writer.waitForFinished(60000));
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), written ? 0 : 1);
    // The new bytes are in place even in the EIO row, because the rename comes before the
    // directory sync. A reported failure therefore does not mean that the target is unchanged.
    QCOMPARE(root.read(QStringLiteral("out.json")), QByteArray("{\"a\":1}"));
    QCOMPARE(modeOf(path), mode_t(0600));
}

// The file's own data sync fails (an I/O error): the write fails before its rename and leaves the
// target as it was, with nothing beside it.
void BackupPrimitivesTest::failedDataSync_data()
{
    QTest::addColumn<QByteArray>("existing"); // the target's bytes before; empty: no target
    QTest::newRow("new file") << QByteArray();
    QTest::newRow("replacing a file") << QByteArray("{\"old\":true}");
}

void BackupPrimitivesTest::failedDataSync()
{
    QFETCH(QByteArray, existing);
    // Without strace the failure cannot be brought about, so the row is skipped and does not count
    // as passed.
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    TestSupport::TempRoot root;
    const QString path = root.filePath(QStringLiteral("out.json"));
    if (!existing.isEmpty())
        root.write(QStringLiteral("out.json"), existing);
    const QStringList before = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The failing call now comes before the rename, so unlike in the directory sync test the new
    // bytes must not reach the target.
    TestSupport::GroupedProcess writer;
    // The file is synced with fdatasync; the directory, after the rename, with fsync.
    writer.start(QStringLiteral("strace"), { "-f", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
                                             "inject=fdatasync:error=EIO", ATOMIC_WRITE_RUNNER, path });
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 1);
    // Without an earlier target the path must stay absent; with one, the old file must still be
    // there and its bytes are compared next.
    QCOMPARE(QFileInfo::exists(path), !existing.isEmpty());
    if (!existing.isEmpty())
        QCOMPARE(root.read(QStringLiteral("out.json")), existing);
    // The temporary file exists by the time its sync fails, so this catches a failure path that
    // forgets to remove it.
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

// The required keys are a and b. Order does not matter, but a missing key, an extra key or a
// different case is refused.
void BackupPrimitivesTest::requireExactKeys_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same keys, other order") << QStringList { "b", "a" } << true;
    QTest::newRow("one missing") << QStringList { "a" } << false;
    QTest::newRow("one extra") << QStringList { "a", "b", "c" } << false;
    QTest::newRow("case differs") << QStringList { "A", "b" } << false;
}

void BackupPrimitivesTest::requireExactKeys()
{
    QFETCH(QStringList, present);
    QFETCH(bool, accepted);
    QJsonObject object;
    // The value 1 is the same throughout, so only the names can decide the outcome.
    for (const QString &key : present)
        object.insert(key, 1);
    QCOMPARE(thrownBy([&] { TamselBackup::requireExactKeys(object, { "a", "b" }); }),
             accepted ? QString() : QStringLiteral("unknown or missing fields"));
}

// One spelling of an id is accepted: lower case, with hyphens, without braces and not nil. QUuid
// can also parse upper-case and braced text, so a successful parse is not enough.
void BackupPrimitivesTest::uuidStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("lower-case") << "0b6f1f5e-2a4c-4c1b-9d53-7e0f4f0a1c21" << true;
    QTest::newRow("upper-case") << "0B6F1F5E-2A4C-4C1B-9D53-7E0F4F0A1C21" << false;
    QTest::newRow("braced") << "{0b6f1f5e-2a4c-4c1b-9d53-7e0f4f0a1c21}" << false;
    QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << false;
    QTest::newRow("no hyphens") << "0b6f1f5e2a4c4c1b9d537e0f4f0a1c21" << false;
    QTest::newRow("empty") << "" << false;
}

void BackupPrimitivesTest::uuidStrings()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(isUuidString(text), accepted);
}

void BackupPrimitivesTest::epochMillis_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1") << QJsonValue(1) << true;
    // The upper bound is inclusive, and one more is refused. Both numbers must be exact as
    // doubles, or this row and the row one above the bound would test the same value.
    QTest::newRow("upper bound") << QJsonValue(double(MaxEpochMillis)) << true;
    QTest::newRow("0") << QJsonValue(0) << false;
    QTest::newRow("one above") << QJsonValue(double(MaxEpochMillis + 1)) << false;
    QTest::newRow("fraction") << QJsonValue(1.5) << false;
    // Digits in a string are not converted; the JSON value has to be a number.
    QTest::newRow("numeric string") << QJsonValue(QStringLiteral("1800000000000")) << false;
    // Infinity is stored as a number and is greater than 0, so the lower bound does not stop it.
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << false;
}

void BackupPrimitivesTest::epochMillis()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, accepted);
    QCOMPARE(isEpochMillis(value), accepted);
}

void BackupPrimitivesTest::sha256Hex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("64 lower hex") << QString(64, QLatin1Char('a')) << true;
    QTest::newRow("upper-case") << QString(64, QLatin1Char('A')) << false;
    QTest::newRow("63") << QString(63, QLatin1Char('a')) << false;
    // These are 65 characters, of which the first 64 are valid. A regular expression ending in a
    // dollar sign would accept them, since that also matches before a final newline.
    QTest::newRow("trailing newline") << QString(64, QLatin1Char('a')) + QLatin1Char('\n') << false;
}

void BackupPrimitivesTest::sha256Hex()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(isSha256Hex(text), accepted);
}

void BackupPrimitivesTest::owners_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("accepted");
    const QString id = QStringLiteral("0b6f1f5e-2a4c-4c1b-9d53-7e0f4f0a1c21");
    // The longest device allowed has 256 characters; the next row is one longer.
    QTest::newRow("device of 256") << id << QString(256, QLatin1Char('d')) << true;
    QTest::newRow("device of 257") << id << QString(257, QLatin1Char('d')) << false;
    // The NUL is a fourth character of the string. A conversion to a C string would cut the text
    // to dev and hide it.
    QTest::newRow("device with NUL") << id << QStringLiteral("dev") + QChar(0) << false;
    QTest::newRow("empty device") << id << QString() << false;
    QTest::newRow("profile upper-case") << id.toUpper() << QStringLiteral("d") << false;
}

void BackupPrimitivesTest::owners()
{
    QFETCH(QString, profile);
    QFETCH(QString, device);
    QFETCH(bool, accepted);
    // The pet instance id is the same valid value in all rows, so a refusal comes from the profile
    // or the device.
    const Owner owner { profile, QStringLiteral("5c0c7a0e-9f1e-4f2a-8a41-3a6a8d1b2e90"), device };
    QCOMPARE(thrownBy([&] { validateOwner(owner); }), accepted ? QString() : QStringLiteral("invalid local owner"));
}

void BackupPrimitivesTest::revisions()
{
    const Revisions a { { "farm", "1" }, { "shortcuts", "2" } };
    QVERIFY(sameRevisions(a, a));
    // A missing entry counts as a difference, not as a module without changes. The next line keeps
    // the keys and changes one value.
    QVERIFY(!sameRevisions(a, Revisions { { "farm", "1" } }));
    QVERIFY(!sameRevisions(a, Revisions { { "farm", "1" }, { "shortcuts", "3" } }));
}

// Runs with QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(BackupPrimitivesTest)
#include "tst_backup_primitives.moc"
