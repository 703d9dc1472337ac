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
// already accepted the grammar when the reader calls it; the scanner adds duplicate keys, depth
// and trailing data, and keeps its own checks for any text it is given.
struct StrictJsonCursor {
    QString text;
    qsizetype position = 0; // in UTF-16 code units
};

// Scans one value at the cursor; depth 0 is the top level.
void scanStrictJsonValue(StrictJsonCursor &cursor, int depth);
// Reads one quoted string token at the cursor and returns its decoded text.
QString readStrictJsonString(StrictJsonCursor &cursor);

} // namespace TamselUpdates
