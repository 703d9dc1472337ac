/*
 * Guards one JSON file from opening to saving, with health and revision as the shared state. open
 * takes the lock and reads, but the document becomes healthy only when the owner calls accept for
 * an existing file or markOpened for an absent one. save then compares the file on disk with the
 * revision, replaces it and moves the revision on. Refusals go through fail, which informs the
 * owner's hook, except where save is told to refuse quietly.
 */
#include "StoreDocument.h"

#include "FileSafety.h"
#include "PrivateDirectory.h"
#include "ProductIdentity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLockFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Presence { Absent, Present, Unknown };

// By lstat, so that a dangling link still counts as present (and is then refused as unreadable).
Presence presence(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return Presence::Present;
    // Only ENOENT proves that there is no file. Another error, such as a denied directory, must
    // not look like a first start, which would lead the owner to save defaults.
    return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

} // namespace

// The path is made absolute once, so a later change of the working directory does not move the
// document.
StoreDocument::StoreDocument(const QString &directory, StoreDocumentLayout layout, FailHook onFail)
    : m_directory(QDir::cleanPath(QFileInfo(directory).absoluteFilePath()))
    , m_layout(std::move(layout))
    , m_onFail(std::move(onFail))
{
    if (m_layout.lockName.isEmpty())
        m_layout.lockName = m_layout.documentName + QStringLiteral(".lock");
    m_documentPath = m_directory + QLatin1Char('/') + m_layout.documentName;
    m_lockPath = m_directory + QLatin1Char('/') + m_layout.lockName;
}

StoreDocument::~StoreDocument()
{
    if (m_lock)
        TamselResources::releaseLock(*m_lock);
}

// Health and error are set before the hook runs, so the hook and its listeners already see the
// failed state.
void StoreDocument::fail(const QString &message)
{
    m_healthy = false;
    m_error = message;
    if (m_onFail)
        m_onFail(message);
}

StoreDocument::Opened StoreDocument::open()
{
    const StoreMessages &text = m_layout.messages;
    if (directory().isEmpty() || !TamselResources::isLinkFreePath(m_directory)
        || !TamselResources::makePrivateDirectory(m_directory)) {
        fail(text.directoryUnsafe);
        return Opened::Failed;
    }
    if (!TamselResources::isLinkFreePath(m_documentPath) || !TamselResources::isLinkFreePath(m_lockPath)) {
        fail(text.fileLinked);
        return Opened::Failed;
    }

    // Taken before the file is looked at, so another instance that respects the lock cannot change
    // it between the read and later saves.
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    switch (TamselResources::takeLock(*m_lock)) {
    case TamselResources::LockAttempt::Locked:
        break;
    case TamselResources::LockAttempt::Held:
        fail(text.lockHeld);
        return Opened::Failed;
    case TamselResources::LockAttempt::CannotCreate:
    case TamselResources::LockAttempt::Unsafe:
    case TamselResources::LockAttempt::Untestable:
        fail(text.directoryUnsafe);
        return Opened::Failed;
    }

    switch (presence(m_documentPath)) {
    case Presence::Absent:
        return Opened::Absent;
    case Presence::Unknown:
        fail(text.unreadable);
        return Opened::Failed;
    case Presence::Present:
        break;
    }

    TamselResources::BoundedRead read = TamselResources::readRegularFile(m_documentPath, m_layout.readLimit);
    if (!read.ok() || read.bytes.isEmpty()) {
        fail(text.unreadable);
        return Opened::Failed;
    }
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(read.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject()) {
        fail(text.damaged);
        return Opened::Failed;
    }
    // Health is still false here: the content is well-formed JSON, but the owner has yet to check
    // it and call accept.
    m_bytesRead = std::move(read.bytes);
    m_objectRead = json.object();
    return Opened::Existing;
}

// Byte equality also catches what parsing hides, such as spacing, key order or a repeated key. The
// revision is thus the hash of exactly the form that save will write.
bool StoreDocument::accept(const QByteArray &canonicalBytes)
{
    if (m_bytesRead.isEmpty() || canonicalBytes != m_bytesRead) {
        fail(m_layout.messages.mismatch);
        return false;
    }
    m_revision = sha256(m_bytesRead);
    m_healthy = true;
    return true;
}

void StoreDocument::markOpened()
{
    // An empty revision stands for "no file yet", and fileMatchesRevision then expects the path to
    // be absent.
    m_revision.clear();
    m_healthy = true;
}

bool StoreDocument::holdsLock() const
{
    return m_lock && m_lock->isLocked();
}

QString StoreDocument::revisionHex() const
{
    return QString::fromLatin1(m_revision.toHex());
}

bool StoreDocument::fileMatchesRevision() const
{
    // If a file has appeared since open reported none, this is false and the first save refuses to
    // replace it.
    if (m_revision.isEmpty())
        return presence(m_documentPath) == Presence::Absent;
    const TamselResources::BoundedRead read = TamselResources::readRegularFile(m_documentPath, m_layout.readLimit);
    return read.ok() && sha256(read.bytes) == m_revision;
}

// Each check runs before anything is written, so a refusal there leaves the file as it was.
// Refusals that call fail also end later saves, because the document is then unhealthy.
bool StoreDocument::save(const QByteArray &bytes)
{
    const StoreMessages &text = m_layout.messages;
    if (!m_healthy || !holdsLock()) {
        // With an empty text only false is returned; the hook does not run and the error stays
        // unchanged.
        if (!text.notWritable.isEmpty())
            fail(text.notWritable);
        return false;
    }
    if (!TamselResources::isLinkFreePath(m_directory) || !TamselResources::isLinkFreePath(m_documentPath)) {
        fail(text.targetChanged);
        return false;
    }
    if (!fileMatchesRevision()) {
        fail(text.modifiedOutside);
        return false;
    }

    // As a save-file would, a document the user made read-only is not replaced.
    const QByteArray native = QFile::encodeName(m_documentPath);
    if (presence(m_documentPath) == Presence::Present && ::access(native.constData(), W_OK) != 0) {
        fail(text.saveFailed);
        return false;
    }
    // Through the one marked writer, so that a save killed before its rename leaves a file the next
    // start can tell from the user's own and remove.
    const TamselResources::FileAccess access =
        m_layout.ownerOnly ? TamselResources::FileAccess::OwnerOnlyUnchecked : TamselResources::FileAccess::Kept;
    if (!TamselResources::replaceFile(m_documentPath, bytes, access)) {
        fail(text.saveFailed);
        return false;
    }
    // Without this the next save would compare the new file with the old hash and refuse it as
    // modified outside.
    m_revision = sha256(bytes);
    // The rename is in place now; syncing the directory makes it survive a power cut. A failed sync
    // cannot undo the replace, so the save stands and the revision follows the file.
    TamselResources::syncDirectory(m_directory);
    return true;
}

QJsonObject StoreDocument::envelope(int schemaVersion, const QString &scope, const QString &profileID,
                                    const QString &petInstanceID, const QString &scopeKey)
{
    return QJsonObject{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("product"), product()},
        {scopeKey, scope},
        {QStringLiteral("profileID"), profileID},
        {QStringLiteral("petInstanceID"), petInstanceID},
    };
}

QString StoreDocument::product()
{
    return TamselResources::ProductIdentity::compiled().product();
}

// QJsonObject keeps its keys sorted, so equal objects give equal bytes whatever the order of
// insertion. The comparison in accept depends on this.
QByteArray StoreDocument::compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray StoreDocument::sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
