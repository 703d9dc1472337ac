/*
 * Checks LegacyShortcuts::parse against JSON files of three shapes, mostly made by changing one
 * member of a fixture that is otherwise valid. The large table ties each input to an error mark
 * and a format label, and table() compares both, then checks the payload of accepted inputs with
 * ShortcutStore. Three further groups of tests compare whole payloads across the shapes, run the
 * structure scan on its own and probe the size limit. The tests share no state; inputs are rebuilt
 * from the fixtures, so rows can be added or removed independently.
 */
#include "LegacyShortcuts.h"

#include "LegacyFixtures.h"
#include "ShortcutStore.h"

#include <QtTest>

#include <functional>

using namespace LegacyFixtures;

namespace {

enum class Shape { Native, Backup, Share };

// These must match the parser's format labels character for character, as QCOMPARE checks them in
// full. A format can be reported on failure too, so a label in a row does not mean that the input
// is accepted.
const QString kNative = QStringLiteral("旧本机配置 schema 1");
const QString kBackup = QStringLiteral("旧个人备份 v1");
const QString kShare = QStringLiteral("旧分享配置 v1");

QJsonObject base(Shape shape)
{
    // There is no default branch, so a compiler that checks enum switches can point out a new
    // enumerator. Share leaves by the break, which gives the function a return on its last line.
    switch (shape) {
    case Shape::Native:
        return nativeConfig();
    case Shape::Backup:
        return backupPackage();
    case Shape::Share:
        break;
    }
    return sharePackage();
}

// The path of a native configuration's member inside each shape.
QString nativePath(Shape shape, const QString &path)
{
    // A backup package holds the whole native configuration under its "backup" member, so
    // "groups/1/name" becomes "backup/groups/1/name". Share files keep the path unchanged; their
    // rows spell out "portable/..." themselves.
    return shape == Shape::Backup ? QStringLiteral("backup/") + path : path;
}

QString text(int mark)
{
    // Marks count from 1 while the list of error texts counts from 0, so mark 10 reads entry 9.
    // Mark 0 gives a null string, which compares equal to an empty error. Reordering the parser's
    // texts changes the meaning of the marks in the table.
    return mark == 0 ? QString() : LegacyShortcuts::errorTexts().at(mark - 1);
}

// A value nested `level` levels below the top-level object, inside arrays.
QByteArray nestedAt(int level)
{
    QByteArray value = "1";
    // The top-level object supplies the first level, so the loop adds level - 1 arrays: level 1
    // gives {"deep":1} and level 3 gives {"deep":[[1]]}.
    for (int i = 1; i < level; ++i)
        value = '[' + value + ']';
    return "{\"deep\":" + value + "}";
}

// Builds unpinned folders with distinct ids, so the item count can be tested without meeting the
// pinned limit or an id clash. A defined first replaces entry 0, for example with the number 7;
// Undefined leaves the whole list valid.
QJsonArray manyItems(int count, const QJsonValue &first)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i) {
        items.append(i == 0 && !first.isUndefined()
                         ? first
                         : QJsonValue(QJsonObject{{QStringLiteral("id"), uuid(1000 + i)},
                                                  {QStringLiteral("kind"), QStringLiteral("folder")},
                                                  {QStringLiteral("name"), QStringLiteral("F%1").arg(i)},
                                                  {QStringLiteral("pinned"), false},
                                                  {QStringLiteral("target"), QString()}}));
    }
    return items;
}

// The ids start at 2000 and the targets are absolute paths, which leaves the number of pinned
// items as the one thing that can fail.
QJsonArray pinnedItems(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QJsonObject{{QStringLiteral("id"), uuid(2000 + i)},
                                 {QStringLiteral("kind"), QStringLiteral("file")},
                                 {QStringLiteral("name"), QStringLiteral("P%1").arg(i)},
                                 {QStringLiteral("pinned"), true},
                                 {QStringLiteral("target"), QStringLiteral("/tmp/p%1").arg(i)}});
    return items;
}

