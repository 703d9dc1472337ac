#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class QLockFile;

// The texts one store shows for each way its document can fail.
struct StoreMessages {
    QString directoryUnsafe;  // the directory is or lies below a link, or cannot be created; or
                              // the lock cannot be made or tested there, or is not a regular file
    QString fileLinked;       // the document or lock path is a link
    QString lockHeld;         // another process holds the lock
    QString unreadable;       // cannot be opened, empty, over the read limit, or not a regular file
    QString damaged;          // not JSON, or not a JSON object
    QString mismatch;         // envelope, identity, payload or byte form refused by the store
    QString notWritable;      // a save while unhealthy or without the lock; empty = refuse quietly
    QString targetChanged;    // a link appeared on the directory or document path before a save
    QString modifiedOutside;  // the file no longer hashes to the store revision
    QString saveFailed;       // read-only, or could not be written in full, synced or put in place
};

// The wording most stores use: a bad directory or identity reads the same as a linked file, a
// damaged document the same as a refused one, and a refused save the same as a changed target.
struct StoreTexts {
    QString directoryOrIdentity;
    QString lockHeld;
    QString unreadable;
    QString damagedOrMismatch;
    QString notWritable;
    QString modifiedOutside;
    QString saveFailed;

    StoreMessages messages() const
    {
        return StoreMessages{
            .directoryUnsafe = directoryOrIdentity,
            .fileLinked = directoryOrIdentity,
            .lockHeld = lockHeld,
            .unreadable = unreadable,
            .damaged = damagedOrMismatch,
            .mismatch = damagedOrMismatch,
            .notWritable = notWritable,
            .targetChanged = notWritable,
            .modifiedOutside = modifiedOutside,
            .saveFailed = saveFailed,
        };
    }
};

// What differs between the stores' documents, as data.
struct StoreDocumentLayout {
    QString documentName{};   // e.g. "farm-v1.json"
    QString lockName{};       // empty: documentName + ".lock"
    qint64 readLimit = 0;     // hard byte limit of the document
    bool ownerOnly = false;   // give the committed file mode 0600, unchecked: a file system that
                              // refuses chmod (FAT) keeps its own bits, and the save goes on
    StoreMessages messages;
};

// The one mechanism behind every local store document: a link-free directory, document and lock
// path; a QLockFile (stale time 0, tried once without waiting) held for the store's life; a bounded
// read that never follows a link; a byte-exact canonical form; the SHA-256 store revision compared
// with the file before every save; an atomic replace through the one marked writer (replaceFile),
// made durable by syncing the directory; and the store's health with its single fail step.
//
// How a store uses it:
//
//   StoreDocument m_document{directory, layout, [this](const QString &) { extraFailSteps(); emit changed(); }};
//
//   constructor:  check the identity (m_document.fail(text) on refusal, then return)
//                 switch (m_document.open()) {
//                 case StoreDocument::Opened::Failed: return;              // unhealthy, message set
//                 case StoreDocument::Opened::Existing:                    // m_document.bytesRead(), .objectRead()
//                     validate the object; if refused: m_document.fail(messages.mismatch) and return;
//                     if (!m_document.accept(canonicalBytesOfWhatWasParsed)) return;  // healthy now
//                     take the parsed state over; break;
//                 case StoreDocument::Opened::Absent:
//                     m_document.markOpened(); save the defaults; break;
//                 }
//   save:         return m_document.save(compactBytes);  // fails the store itself on any refusal
//   properties:   m_document.healthy(), m_document.error(), m_document.revisionHex()
//
// The fail step runs at most once per failure: it sets healthy false and the error text, then
// calls the store's hook (extra steps and its `changed` signal). Nothing here ever writes, moves or
// removes the document except a successful save.
class StoreDocument {
public:
    using FailHook = std::function<void(const QString &message)>;

    enum class Opened {
        Failed,   // the store is unhealthy with the message of the failing step
        Absent,   // no document yet: the store mints what it needs, calls markOpened() and saves
        Existing, // bytesRead() and objectRead() hold the parsed document, awaiting the store's checks
    };

    StoreDocument(const QString &directory, StoreDocumentLayout layout, FailHook onFail = {});
    ~StoreDocument();
    StoreDocument(const StoreDocument &) = delete;
    StoreDocument &operator=(const StoreDocument &) = delete;

    const QString &directory() const { return m_directory; }
    const QString &documentPath() const { return m_documentPath; }
    const StoreMessages &messages() const { return m_layout.messages; }

    // Directory, link checks, lock and bounded read. Fails the store on any problem.
    Opened open();
    const QByteArray &bytesRead() const { return m_bytesRead; }
    const QJsonObject &objectRead() const { return m_objectRead; }

    // After the store's own checks of objectRead(): the store's canonical bytes of what it parsed
    // must equal the bytes read. True makes the store healthy with the revision of those bytes;
    // false fails it with the mismatch text.
    bool accept(const QByteArray &canonicalBytes);
    // A first start without a document: healthy with an empty revision, ready to save the defaults.
    void markOpened();

    // The guarded atomic write. True: the file holds exactly these bytes and the revision is theirs.
    bool save(const QByteArray &bytes);

    // The private fail step of the store.
    void fail(const QString &message);

    bool healthy() const { return m_healthy; }
    const QString &error() const { return m_error; }
    bool holdsLock() const;
    const QByteArray &revision() const { return m_revision; } // raw SHA-256, empty before any read/write
    QString revisionHex() const;

    // The head of every store document: schemaVersion, product, the scope under `scopeKey` (the
    // farm's is "accountScope") and the guest identity. A store adds its payload; stores that check
    // a document by rebuilding it from what they parsed build it through here too.
    static QJsonObject envelope(int schemaVersion, const QString &scope, const QString &profileID,
                                const QString &petInstanceID, const QString &scopeKey = QStringLiteral("scope"));
    static QString product();


    // The compact form every store writes and compares with.
    static QByteArray compact(const QJsonObject &object);
    static QByteArray sha256(const QByteArray &bytes);

private:
    bool fileMatchesRevision() const;

    QString m_directory;
    QString m_documentPath;
    QString m_lockPath;
    StoreDocumentLayout m_layout;
    FailHook m_onFail;
    std::unique_ptr<QLockFile> m_lock;
    QByteArray m_bytesRead;
    QJsonObject m_objectRead;
    QByteArray m_revision;
    QString m_error;
    bool m_healthy = false;
};
