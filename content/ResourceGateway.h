#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Downloads from the content service: the gateway knows the service's origin and hands out
// sessions; a session names the cache's device scope, carries an identity that caches and snapshots
// record, and fetches one file at a time within hard bounds on size and time. A session stays valid
// until its gateway's generation moves (invalidate, or the gateway's destruction).
namespace TamselUpdates {

class ResourceSession;

// Shared by a gateway and every session it began, so sessions outlive their gateway safely.
struct ResourceGatewayState;

class ResourceGateway {
public:
    // origin: "https://" + the configured content host, no port, user, query or fragment, path empty
    // or "/"; anything else throws std::runtime_error "Invalid fixed resource gateway". deviceScope
    // must be 64 lower-case hex characters (std::invalid_argument otherwise). The two limits bound
    // one transfer's silence and its whole duration.
    static constexpr int kDefaultLimitMs = 30000;
    explicit ResourceGateway(const QString &deviceScope, const QString &origin = configuredOrigin(),
                             int transferTimeoutMs = kDefaultLimitMs, int deadlineMs = kDefaultLimitMs);
    ~ResourceGateway();
    ResourceGateway(const ResourceGateway &) = delete;
    ResourceGateway &operator=(const ResourceGateway &) = delete;

    // A new session of the current generation; no network traffic.
    std::shared_ptr<const ResourceSession> begin() const;
    // Every session begun so far becomes invalid; a running fetch aborts within about 100 ms.
    void invalidate();

    // The content service origin this build was configured with.
    static QString configuredOrigin();

private:
    std::shared_ptr<ResourceGatewayState> m_state;
    QString m_deviceScope;
};

class ResourceSession {
public:
    ResourceSession(std::shared_ptr<ResourceGatewayState> state, qint64 generation, QString deviceScope);

    bool valid() const;
    QString deviceScope() const { return m_deviceScope; }
    // Lower-case hex SHA-256 of "<gateway instance>:<generation>".
    QString identity() const;

    // path: "content/protected-v1.json" or "assets/" + 64 lower-case hex digits; maxBytes 1..32 MiB;
    // clientBuild 1..999999999. Refuses the GUI thread. Throws std::runtime_error.
    QByteArray fetch(const QString &path, qint64 maxBytes, int clientBuild) const;

private:
    std::shared_ptr<ResourceGatewayState> m_state;
    qint64 m_generation;
    QString m_deviceScope;
};

// This installation's device scope: lower-case hex SHA-256 of
// "pet-tamsel:content-device-scope:" + the machine id; empty when the machine has no id.
QString contentDeviceScope();

} // namespace TamselUpdates
