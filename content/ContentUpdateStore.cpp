/*
 * Keeps verified releases under one cache root, where state.json names the current and previous
 * release and the highest sequence activated. prepare builds a release in a staging directory and
 * renames it into place, activate moves the pointers to it, restore opens what the pointers name,
 * and collectGarbage deletes releases that neither a pointer nor a lease needs. Each of these four
 * takes the mutex first and the cache lock file second, so threads and processes do not change the
 * cache at the same time. Directories are synced before a rename or a state file makes their
 * content count.
 */
#include "ContentUpdateStore.h"

#include "ContentFileRules.h"
#include "ContentSnapshot.h"
#include "Digest.h"
#include "FileSafety.h"
#include "ProductIdentity.h"
#include "ReleaseDocument.h"
#include "ReleaseStaging.h"
#include "ResourceGateway.h"
#include "StrictJson.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <stdexcept>

#ifdef TAMSEL_TEST_SERVICES
#include "CacheFileHook.h"
#endif

namespace TamselUpdates {

QByteArray ContentUpdateStore::Options::publicKey() const
{
    return TamselResources::ProductIdentity::compiled().contentKey();
}

namespace {

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

constexpr qint64 stateLimit = 4096;
constexpr qsizetype inventoryLimit = 4096;
// Counts releases tried in one collection, not releases removed, so failed attempts use it up too
// and a run re-hashes at most eight old releases.
constexpr int removalAttempts = 8;

const QRegularExpression &releaseIdPattern()
{
    // An ID such as "42-0123456789abcdef" holds no slash or dot, so it cannot lead out of the
    // releases directory when joined to a path. Sixteen digits also fit easily in a qint64, so
    // sequenceOf cannot overflow on a name that matched. The \z anchor matters because $ would
    // also accept a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("\\A[1-9][0-9]{0,15}-[a-f0-9]{16}\\z"));
    return pattern;
}

// A reader lease, or the "<lease>.rmlock" that QLockFile's stale-lock removal parks beside one
// while it works (earlier builds probed leases that way, and a kill then leaves it behind).
const QRegularExpression &leasePattern()
{
    // The first group captures the release ID, which is how a lease file is tied to the release it
    // protects without being opened.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A([1-9][0-9]{0,15}-[a-f0-9]{16})-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\\.lock"
        "(?:\\.rmlock)*\\z"));
    return pattern;
}

const QRegularExpression &stagePattern()
{
    // These names start with a letter and release IDs with a digit, so no state pointer that
    // passes validation can name a staging directory.
    static const QRegularExpression pattern(
        QStringLiteral("\\Astage-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\\z"));
    return pattern;
}

const QStringList &stateKeys()
{
    static const QStringList keys{QStringLiteral("schemaVersion"), QStringLiteral("product"),
                                  QStringLiteral("storageNamespace"), QStringLiteral("deviceScope"),
                                  QStringLiteral("trustSHA256"), QStringLiteral("current"),
                                  QStringLiteral("previous"), QStringLiteral("highestSequence")};
    return keys;
}

enum class Kind { Missing, Link, Directory, RegularFile, Other };

Kind kindOf(const QString &path)
{
    // lstat reports a link as a link instead of what it points to, so a link to a directory does
    // not pass where a real directory is required.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Kind::Missing;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    if (S_ISDIR(st.st_mode))
        return Kind::Directory;
    return S_ISREG(st.st_mode) ? Kind::RegularFile : Kind::Other;
}

QStringList entriesOf(const QString &directory)
{
    // Without QDir::System, Qt leaves out dangling links and special files. They have to be listed
    // so that collection can refuse or retain them instead of overlooking them.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Unsorted);
}

qint64 sequenceOf(const QString &releaseID) { return releaseID.section(QLatin1Char('-'), 0, 0).toLongLong(); }

