/*
 * Keeps backups of a set of module files in one storage root and restores them through a journal.
 * A session takes the root's lock while it is constructed, and its work is refused unless that
 * lock is held and the session is still usable. Capturing reads the module files into a validated
 * package with a digest per file, which can then be exported outside the root. Restoring has two
 * halves: prepareRestore only writes an intent file holding the new documents and the state before
 * them, and recoverPending later applies it file by file and removes it last. An apply that is cut
 * short can therefore be repeated, since each file is recognised as being in its before or its
 * after state. Failures travel as exceptions inside, and the calls that return a bool turn them
 * into m_error.
 */
#include "Session.h"

#include "BackupPrimitives.h"
#include "FileSafety.h"
#include "PrivateDirectory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QLockFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace TamselBackup {

namespace {

const QString kProduct = QStringLiteral("pet-tamsel");
const QString kPackageScope = QStringLiteral("guest-local");
// A session with nine modules is refused at construction, before any lock is taken.
constexpr int kMaxModules = 8;

// Construction checks stop at the first failure; this carries its message out.
struct ConfigError {
    // The constructor copies this into m_error, so a configuration failure does not leave the
    // constructor as an exception.
    QString message;
};

// An error followed by the system's reason for it, in English whatever the locale.
QString withReason(const QString &error, int systemError)
{
    // The description is null for a number the C library does not know; the error then stands
    // alone, without a colon.
    const char *reason = ::strerrordesc_np(systemError);
    return reason ? error + QStringLiteral(": ") + QString::fromLatin1(reason) : error;
}

bool matches(const QString &pattern, const QString &text)
{
    // hasMatch accepts a match anywhere in the text, so a pattern must anchor itself with \A and
    // \z to cover the whole of it.
    return QRegularExpression(pattern).match(text).hasMatch();
}

bool validName(const QString &name)
{
    // One to 80 characters from a set without a slash, so a name cannot reach into another
    // directory, and the first is a letter or digit, which rules out hidden files. The pattern
    // alone would let "a..b" pass; the second test refuses it.
    return matches(QStringLiteral("\\A[a-z0-9][a-z0-9.-]{0,79}\\z"), name) && !name.contains(QStringLiteral(".."));
}

[[noreturn]] void raise(const char *message)
{
    // Callers that return a bool catch this and keep the text in m_error; capture, decode and
    // validatePackage let it out to their own caller.
    throw std::runtime_error(message);
}

} // namespace

// Failure does not throw: it leaves the message in m_error and m_usable false, so a caller has to
// look at ready() before using the session.
Session::Session(const QString &directory, const QString &device, QList<Module> modules, WallClock wallClockMs,
                 IdSource newId)
    : m_directory(QDir::cleanPath(QDir(directory).absolutePath()))
    , m_device(device)
    , m_modules(std::move(modules))
    , m_wallClock(std::move(wallClockMs))
    , m_newId(std::move(newId))
{
    // An empty clock or id source is replaced before construct() runs, so later code can call both
    // without testing them.
    if (!m_wallClock)
        m_wallClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_newId)
        m_newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    try {
        // The test looks at the argument as given, because m_directory was already made absolute
        // above: an empty or relative path would look valid there and point into the current
        // working directory.
        if (directory.isEmpty() || QDir::isRelativePath(directory))
            throw ConfigError { SessionError::noDirectory };
        construct();
    } catch (const ConfigError &e) {
        m_error = e.message;
        m_usable = false;
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        m_usable = false;
    }
}

Session::~Session()
{
    // The lock object does not exist when construction stopped at an earlier check.
    if (m_lock)
        TamselResources::releaseLock(*m_lock);
}

