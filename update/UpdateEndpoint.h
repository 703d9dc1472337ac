#pragma once

#include <QUrl>

// Which URLs a software update may touch: only the compiled-in update service, one pinned feed on
// it, and archives that the feed names on the download host, which are then fetched through the
// service instead. Pure functions, safe on any thread.
namespace TamselSoftware {

// This program's build number.
qint32 clientBuild();

// The compiled-in origins (scheme "https", a host, no port, no path).
QUrl serviceOrigin();
QUrl downloadOrigin();

// True when the URL names exactly the update service origin (an empty path or "/" only).
bool validEndpoint(const QUrl &url);

// https://<service>/v1/software?path=app/qt/macos/appcast.xml for a valid origin, else empty.
QUrl updateFeed(const QUrl &origin);

// For an archive on the download host listed in exactly the configured feed: the feed with its
// "path" item naming the archive, so the bytes come from the service. Otherwise empty.
QUrl authorizedArchive(const QUrl &feed, const QUrl &archive);

} // namespace TamselSoftware
