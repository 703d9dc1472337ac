#include "StoreChecks.h"

#include <QUuid>

#include <cmath>

bool isUuidString(const QString &text)
{
    const QUuid uuid = QUuid::fromString(text);
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == text;
}

bool isNonNilUuid(const QString &text)
{
    return !QUuid::fromString(text).isNull();
}

bool isIntegralInRange(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number && number >= low && number <= high;
}

QString mintUuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
