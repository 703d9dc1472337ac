/*
 * Holds the stored shortcut document to its rules by bending a valid sample and asking the store's
 * validator for a verdict. Helpers return edits as functions, so a table row can carry one and
 * oneRulePerRow applies it to a new sample. Separate tests cover what one edit cannot show: the
 * limit on the compact size, the text bound used in measuring, the identity arguments, and the
 * exact bytes of the stored form. Nothing here opens a store or touches the disk.
 */
#include "ShortcutDocument.h"
#include "ShortcutFixtures.h"
#include "ShortcutStore.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace ShortcutFixtures;

namespace {

using Edit = std::function<void(QJsonObject &)>;

// Gives a copy, so callers must insert the array again after changing it. A missing key or a value
// that is no array gives an empty array.
QJsonArray arrayOf(const QJsonObject &document, const char *key)
{
    return document.value(QLatin1String(key)).toArray();
}

// Changes one field of one element of "items" or "groups".
Edit setIn(const char *array, int index, const char *key, const QJsonValue &value)
{
    // The element goes back into the list and the list into the document, as both are copies. The
    // capture keeps array and key as bare pointers, so callers pass string literals.
    return [=](QJsonObject &d) {
        QJsonArray list = arrayOf(d, array);
        QJsonObject element = list.at(index).toObject();
        element.insert(QLatin1String(key), value);
        list.replace(index, element);
        d.insert(QLatin1String(array), list);
    };
}

// Replaces or adds a top-level key; with an unknown key it makes the document one key too large.
Edit set(const char *key, const QJsonValue &value)
{
    return [=](QJsonObject &d) { d.insert(QLatin1String(key), value); };
}

// Adds websites that are valid in themselves, with ids from 1000 up, so only their number or their
// pins can break a rule. They all share one name, which items may do.
Edit appendItems(int count, bool pinned, bool atFront = false)
{
    return [=](QJsonObject &d) {
        QJsonArray list = arrayOf(d, "items");
        for (int i = 0; i < count; ++i) {
            const QJsonObject extra = item(uuidNumber(1000 + i), QStringLiteral("Site"), QStringLiteral("website"),
                                           QStringLiteral("https://example.org/"), {}, pinned);
            if (atFront)
                list.prepend(extra);
            else
                list.append(extra);
        }
        d.insert(QStringLiteral("items"), list);
    };
}

// Unlike items, groups need distinct names, hence the number in each; otherwise a row about the
// count would fail for a repeated name.
Edit appendGroups(int count)
{
    return [=](QJsonObject &d) {
        QJsonArray list = arrayOf(d, "groups");
        for (int i = 0; i < count; ++i)
            list.append(group(uuidNumber(2000 + i), QStringLiteral("Group %1").arg(i)));
        d.insert(QStringLiteral("groups"), list);
    };
}

// A native item's target must equal its binding's path, so the target is changed along with it. An
// empty binding has no path and gives an empty target, which is the valid unbound state.
Edit setBinding(int index, const QJsonObject &b, bool targetFollows = true)
{
    return [=](QJsonObject &d) {
        // setIn only builds an edit; the second pair of brackets applies it to the document at
        // once.
        setIn("items", index, "binding", b)(d);
        if (targetFollows)
            setIn("items", index, "target", b.value(QLatin1String("path")).toString())(d);
    };
}

Edit both(Edit first, Edit second)
{
    return [=](QJsonObject &d) {
        first(d);
        second(d);
    };
}

const QString kAppPath = QStringLiteral("/usr/share/applications/editor.desktop");

// A document of exactly `size` compact bytes, grown through bound files with long bookmarks: the
// last file's bookmark takes the bulk in steps of four characters, its identity the remainder.
QJsonObject documentOfCompactSize(qsizetype size)
{
    // The first two files carry the largest bookmark allowed. 262144 bytes make 349528 Base64
    // characters, so the two take 699056 and leave less than 349528 of the 1048576 for the last
    // one, which therefore stays within its own limit.
    const QString maxBookmark = bookmarkOfBytes(262144);
    // Builds the document for given lengths of the last bookmark and identity. Both are plain
    // ASCII, so each character adds exactly one byte to the compact form.
    const auto build = [&](qsizetype lastBookmark, qsizetype lastIdentity) {
        QJsonObject d = sampleDocument();
        QJsonArray items = arrayOf(d, "items");
        for (int i = 0; i < 3; ++i) {
            const QString path = QStringLiteral("/data/f%1").arg(i);
            const bool last = i == 2;
            items.append(item(uuidNumber(3000 + i), QStringLiteral("F"), QStringLiteral("file"), path,
                              binding(path, QString(last ? lastIdentity : 1, QLatin1Char('i')),
                                      last ? bookmarkOfLength(lastBookmark) : maxBookmark)));
        }
        d.insert(QStringLiteral("items"), items);
        return d;
    };
    // Measured with a bookmark of 4 and an identity of 1, the smallest valid pair; taking off
    // those 5 gives the size of everything else.
    const qsizetype base = compactDocumentBytes(build(4, 1).toVariantMap()).size() - 5;
    const qsizetype rest = size - base;
    // Subtracting 1 first keeps at least one character for the identity, which may not be empty.
    // With rest 9 the bookmark takes 8 and the identity 1; with rest 8 they take 4 and 4. The
    // identity thus gets 1 to 4 characters.
    const qsizetype bookmark = 4 * ((rest - 1) / 4);
    return build(bookmark, rest - bookmark);
}

} // namespace