// The cache lock file, held for the length of one operation; tried once, never waited for.
class CacheLock {
public:
    explicit CacheLock(const QString &cacheRoot)
        : m_file(requireSafePath(cacheRoot + QStringLiteral("/.update.lock")))
    {
        m_locked = TamselResources::takeLock(m_file) == TamselResources::LockAttempt::Locked;
    }
    ~CacheLock()
    {
        // When the lock was not obtained, another holder owns the file, so only a successful
        // instance may release it.
        if (m_locked)
            TamselResources::releaseLock(m_file);
    }
    bool locked() const { return m_locked; }

private:
    QLockFile m_file;
    bool m_locked = false;
};

// Removes one entry and everything below it, working from directory descriptors rather than full
// paths, so renaming a directory higher up cannot redirect the deletion. Returns true only when
// the entry is gone, which includes an entry that was already missing.
bool removeAt(int parent, const char *name)
{
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0;
    // If the directory is replaced by a link after fstatat, O_NOFOLLOW makes this open fail, and
    // the link's target is left alone.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    // Only a successful fdopendir takes over the descriptor; after that closedir closes it, while
    // on failure it must be closed by hand.
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    // The names are collected before anything is deleted, because POSIX leaves open what readdir
    // returns once entries are removed during the scan.
    QList<QByteArray> names;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray child(entry->d_name);
        if (child != "." && child != "..")
            names.append(child);
    }
    for (const QByteArray &child : names)
        ok = removeAt(::dirfd(dir), child.constData()) && ok;
    ::closedir(dir);
    return ok && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Whether a reader in any process holds a lease on the release; stale leases met on the way go.
bool leaseHeld(const QString &readers, const QString &releaseID)
{
    for (const QString &name : entriesOf(readers)) {
        const QRegularExpressionMatch match = leasePattern().match(name);
        if (!match.hasMatch() || match.captured(1) != releaseID)
            continue;
        // Only a lease proven stale is passed over. Held, unsafe and untestable ones all count as
        // held, so doubt protects the release.
        if (TamselResources::removeLockFileIfStale(readers + QLatin1Char('/') + name)
            != TamselResources::LockFileState::Stale)
            return true;
    }
    return false;
}

// Whether a failed check of a release is a verdict on it: read and found wrong (digest, signature,
// tree, parse), rather than not made at all because the system refused or memory ran out.
bool foundWrong(const std::exception &error)
{
    return !dynamic_cast<const CannotCheck *>(&error) && !dynamic_cast<const std::bad_alloc *>(&error);
}

void reached(const QString &path)
{
#ifdef TAMSEL_TEST_SERVICES
    CacheFileHook::reach(path);
#else
    Q_UNUSED(path);
#endif
}

void syncOrFail(const QString &directory, const char *text)
{
    if (!TamselResources::syncDirectory(directory))
        fail(text);
}

} // namespace

bool removeTreeWithoutFollowingLinks(const QString &path)
{
    // For "/c/releases/stage-x" this opens "/c/releases" and removes "stage-x" relative to it. The
    // open follows links in the parent path, so the callers in this class check that path with
    // requireSafePath beforehand.
    const QString parent = QDir::cleanPath(path + QStringLiteral("/.."));
    const int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = removeAt(fd, QFile::encodeName(path.section(QLatin1Char('/'), -1)).constData());
    ::close(fd);
    return ok;
}

struct ContentUpdateStore::Private {
    Context context;
    mutable std::mutex mutex;

    const Options &options() const { return context.options; }
    QString root() const { return context.options.cacheRoot; }
    QString releases() const { return root() + QStringLiteral("/releases"); }
    QString readers() const { return root() + QStringLiteral("/.readers"); }
    // Ties the cache to the public key: with another key the stored hash no longer matches, and
    // readCacheState refuses the cache.
    QString trust() const { return TamselResources::sha256Hex(options().publicKey()); }

