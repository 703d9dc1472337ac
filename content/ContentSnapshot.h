#pragma once

#include "ReadResult.h"
#include "ReleaseDocument.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QLockFile;

namespace TamselUpdates {

class ResourceSession;

// The immutable, verified view of one release directory of the content cache. Copies, and every
// reader function made from one, share the same Data; the reader lease inside it stays locked until
// the last of them goes, and its file goes with it.
class ContentSnapshot {
public:
    struct Data {
        ContentRelease release;
        QString directory;       // the directory opened: a published release or a staging directory
        QString releaseID;
        QString storeInstanceID; // the store that opened it
        QString sessionIdentity; // the session that opened it
        QByteArray document;     // "release.json" exactly as read
        std::shared_ptr<QLockFile> lease; // locked reader lease; none for a staging directory
    };

    ContentSnapshot() = default;
    explicit ContentSnapshot(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

    // Throws std::runtime_error "Empty snapshot" without data.
    const ContentRelease &release() const;
    // directory + "/" + module when the release lists exactly that module; otherwise empty.
    QString directory(const QString &module) const;
    // The release ID; empty without data.
    QString identity() const;
    // A reader over one module that re-verifies every file on each read while the session stays
    // valid. Throws "Snapshot session mismatch" unless session is valid with the identity that
    // opened the release, and "Module not present" for a module the release does not list.
    PetPlayback::ReaderFunction reader(const QString &module,
                                       const std::shared_ptr<const ResourceSession> &session) const;

    const std::shared_ptr<const Data> &data() const { return m_data; }

private:
    std::shared_ptr<const Data> m_data;
};

} // namespace TamselUpdates