// With clash set, entry 1 takes entry 0's id in upper case, which needs a count of at least 2 to
// have an effect. The hour wraps at 24, so entry 24 is at hour 0 again; in a list of 100 the times
// repeat but the ids do not.
QJsonArray legacyTimes(int count, bool clash)
{
    QJsonArray times;
    for (int i = 0; i < count; ++i)
        times.append(QJsonObject{{QStringLiteral("id"), clash && i == 1 ? uuid(3000).toUpper() : uuid(3000 + i)},
                                 {QStringLiteral("hour"), i % 24},
                                 {QStringLiteral("minute"), 0},
                                 {QStringLiteral("enabled"), false}});
    return times;
}

// These ids differ from the fixture's group ids, so putting this list into a valid file also
// leaves items whose groupID no longer matches a group.
QJsonArray groupsOf(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{QStringLiteral("id"), uuid(4000 + i)}, {QStringLiteral("name"), QStringLiteral("G%1").arg(i)}});
    return list;
}

// With TAMSEL_WRITE_SEEDS set to a directory, every row's input of at most 64 KiB is also written
// there: the table is the fuzzers' seed corpus (tests/fuzz/seeds).
void writeSeed(const QByteArray &input)
{
    const QString directory = qEnvironmentVariable("TAMSEL_WRITE_SEEDS");
    if (directory.isEmpty() || input.size() > 65536)
        return;
    QString name = QString::fromUtf8(QTest::currentDataTag()).toLower();
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    QFile file(directory + QLatin1Char('/') + name + QStringLiteral(".json"));
    // The directory must exist already, as QFile does not create it. QVERIFY returns from this
    // helper alone: a failed write marks the row as failed, but table() still goes on to parse the
    // input.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(input) == input.size());
}

} // namespace

// Qt Test calls the private slots in declaration order and finds a test's rows through the slot
// with the same name plus "_data". Renaming one of such a pair without the other leaves the test
// without its rows.
class LegacyShortcutsTest : public QObject {
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void nativePayloadIsExactlyTheShortcuts();
    void sharePayloadMatchesNative();
    void structureScan_data();
    void structureScan();
    void sizeBoundary();
};

