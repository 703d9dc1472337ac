#pragma once

#include <QJsonObject>
#include <QString>

// The shared checks of the social client: texts for error codes, and the shapes of ids, tokens and
// profiles that every reply and stored record is held to.
namespace PetSocial {

// The status-line text for an error code; an unknown code shows itself, cut to 80 code points.
QString errorMessage(const QString &code);

// \A[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\z
bool isLowerUuid(const QString &text);
// \A[a-f0-9]{64}\z
bool validToken(const QString &text);
// A JSON string value that is non-empty, has at most maxCodePoints code points and no U+0000.
bool boundedText(const QJsonValue &value, int maxCodePoints);
// The signed-in account's profile record.
bool validProfile(const QJsonObject &profile);
// A JSON number that is finite, not negative, integral and at most 2^53 - 1.
bool nonNegativeInteger(const QJsonValue &value);
// Absent (undefined), null, or a nonNegativeInteger.
bool optionalInteger(const QJsonValue &value);
// Lower-case hex SHA-256 of the text's UTF-8 bytes.
QString sha256Hex(const QString &text);
// A fresh lower-case UUID without braces.
QString newLowerUuid();

} // namespace PetSocial
