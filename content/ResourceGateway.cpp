/*
 * Downloads one file at a time over HTTPS, blocking the calling thread until the transfer ends. A
 * gateway checks its origin and limits once, then puts them into a state object that its sessions
 * share. Each session remembers the generation number at its birth and is valid while the shared
 * number still equals it, so one increment cancels every session at once. A fetch checks its
 * arguments, runs a private event loop with a deadline and a validity poll, and then turns the
 * outcome into the body or an exception.
 */
#include "ResourceGateway.h"

#include "Digest.h"
#include "ProductIdentity.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <stdexcept>

namespace TamselUpdates {

struct ResourceGatewayState {
    QUrl origin;
    // Atomic because a fetch on one thread polls it while another thread may call invalidate.
    std::atomic<qint64> generation{1};
    QString instanceID;
    int transferTimeoutMs = 30000;
    int deadlineMs = 30000;
};

namespace {

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

constexpr qint64 maxFetchBytes = 33554432;
// Floor for the number of bytes collected, so that a short error reply to a small request is
// judged by its status and not by its size.
constexpr qint64 minReadBound = 32768;
constexpr qint64 readBufferBytes = 65536;
constexpr int pollMs = 100;

// The \A and \z anchors match the whole string; unlike "$", \z also refuses a trailing newline.
bool isAllowedPath(const QString &path)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:content/protected-v1\\.json|assets/[a-f0-9]{64})\\z"));
    return pattern.match(path).hasMatch();
}

struct Transfer {
    QByteArray bytes;
    int status = 0;
};

} // namespace

QString ResourceGateway::configuredOrigin() { return TamselResources::ProductIdentity::compiled().contentOrigin(); }

ResourceGateway::ResourceGateway(const QString &deviceScope, const QString &origin, int transferTimeoutMs,
                                 int deadlineMs)
    : m_deviceScope(deviceScope)
{
    if (!TamselResources::isLowerHexSha256(deviceScope))
        throw std::invalid_argument("Invalid device scope");
    if (transferTimeoutMs < 1 || deadlineMs < 1)
        throw std::invalid_argument("Invalid download limits");
    const QUrl url(origin, QUrl::StrictMode);
    const QUrl configured(configuredOrigin(), QUrl::StrictMode);
    // An explicit port is refused even when it is 443, since port() gives -1 only when none was
    // written. The host must equal the configured one, so a caller can't direct downloads
    // elsewhere.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()
        || url.host() != configured.host() || url.port() != -1 || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment() || !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        fail("Invalid fixed resource gateway");
    m_state = std::make_shared<ResourceGatewayState>();
    m_state->origin = url;
    m_state->instanceID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_state->transferTimeoutMs = transferTimeoutMs;
    m_state->deadlineMs = deadlineMs;
}

// Sessions keep the state alive through their shared pointer, so the number has to move here for
// them to notice that the gateway is gone.
ResourceGateway::~ResourceGateway() { m_state->generation.fetch_add(1); }

std::shared_ptr<const ResourceSession> ResourceGateway::begin() const
{
    return std::make_shared<const ResourceSession>(m_state, m_state->generation.load(), m_deviceScope);
}

void ResourceGateway::invalidate() { m_state->generation.fetch_add(1); }

ResourceSession::ResourceSession(std::shared_ptr<ResourceGatewayState> state, qint64 generation, QString deviceScope)
    : m_state(std::move(state)), m_generation(generation), m_deviceScope(std::move(deviceScope))
{
}

bool ResourceSession::valid() const { return m_state && m_state->generation.load() == m_generation; }

QString ResourceSession::identity() const
{
    // The random instance part keeps two gateways apart although both start at generation 1; after
    // invalidate the hashed text ends in ":2" instead of ":1".
    return TamselResources::sha256Hex((m_state->instanceID + QLatin1Char(':') + QString::number(m_generation)).toUtf8());
}

QByteArray ResourceSession::fetch(const QString &path, qint64 maxBytes, int clientBuild) const
{
    if (!valid())
        fail("Resource authorization changed");
    if (!isAllowedPath(path) || maxBytes < 1 || maxBytes > maxFetchBytes || clientBuild < 1 || clientBuild > 999999999)
        fail("Invalid signed resource request");
    // The wait below blocks its caller for up to the whole deadline, which would stall the
    // interface.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        fail("Resource network must run off GUI thread");

    // With maxBytes 1000 the bound is 32768: a 403 with a 5000-byte body still reports "denied",
    // while a 200 of that size passes the bound and is refused by the exact check near the end.
    const qint64 bound = qMax(maxBytes, minReadBound);
    if (!valid())
        fail("Resource authorization changed");

    // Created per call because a network manager may be used only on the thread it lives in.
    // Declared before the reply, so the reply is destroyed first.
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QUrl url = m_state->origin;
    url.setPath(QLatin1Char('/') + path);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(m_state->transferTimeoutMs);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Qt holds back further data once this buffer is full, so memory stays bounded between calls
    // to drain.
    reply->setReadBufferSize(readBufferBytes);
    QByteArray body;
    bool oversized = false;
    const auto drain = [&] {
        // Never more than one byte beyond the bound is kept, whatever the server sends. Only what
        // has arrived is asked for: read(n) sets aside n bytes, up to 32 MiB on every call.
        while (!oversized && reply->isOpen()) {
            // At exactly the bound this asks for one more byte; getting it proves the response too
            // long.
            const QByteArray chunk = reply->read(qMin(reply->bytesAvailable(), bound - body.size() + 1));
            if (chunk.isEmpty())
                break;
            body += chunk;
            if (body.size() > bound) {
                oversized = true;
                reply->abort();
            }
        }
    };
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, reply.get(), [&] {
        if (!valid())
            reply->abort();
    });
    deadline.start(m_state->deadlineMs);
    poll.start(pollMs);
    // A reply that has already finished won't emit the signal again, and the loop would then never
    // quit.
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();
    poll.stop();
    // Collects what was still buffered when the loop ended or was skipped.
    drain();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    reply.reset();
    // The order of these checks picks the message: revocation and oversize both abort the reply,
    // which also sets a network error, so they are tested before the transport error.
    if (!valid())
        fail("Resource authorization changed");
    if (oversized)
        fail("Resource response exceeds bound");
    if (status >= 300 && status <= 399)
        fail("Resource redirects are not allowed");
    // Qt reports a 403 as ContentAccessDenied, which is let through to get its own message below.
    // A 404 or a deadline abort ends here, so a partial body is never returned.
    if (error != QNetworkReply::NoError && !(status == 403 && error == QNetworkReply::ContentAccessDenied))
        fail("Resource transport failed");

    // No other success status counts: a 206, for example, falls through to the failure at the end.
    if (status == 200) {
        if (body.size() <= maxBytes && valid())
            return body;
        fail("Resource request failed");
    }
    if (status == 403)
        fail("Resource request denied");
    fail("Resource request failed");
}

QString contentDeviceScope()
{
    const QByteArray machine = QSysInfo::machineUniqueId();
    // The gateway's constructor rejects an empty scope, so callers have to test for it first.
    if (machine.isEmpty())
        return {};
    return TamselResources::sha256Hex(QByteArrayLiteral("pet-tamsel:content-device-scope:") + machine);
}

} // namespace TamselUpdates
