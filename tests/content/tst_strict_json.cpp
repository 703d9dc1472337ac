/*
 * Checks a strict JSON reader and the scanner beneath it by comparing the text of the exception
 * each one throws with the text a table row expects. Reader rows run through a helper that turns
 * the outcome into a string, where an empty string means acceptance. Scanner rows call the scanner
 * directly, to reach faults that Qt's parser would refuse first. Messages are compared exactly, so
 * rewording one in the reader or scanner means changing the rows here too.
 */
#include "StrictJson.h"

#include <QJsonArray>
#include <QtTest>

#include <stdexcept>

using namespace TamselUpdates;

namespace {

// The text readStrictJsonObject throws, or an empty text when it accepts.
QString refusal(const QByteArray &bytes, qint64 maxBytes)
{
    // The parsed object is dropped because the verdict alone matters. An exception not derived
    // from std::runtime_error is not turned into a verdict and escapes to the test run.
    try {
        readStrictJsonObject(bytes, maxBytes);
        return {};
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
}

// Builds an object whose one member holds count arrays inside each other: count 2 with innermost 1
// gives {"a":[[1]]}. The object sits at depth 0, so the innermost text lands at depth count + 1.
QByteArray nestedArrays(int count, const QByteArray &innermost)
{
    return "{\"a\":" + QByteArray(count, '[') + innermost + QByteArray(count, ']') + "}";
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus _data and runs it once per row, so
// the names must change together.
class StrictJsonTest : public QObject {
    Q_OBJECT
private slots:
    void readerVerdicts_data()
    {
        // Row values must match these types exactly, hence the qint64 and QByteArray wrappers in
        // the rows; Qt Test itself turns a plain literal into a QString.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("expected"); // empty: accepted

        const QByteArray twelve = "{\"k\":\"1234\"}"; // 12 bytes
        QTest::newRow("empty, generous limit") << QByteArray() << qint64(1 << 20) << "Invalid metadata size";
        QTest::newRow("empty, zero limit") << QByteArray() << qint64(0) << "Invalid metadata size";
        QTest::newRow("exactly the limit") << twelve << qint64(12) << "";
        QTest::newRow("one byte over the limit") << twelve << qint64(11) << "Invalid metadata size";
        QTest::newRow("negative limit") << twelve << qint64(-1) << "Invalid metadata size";
        // The size bound is tested before anything is decoded.
        QTest::newRow("oversized and invalid UTF-8") << QByteArray("{\"k\":\"\xff\"}") << qint64(3)
                                                     << "Invalid metadata size";

        QTest::newRow("invalid byte in a string") << QByteArray("{\"k\":\"a\xff\"}") << qint64(100) << "Invalid UTF8";
        // C3 opens a two-byte sequence, but the quote that follows is no continuation byte.
        QTest::newRow("invalid byte in a key") << QByteArray("{\"\xc3\":1}") << qint64(100) << "Invalid UTF8";
        QTest::newRow("invalid byte outside JSON") << QByteArray("\xfe{}") << qint64(100) << "Invalid UTF8";
        // C0 AF spells "/" (U+002F) in two bytes where one is enough, which UTF-8 forbids.
        QTest::newRow("overlong slash") << QByteArray("{\"k\":\"\xc0\xaf\"}") << qint64(100) << "Invalid UTF8";
        // ED A0 80 would decode to U+D800, half of a surrogate pair and no character by itself.
        QTest::newRow("encoded surrogate") << QByteArray("{\"k\":\"\xed\xa0\x80\"}") << qint64(100) << "Invalid UTF8";
        // The object is already complete here, so this row shows that bytes after it are checked
        // as UTF-8 too.
        QTest::newRow("truncated sequence at end") << QByteArray("{}\xe4\xb8") << qint64(100) << "Invalid UTF8";
        QTest::newRow("valid multibyte text") << QByteArray("{\"名\":\"塔森 🌾\"}") << qint64(100) << "";

        QTest::newRow("top-level array") << QByteArray("[1]") << qint64(100) << "Invalid metadata JSON";
        QTest::newRow("top-level string") << QByteArray("\"s\"") << qint64(100) << "Invalid metadata JSON";
        QTest::newRow("top-level number") << QByteArray("7") << qint64(100) << "Invalid metadata JSON";
        QTest::newRow("grammar fault") << QByteArray("{\"a\":}") << qint64(100) << "Invalid metadata JSON";
        QTest::newRow("unquoted key") << QByteArray("{a:1}") << qint64(100) << "Invalid metadata JSON";

        QTest::newRow("plain duplicate") << QByteArray("{\"a\":1,\"a\":1}") << qint64(100) << "Duplicate JSON key";
        QTest::newRow("escaped duplicate") << QByteArray("{\"a\":1,\"\\u0061\":2}") << qint64(100)
                                           << "Duplicate JSON key";
        QTest::newRow("escaped solidus duplicate") << QByteArray("{\"a/b\":1,\"a\\/b\":2}") << qint64(100)
                                                   << "Duplicate JSON key";
        // The empty object between the two q members must not make the scanner forget the keys
        // already seen in the enclosing object.
        QTest::newRow("duplicate deep inside arrays") << QByteArray("{\"x\":[[1,{\"q\":1,\"r\":{},\"q\":2}]]}")
                                                      << qint64(100) << "Duplicate JSON key";
        QTest::newRow("keys differing in case") << QByteArray("{\"a\":1,\"A\":2}") << qint64(100) << "";
        // Keys need to be unique within one object; siblings and nested objects each start afresh.
        QTest::newRow("same key in siblings") << QByteArray("{\"x\":{\"a\":1},\"y\":{\"a\":2}}") << qint64(100) << "";
        QTest::newRow("same key nested") << QByteArray("{\"a\":{\"a\":{\"a\":1}}}") << qint64(100) << "";
        // Composed and decomposed forms are different code unit sequences.
        QTest::newRow("unnormalised keys") << QByteArray("{\"\xc3\xa9\":1,\"e\xcc\x81\":2}") << qint64(100) << "";

        // 63 arrays occupy depths 1 to 63 and put the number at 64, the deepest level accepted.
        // One more array moves it to 65 and it is refused.
        QTest::newRow("number at depth 64") << nestedArrays(63, "1") << qint64(1000) << "";
        QTest::newRow("number at depth 65") << nestedArrays(64, "1") << qint64(1000) << "JSON nesting exceeds bound";
        // The 64th array is itself at depth 64 and holds nothing deeper, so it passes; the next
        // row puts an object inside it and fails.
        QTest::newRow("empty array at depth 64") << nestedArrays(64, "") << qint64(1000) << "";
        QTest::newRow("empty object at depth 65") << nestedArrays(64, "{}") << qint64(1000)
                                                  << "JSON nesting exceeds bound";

        QTest::newRow("white space after the object") << QByteArray("{\"a\":1} \t\r\n") << qint64(100) << "";
        QTest::newRow("second object after it") << QByteArray("{\"a\":1}{}") << qint64(100) << "Invalid metadata JSON";
        QTest::newRow("letter after it") << QByteArray("{\"a\":1} x") << qint64(100) << "Invalid metadata JSON";
        // The explicit length 8 keeps the NUL after the seven bytes of the object. Without it
        // QByteArray would stop at the NUL and the row would test a valid document.
        QTest::newRow("NUL after it") << QByteArray("{\"a\":1}\0", 8) << qint64(100) << "Invalid metadata JSON";
    }

    void readerVerdicts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, expected);
        QCOMPARE(refusal(bytes, maxBytes), expected);
    }

    // Values Qt's parser takes inside an object although RFC 8259 forbids them (the refused
    // documents of a conformance suite, wrapped as a member value), beside close calls that are valid.
    void memberValuesFollowTheRfc_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        // The scanner's number faults and Qt's own refusals share this message, so these rows do
        // not show which of the two spoke.
        const QString number = QStringLiteral("Invalid metadata JSON"); // also Qt's own refusals
        const QString string = QStringLiteral("Invalid JSON string");
        QTest::newRow("2.") << QByteArray("2.") << number;
        QTest::newRow("-2.") << QByteArray("-2.") << number;
        QTest::newRow("2.e3") << QByteArray("2.e3") << number;
        QTest::newRow("2.e+3") << QByteArray("2.e+3") << number;
        QTest::newRow("0.e1") << QByteArray("0.e1") << number;
        QTest::newRow("1e") << QByteArray("1e") << number;
        QTest::newRow("1e+") << QByteArray("1E+") << number;
        QTest::newRow("minus alone") << QByteArray("-") << number;
        QTest::newRow("minus in an array") << QByteArray("[-]") << number;
        // The doubled backslash puts a literal \x00 into the JSON text, an escape JSON does not
        // have; no NUL byte is involved.
        QTest::newRow("escape x") << QByteArray("\"\\x00\"") << string;
        QTest::newRow("escape a") << QByteArray("\"\\a\"") << string;
        QTest::newRow("escaped emoji") << QByteArray("\"\\\xf0\x9f\x8c\x80\"") << number; // Qt refuses it too
        QTest::newRow("escaped raw tab") << QByteArray("\"\\\t\"") << string;
        // Quote, backslash, NUL, quote: the length 4 is needed to carry the text past the NUL.
        QTest::newRow("escaped NUL byte") << QByteArray("\"\\\0\"", 4) << string;
        QTest::newRow("raw tab") << QByteArray("\"a\tb\"") << string;
        QTest::newRow("raw newline") << QByteArray("\"a\nb\"") << string;
        QTest::newRow("raw NUL") << QByteArray("\"a\0b\"", 5) << string;
        QTest::newRow("raw control in a key") << QByteArray("{\"\x1f\":1}") << string;
        QTest::newRow("three-digit unicode escape") << QByteArray("\"\\u00A\"") << number; // Qt refuses it too
        QTest::newRow("every escape") << QByteArray("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83C\\uDF00\"") << QString();
        // JSON forbids raw characters below 0x20 in strings; 0x7F lies outside that range.
        QTest::newRow("DEL is not a control") << QByteArray("\"\x7f\"") << QString();
        QTest::newRow("literals") << QByteArray("[true,false,null]") << QString();
        QTest::newRow("negative exponent") << QByteArray("-0.5e-7") << QString();
    }

