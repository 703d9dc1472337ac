/*
 * Binds a file, folder or application on this machine to a record by which it can be found again,
 * even under a new name in the same folder. Binding starts with localPath(), which checks the path
 * against the kind and makes it canonical; readIdentity() then asks the file system which object
 * stands there, and both go into a small JSON record. Resolving runs the other way: the record is
 * parsed, the stored path is tested, and failing that its folder is searched for the same object.
 * Failure shows as an empty result. Nothing is cached, so each call looks at the file system anew.
 */
#include "NativeTargets.h"

#include "Digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QSysInfo>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

namespace TamselShortcuts {

namespace {

const QString kSelectMessage = QStringLiteral("请选择类型匹配的普通本机项目；链接和别名不受支持。");
const QString kAliasMessage = QStringLiteral("无法绑定别名或非普通项目。");
const QString kUnstableMessage = QStringLiteral("无法稳定绑定此项目，请重新选择。");
const QString kMovedMessage = QStringLiteral("原项目已移动、替换或不可用，请重新选择。");

// What makes two paths the same object. It is compared as text: device 2049, inode 42, born at
// second 1700000000 and nanosecond 5 gives "2049:42:1700000000:5". That text is kept in bindings,
// so a change of its format would stop the stored ones from matching.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    // Holds the inode generation instead where the file system reports no birth time; the
    // nanoseconds are then 0.
    qint64 birthSeconds = 0;
    qint64 birthNanoseconds = 0;

    QString text() const
    {
        return QStringLiteral("%1:%2:%3:%4").arg(device).arg(inode).arg(birthSeconds).arg(birthNanoseconds);
    }
};

// The inode generation tells a recreated file from the bound one where the file system keeps no
// birth time. Opening must not follow a link or block on a FIFO swapped in meanwhile.
bool inodeGeneration(const QByteArray &native, qint64 *generation)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int value = 0;
    const bool ok = ::ioctl(fd, FS_IOC_GETVERSION, &value) == 0;
    ::close(fd);
    // Through unsigned, so that a generation with the top bit set stays positive: -1 becomes
    // 4294967295, not a negative second.
    if (ok)
        *generation = qint64(unsigned(value));
    return ok;
}

// Fills the identity only on success. A link is examined itself, not its target, and then refused
// by the type check below, as are sockets, devices and FIFOs.
bool readIdentity(const QString &path, Identity *out)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct statx stx {};
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &stx) != 0)
        return false;
    // statx succeeds even when it could not supply a field, so the mask has to be asked before a
    // field is used.
    if (!(stx.stx_mask & STATX_TYPE) || !(stx.stx_mask & STATX_INO))
        return false;
    if (!S_ISREG(stx.stx_mode) && !S_ISDIR(stx.stx_mode))
        return false;
    Identity id;
    id.device = quint64(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    id.inode = stx.stx_ino;
    if (stx.stx_mask & STATX_BTIME) {
        id.birthSeconds = stx.stx_btime.tv_sec;
        id.birthNanoseconds = stx.stx_btime.tv_nsec;
    } else {
        qint64 generation = 0;
        if (inodeGeneration(native, &generation))
            id.birthSeconds = generation;
    }
    *out = id;
    return true;
}