// The order matters: the directory must exist before a lock file can be made in it, and the lock
// comes last so that a refused configuration never holds it.
void Session::construct()
{
    if (!isLinkFreePath(m_directory) || !TamselResources::makePrivateDirectory(m_directory))
        throw ConfigError { SessionError::noDirectory };
    if (!isDeviceKey(m_device))
        throw ConfigError { SessionError::noDevice };
    if (m_modules.isEmpty() || m_modules.size() > kMaxModules)
        throw ConfigError { QStringLiteral("module count invalid") };

    // The guard file of the root's locks too: a store locked or written there would break the guard.
    const QSet<QString> reserved { QString::fromLatin1(LockName), QString::fromLatin1(PendingName),
                                   QString::fromLatin1(PreviousName),
                                   QString::fromLatin1(TamselResources::DirectoryGuardName) };
    QSet<QString> keys;
    // Document and lock names share one set, so a clash across the two kinds is found too: if one
    // module stores "a.json", another cannot use "a.json" as its lock file.
    QSet<QString> usedNames;
    for (const Module &m : std::as_const(m_modules)) {
        if (!matches(QStringLiteral("\\A[a-z][a-z0-9-]{0,39}\\z"), m.key) || keys.contains(m.key))
            throw ConfigError { QStringLiteral("module key invalid") };
        if (!validName(m.filename) || !validName(m.lockFilename))
            throw ConfigError { QStringLiteral("module filename invalid") };
        if (m.filename == m.lockFilename || reserved.contains(m.filename) || reserved.contains(m.lockFilename)
            || usedNames.contains(m.filename) || usedNames.contains(m.lockFilename))
            throw ConfigError { QStringLiteral("module codec invalid") };
        // Each module's own limit lies between 1 and MaxDocumentBytes, and its codecs must be set
        // because capture and restore call them without testing for empty functions.
        if (m.maxBytes < 1 || m.maxBytes > MaxDocumentBytes || !m.codecsSet())
            throw ConfigError { QStringLiteral("module codec invalid") };
        keys.insert(m.key);
        usedNames.insert(m.filename);
        usedNames.insert(m.lockFilename);
    }
    // These three keys must be registered whatever the core flag of their modules says; that flag
    // is what decides later whether a missing file or package entry is tolerated.
    for (const char *core : { "farm", "preferences", "shortcuts" }) {
        if (!keys.contains(QString::fromLatin1(core)))
            throw ConfigError { QStringLiteral("core module missing") };
    }

    const QString lockPath = m_directory + QLatin1Char('/') + QString::fromLatin1(LockName);
    if (!isLinkFreePath(lockPath))
        throw ConfigError { SessionError::linkedLock };
    m_lock = std::make_unique<QLockFile>(lockPath);
    int refusal = 0;
    // Every outcome but Locked ends construction with its own message, so that a second running
    // instance is told apart from a lock that could not be created or tested.
    switch (TamselResources::takeLock(*m_lock, &refusal)) {
    case TamselResources::LockAttempt::Locked:
        break;
    case TamselResources::LockAttempt::Held:
        throw ConfigError { SessionError::otherInstance };
    case TamselResources::LockAttempt::CannotCreate:
        throw ConfigError { SessionError::lockUnavailable };
    case TamselResources::LockAttempt::Unsafe:
        throw ConfigError { SessionError::unsafeLock };
    case TamselResources::LockAttempt::Untestable:
        throw ConfigError { withReason(SessionError::lockUntestable, refusal) };
    }
}

bool Session::lockHeld() const
{
    return m_lock && m_lock->isLocked();
}

bool Session::ready() const
{
    // The two can differ: after a failed recovery the session still holds the lock, yet is no
    // longer usable.
    return lockHeld() && m_usable;
}

bool Session::fail(const QString &message)
{
    // Unlike a plain m_error, this ends the session's use: ready() is false from here on, so
    // capture, export and prepareRestore refuse. It returns false so that a caller can return it
    // directly.
    m_error = message;
    m_usable = false;
    return false;
}

QString Session::previousPath() const
{
    return m_directory + QLatin1Char('/') + QString::fromLatin1(PreviousName);
}

const Module *Session::module(const QString &key) const
{
    // The pointer leads into m_modules itself, so it holds only as long as the session lives and
    // the list is left unchanged. An unknown key gives null.
    for (const Module &m : m_modules) {
        if (m.key == key)
            return &m;
    }
    return nullptr;
}

void Session::validatePackage(const QJsonObject &package) const
{
    // Serialises the package only to learn its size; a caller that already has the canonical bytes
    // uses the other overload and saves that work.
    validatePackage(package, canonical(package));
}

// The bytes must be the canonical form of this same package. Only their size is used, so a
// mismatch between the two would not be noticed here.
void Session::validatePackage(const QJsonObject &package, const QByteArray &canonicalBytes) const
{
    requireExactKeys(package, { QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("id"),
                                QStringLiteral("createdAt"), QStringLiteral("product"), QStringLiteral("scope"),
                                QStringLiteral("profileID"), QStringLiteral("petInstanceID"),
                                QStringLiteral("modules") });
    // Comparing with a QJsonValue checks the type as well: a version written as the string "1" is
    // refused. The ids go through toString(), which turns a value of another type into an empty
    // string.
    const bool identityOk = package.value(QStringLiteral("format")) == QJsonValue(QString::fromLatin1(PackageFormat))
        && package.value(QStringLiteral("version")) == QJsonValue(1)
        && package.value(QStringLiteral("product")) == QJsonValue(kProduct)
        && package.value(QStringLiteral("scope")) == QJsonValue(kPackageScope)
        && isUuidString(package.value(QStringLiteral("id")).toString())
        && isUuidString(package.value(QStringLiteral("profileID")).toString())
        && isUuidString(package.value(QStringLiteral("petInstanceID")).toString())
        && isEpochMillis(package.value(QStringLiteral("createdAt")))
        && package.value(QStringLiteral("modules")).isObject();
    if (!identityOk)
        raise("backup identity or version invalid");

    const QJsonObject modules = package.value(QStringLiteral("modules")).toObject();
    for (auto it = modules.begin(); it != modules.end(); ++it) {
        // A module this session does not know fails the whole package instead of being skipped, so
        // a restore cannot silently drop part of a backup.
        const Module *m = module(it.key());
        // A session whose construction failed may hold modules without codecs.
        if (!m || !it.value().isObject() || !m->validateBackup || !m->validateBackup(it.value().toObject()))
            raise("unsupported or invalid backup module");
    }
    // The loop above only sees modules that are present; this one finds the core modules that are
    // not.
    for (const Module &m : m_modules) {
        if (m.core && !modules.contains(m.key))
            raise("required backup module missing");
    }
    if (canonicalBytes.size() > MaxDocumentBytes)
        raise("backup exceeds size limit");
}