    void memberValuesFollowTheRfc()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        // Each value is tried as a direct member and again in an object inside an array, so the
        // verdict cannot depend on where the value stands.
        QCOMPARE(refusal("{\"a\": " + value + "}", 1000), expected);
        QCOMPARE(refusal("{\"a\":[{\"b\":" + value + "}]}", 1000), expected);
    }

    void returnsTheParsedObject()
    {
        const QJsonObject object =
            readStrictJsonObject("{\"text\":\"\\u5854\\n\",\"list\":[1,true,null],\"n\":-2.5e1}", 1000);
        QCOMPARE(object.value("text").toString(), QStringLiteral("塔\n"));
        QCOMPARE(object.value("list").toArray(), (QJsonArray{1, true, QJsonValue::Null}));
        QCOMPARE(object.value("n").toDouble(), -25.0);
    }

    // Texts Qt's parser never lets through to the scanner; the scanner keeps them on any text.
    void scannerVerdicts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: the whole text is one value
        QTest::newRow("missing value") << " \n" << "Missing JSON value";
        QTest::newRow("truncated array") << "[1, 2" << "Truncated array";
        QTest::newRow("array separator") << "[\"x\" 1]" << "Invalid array separator";
        QTest::newRow("key not a string") << "{1:2}" << "Expected JSON string";
        QTest::newRow("missing colon") << "{\"a\" 1}" << "Missing colon";
        // Running out of text where the colon belongs is reported as a missing colon, not as a
        // truncated object.
        QTest::newRow("text ends after key") << "{\"a\"" << "Missing colon";
        QTest::newRow("truncated object") << "{\"a\":1" << "Truncated object";
        QTest::newRow("object separator") << "{\"a\":[] \"b\":1}" << "Invalid object separator";
        QTest::newRow("truncated escape") << "\"abc\\" << "Truncated escape";
        QTest::newRow("unterminated string") << "\"abc" << "Unterminated JSON string";
        // The backslash consumes the last quote, so the string never ends.
        QTest::newRow("escaped quote does not close") << "\"abc\\\"" << "Unterminated JSON string";
        QTest::newRow("bad unicode escape") << "\"a\\u12G4\"" << "Invalid JSON string";
        // Here the short escape gets the scanner's own message; through the reader, a short escape
        // is refused with Qt's verdict instead.
        QTest::newRow("short unicode escape") << "{\"\\u00\":1}" << "Invalid JSON string";
        // U+2003 is not skipped as white space, so the scanner meets it where a key must begin.
        QTest::newRow("only RFC white space separates") << QStringLiteral("{\u2003\"a\":[ ]}") << "Expected JSON string";
        QTest::newRow("no-break space before a value") << QStringLiteral("\u00a0{}") << "Invalid metadata JSON";
        QTest::newRow("RFC white space") << QStringLiteral(" \t\r\n{ \t\"a\"\r\n:\n[ ]\t}") << "";
        QTest::newRow("broken literal") << "[tru e]" << "Invalid metadata JSON";
        QTest::newRow("numbers side by side") << "[1 2]" << "Invalid array separator";
        QTest::newRow("every number form") << "[0,-0,12,-3.25,1e5,1E+5,2.5e-3,-0.0e0]" << "";
    }

    void scannerVerdicts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The scan starts at position 0 and moves the cursor along as it accepts text.
        StrictJsonCursor cursor{text, 0};
        QString got;
        try {
            scanStrictJsonValue(cursor, 0);
        } catch (const std::runtime_error &error) {
            got = QString::fromUtf8(error.what());
        }
        QCOMPARE(got, expected);
        // Not throwing is not enough: a scan that stopped after a valid prefix would also leave
        // got empty. After a refusal the position is not checked.
        if (expected.isEmpty())
            QCOMPARE(cursor.position, text.size());
    }

    void stringTokenDecodesAndAdvances()
    {
        // The token covers indices 2 to 13, so the cursor must stop at 14: leading spaces are
        // skipped, while the space after the closing quote is left for the caller.
        StrictJsonCursor cursor{QStringLiteral("  \"a\\\"b\\u00e9\" , rest"), 0};
        QCOMPARE(readStrictJsonString(cursor), QStringLiteral("a\"bé"));
        QCOMPARE(cursor.text.mid(cursor.position), QStringLiteral(" , rest"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include must stay
// below, since a Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
QTEST_GUILESS_MAIN(StrictJsonTest)
#include "tst_strict_json.moc"
