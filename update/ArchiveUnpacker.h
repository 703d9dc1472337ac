#pragma once

#include <QString>

#include <functional>

namespace TamselSoftware {

// Unpacks an update archive (zip only) into an existing empty directory, refusing anything that
// could write outside it or make more than plain files and directories: absolute paths, "..",
// empty components, duplicate names, symbolic and hard links, devices, FIFOs and sockets. Files
// are created below the directory's own descriptor with O_NOFOLLOW|O_EXCL, with mode 0755 when
// the entry is executable and 0644 otherwise (directories 0755), never set-id. It stops at
// maxBytes actually written or maxEntries entries. Meant for a worker thread.
class ArchiveUnpacker {
public:
    static constexpr qint64 DefaultMaxBytes = qint64(1) << 30;
    static constexpr int DefaultMaxEntries = 20000;

    qint64 maxBytes = DefaultMaxBytes;
    int maxEntries = DefaultMaxEntries;
    std::function<bool()> keepGoing; // asked before each entry and each block; false stops the unpacking

    // Throws std::runtime_error with an English reason; the directory may then hold a partial tree.
    void unpack(const QString &archivePath, const QString &targetDirectory) const;

    // The entry name as a relative path of non-empty components, or empty when it is refused.
    // A directory entry's one trailing "/" is dropped.
    static QString safeEntryPath(const QString &name);
};

} // namespace TamselSoftware
