/*
 * Compares URLs with the compiled-in origins and builds the only feed and archive addresses an
 * update may use. authorizedArchive first proves that the feed is the one updateFeed would build,
 * then checks the archive against the download origin and a name pattern, and finally puts the
 * archive's path into the feed's query. A refusal at any step is an empty URL, which callers must
 * test for.
 */
#include "UpdateEndpoint.h"

#include "UpdateEndpointConfig.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace TamselSoftware {

namespace {

const QString kFeedPath = QStringLiteral("/v1/software");
const QString kPathKey = QStringLiteral("path");
const QString kFeedValue = QStringLiteral("app/qt/macos/appcast.xml");

// Scheme, decoded host and port (absent only equals absent).
bool sameOrigin(const QUrl &url, const QUrl &origin)
{
    // With -1 standing for an absent port, an explicit :443 does not equal a missing one, even
    // under https.
    return url.scheme() == origin.scheme() && url.host(QUrl::FullyDecoded) == origin.host(QUrl::FullyDecoded)
        && url.port(-1) == origin.port(-1);
}

const QRegularExpression &archivePattern()
{
    // \z matches only at the very end, whereas $ would also accept a trailing newline.
    static const QRegularExpression pattern(
        QStringLiteral("\\A/app/qt/macos/tamsel-qt-[A-Za-z0-9][A-Za-z0-9_.-]*\\.zip\\z"));
    return pattern;
}

} // namespace

qint32 clientBuild() { return TAMSEL_CLIENT_BUILD; }

QUrl serviceOrigin() { return QUrl(QStringLiteral(TAMSEL_UPDATE_SERVICE_ORIGIN), QUrl::TolerantMode); }

QUrl downloadOrigin() { return QUrl(QStringLiteral(TAMSEL_UPDATE_DOWNLOAD_ORIGIN), QUrl::TolerantMode); }

bool validEndpoint(const QUrl &url)
{
    if (!sameOrigin(url, serviceOrigin()))
        return false;
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    return path.isEmpty() || path == QLatin1String("/");
}

QUrl updateFeed(const QUrl &origin)
{
    if (!validEndpoint(origin))
        return {};
    QUrl feed = origin;
    feed.setPath(kFeedPath, QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(kPathKey, kFeedValue);
    feed.setQuery(query);
    return feed;
}

QUrl authorizedArchive(const QUrl &feed, const QUrl &archive)
{
    QUrl origin = feed;
    origin.setPath(QString(), QUrl::DecodedMode);
    origin.setQuery(QString()); // a null text removes the query; an empty one would keep "?"
    if (!validEndpoint(origin))
        return {};
    if (feed.path(QUrl::FullyDecoded) != kFeedPath)
        return {};
    const QUrlQuery feedQuery(feed);
    if (feedQuery.queryItems().size() != 1 || feedQuery.queryItemValue(kPathKey, QUrl::FullyDecoded) != kFeedValue)
        return {};
    // Compares the full spelling as well: a query value written with %2F for a slash passes the
    // decoded test above but differs here.
    if (feed != updateFeed(origin))
        return {};

    if (!sameOrigin(archive, downloadOrigin()))
        return {};
    if (!archive.isValid() || !archive.userInfo().isEmpty() || archive.hasQuery() || archive.hasFragment())
        return {};
    const QString path = archive.path(QUrl::FullyDecoded);
    // The pattern allows dots within the name, so tamsel-qt-1..2.zip would otherwise match.
    if (path.contains(QLatin1String("..")))
        return {};
    if (archive.toString(QUrl::FullyEncoded).contains(QLatin1Char('%')))
        return {};
    if (!archivePattern().match(path).hasMatch())
        return {};

    QUrl result = feed;
    QUrlQuery query(result);
    query.removeAllQueryItems(kPathKey);
    // Dropping the leading slash gives the form the feed value uses: /app/qt/macos/tamsel-qt-2.zip
    // becomes app/qt/macos/tamsel-qt-2.zip.
    query.addQueryItem(kPathKey, path.mid(1));
    result.setQuery(query);
    return result;
}

} // namespace TamselSoftware