QJsonObject Session::decode(const QByteArray &bytes) const
{
    // Throws on bytes that do not decode or on a package that does not validate, so a returned
    // package has passed the same checks as one made by capture.
    QJsonObject package = decodeCanonical(bytes);
    validatePackage(package);
    return package;
}

// Reads each module's file once and takes both the export and the digest from those same bytes, so
// the two always describe one state of the file. Non-empty revisions demand that the files still
// match an earlier snapshot; empty ones skip that comparison.
Snapshot Session::capture(const Owner &owner, const Revisions &revisions) const
{
    if (!ready())
        raise("backup session unavailable");
    validateOwner(owner);
    if (owner.device != m_device)
        raise("device changed");
    // A schedule file without a registered module would be left out of the package without a word,
    // so the capture stops instead.
    if (!module(QStringLiteral("schedule")) && TamselResources::entryExists(m_directory + QStringLiteral("/schedule-local-v1.json")))
        raise("schedule storage requires a registered backup codec");

    Snapshot snapshot;
    QJsonObject modules;
    for (const Module &m : m_modules) {
        const QString path = m_directory + QLatin1Char('/') + m.filename;
        // Only a non-core module may be absent. A core module goes on to be read whether or not
        // its file is there.
        if (!m.core && !TamselResources::entryExists(path))
            continue;
        const QByteArray bytes = readFile(path, m.maxBytes);
        const QJsonObject local = decodeCanonical(bytes);
        // The stored form is checked against the owner before it is exported, and the exported
        // form is checked again below, since the two have different validators.
        if (!m.validateLocal(local, owner))
            raise("stored module or owner invalid");
        const QJsonObject exported = m.exportFromLocal(local);
        if (!m.validateBackup(exported))
            raise("module export invalid");
        modules.insert(m.key, exported);
        // This is the digest of the file as stored, not of the exported form; prepareRestore
        // records it as beforeSHA256, which is later compared with the live file.
        snapshot.digests.insert(m.key, digest(bytes));
    }
    if (!revisions.isEmpty() && !sameRevisions(snapshot.digests, revisions))
        raise("local files changed since snapshot");

    // Times are stored as JSON doubles, which hold whole numbers exactly up to 2^53, about 9.0e15;
    // present times in milliseconds are near 1.7e12.
    QJsonObject package;
    package.insert(QStringLiteral("format"), QString::fromLatin1(PackageFormat));
    package.insert(QStringLiteral("version"), 1);
    package.insert(QStringLiteral("id"), m_newId());
    package.insert(QStringLiteral("createdAt"), double(m_wallClock()));
    package.insert(QStringLiteral("product"), kProduct);
    package.insert(QStringLiteral("scope"), kPackageScope);
    package.insert(QStringLiteral("profileID"), owner.profileID);
    package.insert(QStringLiteral("petInstanceID"), owner.petInstanceID);
    package.insert(QStringLiteral("modules"), modules);
    // The session's own result gets the full check too, which also catches a supplied id source
    // that does not return a UUID, or a package that has grown too large.
    validatePackage(package);
    snapshot.package = package;
    return snapshot;
}

