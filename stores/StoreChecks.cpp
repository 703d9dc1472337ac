/*
 * Checks single values strictly and without changing them, so a text or number in another form is
 * refused, not converted. mintUuidString produces ids that isUuidString accepts.
 */
#include "StoreChecks.h"

#include <QUuid>

#include <cmath>

// Read in place rather than parsed and written again: documents check hundreds of these.
bool isUuidString(const QString &text)
{
    if (text.size() != 36)
        return false;
    bool nonZero = false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        // The dashes of the 8-4-4-4-12 form: 8, then 8+1+4 = 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (c >= u'1' && c <= u'9') {
            nonZero = true;
        } else if (c >= u'a' && c <= u'f') {
            nonZero = true;
        } else if (c != u'0') {
            return false;
        }
    }
    return nonZero;
}

bool isNonNilUuid(const QString &text)
{
    // Text that cannot be parsed yields the nil UUID, so one test refuses both.
    return !QUuid::fromString(text).isNull();
}

bool isIntegralInRange(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // For example, 1.5 fails because its floor is 1.
    return std::isfinite(number) && std::floor(number) == number && number >= low && number <= high;
}

QString mintUuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
