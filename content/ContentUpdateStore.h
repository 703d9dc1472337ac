#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace TamselUpdates {

class ContentSnapshot;
class ResourceSession;

// The on-disk cache of signed content releases for one device scope: "state.json" names the
// current and previous release and the highest sequence ever activated; "releases/" holds one
// directory per published release; ".readers/" holds the reader leases. Every operation holds an
// in-process mutex and the cache lock file ".update.lock"; every failure throws std::runtime_error.
class ContentUpdateStore {
public:
    // Filled by the resource update controller and moved into each store.
    struct Options {
        QString cacheRoot;       // absolute clean path of this device scope's cache; parent exists
        QString deviceScope;     // 64 lower-case hex characters
        qint32 clientBuild = 0;  // 1..999999999
        qint64 sequenceFloor = 0; // lowest release sequence accepted, above 0

        // The content-release signing key of the product, decoded at each call: 32 bytes.
        QByteArray publicKey() const;
    };

    // What a release opener needs to know of the store that asks: its options and the identifier
    // of this store instance, which every snapshot it opens records.
    struct Context {
        Options options;
        QString instanceID;
    };

    enum class PrepareOutcome { New = 0, AlreadyCurrent = 1, Busy = 2 };

    struct PrepareResult {
        PrepareOutcome outcome = PrepareOutcome::Busy;
        std::shared_ptr<const ContentSnapshot> snapshot; // empty when Busy
    };

    struct GarbageReport {
        bool busy = false;
        qint64 reclaimedBytes = 0;
        QStringList removed;
        QStringList retained;
    };

    using Session = std::shared_ptr<const ResourceSession>;

    explicit ContentUpdateStore(Options options);
    ~ContentUpdateStore();
    ContentUpdateStore(const ContentUpdateStore &) = delete;
    ContentUpdateStore &operator=(const ContentUpdateStore &) = delete;

    QString instanceID() const;
    const Options &options() const;

    // The validated state document.
    QJsonObject state() const;
    // The current release, or the previous one when the current no longer opens (which then
    // becomes current). Empty when no release opens.
    std::shared_ptr<const ContentSnapshot> restore(const Session &session);
    // Fetches the service's release and publishes it in the cache, reusing files the current or
    // previous release already holds. Busy when another operation holds the store or the cache.
    PrepareResult prepare(const Session &session);
    // Makes a published release current.
    void activate(const std::shared_ptr<const ContentSnapshot> &snapshot, const Session &session);
    // Removes historical releases, stale reader leases and staging directories left behind.
    GarbageReport collectGarbage(const Session &session);

    QJsonObject readCacheState() const;
    void publishCacheState(const QByteArray &bytes) const;
    std::shared_ptr<const ContentSnapshot> openCachedRelease(const QString &releaseID, const Session &session) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Removes the entry at path and, for a directory, everything below it, without ever following a
// symbolic link: a link is removed itself. False when anything could not be removed.
bool removeTreeWithoutFollowingLinks(const QString &path);

} // namespace TamselUpdates
