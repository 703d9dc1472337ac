/*
 * Installs, activates and removes releases under one root, with its state on disk: the directories
 * in releases/ and the link "current". The object holds just the root path and reads the link
 * afresh at each use, so it sees what other processes did. An install calls addRelease() first,
 * since switchTo() and switchFrom() refuse a release without a directory, and prune() last. New
 * trees and links are built under a side name and renamed into place, so neither is seen half
 * made; the directory sync that follows makes the rename outlast a crash.
 */
#include "ReleaseSwitch.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselSoftware {

namespace {

// The message is UTF-8, so a path with non-ASCII characters survives when SoftwareInstaller reads
// what() back with fromUtf8().
[[noreturn]] void fail(const QString &why)
{
    throw std::runtime_error(why.toStdString());
}

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// What the link at path holds, or empty when it is none.
QString linkTarget(const QString &path)
{
    QByteArray buffer(4096, 0);
    // readlink() adds no terminating zero, so its result tells how much of the buffer is the
    // target. A missing path or a plain file gives -1 and ends as the empty string.
    const ssize_t n = ::readlink(native(path).constData(), buffer.data(), size_t(buffer.size()));
    return n > 0 ? QFile::decodeName(buffer.left(n)) : QString();
}

void syncPath(const QString &path, int flags)
{
    // Syncing a directory is what makes a rename or a new entry in it durable. O_NOFOLLOW makes
    // the open fail when the last part of the path is a link.
    const int fd = ::open(native(path).constData(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("cannot sync ") + path);
    }
    ::close(fd);
}

// Copies a tree of plain files and directories, refusing anything else, syncing as it goes.
void copyTree(const QString &from, const QString &to)
{
    // The target must not exist yet: mkdir() fails on a leftover, which is why addRelease() clears
    // the incoming directory first.
    if (::mkdir(native(to).constData(), 0755) != 0)
        fail(QStringLiteral("cannot create ") + to);
    const QDir source(from);
    // Hidden and System bring in dot files, broken links and special files, so they are copied or
    // refused rather than silently left out.
    const QFileInfoList entries = source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        struct stat st {};
        if (::lstat(native(entry.filePath()).constData(), &st) != 0)
            fail(QStringLiteral("cannot read ") + entry.filePath());
        if (S_ISDIR(st.st_mode)) {
            copyTree(entry.filePath(), target);
        } else if (S_ISREG(st.st_mode)) {
            const int in = ::open(native(entry.filePath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            // Of the permissions only "executable or not" is carried over: 0700 becomes 0755 and
            // 0600 becomes 0644. The fchmod() below is needed because the umask cuts the mode
            // given to open(); with 077 a program would end up 0700.
            const mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
            const int out = ::open(native(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            bool ok = in >= 0 && out >= 0 && ::fchmod(out, mode) == 0;
            char buffer[1 << 16];
            while (ok) {
                const ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n == 0)
                    break;
                if (n < 0) {
                    // An interrupted read is tried again; any other error ends the loop with ok
                    // false.
                    ok = errno == EINTR;
                    continue;
                }
                // A short write, as on a disk that fills up, counts as a failure and is not
                // continued.
                ok = ::write(out, buffer, size_t(n)) == n;
            }
            ok = ok && ::fsync(out) == 0;
            if (in >= 0)
                ::close(in);
            if (out >= 0)
                ::close(out);
            if (!ok)
                fail(QStringLiteral("cannot copy ") + entry.filePath());
        } else {
            fail(QStringLiteral("not a plain file or directory: ") + entry.filePath());
        }
    }
    syncPath(to, O_DIRECTORY);
}

} // namespace

bool ReleaseSwitch::validReleaseName(const QString &name)
{
    // "1.4.0-27" passes. "1.4.0-27.incoming" does not, as the name must end in the build's digits,
    // so releases() leaves out unfinished copies. The pattern has no slash, and the extra test
    // refuses "1..4-27".
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9A-Za-z][0-9A-Za-z._]{0,63}-[0-9]{1,10}\\z"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

QString ReleaseSwitch::currentRelease() const
{
    const QString raw = linkTarget(m_root + QStringLiteral("/current"));
    if (!raw.startsWith(QLatin1String("releases/")))
        return {};
    // 9 is the length of "releases/": "releases/1.4.0-27" gives "1.4.0-27", while
    // "releases/1.4.0-27/bin" fails the name check and gives an empty name.
    const QString name = raw.mid(9);
    return validReleaseName(name) ? name : QString();
}

QStringList ReleaseSwitch::releases() const
{
    QStringList names;
    for (const QString &name : QDir(m_root + QStringLiteral("/releases")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (validReleaseName(name))
            names << name;
    return names;
}

void ReleaseSwitch::addRelease(const QString &stagedTree, const QString &name) const
{
    if (!validReleaseName(name))
        fail(QStringLiteral("invalid release name ") + name);
    const QString finalPath = releasePath(name);
    const QString incoming = finalPath + QStringLiteral(".incoming");
    struct stat st {};
    if (::lstat(native(finalPath).constData(), &st) == 0) {
        if (currentRelease() == name)
            fail(QStringLiteral("release already present: ") + name);
        // Not running: left by an install that was switched back or cut short. The new copy
        // replaces it, so a build that failed once can be installed again.
        removeRelease(name);
    }
    // A copy that was cut short leaves this directory behind, and copyTree() needs the name free.
    if (::lstat(native(incoming).constData(), &st) == 0 && !QDir(incoming).removeRecursively())
        fail(QStringLiteral("cannot clear ") + incoming);
    copyTree(stagedTree, incoming);
    if (::rename(native(incoming).constData(), native(finalPath).constData()) != 0)
        fail(QStringLiteral("cannot move the release into place"));
    syncPath(m_root + QStringLiteral("/releases"), O_DIRECTORY);
}

void ReleaseSwitch::switchTo(const QString &name) const
{
    if (!validReleaseName(name) || !QFileInfo(releasePath(name)).isDir())
        fail(QStringLiteral("no such release ") + name);
    const QString link = m_root + QStringLiteral("/current");
    // symlink() does not overwrite, so a leftover is unlinked first. The rename then replaces
    // "current" in one step, and there is no moment without the link.
    const QString fresh = m_root + QStringLiteral("/current.new");
    ::unlink(native(fresh).constData());
    if (::symlink(native(QStringLiteral("releases/") + name).constData(), native(fresh).constData()) != 0
        || ::rename(native(fresh).constData(), native(link).constData()) != 0)
        fail(QStringLiteral("cannot switch current to ") + name);
    // A throw from here comes after "current" has moved, so a caller that catches it must look at
    // currentRelease() before deciding what to undo.
    syncPath(m_root, O_DIRECTORY);
}

bool ReleaseSwitch::switchFrom(const QString &from, const QString &name) const
{
    if (!validReleaseName(from) || !validReleaseName(name) || !QFileInfo(releasePath(name)).isDir())
        fail(QStringLiteral("no such release ") + name);
    if (currentRelease() != from)
        return false;
    const QByteArray link = native(m_root + QStringLiteral("/current"));
    const QString fresh = m_root + QStringLiteral("/current.new.") + QString::number(::getpid());
    ::unlink(native(fresh).constData()); // left by a process of this pid that died here
    if (::symlink(native(QStringLiteral("releases/") + name).constData(), native(fresh).constData()) != 0)
        fail(QStringLiteral("cannot switch current to ") + name);
    // A second look, because the first was taken before the new link was made; this keeps the time
    // in which another switch can slip in short.
    if (currentRelease() != from) {
        ::unlink(native(fresh).constData());
        return false;
    }
    // The exchange keeps the link it displaces, where a plain rename would destroy it; the check
    // below needs it to tell what was really replaced.
    if (::renameat2(AT_FDCWD, native(fresh).constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) != 0) {
        // A file system without the exchange (NFS, say) has a plain rename: the last look is all
        // there is, and a switch landing between it and the rename would be lost.
        if ((errno != EINVAL && errno != ENOSYS) || ::rename(native(fresh).constData(), link.constData()) != 0) {
            ::unlink(native(fresh).constData());
            fail(QStringLiteral("cannot switch current to ") + name);
        }
        syncPath(m_root, O_DIRECTORY);
        return true;
    }
    // The link the exchange took out is at fresh now. Another switch that landed after the last
    // look goes back in, unless yet another has replaced this one since (the latest stays).
    const bool switched = linkTarget(fresh) == QStringLiteral("releases/") + from;
    // Say from is A and name is B, and another process switches to C after the last look. The
    // exchange leaves B in "current" and C at fresh, so C is renamed back and the result is false.
    // If "current" has become D by then, D stays and C is dropped.
    if (!switched && currentRelease() == name && ::rename(native(fresh).constData(), link.constData()) != 0) {
        ::unlink(native(fresh).constData());
        fail(QStringLiteral("cannot give current back"));
    }
    ::unlink(native(fresh).constData());
    syncPath(m_root, O_DIRECTORY);
    return switched;
}

void ReleaseSwitch::removeRelease(const QString &name) const
{
    if (!validReleaseName(name) || currentRelease() == name)
        fail(QStringLiteral("cannot remove release ") + name);
    const QString path = releasePath(name);
    struct stat st {};
    // lstat() judges the entry itself, so a link standing under the release's name is unlinked and
    // its target is left alone.
    if (::lstat(native(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return;
        fail(QStringLiteral("cannot read ") + path);
    }
    // A directory is emptied without following any link inside it; anything else goes itself.
    const bool removed = S_ISDIR(st.st_mode) ? QDir(path).removeRecursively() : ::unlink(native(path).constData()) == 0;
    if (!removed)
        fail(QStringLiteral("cannot remove release ") + name);
    syncPath(m_root + QStringLiteral("/releases"), O_DIRECTORY);
}

void ReleaseSwitch::prune(const QStringList &keep) const
{
    const QDir releasesDir(m_root + QStringLiteral("/releases"));
    // Entries are matched by plain name, with no look at "current": the caller must list the
    // running release in keep. An empty string in keep, as when there was no previous release,
    // matches nothing.
    for (const QString &entry : releasesDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (keep.contains(entry))
            continue;
        const QString path = releasesDir.filePath(entry);
        if (!QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
    }
    syncPath(releasesDir.path(), O_DIRECTORY);
}

} // namespace TamselSoftware