// Needed for the Edit column, and placed outside the unnamed namespace because it specialises a Qt
// template.
Q_DECLARE_METATYPE(Edit)

class ShortcutDocumentTest : public QObject {
    Q_OBJECT

private slots:
    void oneRulePerRow_data();
    void oneRulePerRow();
    void compactSizeLimit();
    void textBoundCoversTheWrittenText_data();
    void textBoundCoversTheWrittenText();
    void identityArguments_data();
    void identityArguments();
    void compactBytesAreTheStoredForm();
};

// Each row departs from the sample in one respect, and many sit next to an accepted neighbour, so
// a failure points to a single rule. The sample has two groups and three items, one of them
// pinned; the counts in the rows build on that.
void ShortcutDocumentTest::oneRulePerRow_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("accepted");

    const QString maxBookmarkText = bookmarkOfBytes(262144);
    const QString overBookmarkText = bookmarkOfBytes(262145);

    QTest::newRow("sample") << Edit([](QJsonObject &) {}) << true;
    // The schema must be the number 1. A boolean, a text or a fraction that a loose conversion
    // might turn into 1 is refused.
    QTest::newRow("schema true") << set("schema", true) << false;
    QTest::newRow("schema text 1") << set("schema", QStringLiteral("1")) << false;
    QTest::newRow("schema 1.5") << set("schema", 1.5) << false;
    QTest::newRow("schema 2") << set("schema", 2) << false;
    QTest::newRow("tenth key") << set("extra", 0) << false;
    QTest::newRow("groups missing") << Edit([](QJsonObject &d) { d.remove(QStringLiteral("groups")); }) << false;
    QTest::newRow("groups not array") << set("groups", QJsonObject()) << false;
    // The trailing space shows that the text is compared exactly and not trimmed first.
    QTest::newRow("product") << set("product", QStringLiteral("pet-tamsel ")) << false;
    QTest::newRow("scope") << set("scope", QStringLiteral("guest-local")) << false;
    QTest::newRow("device as number") << set("device", 1) << false;
    // The revision must be in its one canonical spelling, lower case here, though a UUID parser
    // would read this as well. The nil UUID in the next row is well formed and still refused.
    QTest::newRow("revision upper case") << set("revision", QStringLiteral("9B2F0C4E-1D3A-4B5C-8D7E-0F1A2B3C4D5E")) << false;
    QTest::newRow("revision nil") << set("revision", QStringLiteral("00000000-0000-0000-0000-000000000000")) << false;

    // 2 + 18 = 20 groups is the most allowed; for items the limit is 3 + 197 = 200.
    QTest::newRow("20 groups") << appendGroups(18) << true;
    QTest::newRow("21 groups") << appendGroups(19) << false;
    QTest::newRow("200 items") << appendItems(197, false) << true;
    QTest::newRow("201 items") << appendItems(198, false) << false;
    QTest::newRow("6 pinned") << appendItems(5, true) << true;
    // 1 + 6 = 7 pins, placed before the sample's items here and after them in the next row, so the
    // count may not depend on where the pinned ones stand.
    QTest::newRow("7 pinned, first") << appendItems(6, true, true) << false;
    QTest::newRow("7 pinned, last") << appendItems(6, true) << false;

    QTest::newRow("group names differ in case") << setIn("groups", 1, "name", QStringLiteral("WORK")) << false;
    QTest::newRow("group id repeated") << setIn("groups", 1, "id", kGroupWork) << false;
    QTest::newRow("group id upper case") << setIn("groups", 1, "id", kGroupHome.toUpper()) << false;
    // Braces are a spelling that QUuid accepts, so parsing the id is not enough; the text must be
    // the canonical one.
    QTest::newRow("group id braces") << setIn("groups", 1, "id", QLatin1Char('{') + kGroupHome + QLatin1Char('}')) << false;
    QTest::newRow("group id nil") << setIn("groups", 1, "id", QStringLiteral("00000000-0000-0000-0000-000000000000")) << false;
    QTest::newRow("group extra key") << setIn("groups", 0, "color", QStringLiteral("red")) << false;
    QTest::newRow("group not object") << set("groups", QJsonArray{QStringLiteral("Work")}) << false;

    QTest::newRow("item names repeat") << setIn("items", 1, "name", QStringLiteral("Docs")) << true;
    QTest::newRow("item id repeated") << setIn("items", 1, "id", uuidNumber(1)) << false;
    // Ids are unique within their own list only, so an item may share one with a group, while a
    // repeat among items is refused.
    QTest::newRow("item id equals group id") << setIn("items", 1, "id", kGroupWork) << true;
    QTest::newRow("item extra key") << setIn("items", 0, "note", QString()) << false;
    // Swaps binding for another key, so the number of keys stays right and only a check of the
    // names can tell.
    QTest::newRow("item binding absent") << Edit([](QJsonObject &d) {
        QJsonArray list = arrayOf(d, "items");
        QJsonObject first = list.at(0).toObject();
        first.remove(QStringLiteral("binding"));
        first.insert(QStringLiteral("url"), QString());
        list.replace(0, first);
        d.insert(QStringLiteral("items"), list);
    }) << false;
    // Null is not an empty object, and only the object stands for "no binding".
    QTest::newRow("item binding null") << setIn("items", 2, "binding", QJsonValue()) << false;
    QTest::newRow("group unknown") << setIn("items", 0, "group", uuidNumber(77)) << false;
    // An empty group means the item is in none. Any other value must be the id of a group in the
    // document.
    QTest::newRow("group empty") << setIn("items", 0, "group", QString()) << true;
    QTest::newRow("group 37 units") << setIn("items", 0, "group", kGroupWork + QLatin1Char('0')) << false;
    QTest::newRow("kind capitalised") << setIn("items", 0, "kind", QStringLiteral("Website")) << false;
    QTest::newRow("colour capitalised") << setIn("items", 0, "color", QStringLiteral("Blue")) << false;
    QTest::newRow("colour grey") << setIn("items", 0, "color", QStringLiteral("grey")) << false;
    QTest::newRow("pinned as number") << setIn("items", 0, "pinned", 1) << false;

    QTest::newRow("name 100 units") << setIn("items", 0, "name", QString(100, QLatin1Char('n'))) << true;
    QTest::newRow("name 101 units") << setIn("items", 0, "name", QString(101, QLatin1Char('n'))) << false;
    QTest::newRow("name emoji") << setIn("items", 0, "name", QStringLiteral("农场 🌾")) << true;
    // Length counts UTF-16 units, not visible characters. This emoji is a surrogate pair, so 50 of
    // them make 100 units and pass, while 51 make 102 and fail.
    QTest::newRow("name 50 emoji, 100 units") << setIn("items", 0, "name", QStringLiteral("🌾").repeated(50)) << true;
    QTest::newRow("name 51 emoji") << setIn("items", 0, "name", QStringLiteral("🌾").repeated(51)) << false;
    QTest::newRow("name empty") << setIn("items", 0, "name", QString()) << false;
    QTest::newRow("name leading space") << setIn("items", 0, "name", QStringLiteral(" Docs")) << false;
    // Spaces at the ends are refused for Unicode spaces too, not just the ASCII one; inside a name
    // a plain space is fine.
    QTest::newRow("name trailing ideographic space") << setIn("items", 0, "name", QStringLiteral("Docs\u3000")) << false;
    QTest::newRow("name trailing no-break space") << setIn("items", 0, "name", QStringLiteral("Docs\u00a0")) << false;
    QTest::newRow("name inner space") << setIn("items", 0, "name", QStringLiteral("My Docs")) << true;
    QTest::newRow("name tab") << setIn("items", 0, "name", QStringLiteral("My\tDocs")) << false;
    QTest::newRow("name line feed") << setIn("items", 0, "name", QStringLiteral("My\nDocs")) << false;
    // U+0085 is a control character above the ASCII range, so a test for codes below 32 would let
    // it through.
    QTest::newRow("name C1 control") << setIn("items", 0, "name", QStringLiteral("My\u0085Docs")) << false;
    QTest::newRow("name NUL") << setIn("items", 0, "name", QStringLiteral("My").append(QChar(u'\0')).append(u"Docs")) << false;
    QTest::newRow("group name tab") << setIn("groups", 0, "name", QStringLiteral("W\tork")) << false;

    QTest::newRow("website with binding") << setIn("items", 0, "binding", binding(kAppPath)) << false;
    // An address is not tidied up on reading: it must already be stored trimmed and in canonical
    // form, as the next row shows for upper case.
    QTest::newRow("website with spaces") << setIn("items", 0, "target", QStringLiteral(" https://example.com/docs ")) << false;
    QTest::newRow("website not canonical") << setIn("items", 0, "target", QStringLiteral("HTTPS://Example.COM/docs")) << false;
    QTest::newRow("website empty") << setIn("items", 0, "target", QString()) << false;
    QTest::newRow("website ftp") << setIn("items", 0, "target", QStringLiteral("ftp://example.com/")) << false;

    QTest::newRow("native unbound") << setBinding(1, {}) << true;
    // Target and binding stand or fall together. This row empties only the target and the next
    // only the binding; both break the match.
    QTest::newRow("native empty target, bound") << setIn("items", 1, "target", QString()) << false;
    QTest::newRow("native target, no binding") << setIn("items", 1, "binding", QJsonObject()) << false;
    QTest::newRow("native target off by one") << setIn("items", 1, "target", kAppPath.chopped(1)) << false;
    // Read loosely as text, a number gives an empty string, which could pass for an unbound
    // target, so the type must be checked as well.
    QTest::newRow("native target as number") << setIn("items", 2, "target", 0) << false;
    QTest::newRow("binding relative path") << setBinding(1, binding(QStringLiteral("apps/editor.desktop"))) << false;
    // Qt counts paths starting with ":/" as absolute, so resource paths need a refusal of their
    // own.
    QTest::newRow("binding resource path") << setBinding(1, binding(QStringLiteral(":/editor.desktop"))) << false;
    // The slash counts too: 1 + 16383 = 16384 is the longest path allowed, and the next row has
    // one more.
    QTest::newRow("binding path 16384") << setBinding(1, binding(QLatin1Char('/') + QString(16383, QLatin1Char('p')))) << true;
    QTest::newRow("binding path 16385") << setBinding(1, binding(QLatin1Char('/') + QString(16384, QLatin1Char('p')))) << false;
    QTest::newRow("binding identity 513") << setBinding(1, binding(kAppPath, QString(513, QLatin1Char('i')))) << false;
    QTest::newRow("binding identity empty") << setBinding(1, binding(kAppPath, QString())) << false;
    // The lambda is called on the spot, so the row gets the finished binding with one key too
    // many.
    QTest::newRow("binding extra key") << setBinding(1, [] {
        QJsonObject b = binding(kAppPath);
        b.insert(QStringLiteral("kind"), QStringLiteral("application"));
        return b;
    }()) << false;
    QTest::newRow("bookmark 262144 bytes") << setBinding(1, binding(kAppPath, QStringLiteral("id"), maxBookmarkText)) << true;
    QTest::newRow("bookmark 262145 bytes") << setBinding(1, binding(kAppPath, QStringLiteral("id"), overBookmarkText)) << false;
    // Qt's default Base64 decoding skips characters outside the alphabet, so text like this would
    // decode without complaint. The stored text has to be exact.
    QTest::newRow("bookmark line break") << setBinding(1, binding(kAppPath, QStringLiteral("id"), QStringLiteral("eyJraW5k\nIjoiZmlsZSJ9"))) << false;
    QTest::newRow("bookmark no padding") << setBinding(1, binding(kAppPath, QStringLiteral("id"), QStringLiteral("YWJjZA"))) << false;
    QTest::newRow("bookmark padded") << setBinding(1, binding(kAppPath, QStringLiteral("id"), QStringLiteral("YWJjZA=="))) << true;
    QTest::newRow("bookmark extra padding") << setBinding(1, binding(kAppPath, QStringLiteral("id"), QStringLiteral("YWJjZA==="))) << false;
    QTest::newRow("bookmark url alphabet") << setBinding(1, binding(kAppPath, QStringLiteral("id"), QStringLiteral("-_-_"))) << false;
    // Differs from the padded row above only in the last letter, in bits that the padding leaves
    // unused. Encoding the decoded bytes again would give other text, so it is not canonical.
    QTest::newRow("bookmark non-canonical bits") << setBinding(1, binding(kAppPath, QStringLiteral("id"), QStringLiteral("YWJjZB=="))) << false;
    // Eight characters long, so the length is a valid multiple of four and only the foreign
    // character can give it away.
    QTest::newRow("bookmark beyond Latin-1") << setBinding(1, binding(kAppPath, QStringLiteral("id"), QStringLiteral("YWJj\u4e2d==="))) << false;
    QTest::newRow("bookmark Latin-1 letter") << setBinding(1, binding(kAppPath, QStringLiteral("id"), QStringLiteral("YWJ\u00e9"))) << false;
}