    // Serves twice: as the first content of state.json, and as the expected identity fields that
    // readCacheState compares an existing file with.
    QJsonObject initialState() const
    {
        const TamselResources::ProductIdentity &identity = TamselResources::ProductIdentity::compiled();
        return {{QStringLiteral("schemaVersion"), 1},
                {QStringLiteral("product"), identity.product()},
                {QStringLiteral("storageNamespace"), identity.storageNamespace()},
                {QStringLiteral("deviceScope"), options().deviceScope},
                {QStringLiteral("trustSHA256"), trust()},
                {QStringLiteral("current"), QJsonValue::Null},
                {QStringLiteral("previous"), QJsonValue::Null},
                {QStringLiteral("highestSequence"), 0}};
    }

    void requireSession(const Session &session, const char *text) const
    {
        if (!session || !session->valid() || session->deviceScope() != options().deviceScope)
            fail(text);
    }

    // Reads release.json of a release directory and proves it names the release ID.
    ContentRelease verifiedDocument(const QString &directory, const QString &releaseID, const char *mismatch,
                                    QByteArray *document) const
    {
        *document = readBoundedResourceFile(directory + QStringLiteral("/release.json"), releaseDocumentLimit);
        const ContentRelease release = parseReleaseDocument(*document, options());
        // The ID is computed from the document's bytes and sequence, so a document placed in
        // another release's directory is refused even if it parses well.
        if (makeReleaseID(*document, release.sequence) != releaseID)
            fail(mismatch);
        return release;
    }

    // Re-reads and re-hashes every file; a session that ends (the application quits) stops it
    // between two files.
    void verifyFiles(const QString &directory, const ContentRelease &release, const Session &session) const
    {
        // The tree is checked before any file is hashed, so a directory that fails that check
        // costs no reading of its resources.
        checkReleaseTree(directory, release);
        for (const ContentModule &module : release.modules) {
            const QString moduleDirectory = directory + QLatin1Char('/') + module.id;
            for (const ContentFile &file : module.files) {
                if (!session->valid())
                    fail("Maintenance authority changed");
                reached(moduleDirectory + QLatin1Char('/') + file.name);
                readStoredResource(moduleDirectory, file);
            }
        }
    }
};