// The bookmark of this platform: our own record of what was bound, Base64 of compact JSON.
QByteArray bookmarkRecord(const QString &kind, const QString &path, const Identity &id)
{
    QJsonObject record;
    record.insert(QStringLiteral("kind"), kind);
    record.insert(QStringLiteral("path"), path);
    // Decimal texts: a 64-bit inode does not survive a JSON double.
    record.insert(QStringLiteral("dev"), QString::number(id.device));
    record.insert(QStringLiteral("ino"), QString::number(id.inode));
    record.insert(QStringLiteral("btime"),
                  QStringLiteral("%1:%2").arg(id.birthSeconds).arg(id.birthNanoseconds));
    // Plain JSON here; bind() adds the Base64 after checking the size, and resolve() checks the
    // size after decoding, so both measure the same bytes.
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

struct Record {
    QString kind;
    QString path;
    QString identity;
};

// Strict on purpose: what bookmarkRecord() would not write is refused. The output may already be
// filled when the result is false, so use it only after true.
bool parseRecord(const QByteArray &bytes, Record *out)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject record = document.object();
    QStringList keys = record.keys();
    std::sort(keys.begin(), keys.end());
    // The whole list is compared, so a missing key and an extra one are both refused.
    if (keys != QStringList { QStringLiteral("btime"), QStringLiteral("dev"), QStringLiteral("ino"),
                              QStringLiteral("kind"), QStringLiteral("path") })
        return false;
    for (const QString &key : keys) {
        if (!record.value(key).isString())
            return false;
    }
    bool devOk = false;
    bool inoOk = false;
    const quint64 device = record.value(QStringLiteral("dev")).toString().toULongLong(&devOk);
    const quint64 inode = record.value(QStringLiteral("ino")).toString().toULongLong(&inoOk);
    const QStringList birth = record.value(QStringLiteral("btime")).toString().split(QLatin1Char(':'));
    if (!devOk || !inoOk || birth.size() != 2)
        return false;
    bool secOk = false;
    bool nsecOk = false;
    // The numbers are parsed and written out again by text(), so the identity takes the same form
    // as one read from disk: dev "2049", ino "42" and btime "1700000000:5" give
    // "2049:42:1700000000:5".
    Identity id { device, inode, birth[0].toLongLong(&secOk), birth[1].toLongLong(&nsecOk) };
    if (!secOk || !nsecOk)
        return false;
    out->kind = record.value(QStringLiteral("kind")).toString();
    out->path = record.value(QStringLiteral("path")).toString();
    out->identity = id.text();
    return QDir::isAbsolutePath(out->path);
}

// The item at the path when it is still of the kind and still the very object that was bound.
QString matchingItem(const QString &kind, const QString &path, const QString &identity)
{
    const QString canonical = localPath(kind, path);
    if (canonical.isEmpty() || fileIdentity(canonical) != identity)
        return {};
    return canonical;
}

// A rename in place keeps device and inode: look for them once in the original folder, without
// descending and without reading more than a bounded number of entries.
QString renamedInPlace(const QString &kind, const Record &record)
{
    const QString folder = QFileInfo(record.path).absolutePath();
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {};
    QString found;
    int examined = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // The count includes "." and "..", and the entry that exceeds the limit is not examined.
        // Leaving by break rather than return lets the directory be closed below.
        if (++examined > MaxRenameScanEntries)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // d_ino is not st_ino on every file system (overlays), so compare what statx reports.
        const QString candidate = folder + QLatin1Char('/') + QFile::decodeName(name);
        if (fileIdentity(candidate) != record.identity)
            continue;
        // The identity matched, but the new name may have changed the kind, such as a folder that
        // now ends in ".app"; then the search goes on.
        found = matchingItem(kind, candidate, record.identity);
        if (!found.isEmpty())
            break;
    }
    ::closedir(dir);
    return found;
}

class LinuxTargets final : public NativeTargets {
public:
    explicit LinuxTargets(MachineIdSource machineId) : m_machineId(std::move(machineId)) {}

    QString deviceKey() const override
    {
        return deviceKeyFor(m_machineId ? m_machineId() : systemMachineId(), QDir::homePath());
    }

    QVariantMap bind(const QString &kind, const QString &path, QString *error) const override
    {
        const QString canonical = localPath(kind, path, error);
        if (canonical.isEmpty())
            return {};
        Identity first;
        if (!readIdentity(canonical, &first)) {
            if (error)
                *error = kAliasMessage;
            return {};
        }
        const QByteArray bookmark = bookmarkRecord(kind, canonical, first);
        if (bookmark.isEmpty() || bookmark.size() > MaxBookmarkBytes) {
            if (error)
                *error = kUnstableMessage;
            return {};
        }
        // The item may have been replaced while the record was made.
        if (fileIdentity(canonical) != first.text()) {
            if (error)
                *error = kUnstableMessage;
            return {};
        }
        QVariantMap binding;
        binding.insert(QStringLiteral("path"), canonical);
        binding.insert(QStringLiteral("identity"), first.text());
        binding.insert(QStringLiteral("bookmark"), QString::fromLatin1(bookmark.toBase64()));
        // A trial run: a binding is handed out only if it can be resolved right now, through the
        // same path a later use takes.
        if (resolve(kind, binding, error).isEmpty())
            return {};
        return binding;
    }

