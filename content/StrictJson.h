#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace TamselUpdates {

// Reads exactly one JSON object of at most maxBytes bytes, in valid UTF-8, with no key repeated
// inside any object, no value nested deeper than 64 levels and nothing but white space after it.
// Throws std::runtime_error naming the first fault. Pure; safe on any thread.
QJsonObject readStrictJsonObject(const QByteArray &bytes, qint64 maxBytes);

// The structural scanner behind readStrictJsonObject, exposed for its own tests. Qt's parser has
// already accepted the document when the reader calls it, but Qt is lenient inside values (a
// number "2.", any character after a backslash, raw control characters in strings); the scanner
// holds every value to RFC 8259 and adds duplicate keys, depth and trailing data, on any text.
struct StrictJsonCursor {
    QString text;
    qsizetype position = 0; // in UTF-16 code units
};

// Scans one value at the cursor; depth 0 is the top level.
void scanStrictJsonValue(StrictJsonCursor &cursor, int depth);
// Reads one quoted string token at the cursor and returns its decoded text.
QString readStrictJsonString(StrictJsonCursor &cursor);

} // namespace TamselUpdates