ContentUpdateStore::ContentUpdateStore(Options options) : d(std::make_unique<Private>())
{
    d->context.options = std::move(options);
    d->context.instanceID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Options &o = d->options();
    static const QRegularExpression scopePattern(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    if (o.publicKey().size() != 32 || o.clientBuild < 1 || o.clientBuild > 999999999 || o.sequenceFloor <= 0
        || !scopePattern.match(o.deviceScope).hasMatch())
        fail("Invalid update options");
    requireSafePath(o.cacheRoot);
    // The lock file lives inside the root, so the root must exist before the lock can be taken.
    // Whether it existed is noted first, because that decides below between checking a cache and
    // creating one.
    const bool existed = TamselResources::entryExists(o.cacheRoot);
    if (!existed)
        createPrivateDirectory(o.cacheRoot);
    if (kindOf(o.cacheRoot) != Kind::Directory)
        fail("Cache root is not directory");
    CacheLock lock(o.cacheRoot);
    if (!lock.locked())
        fail("Resource cache busy");
    // A root that was already there must hold an acceptable state and a releases directory.
    // Nothing is filled in for it, so an unrelated or empty directory is refused rather than
    // turned into a cache.
    if (existed) {
        readCacheState();
        if (kindOf(requireSafePath(d->releases())) != Kind::Directory)
            fail("Cache releases missing; preserved");
    } else {
        // The releases directory is made before the state, so the state is not published for a
        // cache that has nowhere to keep releases.
        createPrivateDirectory(d->releases());
        publishCacheState(QJsonDocument(d->initialState()).toJson(QJsonDocument::Compact));
    }
    requireSafePath(d->readers());
    // Checked for new and existing roots alike, so a cache that has no lease directory yet gains
    // one here.
    if (!TamselResources::entryExists(d->readers()))
        createPrivateDirectory(d->readers());
    if (kindOf(d->readers()) != Kind::Directory)
        fail("Reader leases must be a directory");
}

ContentUpdateStore::~ContentUpdateStore() = default;

QString ContentUpdateStore::instanceID() const { return d->context.instanceID; }

const ContentUpdateStore::Options &ContentUpdateStore::options() const { return d->options(); }

QJsonObject ContentUpdateStore::state() const
{
    // The operations below hold this mutex already and call readCacheState directly. std::mutex is
    // not recursive, so they must not call state().
    std::lock_guard<std::mutex> guard(d->mutex);
    return readCacheState();
}

QJsonObject ContentUpdateStore::readCacheState() const
{
    const QJsonObject state =
        readStrictJsonObject(readBoundedResourceFile(d->root() + QStringLiteral("/state.json"), stateLimit), stateLimit);
    requireJsonFields(state, stateKeys());
    readJsonInteger(state.value(QLatin1String("schemaVersion")), 1, 1);
    const QJsonObject expected = d->initialState();
    // These fields bind the cache to one product, device scope and key. A mismatch throws and
    // leaves the files as they are, since they may be right for another configuration.
    for (const char *key : {"product", "storageNamespace", "deviceScope", "trustSHA256"}) {
        if (state.value(QLatin1String(key)) != expected.value(QLatin1String(key)))
            fail("Cache schema/trust incompatible; preserved");
    }
    const qint64 highest = readJsonInteger(state.value(QLatin1String("highestSequence")), 0, maxSequence);
    for (const char *key : {"current", "previous"}) {
        const QJsonValue pointer = state.value(QLatin1String(key));
        if (pointer.isNull())
            continue;
        // No pointer may be newer than the recorded maximum: with highestSequence 42, IDs starting
        // "42-" or "7-" pass and one starting "43-" is refused. The pattern is tested first, so
        // sequenceOf only sees well-formed IDs.
        if (!pointer.isString() || !releaseIdPattern().match(pointer.toString()).hasMatch()
            || sequenceOf(pointer.toString()) > highest)
            fail("Invalid cache release pointer");
    }
    // Two null pointers are the normal state of a new cache, so equality counts as an error only
    // when current is set.
    if (!state.value(QLatin1String("current")).isNull()
        && state.value(QLatin1String("current")) == state.value(QLatin1String("previous")))
        fail("Duplicate cache pointers");
    return state;
}

void ContentUpdateStore::publishCacheState(const QByteArray &bytes) const
{
    const QString path = requireSafePath(d->root() + QStringLiteral("/state.json"));
    QSaveFile file(path);
    // Without the fallback, QSaveFile fails when it cannot make its temporary file instead of
    // overwriting state.json in place, where an interruption could leave half a state.
    file.setDirectWriteFallback(false);
    // Permissions are narrowed before any byte is written, and commit comes last as the step that
    // replaces the old file. If an earlier step fails, commit is not called and the old state
    // stays.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !TamselResources::writeFully(file, bytes) || !file.commit())
        fail("Cannot atomically publish state");
    // After a power cut the state must never name a release the disk does not hold.
    syncOrFail(d->root(), "Cannot atomically publish state");
}

std::shared_ptr<const ContentSnapshot> ContentUpdateStore::openCachedRelease(const QString &releaseID,
                                                                             const Session &session) const
{
    // The ID becomes part of a path, so its form is checked before the path is built.
    if (!releaseIdPattern().match(releaseID).hasMatch())
        fail("Unsafe release ID");
    const QString directory = d->releases() + QLatin1Char('/') + releaseID;
    const QByteArray document =
        readBoundedResourceFile(directory + QStringLiteral("/release.json"), releaseDocumentLimit);
    std::shared_ptr<const ContentSnapshot> snapshot = openContentSnapshot(d->context, directory, document, session);
    if (snapshot->identity() != releaseID)
        fail("Release path identity mismatch");
    return snapshot;
}

std::shared_ptr<const ContentSnapshot> ContentUpdateStore::restore(const Session &session)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    CacheLock lock(d->root());
    if (!lock.locked())
        fail("Resource cache busy");
    QJsonObject state = readCacheState();
    // The order is the policy: previous is tried only when current is null or was read and found
    // wrong.
    for (const char *key : {"current", "previous"}) {
        const QJsonValue pointer = state.value(QLatin1String(key));
        if (pointer.isNull())
            continue;
        std::shared_ptr<const ContentSnapshot> snapshot;
        try {
            snapshot = openCachedRelease(pointer.toString(), session);
        } catch (const std::exception &error) {
            // A release that could not be checked is not damaged: rolling back would downgrade
            // the user and let the next collection delete it. The cache stays exactly as it is.
            if (!foundWrong(error))
                throw;
            // A session that ended during the check can itself be the cause of the failure, so
            // this is reported instead of being taken as damage and answered with a rollback.
            if (!session || !session->valid())
                fail("Resource authorization changed");
            continue;
        }
        if (!session->valid())
            fail("Resource authorization changed");
        if (QLatin1String(key) == QLatin1String("previous")) {
            // previous becomes current and its own slot is cleared, as equal pointers are refused
            // on reading. highestSequence stays, so after falling back from 42 to 41 prepare still
            // takes only 43 or later as new.
            state.insert(QStringLiteral("current"), pointer);
            state.insert(QStringLiteral("previous"), QJsonValue::Null);
            publishCacheState(QJsonDocument(state).toJson(QJsonDocument::Compact));
        }
        return snapshot;
    }
    // An empty result means neither pointer gave a usable release; the state was not rewritten.
    return {};
}