// Each row: one valid file of one shape with one change (or raw bytes), the mark it must give
// (0 = success) and the label reached.
void LegacyShortcutsTest::table_data()
{
    // The values streamed into a row must follow this order and these exact types, and the QFETCH
    // calls in table() use the same names.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("mark");
    QTest::addColumn<QString>("format");

    // An empty path means the unchanged fixture, and value is then ignored. Otherwise a single
    // member is changed, so the expected mark can be traced to that change.
    const auto row = [](const char *name, Shape shape, const QString &path, const QJsonValue &value, int mark,
                        const QString &format) {
        const QJsonObject root = path.isEmpty() ? base(shape) : edited(base(shape), path, value);
        QTest::newRow(name) << bytes(root) << mark << format;
    };
    // Adds the same change to a native file and to a backup package. The mark must be the same for
    // both; the path prefix and the expected label are what differ.
    const auto both = [&](const char *name, const QString &path, const QJsonValue &value, int mark) {
        row((QByteArray("native: ") + name).constData(), Shape::Native, nativePath(Shape::Native, path), value, mark,
            kNative);
        row((QByteArray("backup: ") + name).constData(), Shape::Backup, nativePath(Shape::Backup, path), value, mark,
            kBackup);
    };
    // Undefined stands for a member that must be missing and Null for one that is present with the
    // JSON value null. The parser can treat the two differently, so they are not interchangeable
    // in the rows.
    const QJsonValue gone(QJsonValue::Undefined);
    const QJsonValue null(QJsonValue::Null);

    row("native valid", Shape::Native, {}, {}, 0, kNative);
    row("backup valid", Shape::Backup, {}, {}, 0, kBackup);
    row("share valid", Shape::Share, {}, {}, 0, kShare);

    // E1, E2: size and JSON.
    QTest::newRow("E1 empty") << QByteArray() << 1 << QString();
    // Inputs refused with mark 1 or 2 are expected to have an empty label, since they fail before
    // a format is chosen. They are streamed as raw bytes because a QJsonObject cannot express
    // broken JSON.
    QTest::newRow("E2 not JSON") << QByteArray("{\"a\":") << 2 << QString();
    QTest::newRow("E2 top-level array") << QByteArray("[{}]") << 2 << QString();
    QTest::newRow("E2 byte-order mark") << QByteArray("\xEF\xBB\xBF") + bytes(nativeConfig()) << 2 << QString();
    QTest::newRow("E2 trailing data") << bytes(nativeConfig()) + " {}" << 2 << QString();
    {
        QByteArray twice = bytes(nativeConfig());
        // Adds "a" and its escaped spelling to one nested object. They are the same name once
        // unescaped, so comparing the raw text would miss the repeat. The search text relies on
        // compact output from bytes(); if it is not found, the file stays valid and the row fails.
        twice.replace("\"accessoryLayoutV1\":", "\"a\":1,\"\\u0061\":2,\"accessoryLayoutV1\":");
        QTest::newRow("E2 name repeated as \\u0061") << twice << 2 << QString();
    }
    // A pair around the depth limit. At level 64 the structure passes and the input fails later as
    // an incomplete native configuration, hence mark 10 with a label. One level deeper it is
    // refused as JSON, with no label.
    QTest::newRow("E10 scalar at level 64") << nestedAt(64) << 10 << kNative;
    QTest::newRow("E2 scalar at level 65") << nestedAt(65) << 2 << QString();
    {
        QByteArray spaced = bytes(nativeConfig());
        // These are the four white space characters that JSON allows between tokens. The
        // byte-order mark above is not one of them, which is why that row expects a failure.
        spaced.prepend(" \t\r\n");
        QTest::newRow("white space before the object") << spaced << 0 << kNative;
    }

    // E3..E5: the envelope.
    row("E3 package with a native body", Shape::Native, QStringLiteral("format"), QStringLiteral("x"), 3, kNative);
    // Envelope failures are expected under the native label even when the input began as a share
    // or backup package. The package's own label appears in rows where the envelope is accepted.
    row("E3 unknown envelope member", Shape::Share, QStringLiteral("extra"), 1, 3, kNative);
    row("E3 version as text", Shape::Share, QStringLiteral("version"), QStringLiteral("1"), 3, kNative);
    row("E3 version 2", Shape::Share, QStringLiteral("version"), 2, 3, kNative);
    row("E3 nil package id", Shape::Share, QStringLiteral("id"), QStringLiteral("00000000-0000-0000-0000-000000000000"), 3,
        kNative);
    row("E3 braced package id", Shape::Share, QStringLiteral("id"), QStringLiteral("{") + uuid(5) + QStringLiteral("}"), 3,
        kNative);
    // The values are doubles because they do not fit a 32-bit int. The lower bound is inclusive:
    // -63113904001 fails and -63113904000 passes.
    row("E3 createdAt below range", Shape::Share, QStringLiteral("createdAt"), -63113904001.0, 3, kNative);
    row("createdAt lower bound", Shape::Share, QStringLiteral("createdAt"), -63113904000.0, 0, kShare);
    row("createdAt fraction", Shape::Share, QStringLiteral("createdAt"), 1.5, 0, kShare);
    row("E3 createdAt above range", Shape::Share, QStringLiteral("createdAt"), 253402300800.0, 3, kNative);
    row("E3 missing purpose", Shape::Share, QStringLiteral("purpose"), gone, 3, kNative);
    {
        QByteArray real = bytes(sharePackage());
        // The text is patched after serialising because a number stored in a QJsonObject would not
        // keep the spelling 1.0. The parser must compare the number's value, not its text.
        real.replace("\"version\":1", "\"version\":1.0");
        QTest::newRow("version 1.0") << real << 0 << kShare;
    }
    // The purpose still says backup in these three rows, so a missing body, an additional portable
    // body and a body of the wrong type all end in mark 4. The share counterparts below use mark
    // 5.
    row("E4 backup purpose without backup", Shape::Backup, QStringLiteral("backup"), gone, 4, kNative);
    row("E4 backup purpose with portable", Shape::Backup, QStringLiteral("portable"), QJsonObject(), 4, kNative);
    row("E4 backup not an object", Shape::Backup, QStringLiteral("backup"), QJsonArray(), 4, kNative);
    row("E5 share with backup too", Shape::Share, QStringLiteral("backup"), nativeConfig(), 5, kNative);
    row("E5 purpose other", Shape::Share, QStringLiteral("purpose"), QStringLiteral("other"), 5, kNative);
    row("E5 share without portable", Shape::Share, QStringLiteral("portable"), gone, 5, kNative);

    // E6..E9: the share fragment.
    row("E6 no shortcuts", Shape::Share, QStringLiteral("portable/shortcuts"), gone, 6, kShare);
    row("E6 shortcuts an array", Shape::Share, QStringLiteral("portable/shortcuts"), QJsonArray(), 6, kShare);
    row("E6 unknown fragment member", Shape::Share, QStringLiteral("portable/device"), device(), 6, kShare);
    row("E7 pet scale 1.41", Shape::Share, QStringLiteral("portable/preferences/petScale"), 1.41, 7, kShare);
    row("pet scale 1.4", Shape::Share, QStringLiteral("portable/preferences/petScale"), 1.4, 0, kShare);
    row("E7 weather among preferences", Shape::Share, QStringLiteral("portable/preferences/weather"),
        QStringLiteral("sunny"), 7, kShare);
    // In a share file preferences and schedule may be null. The native configuration is stricter:
    // null preferences there give mark 10.
    row("preferences null", Shape::Share, QStringLiteral("portable/preferences"), null, 0, kShare);
    row("schedule null", Shape::Share, QStringLiteral("portable/schedule"), null, 0, kShare);
    row("E8 101 legacy times", Shape::Share, QStringLiteral("portable/schedule/legacyTimes"), legacyTimes(101, false), 8,
        kShare);
    row("100 legacy times", Shape::Share, QStringLiteral("portable/schedule/legacyTimes"), legacyTimes(100, false), 0,
        kShare);
    row("E8 legacy times sharing an id", Shape::Share, QStringLiteral("portable/schedule/legacyTimes"),
        legacyTimes(2, true), 8, kShare);
    row("E8 work plan without weekdays", Shape::Share, QStringLiteral("portable/schedule/workPlan/weekdays"), gone, 8,
        kShare);
    // A number in a path is an array index, so this reaches the id of the first period.
    row("E8 period with a nil id", Shape::Share, QStringLiteral("portable/schedule/workPlan/periods/0/id"),
        QStringLiteral("00000000-0000-0000-0000-000000000000"), 8, kShare);
    row("E9 extra shortcuts member", Shape::Share, QStringLiteral("portable/shortcuts/pinned"), QJsonArray(), 9, kShare);
    row("E9 items not an array", Shape::Share, QStringLiteral("portable/shortcuts/items"), QJsonObject(), 9, kShare);

    // E10: the native configuration, plain and inside a backup package.
    both("E10 missing groups", QStringLiteral("groups"), gone, 10);
    both("E10 schema 2", QStringLiteral("schemaVersion"), 2, 10);
    both("E10 nil revision", QStringLiteral("revision"), QStringLiteral("00000000-0000-0000-0000-000000000000"), 10);
    both("E10 preferences null", QStringLiteral("preferences"), null, 10);
    // A complete preferences object has nine members, so an additional one is refused even though
    // the nine are valid.
    both("E10 preferences with a tenth member", QStringLiteral("preferences/extra"), true, 10);
    both("E10 water minutes 241", QStringLiteral("preferences/waterMinutes"), 241, 10);
    both("E10 device without a layout flag", QStringLiteral("device/accessoryLayoutV1"), gone, 10);
    both("E10 pet x beyond 1e15", QStringLiteral("device/petX"), 2e15, 10);
    both("E10 room motion unknown", QStringLiteral("device/room/motion"), QStringLiteral("fast"), 10);
    both("E10 location name 61 characters", QStringLiteral("device/room/location/name"), QString(61, QLatin1Char('x')),
         10);
    both("E10 101 legacy times", QStringLiteral("schedule/legacyTimes"), legacyTimes(101, false), 10);
    both("E10 legacy times sharing an id", QStringLiteral("schedule/legacyTimes"), legacyTimes(2, true), 10);
    both("E10 shortcuts an object", QStringLiteral("shortcuts"), QJsonObject(), 10);
    // Optional parts of the native configuration may be null, as here, or missing, as in the next
    // row.
    both("room and location null", QStringLiteral("device/room"), null, 0);
    both("no work plan", QStringLiteral("schedule/workPlan"), gone, 0);

    // E11..E25: the item reader.
    both("E11 201 items with a bad first entry", QStringLiteral("shortcuts"), manyItems(201, 7), 11);
    both("200 items", QStringLiteral("shortcuts"), manyItems(200, QJsonValue::Undefined), 0);
    // The fixture's items still name groups that this list does not hold, which would give mark
    // 16. Mark 11 must win, so the group count is checked before the items are read.
    both("E11 21 groups", QStringLiteral("groups"), groupsOf(21), 11);
    row("E11 share 21 groups", Shape::Share, QStringLiteral("portable/shortcuts/groups"), groupsOf(21), 11, kShare);
    both("E12 group not an object", QStringLiteral("groups/1"), QStringLiteral("g"), 12);
    both("E13 group name with trailing space", QStringLiteral("groups/1/name"), QStringLiteral("Home "), 13);
    both("E13 group name with a control character", QStringLiteral("groups/1/name"), QStringLiteral("Ho\u0007me"), 13);
    both("E13 group name 101 characters", QStringLiteral("groups/1/name"), QString(101, QLatin1Char('g')), 13);
    // Group 0 has this id in the fixture, so ids must be compared without regard to case.
    // Otherwise two groups would end up with one id, as the payload holds that id in lower case.
    both("E13 group ids differ in case only", QStringLiteral("groups/1/id"), kGroupWork.toLower(), 13);
    both("E13 extra group member", QStringLiteral("groups/0/color"), QStringLiteral("red"), 13);
    both("E14 item not an object", QStringLiteral("shortcuts/1"), null, 14);
    both("E15 item ids differ in case only", QStringLiteral("shortcuts/2/id"), uuid(1).toUpper(), 15);
    both("E15 nil item id", QStringLiteral("shortcuts/0/id"), QStringLiteral("00000000-0000-0000-0000-000000000000"), 15);
    both("E15 braced item id", QStringLiteral("shortcuts/0/id"), QStringLiteral("{") + uuid(1) + QStringLiteral("}"), 15);
    both("E15 unknown kind", QStringLiteral("shortcuts/0/kind"), QStringLiteral("url"), 15);
    both("E15 pinned as text", QStringLiteral("shortcuts/0/pinned"), QStringLiteral("true"), 15);
    both("E15 empty name", QStringLiteral("shortcuts/0/name"), QString(), 15);
    // A native website item keeps its address in target, so a website member is refused by its
    // presence, even when empty.
    both("E15 native item with website", QStringLiteral("shortcuts/1/website"), QString(), 15);
    both("E16 unknown group", QStringLiteral("shortcuts/0/groupID"), uuid(999), 16);
    both("E16 group id as number", QStringLiteral("shortcuts/0/groupID"), 1, 16);
    both("E17 tag colour 3", QStringLiteral("shortcuts/0/tagColor"), 3, 17);
    both("E17 tag colour unknown", QStringLiteral("shortcuts/0/tagColor"), QStringLiteral("pink"), 17);
    both("E18 target with U+0000", QStringLiteral("shortcuts/1/target"), QStringLiteral("/usr/a\u0000b"), 18);
    // The slash makes the length 16384 + 1 = 16385 units. It also makes the path absolute, so the
    // failure cannot be the one for relative targets.
    both("E18 target 16385 units", QStringLiteral("shortcuts/1/target"),
         QStringLiteral("/") + QString(16384, QLatin1Char('a')), 18);
    both("E18 target null", QStringLiteral("shortcuts/1/target"), null, 18);
    both("E19 relative target", QStringLiteral("shortcuts/1/target"), QStringLiteral("Applications/x.app"), 19);
    // 350001 is not a multiple of 4, so this text is not valid Base64 either. Expecting 20 and not
    // 21 shows that the length is checked before decoding.
    both("E20 bookmark 350001 characters", QStringLiteral("shortcuts/1/bookmark"),
         QString(350001, QLatin1Char('A')), 20);
    both("E20 bookmark a number", QStringLiteral("shortcuts/1/bookmark"), 5, 20);
    both("E21 bookmark without padding", QStringLiteral("shortcuts/1/bookmark"), QStringLiteral("Ym9va21hcms"), 21);
    // With one pad, the low two bits of the last character carry no data and must be zero. The
    // valid text ends in s, value 44 or 101100; t is 45 or 101101, so a stray bit is set. A
    // lenient decoder would accept both spellings.
    both("E21 bookmark with stray bits before the padding", QStringLiteral("shortcuts/1/bookmark"),
         QStringLiteral("Ym9va21hcmt="), 21);
    // With two pads, four bits are unused. R is 17 or 010001 and leaves a stray bit, while Q in
    // the next row is 16 or 010000 and decodes cleanly to one byte.
    both("E21 bookmark with stray bits before two pads", QStringLiteral("shortcuts/1/bookmark"), QStringLiteral("QR=="), 21);
    both("bookmark of one byte", QStringLiteral("shortcuts/1/bookmark"), QStringLiteral("QQ=="), 0);
    both("E21 bookmark padding inside", QStringLiteral("shortcuts/1/bookmark"), QStringLiteral("Ym9v=21hcms="), 21);
    both("E21 bookmark of padding only", QStringLiteral("shortcuts/1/bookmark"), QStringLiteral("===="), 21);
    // The underscore belongs to the URL variant of Base64, which is not accepted here.
    both("E21 bookmark outside the alphabet", QStringLiteral("shortcuts/1/bookmark"), QStringLiteral("Ym9v_21hcms="), 21);
    // 262145 and 262144 bytes both encode to 349528 characters, as each needs 87382 groups of
    // four. The text length cannot separate this row from the accepted one below, so the decoded
    // size must be checked.
    both("E21 bookmark over 262144 bytes", QStringLiteral("shortcuts/1/bookmark"),
         QString::fromLatin1(QByteArray(262145, 'b').toBase64()), 21);
    both("bookmark of 262144 bytes", QStringLiteral("shortcuts/1/bookmark"),
         QString::fromLatin1(QByteArray(262144, 'b').toBase64()), 0);
    both("empty bookmark", QStringLiteral("shortcuts/1/bookmark"), QString(), 0);
    both("E23 website target not http", QStringLiteral("shortcuts/0/target"), QStringLiteral("ftp://example.com/"), 23);
    both("E23 website target with a password", QStringLiteral("shortcuts/0/target"),
         QStringLiteral("https://u:p@example.com/"), 23);
    // Share items carry the address in website instead of target. A website item must have that
    // member, an application must not have it, and target is refused as an unknown member with
    // mark 15.
    row("E22 share website without website", Shape::Share, QStringLiteral("portable/shortcuts/items/0/website"), gone,
        22, kShare);
    row("E22 share application with empty website", Shape::Share, QStringLiteral("portable/shortcuts/items/1/website"),
        QString(), 22, kShare);
    row("E15 share item with a target", Shape::Share, QStringLiteral("portable/shortcuts/items/1/target"),
        QStringLiteral("/x"), 15, kShare);
    row("E23 share website javascript", Shape::Share, QStringLiteral("portable/shortcuts/items/0/website"),
        QStringLiteral("javascript:alert(1)"), 23, kShare);
    // The limit covers the list as a whole: these seven items are valid one by one, and six of
    // them pass.
    both("E24 seven pinned", QStringLiteral("shortcuts"), pinnedItems(7), 24);
    both("six pinned", QStringLiteral("shortcuts"), pinnedItems(6), 0);
    // Group 0 already has this name. The name is valid by itself, so the clash gives mark 24 and
    // not 13, the mark for a bad group entry.
    both("E24 group names equal without case", QStringLiteral("groups/1/name"), QStringLiteral("工作"), 24);
    {
        // Mark 25 needs both lists to be empty. This object has no items but keeps its groups, and
        // is accepted as it stands; the row before it also removes the groups.
        QJsonObject empty = edited(nativeConfig(), QStringLiteral("shortcuts"), QJsonArray());
        QTest::newRow("E25 empty lists") << bytes(edited(empty, QStringLiteral("groups"), QJsonArray())) << 25 << kNative;
        QTest::newRow("one group, no items") << bytes(empty) << 0 << kNative;
        QJsonObject share = edited(sharePackage(), QStringLiteral("portable/shortcuts/items"), QJsonArray());
        QTest::newRow("E25 share empty lists")
            << bytes(edited(share, QStringLiteral("portable/shortcuts/groups"), QJsonArray())) << 25 << kShare;
    }
}

