#pragma once

#include "Digest.h"

#include <QJsonValue>
#include <QString>

// Small value checks shared by every store document and its codecs.

// A non-nil UUID written exactly as the stores write one: lower-case hex, 8-4-4-4-12, no braces,
// no surrounding space.
bool isUuidString(const QString &text);

// Any text QUuid accepts (braces or upper case allowed) that is not the nil UUID.
bool isNonNilUuid(const QString &text);

// A JSON number (never a text or boolean) that is finite, whole and within [low, high].
bool isIntegralInRange(const QJsonValue &value, double low, double high);

using TamselResources::isLowerHexSha256;

// A fresh random UUID in the form isUuidString accepts.
QString mintUuidString();
