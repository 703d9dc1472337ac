#include "Session.h"

#include "BackupPrimitives.h"
#include "FileSafety.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <stdexcept>

namespace TamselBackup {

namespace {

const QString kProduct = QStringLiteral("pet-tamsel");
const QString kPackageScope = QStringLiteral("guest-local");
constexpr int kMaxModules = 8;

// Construction checks stop at the first failure; this carries its message out.
struct ConfigError {
    QString message;
};

bool matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(pattern).match(text).hasMatch();
}

bool validName(const QString &name)
{
    return matches(QStringLiteral("\\A[a-z0-9][a-z0-9.-]{0,79}\\z"), name) && !name.contains(QStringLiteral(".."));
}

[[noreturn]] void raise(const char *message)
{
    throw std::runtime_error(message);
}

} // namespace

Session::Session(const QString &directory, const QString &device, QList<Module> modules, WallClock wallClockMs,
                 IdSource newId)
    : m_directory(QDir::cleanPath(QDir(directory).absolutePath()))
    , m_device(device)
    , m_modules(std::move(modules))
    , m_wallClock(std::move(wallClockMs))
    , m_newId(std::move(newId))
{
    if (!m_wallClock)
        m_wallClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_newId)
        m_newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    try {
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

Session::~Session() = default;

void Session::construct()
{
    if (!isLinkFreePath(m_directory) || !QDir().mkpath(m_directory))
        throw ConfigError { SessionError::noDirectory };
    if (!isDeviceKey(m_device))
        throw ConfigError { SessionError::noDevice };
    if (m_modules.isEmpty() || m_modules.size() > kMaxModules)
        throw ConfigError { QStringLiteral("module count invalid") };

    const QSet<QString> reserved { QString::fromLatin1(LockName), QString::fromLatin1(PendingName),
                                   QString::fromLatin1(PreviousName) };
    QSet<QString> keys;
    QSet<QString> usedNames;
    for (const Module &m : std::as_const(m_modules)) {
        if (!matches(QStringLiteral("\\A[a-z][a-z0-9-]{0,39}\\z"), m.key) || keys.contains(m.key))
            throw ConfigError { QStringLiteral("module key invalid") };
        if (!validName(m.filename) || !validName(m.lockFilename))
            throw ConfigError { QStringLiteral("module filename invalid") };
        if (m.filename == m.lockFilename || reserved.contains(m.filename) || reserved.contains(m.lockFilename)
            || usedNames.contains(m.filename) || usedNames.contains(m.lockFilename))
            throw ConfigError { QStringLiteral("module codec invalid") };
        if (m.maxBytes < 1 || m.maxBytes > MaxDocumentBytes || !m.codecsSet())
            throw ConfigError { QStringLiteral("module codec invalid") };
        keys.insert(m.key);
        usedNames.insert(m.filename);
        usedNames.insert(m.lockFilename);
    }
    for (const char *core : { "farm", "preferences", "shortcuts" }) {
        if (!keys.contains(QString::fromLatin1(core)))
            throw ConfigError { QStringLiteral("core module missing") };
    }

    const QString lockPath = m_directory + QLatin1Char('/') + QString::fromLatin1(LockName);
    if (!isLinkFreePath(lockPath))
        throw ConfigError { SessionError::linkedLock };
    m_lock = std::make_unique<QLockFile>(lockPath);
    switch (TamselResources::takeLock(*m_lock)) {
    case TamselResources::LockAttempt::Locked:
        break;
    case TamselResources::LockAttempt::Held:
        throw ConfigError { SessionError::otherInstance };
    case TamselResources::LockAttempt::CannotCreate:
        throw ConfigError { SessionError::lockUnavailable };
    case TamselResources::LockAttempt::Unsafe:
        throw ConfigError { SessionError::unsafeLock };
    }
}

bool Session::lockHeld() const
{
    return m_lock && m_lock->isLocked();
}

bool Session::ready() const
{
    return lockHeld() && m_usable;
}

bool Session::fail(const QString &message)
{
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
    for (const Module &m : m_modules) {
        if (m.key == key)
            return &m;
    }
    return nullptr;
}

void Session::validatePackage(const QJsonObject &package) const
{
    requireExactKeys(package, { QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("id"),
                                QStringLiteral("createdAt"), QStringLiteral("product"), QStringLiteral("scope"),
                                QStringLiteral("profileID"), QStringLiteral("petInstanceID"),
                                QStringLiteral("modules") });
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
        const Module *m = module(it.key());
        // A session whose construction failed may hold modules without codecs.
        if (!m || !it.value().isObject() || !m->validateBackup || !m->validateBackup(it.value().toObject()))
            raise("unsupported or invalid backup module");
    }
    for (const Module &m : m_modules) {
        if (m.core && !modules.contains(m.key))
            raise("required backup module missing");
    }
    if (canonical(package).size() > MaxDocumentBytes)
        raise("backup exceeds size limit");
}

QJsonObject Session::decode(const QByteArray &bytes) const
{
    QJsonObject package = decodeCanonical(bytes);
    validatePackage(package);
    return package;
}

Snapshot Session::capture(const Owner &owner, const Revisions &revisions) const
{
    if (!ready())
        raise("backup session unavailable");
    validateOwner(owner);
    if (owner.device != m_device)
        raise("device changed");
    if (!module(QStringLiteral("schedule")) && TamselResources::entryExists(m_directory + QStringLiteral("/schedule-local-v1.json")))
        raise("schedule storage requires a registered backup codec");

    Snapshot snapshot;
    QJsonObject modules;
    for (const Module &m : m_modules) {
        const QString path = m_directory + QLatin1Char('/') + m.filename;
        if (!m.core && !TamselResources::entryExists(path))
            continue;
        const QByteArray bytes = readFile(path, m.maxBytes);
        const QJsonObject local = decodeCanonical(bytes);
        if (!m.validateLocal(local, owner))
            raise("stored module or owner invalid");
        const QJsonObject exported = m.exportFromLocal(local);
        if (!m.validateBackup(exported))
            raise("module export invalid");
        modules.insert(m.key, exported);
        snapshot.digests.insert(m.key, digest(bytes));
    }
    if (!revisions.isEmpty() && !sameRevisions(snapshot.digests, revisions))
        raise("local files changed since snapshot");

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
    validatePackage(package);
    snapshot.package = package;
    return snapshot;
}

bool Session::exportFile(const QString &path, const Snapshot &snapshot)
{
    try {
        if (!ready())
            raise("backup session unavailable");
        validatePackage(snapshot.package);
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