// The identity arguments are the sample's own in every row, so a verdict of false comes from the
// edit alone.
void ShortcutDocumentTest::oneRulePerRow()
{
    QFETCH(Edit, edit);
    QFETCH(bool, accepted);
    QJsonObject d = sampleDocument();
    edit(d);
    QCOMPARE(ShortcutStore::validateLocalDocument(d, kProfile, kPet, kDevice), accepted);
}

// The size limit is exact: 1048576 compact bytes pass and one more is refused, although each
// single field is still within its own limit.
void ShortcutDocumentTest::compactSizeLimit()
{
    const QJsonObject atLimit = documentOfCompactSize(1048576);
    // Measured with Qt's writer and not the project's, so that a mistake in the builder cannot
    // hide one in the validator.
    QCOMPARE(QJsonDocument(atLimit).toJson(QJsonDocument::Compact).size(), 1048576);
    QVERIFY(ShortcutStore::validateLocalDocument(atLimit, kProfile, kPet, kDevice));

    const QJsonObject over = documentOfCompactSize(1048577);
    QCOMPARE(QJsonDocument(over).toJson(QJsonDocument::Compact).size(), 1048577);
    QVERIFY(!ShortcutStore::validateLocalDocument(over, kProfile, kPet, kDevice));

    // Control characters in paths are written as six-byte escapes: five such items fit, a sixth
    // passes the limit although the document holds far fewer characters than that.
    const QString path = QLatin1Char('/') + QString(16383, QChar(u'\x01'));
    // Each item writes the path twice, as target and in the binding: 2 × 16383 × 6 = 196596 bytes
    // of escapes. Five items make 982980 and stay below the limit, six make 1179576. The path has
    // the full 16384 units, so it is valid in itself.
    const auto withEscapedItems = [&](int count) {
        QJsonObject d = sampleDocument();
        QJsonArray items = arrayOf(d, "items");
        for (int i = 0; i < count; ++i)
            items.append(item(uuidNumber(4000 + i), QStringLiteral("F"), QStringLiteral("file"), path, binding(path)));
        d.insert(QStringLiteral("items"), items);
        return d;
    };
    const QJsonObject five = withEscapedItems(5);
    QVERIFY(QJsonDocument(five).toJson(QJsonDocument::Compact).size() <= 1048576);
    QVERIFY(ShortcutStore::validateLocalDocument(five, kProfile, kPet, kDevice));
    const QJsonObject six = withEscapedItems(6);
    QVERIFY(QJsonDocument(six).toJson(QJsonDocument::Compact).size() > 1048576);
    QVERIFY(!ShortcutStore::validateLocalDocument(six, kProfile, kPet, kDevice));
}

