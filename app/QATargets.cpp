/*
 * Returns an empty map or URL for any input, reads no argument and leaves the error pointer
 * untouched.
 */
#include "QATargets.h"

namespace TamselApp {

QString QATargets::deviceKey() const
{
    return QString::fromLatin1(DeviceKey);
}

QVariantMap QATargets::bind(const QString &, const QString &, QString *) const
{
    return {};
}

QUrl QATargets::resolve(const QString &, const QVariantMap &, QString *) const
{
    return {};
}

} // namespace TamselApp
