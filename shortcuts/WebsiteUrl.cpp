#include "WebsiteUrl.h"

#include <QUrl>

#include <algorithm>

namespace TamselShortcuts {

namespace {
const QString kAddressMessage = QStringLiteral("请输入明确的 http:// 或 https:// 网页地址，不能包含账号密码。");
}

QString websiteURL(const QString &text, QString *error)
{
    const auto refuse = [error] {
        if (error)
            *error = kAddressMessage;
        return QString();
    };
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 4096)
        return refuse();
    if (t.contains(QLatin1Char('\\')))
        return refuse();
    // White space (ASCII only, as the pattern \s means it) and control characters; a loop, since
    // stored documents check hundreds of long addresses each time they are read.
    const bool forbidden = std::any_of(t.cbegin(), t.cend(), [](QChar c) {
        const char16_t unit = c.unicode();
        return unit <= 0x20 || unit == 0x7f;
    });
    if (forbidden)
        return refuse();
    if (!t.contains(QStringLiteral("://")))
        return refuse();
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid())
        return refuse();
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return refuse();
    if (url.host(QUrl::FullyDecoded).isEmpty())
        return refuse();
    // An empty user part ("http://@host") has no user info but still names one; refuse it too.
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return refuse();
    return url.toString(QUrl::FullyEncoded);
}

} // namespace TamselShortcuts
