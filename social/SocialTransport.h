#pragma once

#include "SocialClient.h"

#include <QJsonObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>

#include <functional>

namespace PetSocial {

// What every reply callback receives: success (error empty) or an error code.
struct Result {
    QJsonObject body;
    QString error;
    int status = 0;
    double sentAt = 0;
    double receivedAt = 0;
};

// The largest reply body read; one byte more aborts the transfer.
inline constexpr qsizetype maxReplyBytes = 4194304;

// The service never gets a cookie back, whatever it sets.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Sends one request to the client's endpoint. The callback runs at most once: before returning
// when the client is unconfigured or stopped ("not_configured"), otherwise later on the client's
// thread, and never for a reply dropped by shutdown or (unless survive) by a change of sign-in epoch.
void sendRequest(SocialClient::State &state, const QString &path, const QJsonObject &body, bool post,
                 const QString &token, std::function<void(const Result &)> callback, int timeout, bool survive);

// A finished reply as its Result: the body object and the error code, if any (status and body as
// received; overflow when more than maxReplyBytes arrived).
Result classifyReply(const QByteArray &buffer, bool overflow, int status, bool networkError);

// Milliseconds of a monotonic clock that keeps counting while the machine sleeps.
double monotonicMs();

} // namespace PetSocial
