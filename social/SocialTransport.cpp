#include "SocialTransport.h"

#include "SocialClientState.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <time.h>

namespace PetSocial {

namespace {

struct ReplyContext {
    QByteArray buffer;
    bool overflow = false;
    QString generation;
    bool survive = false;
    double sentAt = 0;
    std::function<void(const Result &)> callback;
};

// What a service's own error code looks like: a short identifier such as "not_authorized". Anything
// else (control characters, spaces, emoji, any length beyond 80) is not shown or stored as a code.
bool plainCode(const QString &code)
{
    if (code.isEmpty() || code.size() > 80)
        return false;
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
              || u == u'-' || u == u'.'))
            return false;
    }
    return true;
}

} // namespace

Result classifyReply(const QByteArray &buffer, bool overflow, int status, bool networkError)
{
    Result result;
    result.status = status;
    if (overflow || buffer.size() > maxReplyBytes) {
        result.error = QStringLiteral("protocol");
        return result;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(buffer, &parse);
    result.body = document.object();
    if (status < 200 || status > 299) {
        // Never a success: without a code the service gave no answer worth the name, and a code
        // that is no plain identifier breaks the protocol.
        const QJsonValue code = result.body.value(QLatin1String("error"));
        if (!code.isString() || code.toString().isEmpty())
            result.error = QStringLiteral("unavailable");
        else
            result.error = plainCode(code.toString()) ? code.toString() : QStringLiteral("protocol");
    } else if (networkError) {
        result.error = QStringLiteral("unavailable");
    } else if (parse.error != QJsonParseError::NoError || !document.isObject() || result.body.isEmpty()) {
        result.error = QStringLiteral("protocol");
    }
    return result;
}

double monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1.0e6;
}

void sendRequest(SocialClient::State &state, const QString &path, const QJsonObject &body, bool post,
                 const QString &token, std::function<void(const Result &)> callback, int timeout, bool survive)
{
    if (!state.configured || state.stopped) {
        Result result;
        result.error = QStringLiteral("not_configured");
        callback(result);
        return;
    }
    auto context = std::make_shared<ReplyContext>();
    context->generation = state.generation;
    context->survive = survive;
    context->sentAt = state.monotonicClock();
    context->callback = std::move(callback);

    QNetworkRequest request(state.endpoint.resolved(QUrl(path, QUrl::TolerantMode)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(timeout);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Accept", "application/json");

    QNetworkReply *reply = nullptr;
    if (post) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = state.network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    } else {
        reply = state.network->get(request);
    }
    reply->setProperty("survive", survive);
    state.inFlight.insert(reply);

    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, context] {
        if (context->overflow)
            return;
        context->buffer += reply->readAll();
        if (context->buffer.size() > maxReplyBytes) {
            context->overflow = true;
            reply->abort();
        }
    });
    // The transfer time-out only fires when nothing arrives for that long; a trickle is cut by
    // this absolute deadline of the same length.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer); // a coarse timer may cut the request up to 5% early
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(timeout);

    QObject::connect(reply, &QNetworkReply::finished, state.owner, [&state, reply, context] {
        state.inFlight.remove(reply);
        if (reply->isOpen() && !context->overflow)
            context->buffer += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError networkError = reply->error();
        reply->deleteLater();
        if (state.stopped)
            return;
        if (!context->survive && context->generation != state.generation)
            return;
        Result result = classifyReply(context->buffer, context->overflow, status,
                                      networkError != QNetworkReply::NoError);
        result.sentAt = context->sentAt;
        result.receivedAt = state.monotonicClock();
        // The callback may start new requests or reset the session; it owns nothing of this reply.
        const auto callback = std::move(context->callback);
        callback(result);
    });
}

} // namespace PetSocial
