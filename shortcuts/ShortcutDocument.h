#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <initializer_list>

// The value checks behind the shortcut document, shared by the store, its codecs and target
// selection. Each is pure: it reads nothing, changes nothing and only answers yes or no.

// An object with exactly these keys, no others.
bool hasExactKeys(const QJsonObject &object, std::initializer_list<QLatin1String> keys);

// The same for keys given in sorted order, in one pass over the members: a QJsonObject keeps its
// members sorted by key, so when this holds, member i is the value of key i.
bool hasSortedKeys(const QJsonObject &object, std::initializer_list<QLatin1String> sortedKeys);

// A JSON string of at most maxUnits UTF-16 code units without U+0000; empty only when allowed.
bool isBoundedText(const QJsonValue &value, qsizetype maxUnits, bool emptyAllowed);
bool isBoundedText(const QString &text, qsizetype maxUnits, bool emptyAllowed);

// A name a user sees: 1 to 100 code units, no surrounding white space (U+3000 and U+00A0
// included) and no control character anywhere.
bool isDisplayName(const QJsonValue &value);
bool isDisplayName(const QString &name);

// {"path", "identity", "bookmark"} of a bound native item, each within its bounds, the path
// absolute and the bookmark strict, canonical Base64 of 1 to 262144 bytes.
bool isNativeBinding(const QJsonObject &binding);
bool isNativeBinding(const QVariantMap &binding);

// The most bytes a string of this many UTF-16 units takes in compact JSON: its quotes, and each
// unit written as it is, as UTF-8 or as a six-byte escape.
constexpr qint64 compactTextBound(qsizetype units)
{
    return 2 + 6 * qint64(units);
}

// The same for a given string, unit by unit: printable ASCII as itself, a quote or backslash as a
// two-byte escape, any other control character or a surrogate as a six-byte escape, the rest as
// UTF-8. Close to the real length, so long texts do not push the bound past a limit.
qint64 compactTextBound(const QString &text);

// The most bytes the frame of an object with these keys takes in compact JSON: its braces, the
// commas and each quoted key with its colon.
qint64 compactObjectFrame(std::initializer_list<QLatin1String> keys);

// For a native binding: the most bytes it takes in compact JSON, and its path; -1 when
// isNativeBinding refuses it.
qint64 nativeBindingBound(const QJsonObject &binding, QString *path);

// The compact JSON of a shortcut state: the bytes the store writes and compares files with.
QByteArray compactDocumentBytes(const QVariantMap &state);
