/*
 * Publishes single resource files, names releases, and opens a stored release as a snapshot once
 * all of it has been checked. openContentSnapshot parses the document, compares the directory tree
 * with it, verifies each file, runs the validator for each module and takes a reader lease for
 * releases in the store's cache. During an opening, fail rejects the release or the session, while
 * CannotCheck says that the system could not answer. The session can end while this runs, so its
 * validity is tested again between steps and after reads.
 */
#include "ReleaseStaging.h"

#include "ContentFileRules.h"
#include "Digest.h"
#include "FileSafety.h"
#include "PetActionsModule.h"
#include "ResourceGateway.h"
#include "RoomSceneModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QTemporaryFile>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>

#ifdef TAMSEL_TEST_SERVICES
#include "CacheFileHook.h"
#endif

namespace TamselUpdates {

namespace {

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

enum class EntryKind { Missing, Link, Directory, RegularFile, Other };

constexpr char treeUnreadable[] = "Release tree unreadable";

// lstat looks at the entry itself, so a symbolic link comes out as Link even when it points to a
// directory; stat would report the target. Missing is returned for the errno values entryJudged
// accepts, and other errors leave the question open as CannotCheck.
EntryKind entryKind(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (!entryJudged(errno))
            throw CannotCheck(treeUnreadable);
        return EntryKind::Missing;
    }
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Directory;
    return S_ISREG(st.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}

// Every entry, hidden and system ones included, unsorted. A listing the system refuses (no
// descriptors or memory left, an I/O error) is no evidence of a wrong tree, so it is not read as
// an empty one.
QStringList listEntries(const QString &directory)
{
    // O_NOFOLLOW makes the open fail if the directory was replaced by a link after entryKind
    // looked at it.
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (!entryJudged(errno))
            throw CannotCheck(treeUnreadable);
        // An empty list still fails the caller's count: checkReleaseTree expects release.json at
        // least, and a parsed module lists one file or more.
        return {};
    }
    // From here closedir also closes fd. If fdopendir fails, it has not taken fd over and the null
    // pointer runs no deleter, so the descriptor is closed by hand.
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        throw CannotCheck(treeUnreadable);
    }
    QStringList names;
    for (;;) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart.
        // It is cleared before each call because the work on the previous name may have set it.
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    if (errno != 0)
        throw CannotCheck(treeUnreadable);
    return names;
}

// The body of a module reader: the listed file, re-verified, while the session stays the one
// expected. Throws.
QByteArray readListed(const QString &moduleDirectory, const ContentModule &module,
                      const std::shared_ptr<const ResourceSession> &session, const QString &expectedIdentity,
                      const QString &path, qint64 maxBytes)
{
    if (!session || !session->valid() || session->identity() != expectedIdentity || maxBytes < 1
        || maxBytes > maxResourceBytes)
        fail("Resource session changed or invalid bound");
    const ContentFile *listed = nullptr;
    // The requested path serves as a lookup key and does not reach the file system: the read below
    // uses the listed name, so "../x" ends as not listed. The comparison is case-sensitive.
    for (const ContentFile &file : module.files) {
        if (file.name == path) {
            listed = &file;
            break;
        }
    }
    if (!listed)
        fail("Resource is not signed-listed");
    QByteArray bytes = readStoredResource(moduleDirectory, *listed);
    // The session may have ended during the read, so it is asked again before bytes are handed
    // out. The caller's bound is applied after verification: a listed file of 5000 bytes with
    // maxBytes 4096 is read, verified and then refused.
    if (!session->valid() || bytes.size() > maxBytes)
        fail("Resource session changed");
    return bytes;
}

} // namespace

// Sequence 42 gives "42-" followed by the first 16 characters of the digest. The digest covers the
// whole document, signature included, so two documents with the same sequence get different
// directories unless those 16 characters agree.
QString makeReleaseID(const QByteArray &document, qint64 sequence)
{
    return QString::number(sequence) + QLatin1Char('-') + TamselResources::sha256Hex(document).left(16);
}