void LegacyShortcutsTest::table()
{
    QFETCH(QByteArray, input);
    QFETCH(int, mark);
    QFETCH(QString, format);

    writeSeed(input);
    const LegacyShortcuts::ParseResult result = LegacyShortcuts::parse(input);
    QCOMPARE(result.error, text(mark));
    QCOMPARE(result.format, format);
    // A payload must be present exactly when there is no error, so a caller cannot receive a
    // partial result beside an error text.
    QCOMPARE(result.payload.isEmpty(), mark != 0);
    if (mark == 0) {
        QVERIFY(ShortcutStore::validateBackupDocument(result.payload));
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. The
        // additional parentheses stop the macro from splitting the list at its commas.
        QCOMPARE(result.payload.keys(), (QStringList{"groups", "items", "schemaVersion"}));
    }
    // Pure: the same bytes give the same result.
    const LegacyShortcuts::ParseResult again = LegacyShortcuts::parse(input);
    QCOMPARE(again.payload, result.payload);
    QCOMPARE(again.error, result.error);
}

void LegacyShortcutsTest::nativePayloadIsExactlyTheShortcuts()
{
    const LegacyShortcuts::ParseResult result = LegacyShortcuts::parse(bytes(nativeConfig()));
    // The website item's target becomes its website, groupID becomes group in lower case and
    // tagColor becomes color; items without an address or group get empty strings. Member order
    // does not matter to the comparison, but the order of groups and items does.
    const QJsonObject expected{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("groups"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), kGroupWork.toLower()}, {QStringLiteral("name"), QStringLiteral("工作")}},
                    QJsonObject{{QStringLiteral("id"), kGroupHome}, {QStringLiteral("name"), QStringLiteral("Home")}}}},
        {QStringLiteral("items"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), uuid(1)},
                                {QStringLiteral("kind"), QStringLiteral("website")},
                                {QStringLiteral("name"), QStringLiteral("Docs")},
                                {QStringLiteral("website"), QStringLiteral("https://example.com/docs?q=%E4%B8%AD")},
                                {QStringLiteral("pinned"), true},
                                {QStringLiteral("group"), kGroupWork.toLower()},
                                {QStringLiteral("color"), QStringLiteral("green")}},
                    QJsonObject{{QStringLiteral("id"), uuid(2)},
                                {QStringLiteral("kind"), QStringLiteral("application")},
                                {QStringLiteral("name"), QStringLiteral("Editor")},
                                {QStringLiteral("website"), QString()},
                                {QStringLiteral("pinned"), false},
                                {QStringLiteral("group"), QString()},
                                {QStringLiteral("color"), QStringLiteral("blue")}},
                    QJsonObject{{QStringLiteral("id"), uuid(3)},
                                {QStringLiteral("kind"), QStringLiteral("folder")},
                                {QStringLiteral("name"), QStringLiteral("Projects")},
                                {QStringLiteral("website"), QString()},
                                {QStringLiteral("pinned"), false},
                                {QStringLiteral("group"), kGroupHome},
                                {QStringLiteral("color"), QStringLiteral("blue")}}}}};
    QCOMPARE(result.error, QString());
    QCOMPARE(result.payload, expected);
    // Nothing of the target, the bookmark, the preferences or the device reaches the payload.
    const QByteArray out = bytes(result.payload);
    // The strings are searched for in the serialised bytes, so a leak is found at whatever depth
    // it occurs, and QVERIFY2 names the string that was found.
    for (const char *absent : {"editor.desktop", "Ym9va21hcms", "petScale", "accessoryLayoutV1", "legacyTimes"})
        QVERIFY2(!out.contains(absent), absent);
}