// A failure sets m_error but leaves the session usable, so the user can try another path.
bool Session::exportFile(const QString &path, const Snapshot &snapshot)
{
    try {
        if (!ready())
            raise("backup session unavailable");
        validatePackage(snapshot.package);
        // Cleaning resolves ".." first, so a path that leaves the root and comes back is still
        // seen as inside it. The slash in the prefix keeps siblings apart: with the root /d/pet,
        // /d/pet/x.json is refused and /d/pets/x.json is not. Ignoring case also covers file
        // systems that treat both spellings as one.
        const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const bool insideRoot = target.compare(m_directory, Qt::CaseInsensitive) == 0
            || target.startsWith(m_directory + QLatin1Char('/'), Qt::CaseInsensitive);
        if (path.isEmpty() || QDir::isRelativePath(path) || !isLinkFreePath(target) || insideRoot)
            raise("backup export cannot overwrite live profile files");
        if (!writeAtomically(target, canonical(snapshot.package)))
            raise("backup file could not be saved");
        return true;
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

} // namespace TamselBackup

// ---- Restore journal ----------------------------------------------------------------------------

namespace TamselBackup {

namespace {

// Differs from the scope of a package, so the scope check of either document refuses the other.
const QString kIntentScope = QStringLiteral("guest-device-local");

bool validMode(const QString &mode)
{
    // "restore" demands that the package has the receiving identity; "copy" also accepts a package
    // from another one.
    return mode == QLatin1String("restore") || mode == QLatin1String("copy");
}

// A walk over compact JSON already known to be canonical: no white space, strings the only place
// where structural characters can stand, a backslash in them always followed by one more character.
class CompactCursor {
public:
    // The cursor keeps pointers and copies nothing, so the bytes must outlive both it and every
    // view it returns.
    explicit CompactCursor(QByteArrayView bytes)
        : m_at(bytes.data())
        , m_end(bytes.data() + bytes.size())
    {
    }

    bool atEnd() const { return m_at == m_end; }

    bool take(char c)
    {
        // A mismatch leaves the position alone, so callers can try one character and then another.
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    // The next value, whole, as it stands; empty when the bytes end first.
    QByteArrayView value()
    {
        const char *start = m_at;
        if (m_at == m_end)
            return {};
        if (*m_at == '"')
            return skipString() ? since(start) : QByteArrayView();
        if (*m_at != '{' && *m_at != '[') {
            // A number, true, false or null has no closing mark of its own; it ends before the
            // next comma or closing bracket, which stays for the caller to take.
            while (m_at < m_end && *m_at != ',' && *m_at != '}' && *m_at != ']')
                ++m_at;
            return m_at > start ? since(start) : QByteArrayView();
        }
        // Depth counts open brackets of both kinds. In {"a":[1]} it goes 1, 2, 1, 0, and the value
        // ends at the last brace. Strings are skipped whole, so a bracket inside one is not
        // counted.
        int depth = 0;
        while (m_at < m_end) {
            const char c = *m_at;
            if (c == '"') {
                if (!skipString())
                    return {};
                continue;
            }
            ++m_at;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return since(start);
        }
        return {};
    }

    // The text of a key without escapes, then its colon.
    QByteArrayView key()
    {
        const char *start = m_at;
        if (!skipString() || !take(':'))
            return {};
        // The 3 stands for two quotes and the colon: for "id": the cursor has moved 5 characters,
        // which leaves a key of 2 starting after the first quote.
        return QByteArrayView(start + 1, m_at - start - 3);
    }

private:
    QByteArrayView since(const char *start) const { return QByteArrayView(start, m_at - start); }

    // To the quote that ends the string: the first one not escaped by an odd run of backslashes.
    bool skipString()
    {
        if (!take('"'))
            return false;
        const char *content = m_at;
        while (m_at < m_end) {
            const auto *quote = static_cast<const char *>(std::memchr(m_at, '"', size_t(m_end - m_at)));
            if (!quote)
                return false;
            // Counts the backslashes right before the quote, never going back past the start of
            // the content. One backslash escapes the quote and the search goes on; two are an
            // escaped backslash, so the quote ends the string.
            const char *run = quote;
            while (run > content && run[-1] == '\\')
                --run;
            m_at = quote + 1;
            if ((quote - run) % 2 == 0)
                return true;
        }
        return false;
    }

    const char *m_at;
    const char *m_end;
};

// The members of one object, each value as it stands.
QList<QPair<QByteArrayView, QByteArrayView>> membersOf(QByteArrayView object)
{
    QList<QPair<QByteArrayView, QByteArrayView>> members;
    CompactCursor cursor(object);
    // An empty object and one that cannot be walked both give an empty list, so callers cannot
    // tell them apart and must treat emptiness as "not found".
    if (!cursor.take('{') || cursor.take('}'))
        return members;
    do {
        const QByteArrayView key = cursor.key();
        const QByteArrayView value = cursor.value();
        // A failed key is a null view, while the valid empty key "" is a view of length zero that
        // is not null; hence isNull for the key and isEmpty for the value.
        if (key.isNull() || value.isEmpty())
            return {};
        members.append({ key, value });
    } while (cursor.take(','));
    if (!cursor.take('}') || !cursor.atEnd())
        return {};
    return members;
}

QByteArrayView memberOf(QByteArrayView object, QByteArrayView key)
{
    for (const auto &[name, value] : membersOf(object)) {
        if (name == key)
            return value;
    }
    return {};
}

// The canonical bytes of the intent's "previous" and of each entry's "after", cut out of the
// journal: the compact writer writes a nested object exactly as it writes that object alone, so
// they need not be written out again. Empty where the journal is not laid out as expected.
struct JournalSlices {
    // Both members are views into the journal, which must stay alive and unchanged while they are
    // used.
    QByteArrayView previous;
    QList<QByteArrayView> afters;
};

JournalSlices slicesOf(const QByteArray &journal)
{
    JournalSlices slices;
    QByteArrayView entryList;
    for (const auto &[name, value] : membersOf(journal)) {
        if (name == "previous")
            slices.previous = value;
        else if (name == "entries")
            entryList = value;
    }
    // Without an "entries" member the list is empty, the first take fails, and the caller falls
    // back to serialising each document itself.
    CompactCursor entries(entryList);
    if (!entries.take('[') || entries.take(']'))
        return slices;
    do {
        const QByteArrayView after = memberOf(entries.value(), "after");
        // One entry without an "after" discards all of them: the caller matches slices to entries
        // by position, so a gap would shift the rest. The slice of "previous" is kept, as it does
        // not depend on them.
        if (after.isEmpty())
            return { slices.previous, {} };
        slices.afters.append(after);
    } while (entries.take(','));
    if (!entries.take(']') || !entries.atEnd())
        slices.afters.clear();
    return slices;
}

// Removing a file is only durable once its directory is synced, which writeAtomically does not
// cover.
bool removeDurably(const QString &path)
{
    // False can also mean that the file is gone but the directory could not be synced, so it does
    // not prove that the file is still there.
    return QFile::remove(path) && TamselResources::syncDirectory(QFileInfo(path).absolutePath());
}

// Nothing stands at the path: lstat says so. Any other failure of lstat proves nothing.
bool surelyAbsent(const QString &path)
{
    // lstat does not follow links, so a link whose target is missing still counts as something
    // standing at the path.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

} // namespace

QString Session::pendingPath() const
{
    return m_directory + QLatin1Char('/') + QString::fromLatin1(PendingName);
}

// Changes no module file. It checks everything, builds the new documents and stores them in the
// intent, which recoverPending applies. A failure sets m_error and leaves the session usable.
bool Session::prepareRestore(const QJsonObject &package, const Owner &receiving, const QString &mode,
                             const Snapshot &preview, const Authorize &authorize)
{
    try {
        // An empty authorize counts as permission. A given one is asked here and again right
        // before the write, as it may expire while the documents are being built.
        if (!ready() || (authorize && !authorize()))
            raise("backup authorization unavailable");
        validateOwner(receiving);
        validatePackage(package);
        if (receiving.device != m_device || !validMode(mode))
            raise("restore mode or device invalid");
        validatePackage(preview.package);
        // Empty digests have to be refused here, because capture takes empty revisions as a
        // request to skip the comparison with the previewed files.
        if (preview.digests.isEmpty()
            || preview.package.value(QStringLiteral("profileID")) != QJsonValue(receiving.profileID)
            || preview.package.value(QStringLiteral("petInstanceID")) != QJsonValue(receiving.petInstanceID))
            raise("snapshot does not belong to receiving owner");
        if (mode != QLatin1String("copy")
            && (package.value(QStringLiteral("profileID")) != QJsonValue(receiving.profileID)
                || package.value(QStringLiteral("petInstanceID")) != QJsonValue(receiving.petInstanceID)))
            raise("different identity requires explicit copy mode");
        const QString intentPath = pendingPath();
        // Writing over a pending intent would lose a restore that may already be half applied,
        // along with its record of the earlier state.
        if (TamselResources::entryExists(intentPath) || !isLinkFreePath(intentPath))
            raise("an earlier restore is pending");

        // Throws if any file changed since the preview. Its package also becomes the intent's
        // "previous", so that record is of the files as they are now.
        const Snapshot current = capture(receiving, preview.digests);
        const QJsonObject packaged = package.value(QStringLiteral("modules")).toObject();
        QJsonArray entries;
        for (const Module &m : m_modules) {
            const bool inPackage = packaged.contains(m.key);
            const bool live = current.digests.contains(m.key);
            // Without a live file there is no digest to record as the before state, and applying
            // the intent requires every entered file to exist.
            if (inPackage && !live)
                raise("receiving module has not initialized");
            if (!inPackage && !live)
                continue;
            // A module the package lacks keeps its live document, so its entry changes nothing.
            const QJsonObject after = inPackage
                ? m.importToLocal(packaged.value(m.key).toObject(), receiving, mode == QLatin1String("copy"))
                : decodeCanonical(readFile(m_directory + QLatin1Char('/') + m.filename, m.maxBytes));
            // The limit and the digest are taken from the canonical bytes, because those are what
            // applyPending writes to the file.
            const QByteArray afterBytes = canonical(after);
            if (!m.validateRestored(after, receiving) || afterBytes.size() > m.maxBytes)
                raise("restored module invalid");
            entries.append(QJsonObject { { QStringLiteral("key"), m.key },
                                         { QStringLiteral("file"), m.filename },
                                         { QStringLiteral("beforeSHA256"), current.digests.value(m.key) },
                                         { QStringLiteral("afterSHA256"), digest(afterBytes) },
                                         { QStringLiteral("after"), after } });
        }

        QJsonObject intent;
        intent.insert(QStringLiteral("schemaVersion"), 1);
        intent.insert(QStringLiteral("product"), kProduct);
        intent.insert(QStringLiteral("scope"), kIntentScope);
        intent.insert(QStringLiteral("profileID"), receiving.profileID);
        intent.insert(QStringLiteral("petInstanceID"), receiving.petInstanceID);
        intent.insert(QStringLiteral("device"), receiving.device);
        intent.insert(QStringLiteral("transactionID"), m_newId());
        intent.insert(QStringLiteral("createdAt"), double(m_wallClock()));
        intent.insert(QStringLiteral("sourceSHA256"), digest(canonical(package)));
        intent.insert(QStringLiteral("mode"), mode);
        intent.insert(QStringLiteral("entries"), entries);
        intent.insert(QStringLiteral("previous"), current.package);

        if (authorize && !authorize())
            raise("restore authorization expired");
        if (!writeAtomically(intentPath, canonical(intent))) {
            // The write may have failed after its rename, at the directory sync. An intent left
            // behind would be applied at the next start although the user was told it failed; no
            // intent existed before, and the coordinator lock keeps anyone else from making one.
            // Unless it is surely gone, the user must hear that it may still be applied.
            if (!surelyAbsent(intentPath) && !removeDurably(intentPath))
                throw std::runtime_error(SessionError::intentMayRemain.toStdString());
            raise("cannot save restore intent");
        }
        return true;
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

// Returns true when nothing is pending. Any failure makes the session unusable, unlike one in
// prepareRestore, because the module files may be a mix of old and new; an intent still in place
// is taken up by the next recovery.
bool Session::recoverPending(const Hook &hook)
{
    try {
        if (!ready())
            raise("backup session unavailable");
        removeWriteLeftovers();
        applyPending(hook);
        return true;
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

// A kill between an atomic write's naming of its temporary file and the rename leaves that file
// behind under a marked name no user picks (isWriteLeftover). Every document of the storage root,
// the stores' as well as this session's, is written that way; only those leftovers are removed,
// never anything else: a file the user keeps beside the stores may be named after a store file too.
// Every such write runs in the process that holds the coordinator lock, which this session holds,
// and no store is open yet, so none of them is in flight.
void Session::removeWriteLeftovers()
{
    TamselResources::removeWriteLeftovers(m_directory);
}

// Works in a fixed order: check the journal, lock every module, check every live file and entry,
// save the previous state, write the modules, check them again, remove the journal. No module is
// written until all checks have passed. A run after an interruption goes through the same steps
// and finds some files already done.
void Session::applyPending(const Hook &hook)
{
    const QString intentPath = pendingPath();
    // Tested before existence, so a linked path stops the recovery instead of passing for "nothing
    // pending".
    if (!isLinkFreePath(intentPath))
        raise("pending path is linked");
    if (!TamselResources::entryExists(intentPath))
        return;
    const QByteArray journal = readFile(intentPath, MaxDocumentBytes);
    const QJsonObject intent = decodeCanonical(journal);
    // The intent is read again in full before every step and compared as it is read.
    const auto journalUnchanged = [&] { return fileHolds(intentPath, MaxDocumentBytes, journal); };

    requireExactKeys(intent, { QStringLiteral("schemaVersion"), QStringLiteral("product"), QStringLiteral("scope"),
                               QStringLiteral("profileID"), QStringLiteral("petInstanceID"), QStringLiteral("device"),
                               QStringLiteral("transactionID"), QStringLiteral("createdAt"),
                               QStringLiteral("sourceSHA256"), QStringLiteral("mode"), QStringLiteral("entries"),
                               QStringLiteral("previous") });
    const Owner owner { intent.value(QStringLiteral("profileID")).toString(),
                        intent.value(QStringLiteral("petInstanceID")).toString(),
                        intent.value(QStringLiteral("device")).toString() };
    validateOwner(owner);
    // The device is compared with this session's own, so an intent carried over with a copied
    // storage root is not applied on another device.
    const bool intentOk = intent.value(QStringLiteral("schemaVersion")) == QJsonValue(1)
        && intent.value(QStringLiteral("product")) == QJsonValue(kProduct)
        && intent.value(QStringLiteral("scope")) == QJsonValue(kIntentScope) && owner.device == m_device
        && isUuidString(intent.value(QStringLiteral("transactionID")).toString())
        && isEpochMillis(intent.value(QStringLiteral("createdAt")))
        && isSha256Hex(intent.value(QStringLiteral("sourceSHA256")).toString())
        && intent.value(QStringLiteral("mode")).isString()
        && validMode(intent.value(QStringLiteral("mode")).toString())
        && intent.value(QStringLiteral("entries")).isArray() && intent.value(QStringLiteral("previous")).isObject();
    if (!intentOk)
        raise("restore intent invalid");
    const QJsonObject previous = intent.value(QStringLiteral("previous")).toObject();
    // Its canonical bytes serve the size check here and the write of the previous safe backup.
    const JournalSlices slices = slicesOf(journal);
    // Without a usable slice, the object is serialised again; both ways are meant to give the same
    // bytes.
    const QByteArray previousBytes
        = slices.previous.startsWith('{') ? slices.previous.toByteArray() : canonical(previous);
    validatePackage(previous, previousBytes);
    if (previous.value(QStringLiteral("profileID")) != QJsonValue(owner.profileID)
        || previous.value(QStringLiteral("petInstanceID")) != QJsonValue(owner.petInstanceID))
        raise("previous snapshot owner differs");

    // Held until this function returns by any path: no store of another copy writes meanwhile.
    std::vector<std::unique_ptr<QLockFile>> moduleLocks;
    // Declared after the vector, so it runs before the vector is destroyed and still finds the
    // locks in it.
    const auto releaseModuleLocks = qScopeGuard([&] {
        for (const std::unique_ptr<QLockFile> &lock : moduleLocks)
            TamselResources::releaseLock(*lock);
    });
    // Locks every registered module, including those the journal does not mention, since the
    // membership checks below depend on their files too.
    for (const Module &m : m_modules) {
        const QString lockPath = m_directory + QLatin1Char('/') + m.lockFilename;
        if (!isLinkFreePath(lockPath))
            raise("module lock is linked");
        auto lock = std::make_unique<QLockFile>(lockPath);
        int refusal = 0;
        switch (TamselResources::takeLock(*lock, &refusal)) {
        case TamselResources::LockAttempt::Locked:
            break;
        case TamselResources::LockAttempt::Held:
            throw std::runtime_error(SessionError::moduleHeld.toStdString());
        case TamselResources::LockAttempt::CannotCreate:
            // A full disk or a read-only root: no other copy is involved.
            throw std::runtime_error(SessionError::moduleLockUnavailable.toStdString());
        case TamselResources::LockAttempt::Unsafe:
            raise("module lock is linked");
        case TamselResources::LockAttempt::Untestable:
            throw std::runtime_error(withReason(SessionError::moduleLockUntestable, refusal).toStdString());
        }
        moduleLocks.push_back(std::move(lock));
    }

    const auto pathOf = [&](const Module &m) { return m_directory + QLatin1Char('/') + m.filename; };
    if (!module(QStringLiteral("schedule")) && TamselResources::entryExists(m_directory + QStringLiteral("/schedule-local-v1.json")))
        raise("unregistered schedule storage present");
    // The bytes of each live file accepted here. The module checks depend on nothing but the bytes
    // and the owner, so the same bytes read again below need no second decode.
    QHash<QString, QByteArray> accepted;
    // Covers modules without an entry as well, so one file that is invalid or belongs to another
    // owner stops the restore before the first write.
    for (const Module &m : m_modules) {
        if (!m.core && !TamselResources::entryExists(pathOf(m)))
            continue;
        const QByteArray live = readFile(pathOf(m), m.maxBytes);
        if (!m.validateLocal(decodeCanonical(live), owner))
            raise("a receiving module or owner is invalid");
        accepted.insert(m.key, live);
    }

    // A file holds afterBytes exactly when its digest is afterSHA256, which afterBytes were checked
    // against; so a file's state is told by comparing it with bytes already known, and only bytes
    // that are neither get hashed.
    struct Entry {
        const Module *module;
        QString path;
        QString beforeSHA256;
        QByteArray afterBytes;
        QByteArray beforeBytes; // the live bytes when they were found in the before state
        bool holdsAfter() const { return fileHolds(path, module->maxBytes, afterBytes); }
        bool holdsBefore() const
        {
            // The plain comparison is the quick way. beforeBytes stays empty for a file that was
            // already in its after state, and then, as after a failed comparison, the file is read
            // and its digest decides.
            if (!beforeBytes.isEmpty() && fileHolds(path, module->maxBytes, beforeBytes))
                return true;
            // A missing or refused file reads as empty and matches neither state.
            const QByteArray live = readFile(path, module->maxBytes);
            return !live.isEmpty() && digest(live) == beforeSHA256;
        }
    };
    const QJsonArray entryValues = intent.value(QStringLiteral("entries")).toArray();
    // At least one entry and no more than there are modules; together with the set of seen keys,
    // no module can be entered twice.
    if (entryValues.isEmpty() || entryValues.size() > m_modules.size())
        raise("intent entry count invalid");
    QList<Entry> entries;
    QSet<QString> seen;
    for (const QJsonValue &value : entryValues) {
        if (!value.isObject())
            raise("invalid intent entry");
        const QJsonObject entry = value.toObject();
        requireExactKeys(entry, { QStringLiteral("key"), QStringLiteral("file"), QStringLiteral("beforeSHA256"),
                                  QStringLiteral("afterSHA256"), QStringLiteral("after") });
        const QString key = entry.value(QStringLiteral("key")).toString();
        const Module *m = entry.value(QStringLiteral("key")).isString() ? module(key) : nullptr;
        const QString before = entry.value(QStringLiteral("beforeSHA256")).toString();
        const QString after = entry.value(QStringLiteral("afterSHA256")).toString();
        // The file name in the journal must equal the registered one, and the path is built from
        // the module, so the journal cannot direct a write to another file.
        if (!m || seen.contains(key) || entry.value(QStringLiteral("file")) != QJsonValue(m->filename)
            || !isSha256Hex(before) || !isSha256Hex(after) || !entry.value(QStringLiteral("after")).isObject())
            raise("intent module identity invalid");
        seen.insert(key);
        const QJsonObject afterDocument = entry.value(QStringLiteral("after")).toObject();
        // A wrong cut would fail the digest check below, never pass it.
        const qsizetype position = entries.size();
        const QByteArray afterBytes = slices.afters.size() == entryValues.size()
            ? slices.afters.at(position).toByteArray()
            : canonical(afterDocument);
        if (!m->validateRestored(afterDocument, owner) || afterBytes.size() > m->maxBytes || digest(afterBytes) != after)
            raise("intent payload invalid");
        Entry checked { m, pathOf(*m), before, afterBytes, {} };
        const auto known = accepted.constFind(key);
        QByteArray live;
        // Reuses the bytes checked earlier if the file still holds them; otherwise the file is
        // read and validated anew.
        if (known != accepted.cend() && fileHolds(checked.path, m->maxBytes, *known)) {
            live = *known;
        } else {
            live = readFile(checked.path, m->maxBytes);
            if (!m->validateLocal(decodeCanonical(live), owner))
                raise("current module owner invalid");
        }
        // A file that equals the after state needs no before check: it was written by an
        // interrupted run or is not changed by this restore. One that matches neither state was
        // modified by something else, and overwriting it would lose that change.
        if (live != afterBytes) {
            if (digest(live) != before)
                raise("current file differs from both transaction states");
            checked.beforeBytes = live;
        }
        entries.append(checked);
    }
    const QJsonObject previousModules = previous.value(QStringLiteral("modules")).toObject();
    // Entries, the previous package and the files on disk must name the same modules. Otherwise
    // the saved previous state would not cover exactly what is about to be written.
    for (const Module &m : m_modules) {
        const bool entered = seen.contains(m.key);
        if (m.core && !entered)
            raise("core transaction module missing");
        if (entered != previousModules.contains(m.key))
            raise("previous module membership differs");
        if (entered != TamselResources::entryExists(pathOf(m)))
            raise("receiving module membership differs");
    }

    // Must be on disk before the first module write, as it records the state being replaced. It
    // comes from the journal and not from the live files, so a repeated run cannot save a
    // half-restored mix as the previous state.
    if (!journalUnchanged() || !writeAtomically(previousPath(), previousBytes))
        throw std::runtime_error(SessionError::previousWriteFailed.toStdString());
    // A hook that returns false stops here with the journal in place, so the next recovery starts
    // over from it.
    if (hook && !hook(QStringLiteral("prepared"), 0))
        raise("restore interrupted before module writes");

    int n = 0;
    for (const Entry &entry : std::as_const(entries)) {
        ++n;
        if (!journalUnchanged())
            raise("restore journal changed");
        // Files that are already done are skipped, which makes a repeat harmless: if a run of
        // three entries stopped after the first, the next run writes only the second and third.
        // The before state is checked again just ahead of the write, because the earlier check may
        // be out of date.
        if (!entry.holdsAfter()) {
            if (!entry.holdsBefore())
                raise("module changed during restore");
            if (!writeAtomically(entry.path, entry.afterBytes))
                throw std::runtime_error(SessionError::moduleWriteFailed.toStdString());
        }
        // Reads the file back after a write, and checks a skipped one a second time.
        if (!entry.holdsAfter())
            raise("module readback differs");
        // n counts from 1 and includes skipped entries, so the hook sees the same numbers in a
        // repeated run as in a first one.
        if (hook && !hook(QStringLiteral("module"), n))
            raise("restore interrupted after a module write");
    }

    // A second pass over all files, since an early one could have changed while the later ones
    // were being written.
    for (const Entry &entry : std::as_const(entries)) {
        if (!entry.holdsAfter())
            raise("a restored module changed before completion");
    }
    // Removing the journal is what completes the restore, so it comes last. If the process stops
    // just before it, the next run finds every file in its after state, saves the previous state
    // again and removes the journal.
    if (!journalUnchanged() || !removeDurably(intentPath))
        raise("cannot finish restore journal");
}

} // namespace TamselBackup