ContentUpdateStore::PrepareResult ContentUpdateStore::prepare(const Session &session)
{
    // A busy cache gives a default result at once, as the lock file below also does, instead of
    // making the caller wait behind another operation.
    std::unique_lock<std::mutex> guard(d->mutex, std::try_to_lock);
    if (!guard.owns_lock())
        return {};
    CacheLock lock(d->root());
    if (!lock.locked())
        return {};
    d->requireSession(session, "Resource authorization required");
    // Kept for the whole preparation: it supplies the sequence limit and the donors, and is
    // compared with the state again just before publishing.
    const QJsonObject s0 = readCacheState();
    const QByteArray document =
        session->fetch(QStringLiteral("content/protected-v1.json"), releaseDocumentLimit, d->options().clientBuild);
    const ContentRelease release = parseReleaseDocument(document, d->options());
    const QString id = makeReleaseID(document, release.sequence);

    // With highestSequence 42, a document of sequence 41 is refused as a replay. One of sequence
    // 42 passes only if its ID equals current, so different content under an already used number
    // is refused too.
    if (readJsonInteger(s0.value(QLatin1String("highestSequence")), 0, maxSequence) >= release.sequence) {
        if (s0.value(QLatin1String("current")) != QJsonValue(id))
            fail("Release replay/equivocation rejected");
        return {PrepareOutcome::AlreadyCurrent, openCachedRelease(id, session)};
    }

    const QString published = d->releases() + QLatin1Char('/') + id;
    // An earlier prepare may have published this release without its being activated. It is then
    // opened and returned as new, with no second download.
    if (TamselResources::entryExists(published)) {
        try {
            return {PrepareOutcome::New, openCachedRelease(id, session)};
        } catch (const std::exception &error) {
            // A published release that no longer opens would otherwise block this release for
            // ever: unless a reader still holds it, it is moved aside, removed and staged again.
            if (!foundWrong(error) || !session->valid() || leaseHeld(d->readers(), id))
                throw;
            // The name follows the staging pattern, so if the removal below fails or the process
            // dies, collectGarbage will find the remains. The rename alone already frees the
            // published name.
            const QString aside = d->releases() + QStringLiteral("/stage-")
                + QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (::renameat2(AT_FDCWD, QFile::encodeName(published).constData(), AT_FDCWD,
                            QFile::encodeName(requireSafePath(aside)).constData(), RENAME_NOREPLACE)
                != 0)
                throw;
            removeTreeWithoutFollowingLinks(aside);
        }
    }

    // The staging directory sits beside the published ones, so the final step can be a rename
    // within one directory.
    const QString stage =
        d->releases() + QStringLiteral("/stage-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    createPrivateDirectory(stage);
    try {
        publishNewResourceFile(stage + QStringLiteral("/release.json"), document);
        // Files that a new release shares with the current or previous one are copied from there
        // instead of downloaded. A null pointer turns into an empty string and is skipped.
        const QStringList donors{s0.value(QLatin1String("current")).toString(),
                                 s0.value(QLatin1String("previous")).toString()};
        for (const ContentModule &module : release.modules) {
            const QString moduleDirectory = stage + QLatin1Char('/') + module.id;
            createPrivateDirectory(moduleDirectory);
            for (const ContentFile &file : module.files) {
                if (!session->valid())
                    fail("Resource authorization changed");
                QByteArray bytes;
                bool reused = false;
                for (const QString &donor : donors) {
                    if (donor.isEmpty())
                        continue;
                    // A donor that lacks the file or fails its check is no error: the next donor
                    // is tried, and after both the file is downloaded.
                    try {
                        bytes = readStoredResource(d->releases() + QLatin1Char('/') + donor + QLatin1Char('/') + module.id,
                                                   file);
                        reused = true;
                        break;
                    } catch (const std::exception &) {
                    }
                }
                if (!reused)
                    bytes = session->fetch(QStringLiteral("assets/") + file.sha256, file.bytes, d->options().clientBuild);
                // Applied to copied and downloaded bytes alike, so nothing enters the staging
                // directory without matching the size and hash in the release document.
                if (!session->valid() || bytes.size() != file.bytes || TamselResources::sha256Hex(bytes) != file.sha256)
                    fail("Downloaded resource integrity/session failure");
                publishNewResourceFile(moduleDirectory + QLatin1Char('/') + file.name, bytes);
            }
            syncOrFail(moduleDirectory, "Cannot publish resource snapshot");
        }
        // The finished directory is opened as a reader would open it, and the result is dropped.
        // An exception here keeps a bad staging directory from being published.
        openContentSnapshot(d->context, stage, document, session);
        if (!session->valid() || readCacheState() != s0)
            fail("Authorization/cache changed before publish");
        syncOrFail(stage, "Cannot publish resource snapshot");
        // RENAME_NOREPLACE makes this fail when something already stands at the published path, so
        // an existing release is not overwritten. Until this call succeeds, the release has only
        // its staging name.
        if (::renameat2(AT_FDCWD, QFile::encodeName(stage).constData(), AT_FDCWD,
                        QFile::encodeName(requireSafePath(published)).constData(), RENAME_NOREPLACE)
            != 0)
            fail("Cannot publish resource snapshot");
    } catch (...) {
        // Errors during cleanup are swallowed so that the rethrow below reports the original
        // failure.
        try {
            if (TamselResources::entryExists(stage)) {
                requireSafePath(stage);
                removeTreeWithoutFollowingLinks(stage);
            }
        } catch (const std::exception &) {
        }
        throw;
    }
    syncOrFail(d->releases(), "Cannot publish resource snapshot");
    // Opened again under its final path, because a snapshot of the staging directory would name a
    // directory that no longer exists and hold no reader lease.
    return {PrepareOutcome::New, openCachedRelease(id, session)};
}

void ContentUpdateStore::activate(const std::shared_ptr<const ContentSnapshot> &snapshot, const Session &session)
{
    std::lock_guard<std::mutex> guard(d->mutex);
    // A snapshot is accepted only from this very store object and the session that opened it; one
    // from an equally configured second store has another instance ID and is refused.
    if (!snapshot || !snapshot->data() || snapshot->data()->storeInstanceID != d->context.instanceID || !session
        || !session->valid() || session->deviceScope() != d->options().deviceScope
        || session->identity() != snapshot->data()->sessionIdentity)
        fail("Foreign/stale resource snapshot");
    CacheLock lock(d->root());
    if (!lock.locked())
        fail("Resource cache busy");
    QJsonObject state = readCacheState();
    const QString id = snapshot->identity();
    // Activating the current release again changes no pointer, but the release is still opened, so
    // damage found then is thrown to the caller.
    if (state.value(QLatin1String("current")) == QJsonValue(id)) {
        openCachedRelease(id, session);
        return;
    }
    if (readJsonInteger(state.value(QLatin1String("highestSequence")), 0, maxSequence) >= snapshot->release().sequence)
        fail("Resource activation replay rejected");
    // The disk may have changed since the snapshot was made, so the release is opened afresh and
    // its document compared byte for byte before the state points to it.
    const std::shared_ptr<const ContentSnapshot> reopened = openCachedRelease(id, session);
    if (reopened->data()->document != snapshot->data()->document || !session->valid())
        fail("Snapshot changed before activation");
    // The old current must be copied before it is overwritten. From current 41, previous 40 and
    // highest 41, activating 42 gives current 42, previous 41 and highest 42; 40 then has no
    // pointer and only a lease keeps it.
    state.insert(QStringLiteral("previous"), state.value(QLatin1String("current")));
    state.insert(QStringLiteral("current"), id);
    state.insert(QStringLiteral("highestSequence"), double(snapshot->release().sequence));
    publishCacheState(QJsonDocument(state).toJson(QJsonDocument::Compact));
}

ContentUpdateStore::GarbageReport ContentUpdateStore::collectGarbage(const Session &session)
{
    GarbageReport report;
    std::unique_lock<std::mutex> guard(d->mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        report.busy = true;
        return report;
    }
    CacheLock lock(d->root());
    if (!lock.locked()) {
        report.busy = true;
        return report;
    }
    d->requireSession(session, "Resource authorization required for maintenance");
    const QJsonObject state = readCacheState();

    // Staging directories are only ever in use under the lock held here, so any left now was
    // abandoned by a crash or a kill; up to a whole release each, they would stay for ever. A link
    // of such a name is removed itself; what it names is never looked at.
    requireSafePath(d->releases());
    for (const QString &name : entriesOf(d->releases())) {
        if (!stagePattern().match(name).hasMatch())
            continue;
        if (!session->valid())
            fail("Maintenance authority changed");
        removeTreeWithoutFollowingLinks(d->releases() + QLatin1Char('/') + name);
    }

    // Both retained releases are fully re-hashed before any historical release is touched. If one
    // is damaged, the exception ends the run and the older releases stay on disk.
    for (const char *key : {"current", "previous"}) {
        const QJsonValue pointer = state.value(QLatin1String(key));
        if (pointer.isNull())
            continue;
        const QString directory = d->releases() + QLatin1Char('/') + pointer.toString();
        QByteArray document;
        d->verifyFiles(directory,
                       d->verifiedDocument(directory, pointer.toString(), "Retained release identity mismatch", &document),
                       session);
    }
    // With no current release, nothing historical is deleted, whatever the lease directory holds.
    if (state.value(QLatin1String("current")).isNull())
        return report;

    requireSafePath(d->releases());
    requireSafePath(d->readers());
    if (kindOf(d->readers()) != Kind::Directory)
        fail("Reader lease directory missing");
    const QStringList leases = entriesOf(d->readers());
    const QStringList releases = entriesOf(d->releases());
    // Above 4096 entries in either directory the run stops before looking at single leases or old
    // releases.
    if (leases.size() > inventoryLimit || releases.size() > inventoryLimit)
        fail("Maintenance inventory exceeds bound; preserved");

    // All leases are examined before the first release is removed, and an entry that cannot be
    // understood aborts the run, since it might protect a release that cannot be told from its
    // name.
    QSet<QString> leased;
    for (const QString &name : leases) {
        if (!session->valid())
            fail("Maintenance authority changed");
        // Where the lease directory cannot be flocked (NFS), its guard file stands beside the leases.
        if (name == QLatin1String(TamselResources::DirectoryGuardName))
            continue;
        const QString path = d->readers() + QLatin1Char('/') + name;
        if (kindOf(path) != Kind::RegularFile)
            fail("Unsafe reader lease; preserved");
        const QRegularExpressionMatch match = leasePattern().match(name);
        if (!match.hasMatch())
            fail("Unknown reader lease; preserved");
        // By the flock alone: a stale lease (its holder is gone) is removed, a held one, or one
        // that cannot be tested, keeps its release.
        switch (TamselResources::removeLockFileIfStale(requireSafePath(path))) {
        case TamselResources::LockFileState::Stale:
            break;
        case TamselResources::LockFileState::Unsafe:
            fail("Unsafe reader lease; preserved");
        case TamselResources::LockFileState::Held:
        case TamselResources::LockFileState::Unknown:
            leased.insert(match.captured(1));
            break;
        }
    }

    const qint64 highest = readJsonInteger(state.value(QLatin1String("highestSequence")), 0, maxSequence);
    int attempts = 0;
    for (const QString &name : releases) {
        const QString directory = d->releases() + QLatin1Char('/') + name;
        if (stagePattern().match(name).hasMatch() && !TamselResources::entryExists(directory))
            continue; // removed above
        // Whatever fails one of these tests is reported as retained and left alone, including
        // names of unknown form and staging directories that could not be removed above. The
        // attempt limit comes last in the chain, so releases that are kept anyway do not use it
        // up.
        if (state.value(QLatin1String("current")) == QJsonValue(name)
            || state.value(QLatin1String("previous")) == QJsonValue(name) || leased.contains(name)
            || !releaseIdPattern().match(name).hasMatch() || kindOf(directory) != Kind::Directory
            || attempts >= removalAttempts) {
            report.retained.append(name);
            continue;
        }
        ++attempts;
        try {
            QByteArray document;
            const ContentRelease release =
                d->verifiedDocument(directory, name, "Historical release identity mismatch", &document);
            // A release above the recorded maximum was prepared but not activated: with
            // highestSequence 42, a "43-" directory stays, so that a later activate can still find
            // it.
            if (release.sequence > highest)
                fail("Unactivated release retained");
            // Deletion below follows the document's file list, so the directory is first proved to
            // match that document.
            d->verifyFiles(directory, release, session);
            if (!session->valid() || readCacheState() != state)
                fail("Maintenance authority/state changed");
            for (const ContentModule &module : release.modules) {
                const QString moduleDirectory = directory + QLatin1Char('/') + module.id;
                for (const ContentFile &file : module.files) {
                    if (!session->valid())
                        fail("Maintenance authority changed");
                    reached(moduleDirectory + QLatin1Char('/') + file.name);
                    // Files are removed one by one by listed name, and rmdir accepts only an empty
                    // directory, so an entry that appears after the check makes the removal fail
                    // instead of being deleted with the rest.
                    if (!QFile::remove(requireSafePath(moduleDirectory + QLatin1Char('/') + file.name)))
                        fail("Historical file removal failed");
                    // Counted as each file goes, so the total also includes files of a release
                    // that fails later and ends up in the retained list.
                    report.reclaimedBytes += file.bytes;
                }
                if (!QDir().rmdir(requireSafePath(moduleDirectory)))
                    fail("Historical module removal failed");
            }
            if (!QFile::remove(requireSafePath(directory + QStringLiteral("/release.json"))))
                fail("Historical metadata removal failed");
            report.reclaimedBytes += document.size();
            if (!QDir().rmdir(directory))
                fail("Historical directory removal failed");
            report.removed.append(name);
        } catch (const std::exception &) {
            // A failure concerns this release alone, and the loop goes on to the next one while
            // the session is still valid.
            report.retained.append(name);
            // The application is quitting or starting over: the rest waits for the next run.
            if (!session->valid())
                fail("Maintenance authority changed");
        }
    }
    return report;
}

} // namespace TamselUpdates
