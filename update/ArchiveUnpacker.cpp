/*
 * Extracts a zip entry by entry, working from an open descriptor of the target directory so that
 * paths are never resolved again from the file system root. Each entry passes its name, duplicate,
 * link and type checks before anything is created for it; then its parents are walked or made one
 * component at a time, and its data is copied block by block under a byte limit shared by the
 * whole archive. Refusals are exceptions, and the small owner types release descriptors and the
 * reader on the way out. What was already written stays in place.
 */
#include "ArchiveUnpacker.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselSoftware {

namespace {

[[noreturn]] void refuse(const QString &why)
{
    throw std::runtime_error(why.toStdString());
}

// Sole owner of a descriptor, with negative meaning none. Copying is deleted because a second
// close could hit an unrelated file that has since received the same number.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Frees the libarchive reader on every exit, including the many throws in unpack.
struct ReadArchive {
    archive *a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};

// Opens (creating when asked) each directory of components below root, never following a link.
int openDirectory(int root, const QStringList &components, bool create)
{
    // Close-on-exec from the start: the application may start a program meanwhile.
    int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    // Working on a duplicate lets the loop close each level as it goes while root stays open for
    // the next entry. With no components the duplicate itself is returned, so the caller owns the
    // result either way.
    if (current < 0)
        refuse(QStringLiteral("cannot open the staging directory"));
    for (const QString &component : components) {
        const QByteArray name = QFile::encodeName(component);
        // EEXIST is normal, as entries share parents. Whether the existing thing is a real
        // directory is settled by the openat below.
        if (create && ::mkdirat(current, name.constData(), 0755) != 0 && errno != EEXIST) {
            ::close(current);
            refuse(QStringLiteral("cannot create directory ") + component);
        }
        // O_NOFOLLOW guards just the last component of a path, which is why the walk opens a
        // single component at a time.
        const int next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        if (next < 0)
            refuse(QStringLiteral("not a directory: ") + component);
        current = next;
    }
    return current;
}

// Loops because write may accept part of a block: if 40000 of 65536 bytes go out, the next round
// sends the remaining 25536. An interrupted call is repeated, and a zero result is refused so that
// the loop cannot spin.
void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            refuse(QStringLiteral("write failed"));
        data += n;
        size -= size_t(n);
    }
}

} // namespace

// Only one trailing slash is removed, so "bin/" gives "bin", while "bin//" still ends in an empty
// component and is refused. "/" becomes empty and is refused too.
QString ArchiveUnpacker::safeEntryPath(const QString &name)
{
    QString path = name;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return {};
    const QStringList components = path.split(QLatin1Char('/'));
    for (const QString &component : components) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return {};
    }
    return path;
}

void ArchiveUnpacker::unpack(const QString &archivePath, const QString &targetDirectory) const
{
    const Fd root(::open(QFile::encodeName(targetDirectory).constData(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0)
        refuse(QStringLiteral("cannot open the staging directory"));

    ReadArchive reader;
    archive_read_support_format_zip(reader.a);
    if (archive_read_open_filename(reader.a, QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        refuse(QStringLiteral("not a readable zip archive"));

    QSet<QString> seen;
    qint64 written = 0;
    int entries = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        // Warnings count as damage as well: every status but OK and end of archive stops the
        // unpacking.
        const int status = archive_read_next_header(reader.a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            refuse(QStringLiteral("damaged archive"));
        if (keepGoing && !keepGoing())
            refuse(QStringLiteral("unpacking stopped"));
        // Counts before comparing, so exactly maxEntries entries are accepted. Directories count
        // too.
        if (++entries > maxEntries)
            refuse(QStringLiteral("too many entries"));

        const char *rawName = archive_entry_pathname(entry);
        // A name libarchive cannot supply becomes empty and is refused by the path check.
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        const QString path = safeEntryPath(name);
        if (path.isEmpty())
            refuse(QStringLiteral("refused entry name: ") + name);
        if (seen.contains(path))
            refuse(QStringLiteral("duplicate entry: ") + path);
        // Holds the path without its trailing slash, so a file "bin" and a directory "bin/"
        // collide.
        seen.insert(path);
        // Tested before the type, because a hard link entry need not show itself as a link in its
        // file type.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            refuse(QStringLiteral("link entry: ") + path);

        const mode_t type = archive_entry_filetype(entry);
        const bool directory = type == AE_IFDIR;
        if (!directory && type != AE_IFREG)
            refuse(QStringLiteral("not a plain file or directory: ") + path);

        QStringList components = path.split(QLatin1Char('/'));
        const QString leaf = components.takeLast();
        // Creates missing parents, so an archive need not list "a/" before "a/b".
        const Fd parent(openDirectory(root.fd, components, true));
        if (directory) {
            const Fd made(openDirectory(parent.fd, { leaf }, true));
            continue;
        }

        const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
        // O_EXCL also catches two names that differ in the set above but mean the same file to the
        // file system, for instance on one that ignores case.
        const Fd file(::openat(parent.fd, QFile::encodeName(leaf).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.fd < 0)
            refuse(QStringLiteral("cannot create ") + path);
        if (::fchmod(file.fd, mode) != 0) // the umask does not decide the mode
            refuse(QStringLiteral("cannot set the mode of ") + path);
        for (;;) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(reader.a, &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK)
                refuse(QStringLiteral("damaged entry: ") + path);
            // Per block too: one entry may be most of a gibibyte, and a quit waits for this.
            if (keepGoing && !keepGoing())
                refuse(QStringLiteral("unpacking stopped"));
            // The current position equals the bytes written so far for this entry, so after 65536
            // bytes the next block must start at 65536. A later start would leave a hole that the
            // byte count misses.
            if (offset != la_int64_t(::lseek(file.fd, 0, SEEK_CUR)))
                refuse(QStringLiteral("sparse entry: ") + path);
            // Counts expanded bytes over all entries and is compared before writing, so the block
            // that crosses the limit never reaches the disk.
            written += qint64(size);
            if (written > maxBytes)
                refuse(QStringLiteral("archive expands beyond its limit"));
            writeAll(file.fd, static_cast<const char *>(block), size);
        }
        // No fsync here: staging is thrown away after a crash, and the installer syncs its own
        // copy of every file before the release switch.
    }
}

} // namespace TamselSoftware