    // The path is taken from the bookmark, not from the binding's own "path". After a rename the
    // URL carries the new path while the binding stays as it was, so the next call searches the
    // folder again.
    QUrl resolve(const QString &kind, const QVariantMap &binding, QString *error) const override
    {
        const QByteArray data =
            QByteArray::fromBase64(binding.value(QStringLiteral("bookmark")).toString().toLatin1());
        if (data.isEmpty() || data.size() > MaxBookmarkBytes)
            return {};
        const QString identity = binding.value(QStringLiteral("identity")).toString();
        Record record;
        // The binding's identity must agree with the one inside its bookmark, so parts of two
        // different bindings do not combine.
        if (parseRecord(data, &record) && record.kind == kind && record.identity == identity) {
            QString canonical = matchingItem(kind, record.path, identity);
            if (canonical.isEmpty())
                canonical = renamedInPlace(kind, record);
            if (!canonical.isEmpty())
                return QUrl::fromLocalFile(canonical);
        }
        if (error)
            *error = kMovedMessage;
        return {};
    }

private:
    MachineIdSource m_machineId;
};

} // namespace

QByteArray systemMachineId()
{
    return QSysInfo::machineUniqueId();
}

// The home path is part of the key, so two users of one machine get different keys. Any change to
// the prefix or the layout changes every key.
QString deviceKeyFor(const QByteArray &machineId, const QString &homePath)
{
    // A blank file is no identifier: every such machine would share one key.
    const QByteArray id = machineId.trimmed();
    if (id.isEmpty())
        return {};
    QByteArray bytes("tamsel-shortcuts-device-v1\n");
    bytes += id;
    bytes += '\n';
    bytes += homePath.toUtf8();
    return TamselResources::sha256Hex(bytes);
}

QString deviceKey(QString *error)
{
    const QString key = deviceKeyFor(systemMachineId(), QDir::homePath());
    if (key.isEmpty() && error)
        *error = QStringLiteral("machine id unavailable: /etc/machine-id is missing or empty");
    return key;
}

// A directory ending in ".app" or a regular file ending in ".desktop", in any letter case.
// QFileInfo follows links here; localPath() has refused a link before it asks.
bool isApplicationPath(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    if (info.isDir())
        return suffix.compare(QStringLiteral("app"), Qt::CaseInsensitive) == 0;
    return info.isFile() && suffix.compare(QStringLiteral("desktop"), Qt::CaseInsensitive) == 0;
}

QString localPath(const QString &kind, const QString &path, QString *error)
{
    const auto refuse = [error] {
        if (error)
            *error = kSelectMessage;
        return QString();
    };
    // A U+0000 would end the path early in the system calls, which would then see a different path
    // from the one checked here.
    if (path.isEmpty() || path.size() > 16384 || path.contains(QChar(0)))
        return refuse();
    const QFileInfo info(path);
    if (!QDir::isAbsolutePath(path) || info.isSymLink() || !info.exists())
        return refuse();
    // Folder and application exclude each other, but a ".desktop" file passes as either file or
    // application. An unknown kind matches nothing.
    const bool application = isApplicationPath(path);
    bool matches = false;
    if (kind == QStringLiteral("application"))
        matches = application;
    else if (kind == QStringLiteral("folder"))
        matches = info.isDir() && !application;
    else if (kind == QStringLiteral("file"))
        matches = info.isFile();
    if (!matches)
        return refuse();
    // Only a link as the last component was refused above; links among the parent folders are
    // resolved here. The result is empty if the item has vanished since the check.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return refuse();
    return canonical;
}

QString fileIdentity(const QString &path)
{
    Identity id;
    if (!readIdentity(path, &id))
        return {};
    return id.text();
}

std::shared_ptr<NativeTargets> makeNativeTargets(MachineIdSource machineId)
{
    return std::make_shared<LinuxTargets>(std::move(machineId));
}

} // namespace TamselShortcuts