// Texts are chosen by how JSON writes them: unchanged, as two-byte or six-byte escapes, as several
// UTF-8 bytes, or as a surrogate half that has no UTF-8 form. Empty text still costs its two
// quotes.
void ShortcutDocumentTest::textBoundCoversTheWrittenText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain ASCII") << QStringLiteral("https://example.com/a?b=c#d");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c");
    QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r\t");
    QTest::newRow("other control characters") << QString::fromUtf16(u"\x01\x1f\x7f");
    QTest::newRow("Latin and CJK") << QStringLiteral("café 站点");
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"\U0001F600");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800));
    QTest::newRow("empty") << QString();
}

// The bound decides whether a document must be written out to be measured: it may overshoot,
// never fall short of what the compact writer makes of the text.
void ShortcutDocumentTest::textBoundCoversTheWrittenText()
{
    QFETCH(QString, text);
    // Wrapping the text in an array adds two brackets. Without them the text and its quotes
    // remain, so the empty text counts as 2.
    const qsizetype written = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).size() - 2;
    QVERIFY2(compactTextBound(text) >= written, qPrintable(QString::number(written)));
    // The overload taking a length knows nothing of the content, so it must allow for the worst
    // text of that length and may not be below the bound for this one.
    QVERIFY(compactTextBound(text) <= compactTextBound(text.size()));
}

