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

// A JSON string of at most maxUnits UTF-16 code units without U+0000; empty only when allowed.
bool isBoundedText(const QJsonValue &value, qsizetype maxUnits, bool emptyAllowed);

// A name a user sees: 1 to 100 code units, no surrounding white space (U+3000 and U+00A0
// included) and no control character anywhere.
bool isDisplayName(const QJsonValue &value);

// {"path", "identity", "bookmark"} of a bound native item, each within its bounds, the path
// absolute and the bookmark strict, canonical Base64 of 1 to 262144 bytes.
bool isNativeBinding(const QJsonObject &binding);
bool isNativeBinding(const QVariantMap &binding);

// The compact JSON of a shortcut state: the bytes the store writes and compares files with.
QByteArray compactDocumentBytes(const QVariantMap &state);
