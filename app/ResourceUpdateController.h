#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace TamselResources {
class ResourceSnapshot;
}
namespace TamselUpdates {
class ContentSnapshot;
class ContentUpdateStore;
class ResourceGateway;
class ResourceSession;
} // namespace TamselUpdates

class FarmResourceSlot;
class TamselApplication;

// Moves the running application from one content snapshot to another: restores the newest
// verified release at start, downloads and verifies the service's newest release on request, and
// switches the application and the farm slot only while the pet is idle and the shell says it is
// safe. Cache and network work runs one job at a time on a private one-thread pool; everything
// else runs on the GUI thread.
class ResourceUpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(qlonglong sequence READ sequence NOTIFY changed)

public:
    // A job's outcome, delivered to the GUI thread.
    struct Result {
        std::shared_ptr<TamselUpdates::ContentUpdateStore> store;
        std::shared_ptr<const TamselUpdates::ContentSnapshot> content;
        std::shared_ptr<TamselResources::ResourceSnapshot> snapshot;
        std::shared_ptr<const TamselUpdates::ResourceSession> session;
        QString message;
        bool restored = false;
        bool current = false;
    };

    // Whether a content update may be applied now; empty counts as yes. Set by the shell.
    std::function<bool()> contentUpdateSafe;

    ResourceUpdateController(TamselApplication *application, FarmResourceSlot *farmSlot,
                             std::shared_ptr<TamselUpdates::ResourceGateway> gateway, const QString &updatesDirectory,
                             const QString &bundleRoot, QObject *parent = nullptr);
    ~ResourceUpdateController() override;

    bool available() const { return m_gateway != nullptr; }
    bool busy() const { return m_jobRunning || m_pending.has_value(); }
    QString status() const { return m_status; }
    qlonglong sequence() const { return m_installedSequence; }
    QString cacheBase() const { return m_cacheBase; }
    // The job last started on the pool; its end is its own, shut down or not.
    QFuture<Result> job() const { return m_watcher.future(); }

    Q_INVOKABLE void check();
    // Drops everything update-related and returns to the built-in content, then restores again.
    void invalidate();
    // The final stop; nothing is emitted after it.
    void shutdown();

signals:
    void changed();

private:
    void begin(bool download);
    void complete(Result result, quint64 epoch);
    void activatePending();
    void setStatus(const QString &status);

    TamselApplication *m_application;
    FarmResourceSlot *m_farmSlot;
    std::shared_ptr<TamselUpdates::ResourceGateway> m_gateway;
    QString m_cacheBase;
    QString m_bundleRoot;
    QString m_status;
    QString m_installedIdentity;
    QThreadPool m_pool;
    QFutureWatcher<Result> m_watcher;
    QTimer m_activationTimer;
    std::optional<Result> m_pending;
    quint64 m_runEpoch = 0;
    quint64 m_jobEpoch = 0;
    qint64 m_installedSequence = 0;
    bool m_jobRunning = false;
    bool m_closed = false;
    bool m_rerunRequested = false;
};
