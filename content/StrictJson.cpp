/*
 * Checks JSON twice: Qt parses the bytes and supplies the returned object, then a recursive
 * scanner walks the decoded text and can only veto it. The scanner picks a branch by a value's
 * first character, and arrays and objects call back into it one level deeper. All steps share one
 * cursor, and each successful step leaves it just past what it consumed. Lexical helpers report a
 * mismatch by returning false, while the structural steps throw, after which the cursor is of no
 * further use.
 */
#include "StrictJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QStringDecoder>

#include <stdexcept>

namespace TamselUpdates {

namespace {

// Also bounds the recursion, and so the stack. The top level is 0, so a container at depth 64
// passes only when empty: a value inside it would be at 65.
constexpr int maxDepth = 64;

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

bool atEnd(const StrictJsonCursor &cursor) { return cursor.position >= cursor.text.size(); }

// The caller must have ruled out atEnd first, as at() requires a valid index.
QChar current(const StrictJsonCursor &cursor) { return cursor.text.at(cursor.position); }

// RFC 8259 white space: nothing else separates tokens.
bool isJsonSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

void skipSpace(StrictJsonCursor &cursor)
{
    while (!atEnd(cursor) && isJsonSpace(current(cursor)))
        ++cursor.position;
}

bool isDigit(const StrictJsonCursor &cursor)
{
    // Compares with ASCII digits because QChar's own digit test also takes those of other scripts.
    return !atEnd(cursor) && current(cursor) >= QLatin1Char('0') && current(cursor) <= QLatin1Char('9');
}

// One or more digits; false when there is none.
bool digits(StrictJsonCursor &cursor)
{
    if (!isDigit(cursor))
        return false;
    while (isDigit(cursor))
        ++cursor.position;
    return true;
}

bool accept(StrictJsonCursor &cursor, char c)
{
    // A mismatch leaves the cursor where it was, so callers can probe for optional characters and
    // ignore the result.
    if (atEnd(cursor) || current(cursor) != QLatin1Char(c))
        return false;
    ++cursor.position;
    return true;
}

// number = [ "-" ] ( "0" / digit1-9 *digit ) [ "." 1*digit ] [ ( "e" / "E" ) [ "+" / "-" ] 1*digit ].
// Qt's parser also takes "2.", "1e" and "-" followed by nothing.
bool scanNumber(StrictJsonCursor &cursor)
{
    accept(cursor, '-');
    // A leading zero ends the integer part. In "[01]" the number stops after "0", and nextMember
    // then refuses the "1" as a separator.
    if (!accept(cursor, '0') && !digits(cursor))
        return false;
    // For "2." the point is taken but no digit follows, so the number is refused.
    if (accept(cursor, '.') && !digits(cursor))
        return false;
    if (accept(cursor, 'e') || accept(cursor, 'E')) {
        // At most one sign is taken: in "1e+-2" the digits are missing after "+".
        if (!accept(cursor, '+'))
            accept(cursor, '-');
        if (!digits(cursor))
            return false;
    }
    return true;
}

bool scanLiteral(StrictJsonCursor &cursor)
{
    for (const QLatin1StringView word : {QLatin1StringView("true"), QLatin1StringView("false"), QLatin1StringView("null")}) {
        // Near the end of the text mid() returns a shorter view, which simply compares unequal.
        // Letters after a word, as in "truex", are left for the caller to refuse.
        if (QStringView(cursor.text).mid(cursor.position, word.size()) == word) {
            cursor.position += word.size();
            return true;
        }
    }
    return false;
}

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Steps over the opening bracket; true when the closing one follows at once (an empty container).
bool openContainer(StrictJsonCursor &cursor, QLatin1Char close)
{
    ++cursor.position;
    skipSpace(cursor);
    if (!atEnd(cursor) && current(cursor) == close) {
        ++cursor.position;
        return true;
    }
    return false;
}

// After a member: true when a comma announces another, false at the closing bracket.
bool nextMember(StrictJsonCursor &cursor, QLatin1Char close, const char *truncated, const char *invalid)
{
    skipSpace(cursor);
    if (atEnd(cursor))
        fail(truncated);
    const QChar separator = current(cursor);
    ++cursor.position;
    // A trailing comma isn't caught here: in "[1,]" the next value scan meets "]" and fails, and
    // in an object the next key read does.
    if (separator == QLatin1Char(','))
        return true;
    if (separator == close)
        return false;
    fail(invalid);
}

void scanArray(StrictJsonCursor &cursor, int depth)
{
    const QLatin1Char close(']');
    if (openContainer(cursor, close))
        return;
    do {
        scanStrictJsonValue(cursor, depth + 1);
    } while (nextMember(cursor, close, "Truncated array", "Invalid array separator"));
}

void scanObject(StrictJsonCursor &cursor, int depth)
{
    const QLatin1Char close('}');
    if (openContainer(cursor, close))
        return;
    // Qt's parser keeps one of two equal keys silently, so repeated keys are caught here.
    QSet<QString> seen;
    do {
        const QString key = readStrictJsonString(cursor);
        if (seen.contains(key))
            fail("Duplicate JSON key");
        seen.insert(key);
        skipSpace(cursor);
        if (atEnd(cursor) || current(cursor) != QLatin1Char(':'))
            fail("Missing colon");
        ++cursor.position;
        scanStrictJsonValue(cursor, depth + 1);
    } while (nextMember(cursor, close, "Truncated object", "Invalid object separator"));
}

} // namespace

QString readStrictJsonString(StrictJsonCursor &cursor)
{
    skipSpace(cursor);
    if (atEnd(cursor) || current(cursor) != QLatin1Char('"'))
        fail("Expected JSON string");
    // Remembers the opening quote so that the whole token, quotes included, can be cut out for
    // decoding.
    const qsizetype opening = cursor.position;
    ++cursor.position;
    bool closed = false;
    // Qt's parser takes any character after a backslash and raw control characters; RFC 8259 does
    // not. Both are noted here and refused once the string is known to be closed.
    bool invalid = false;
    while (!atEnd(cursor)) {
        const QChar c = current(cursor);
        ++cursor.position;
        if (c == QLatin1Char('\\')) {
            if (atEnd(cursor))
                fail("Truncated escape");
            const QChar e = current(cursor);
            ++cursor.position;
            if (e == QLatin1Char('u')) {
                for (int i = 0; i < 4; ++i) {
                    if (atEnd(cursor) || !isHex(current(cursor))) {
                        invalid = true;
                        break;
                    }
                    ++cursor.position;
                }
            } else if (!QStringView(u"\"\\/bfnrt").contains(e)) {
                invalid = true;
            }
        } else if (c == QLatin1Char('"')) {
            closed = true;
            break;
        } else if (c.unicode() < 0x20) {
            invalid = true;
        }
    }
    if (!closed)
        fail("Unterminated JSON string");
    if (invalid)
        fail("Invalid JSON string");
    // Qt decodes the escapes: the token alone, wrapped as a one-element array.
    const QByteArray token = cursor.text.mid(opening, cursor.position - opening).toUtf8();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + token + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        fail("Invalid JSON string");
    const QJsonArray array = document.array();
    if (array.size() != 1 || !array.at(0).isString())
        fail("Invalid JSON string");
    return array.at(0).toString();
}

void scanStrictJsonValue(StrictJsonCursor &cursor, int depth)
{
    if (depth > maxDepth)
        fail("JSON nesting exceeds bound");
    skipSpace(cursor);
    if (atEnd(cursor))
        fail("Missing JSON value");
    const QChar c = current(cursor);
    if (c == QLatin1Char('"')) {
        // The decoded text is dropped; the call is made for its checks and to move the cursor.
        readStrictJsonString(cursor);
    } else if (c == QLatin1Char('[')) {
        scanArray(cursor, depth);
    } else if (c == QLatin1Char('{')) {
        // scanLiteral moves the cursor only on a match, so scanNumber starts at the same
        // character.
        scanObject(cursor, depth);
    } else if (!scanLiteral(cursor) && !scanNumber(cursor)) {
        fail("Invalid metadata JSON");
    }
}

QJsonObject readStrictJsonObject(const QByteArray &bytes, qint64 maxBytes)
{
    // Tested before any decoding, so oversized input costs no further work; exactly maxBytes is
    // still accepted.
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        fail("Invalid metadata size");
    // Stateless, so that a sequence cut off at the end counts as invalid rather than pending.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    StrictJsonCursor cursor;
    cursor.text = decoder.decode(bytes);
    if (decoder.hasError())
        fail("Invalid UTF8");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A valid document whose root is an array is refused here too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        fail("Invalid metadata JSON");
    scanStrictJsonValue(cursor, 0);
    // The scan stops right after the root object, so only white space may remain.
    skipSpace(cursor);
    if (!atEnd(cursor))
        fail("Trailing JSON data");
    return document.object();
}

} // namespace TamselUpdates