// Writes to a temporary file in the destination's own directory and renames it, so the final name
// never shows half-written content. The same directory matters, because a rename cannot cross file
// systems.
void publishNewResourceFile(const QString &destination, const QByteArray &bytes)
{
    requireSafePath(destination);
    if (TamselResources::entryExists(destination))
        fail("Resource destination exists");
    QTemporaryFile temporary(QFileInfo(destination).path() + QStringLiteral("/.resource-write-XXXXXX"));
    temporary.setAutoRemove(true);
    if (!temporary.open() || !temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || temporary.write(bytes) != bytes.size() || !temporary.flush())
        fail("Cannot publish resource file");
    // A rename that survives a power cut while the data does not would publish an empty file,
    // which then fails every opening of its release.
    if (::fsync(temporary.handle()) != 0)
        fail("Cannot publish resource file");
    const QByteArray from = QFile::encodeName(temporary.fileName());
    const QByteArray to = QFile::encodeName(destination);
    // The earlier entryExists test leaves a gap in which another process could create the
    // destination. RENAME_NOREPLACE closes it by making the rename itself fail instead of
    // overwriting.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
        fail("Cannot publish resource file");
    // Automatic removal stays on until the rename has succeeded, so that each failure above
    // deletes the temporary file.
    temporary.setAutoRemove(false);
}

// The size from the release document bounds the read, and size and digest must then both match, so
// a file changed after an earlier check is caught on its next read.
QByteArray readStoredResource(const QString &directory, const ContentFile &file)
{
    const QByteArray bytes = readBoundedResourceFile(directory + QLatin1Char('/') + file.name, file.bytes);
    if (bytes.size() != file.bytes || TamselResources::sha256Hex(bytes) != file.sha256)
        fail("Stored resource digest/size mismatch");
    return bytes;
}

void checkReleaseTree(const QString &directory, const ContentRelease &release)
{
    requireSafePath(directory);
    if (entryKind(directory) != EntryKind::Directory)
        fail("Release directory missing");
    QSet<QString> expected{QStringLiteral("release.json")};
    for (const ContentModule &module : release.modules)
        expected.insert(module.id);
    const QStringList entries = listEntries(directory);
    // Names within a directory are distinct, so equal counts together with the test that each name
    // is expected prove that both sets are the same. A missing entry needs no search of its own.
    // With three modules the count is 4.
    if (entries.size() != expected.size())
        fail("Unexpected release entries");
    for (const QString &name : entries) {
        // Links are ruled out here for release.json and modules alike; that a module entry is a
        // directory is tested in the next loop.
        if (!expected.contains(name) || entryKind(directory + QLatin1Char('/') + name) == EntryKind::Link)
            fail("Unsafe release tree");
    }
    for (const ContentModule &module : release.modules) {
        const QString moduleDirectory = requireSafePath(directory + QLatin1Char('/') + module.id);
        if (entryKind(moduleDirectory) != EntryKind::Directory)
            fail("Module directory missing");
        const QStringList files = listEntries(moduleDirectory);
        if (files.size() != module.files.size())
            fail("Unexpected module entries");
        QSet<QString> names;
        for (const ContentFile &file : module.files)
            names.insert(file.name);
        for (const QString &name : files) {
            // The same counting argument as above, but with regular files required, so a
            // subdirectory or a link bearing a listed name is refused.
            if (!names.contains(name) || entryKind(moduleDirectory + QLatin1Char('/') + name) != EntryKind::RegularFile)
                fail("Unsafe module tree");
        }
    }
}