// The document is the same in every row and only the arguments vary. Profile and pet stand in for
// each other in two rows, which gives a well-formed id that is still the wrong one.
void ShortcutDocumentTest::identityArguments_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("pet");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("own") << kProfile << kPet << kDevice << true;
    QTest::newRow("another device") << kProfile << kPet << QStringLiteral("another-device") << false;
    QTest::newRow("another profile") << kPet << kPet << kDevice << false;
    QTest::newRow("another pet") << kProfile << kProfile << kDevice << false;
    QTest::newRow("device empty") << kProfile << kPet << QString() << false;
    // Compared as text, so the same id in upper case does not match.
    QTest::newRow("profile upper case") << kProfile.toUpper() << kPet << kDevice << false;
}

void ShortcutDocumentTest::identityArguments()
{
    QFETCH(QString, profile);
    QFETCH(QString, pet);
    QFETCH(QString, device);
    QFETCH(bool, accepted);
    QCOMPARE(ShortcutStore::validateLocalDocument(sampleDocument(), profile, pet, device), accepted);

    // The argument rules hold even for a document written for exactly those values.
    const QString longKey(257, QLatin1Char('k'));
    // The document carries the very key that is passed in, so the refusal is due to the 257
    // characters and not to a mismatch; with 256 the same construction is accepted below.
    QVERIFY(!ShortcutStore::validateLocalDocument(document({}, {}, longKey), kProfile, kPet, longKey));
    const QString key256(256, QLatin1Char('k'));
    QVERIFY(ShortcutStore::validateLocalDocument(document({}, {}, key256), kProfile, kPet, key256));
    const QString withNul = QStringLiteral("key").append(QChar(u'\0'));
    // Again the key matches the document's, so it is the NUL character that is refused.
    QVERIFY(!ShortcutStore::validateLocalDocument(document({}, {}, withNul), kProfile, kPet, withNul));
}

// Pins down the bytes themselves, as the size limit is counted on this form.
void ShortcutDocumentTest::compactBytesAreTheStoredForm()
{
    const QVariantMap state = sampleDocument().toVariantMap();
    const QByteArray bytes = compactDocumentBytes(state);
    // Keys are written in sorted order, which puts device first.
    QVERIFY(bytes.startsWith("{\"device\":"));
    // The number must survive the trip through a QVariantMap as 1, not as text or with a fraction.
    QVERIFY(bytes.contains("\"schema\":1,"));
    QCOMPARE(QJsonDocument::fromJson(bytes).object(), sampleDocument());
    // Parsing the bytes and writing them again with Qt's compact writer gives the same bytes, so
    // sizes measured either way agree.
    QCOMPARE(QJsonDocument(QJsonDocument::fromJson(bytes).object()).toJson(QJsonDocument::Compact), bytes);
}

// Needs no display, since everything here is plain data handling.
QTEST_GUILESS_MAIN(ShortcutDocumentTest)
#include "tst_shortcut_document.moc"
