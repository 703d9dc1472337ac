/*
 * Answers the engine's questions during one update cycle from two pieces of state, the permit and
 * the feed. The permit is used up when the check is requested, whereas the feed must stay set
 * through item approval and request rewriting, because both judge an archive against it. The end
 * of the cycle clears both.
 */
#include "TamselQtUpdaterDelegate.h"

#include "UpdateEndpoint.h"

#include <QNetworkRequest>

namespace TamselSoftware {

UpdateError TamselQtUpdaterDelegate::refusalError()
{
    return { QStringLiteral("TamselQtUpdate"), 1,
             QStringLiteral("更新授权已变化或来源不适用于此客户端，请重新检查。") };
}

bool TamselQtUpdaterDelegate::allowedItem(const ItemPtr &item) const
{
    // The null test must come first, as the later terms dereference the item. An empty feed
    // refuses too, because authorizedArchive finds no service origin in it.
    return item && isCurrent() && item->signingValidationStatus == SigningValidated
        && !item->isInformationOnlyUpdate()
        && !authorizedArchive(feed, QUrl(item->fileURL.toString(QUrl::FullyEncoded))).isEmpty();
}

bool TamselQtUpdaterDelegate::shouldPromptForPermissionToCheckForUpdates()
{
    return false;
}

bool TamselQtUpdaterDelegate::mayPerformUpdateCheck(UpdateCheck kind, UpdateError *error)
{
    const bool allowed = kind == UpdateCheck::UserInitiated && permit && isCurrent() && !feed.isEmpty();
    permit = false; // spent by the first ask, allowed or not
    if (!allowed && error)
        *error = refusalError();
    return allowed;
}

QString TamselQtUpdaterDelegate::feedURLString()
{
    return QString::fromUtf8(feed.toEncoded(QUrl::FullyEncoded));
}

bool TamselQtUpdaterDelegate::shouldDownloadReleaseNotes(const ItemPtr &)
{
    return false;
}

bool TamselQtUpdaterDelegate::shouldProceedWithUpdate(const ItemPtr &item, UpdateCheck, UpdateError *error)
{
    const bool allowed = allowedItem(item);
    if (!allowed && error)
        *error = refusalError();
    return allowed;
}

void TamselQtUpdaterDelegate::willDownloadUpdate(const ItemPtr &, QNetworkRequest &request)
{
    const QUrl target = isCurrent()
        ? authorizedArchive(feed, QUrl(request.url().toString(QUrl::FullyEncoded)))
        : QUrl();
    // This callback has no return value to refuse with, so a refusal takes the form of a URL that
    // cannot load.
    request.setUrl(target.isEmpty() ? QUrl(QString::fromLatin1(DeniedUrl))
                                    : QUrl(QString::fromUtf8(target.toEncoded(QUrl::FullyEncoded))));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
}

bool TamselQtUpdaterDelegate::shouldRelaunchApplication()
{
    // An unset predicate counts as no; calling an empty std::function would throw.
    return isCurrent() && installReady && installReady();
}

void TamselQtUpdaterDelegate::didFinishUpdateCycle(UpdateCheck, const UpdateError *error)
{
    permit = false;
    // With the feed empty, a late allowedItem or download request is refused.
    feed = QUrl();
    if (report)
        report(error ? QStringLiteral("更新检查未完成，当前安装仍保留。") : QStringLiteral("软件更新检查已结束。"));
}

} // namespace TamselSoftware