std::shared_ptr<const ContentSnapshot> openContentSnapshot(const ContentUpdateStore::Context &store,
                                                           const QString &directory, const QByteArray &document,
                                                           const std::shared_ptr<const ResourceSession> &session)
{
    if (!session || !session->valid() || session->deviceScope() != store.options.deviceScope)
        fail("Resource authorization required");
    const ContentRelease release = parseReleaseDocument(document, store.options);
    checkReleaseTree(directory, release);
    // The identity is taken once and compared on each later read, so a session that turns into
    // another one midway cannot complete the opening.
    const QString identity = session->identity();
    for (const ContentModule &module : release.modules) {
        const QString moduleDirectory = directory + QLatin1Char('/') + module.id;
        for (const ContentFile &file : module.files) {
            if (!session->valid())
                fail("Resource authorization changed");
#ifdef TAMSEL_TEST_SERVICES
            CacheFileHook::reach(moduleDirectory + QLatin1Char('/') + file.name);
#endif
            // The bytes are dropped, as this pass serves to verify files the validator might not
            // ask for. The validator reads again through the reader below, which repeats the
            // digest check.
            readStoredResource(moduleDirectory, file);
        }
        // The module reader's refusals, except that a read the system could not make ends the
        // opening as such instead of turning into the validator's verdict on the module.
        const PetPlayback::ReaderFunction reader = [&](const QString &path, qint64 maxBytes) {
            try {
                return PetPlayback::ReadResult::success(
                    readListed(moduleDirectory, module, session, identity, path, maxBytes));
            } catch (const CannotCheck &) {
                throw;
            } catch (const std::bad_alloc &) {
                // This handler must stand before the one for std::exception, from which bad_alloc
                // derives; otherwise running out of memory would be reported as a failed read of
                // the module.
                throw;
            } catch (const std::exception &error) {
                return PetPlayback::ReadResult::failure(QString::fromUtf8(error.what()));
            }
        };
        // parseReleaseDocument lets through two kinds, so the other branch is room.scene. A
        // further kind in moduleRules needs a branch here.
        if (module.kind == QLatin1String("pet.actions"))
            validatePetActions(module, reader);
        else
            validateRoomScene(module, reader);
    }
    if (!session->valid())
        fail("Resource authorization changed");

    auto data = std::make_shared<ContentSnapshot::Data>();
    data->release = release;
    data->directory = directory;
    data->releaseID = makeReleaseID(document, release.sequence);
    data->storeInstanceID = store.instanceID;
    data->sessionIdentity = identity;
    data->document = document;
    // A lease is taken for a release at its final place in the cache; a directory elsewhere is
    // opened without one. The comparison is textual, so the caller must spell the path in this
    // form.
    if (directory == store.options.cacheRoot + QStringLiteral("/releases/") + data->releaseID) {
        // The release checked out whole; a lease that cannot be had says nothing against it.
        try {
            // The random part gives each opening its own lock file, so several readers can hold
            // the same release at once.
            const QString leasePath = requireSafePath(store.options.cacheRoot + QStringLiteral("/.readers/")
                                                      + data->releaseID + QLatin1Char('-')
                                                      + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                      + QStringLiteral(".lock"));
            if (TamselResources::entryExists(leasePath))
                fail("Reader lease collision");
            auto lease = std::make_shared<QLockFile>(leasePath);
            if (TamselResources::takeLock(*lease) != TamselResources::LockAttempt::Locked)
                fail("Cannot protect resource reader");
            // The snapshot's data now owns the lock, and QLockFile unlocks when destroyed, so the
            // lease lasts as long as that data.
            data->lease = std::move(lease);
        } catch (const CannotCheck &) {
            throw;
        } catch (const std::runtime_error &error) {
            throw CannotCheck(error.what());
        }
    }
    return std::make_shared<const ContentSnapshot>(std::move(data));
}

// Captures copies and a shared pointer to the session, so the returned function may outlive the
// caller's objects. Nothing is checked here: session, identity and file are judged on each call.
// Unlike the reader inside openContentSnapshot, this one also turns CannotCheck and bad_alloc into
// a failed ReadResult.
PetPlayback::ReaderFunction moduleReader(const QString &moduleDirectory, const ContentModule &module,
                                         const std::shared_ptr<const ResourceSession> &session,
                                         const QString &expectedIdentity)
{
    return [moduleDirectory, module, session, expectedIdentity](const QString &path,
                                                                qint64 maxBytes) -> PetPlayback::ReadResult {
        try {
            return PetPlayback::ReadResult::success(
                readListed(moduleDirectory, module, session, expectedIdentity, path, maxBytes));
        } catch (const std::exception &error) {
            return PetPlayback::ReadResult::failure(QString::fromUtf8(error.what()));
        } catch (...) {
            return PetPlayback::ReadResult::failure(QStringLiteral("Resource read failed"));
        }
    };
}

} // namespace TamselUpdates