void LegacyShortcutsTest::sharePayloadMatchesNative()
{
    // The three fixtures describe the same shortcuts in different shapes, so their payloads must
    // be equal. Two failed parses would also compare equal; the valid rows in table() rule that
    // out.
    QCOMPARE(LegacyShortcuts::parse(bytes(sharePackage())).payload,
             LegacyShortcuts::parse(bytes(nativeConfig())).payload);
    QCOMPARE(LegacyShortcuts::parse(bytes(backupPackage())).payload,
             LegacyShortcuts::parse(bytes(nativeConfig())).payload);
}

void LegacyShortcutsTest::structureScan_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    // Names must be unique within one object, not across the document, so the scan has to keep a
    // separate set of names for each open object.
    QTest::newRow("same name in sibling objects") << QByteArray(R"({"x":{"a":1},"y":{"a":2},"z":[{"a":1},{"a":1}]})") << true;
    QTest::newRow("repeated in a nested object") << QByteArray(R"({"x":[{"b":1,"a":1,"a":2}]})") << false;
    QTest::newRow("escaped quote in a name") << QByteArray(R"({"a\"":1,"a":2})") << true;
    QTest::newRow("escaped quote repeated") << QByteArray(R"({"a\"":1,"a\u0022":2})") << false;
    // The escaped surrogate pair and the four UTF-8 bytes are both U+1F600. The scan must join the
    // pair before comparing names.
    QTest::newRow("surrogate pair and plain") << QByteArray("{\"\\ud83d\\ude00\":1,\"\xF0\x9F\x98\x80\":2}") << false;
    QTest::newRow("slash escaped") << QByteArray(R"({"a/b":1,"a\/b":2})") << false;
    QTest::newRow("names differing in case") << QByteArray(R"({"A":1,"a":2})") << true;
    // The first string ends in an escaped backslash, so the quote after it closes the string; in
    // the second string the quote is escaped and does not. Confusing the two would make the scan
    // count braces that are only text.
    QTest::newRow("braces inside strings") << QByteArray(R"({"a":"}{][\\","b":"\"}"})") << true;
    // Depth is measured by the level of a value, not by the number of open containers. An empty
    // array at level 64 is the 65th container but holds nothing at level 65, so it passes.
    QTest::newRow("empty containers at level 64") << nestedAt(64).replace("1", "[]") << true;
    QTest::newRow("empty object at level 64") << nestedAt(64).replace("1", "{}") << true;
    QTest::newRow("scalar at level 65") << nestedAt(65) << false;
}

void LegacyShortcutsTest::structureScan()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    // Qt's parser must accept the input first, repeated names included. A refusal below then comes
    // from the structure scan and not from a typing error in the row.
    QVERIFY(QJsonDocument::fromJson(json).isObject());
    QCOMPARE(LegacyShortcuts::structureAccepted(json), accepted);
}

void LegacyShortcutsTest::sizeBoundary()
{
    QByteArray exact = bytes(nativeConfig());
    // Trailing spaces are valid JSON, so the padding changes the size and nothing else. The file
    // is accepted at exactly maxBytes.
    exact.append(QByteArray(LegacyShortcuts::maxBytes - exact.size(), ' '));
    QCOMPARE(exact.size(), LegacyShortcuts::maxBytes);
    QCOMPARE(LegacyShortcuts::parse(exact).error, QString());
    exact.append(' ');
    // One more space takes the size to maxBytes + 1. The error is the same as for empty input, and
    // the empty label shows that the content was not classified.
    const LegacyShortcuts::ParseResult over = LegacyShortcuts::parse(exact);
    QCOMPARE(over.error, text(1));
    QCOMPARE(over.format, QString());
}

// Runs the tests under QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(LegacyShortcutsTest)
#include "tst_legacy_shortcuts.moc"
