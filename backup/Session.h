#pragma once

#include "BackupRecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QLockFile;

namespace TamselBackup {

// Session errors that callers tell apart (the shell words its advice after them).
namespace SessionError {
inline const QString otherInstance = QStringLiteral("another backup session is active");
inline const QString noDevice = QStringLiteral("backup device unavailable");
inline const QString noDirectory = QStringLiteral("backup directory unavailable");
inline const QString linkedLock = QStringLiteral("backup lock is linked");
// The lock file cannot be made: the storage root is read-only or belongs to another user.
inline const QString lockUnavailable = QStringLiteral("backup lock cannot be created");
// Something other than a regular file (a FIFO, directory or device) stands at the lock path.
inline const QString unsafeLock = QStringLiteral("backup lock is not a regular file");
// Recovery stopped because another copy of the application still has a store open.
inline const QString moduleHeld = QStringLiteral("module still open in another application");
// Recovery could not write: the disk is full or the storage root refuses writes.
inline const QString moduleWriteFailed = QStringLiteral("module write failed; intent retained");
inline const QString previousWriteFailed = QStringLiteral("cannot save previous safe backup");
inline const QString moduleLockUnavailable = QStringLiteral("module lock cannot be created");
// A lock file stands, and whether another copy holds it cannot be told: the file system refused its
// flock or the means to test it (an NFS mount without a lock service, no descriptors left). The
// error is this text, ": " and the system's reason, e.g. "backup lock cannot be tested: No locks
// available".
inline const QString lockUntestable = QStringLiteral("backup lock cannot be tested");
inline const QString moduleLockUntestable = QStringLiteral("module lock cannot be tested");
// Saving the restore intent failed after its rename, and taking the intent back failed too (its
// removal, or the directory sync that makes the removal last): the next start may still apply it.
inline const QString intentMayRemain = QStringLiteral("restore intent may still be applied at the next start");
} // namespace SessionError

// The one object that may touch the profile's store files for backup and restore. It holds the
// coordinator lock for its whole life, which also keeps a second copy of the application away
// from the same storage root.
class Session {
public:
    using WallClock = std::function<qint64()>;   // epoch milliseconds; empty: the system clock
    using IdSource = std::function<QString()>;   // package ids; empty: random UUIDs
    // Asked before a restore is prepared and again just before its intent is saved.
    using Authorize = std::function<bool()>;
    // Checkpoint of a recovery: ("prepared", 0), then ("module", n) after the n-th entry; false stops.
    using Hook = std::function<bool(const QString &stage, int index)>;

    static constexpr const char *LockName = "backup-coordinator.lock";
    static constexpr const char *PendingName = "backup-pending-v1.json";
    static constexpr const char *PreviousName = "backup-previous-v1.json";
    static constexpr const char *PackageFormat = "pet-tamsel.local-backup";

    // Never throws; a failed construction leaves an unusable session with its reason in error().
    Session(const QString &directory, const QString &device, QList<Module> modules,
            WallClock wallClockMs = {}, IdSource newId = {});
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    QString directory() const { return m_directory; }
    QString device() const { return m_device; }
    QString error() const { return m_error; }
    bool usable() const { return m_usable; }
    bool hasLock() const { return m_lock != nullptr; }
    bool lockHeld() const;
    // Lock object present, held, and the session usable.
    bool ready() const;
    const QList<Module> &modules() const { return m_modules; }

    // Stores the reason, makes the session unusable, and returns false.
    bool fail(const QString &message);
    QString previousPath() const;
    const Module *module(const QString &key) const;

    // These throw std::runtime_error carrying the message.
    void validatePackage(const QJsonObject &package) const;
    QJsonObject decode(const QByteArray &bytes) const;
    Snapshot capture(const Owner &owner, const Revisions &revisions) const;

    // Writes the package to a file outside the storage root; false with the reason in error().
    bool exportFile(const QString &path, const Snapshot &snapshot);

    // Saves the intent to replace the live files with the package's documents at the next start.
    // Writes nothing else; false with the reason in error(), the session staying usable.
    bool prepareRestore(const QJsonObject &package, const Owner &receiving, const QString &mode,
                        const Snapshot &preview, const Authorize &authorize = {});
    // Completes a pending restore before any store opens: true when nothing is pending or the intent
    // was applied and removed. False leaves the session unusable, the intent in place and every
    // module file in its state before or after the restore.
    bool recoverPending(const Hook &hook = {});
    QString pendingPath() const;

private:
    void construct();
    // validatePackage with the package's canonical bytes already made.
    void validatePackage(const QJsonObject &package, const QByteArray &canonicalBytes) const;
    void removeWriteLeftovers();
    void applyPending(const Hook &hook);

    QString m_directory;
    QString m_device;
    QString m_error;
    bool m_usable = true;
    QList<Module> m_modules;
    std::unique_ptr<QLockFile> m_lock;
    WallClock m_wallClock;
    IdSource m_newId;
};

} // namespace TamselBackup
