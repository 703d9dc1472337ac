/*
 * Mounts and unmounts by running the system's mount and umount commands, and uses up the space
 * with plain writes of zeros.
 */
#include "SmallTmpfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// True only for a normal exit with code 0 within 10 seconds; a program that cannot be started
// gives false too.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// This body runs before m_root is destroyed, so the unmount comes while the mount point still
// exists.
SmallTmpfs::~SmallTmpfs()
{
    if (m_mounted)
        run(QStringLiteral("umount"), {path()});
}

bool SmallTmpfs::canMount()
{
    return ::geteuid() == 0;
}

bool SmallTmpfs::mount(const QString &options)
{
    // A repeated call keeps the existing mount and ignores the new options.
    if (m_mounted)
        return true;
    m_mounted = QDir().mkpath(path())
                && run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", options, "tmpfs", path()});
    return m_mounted;
}

qint64 SmallTmpfs::fillUp(const QString &name) const
{
    const int fd = ::open(QFile::encodeName(filePath(name)).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const QByteArray block(512, '\0');
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n <= 0)
            break;
        // A short write counts with the bytes it really stored.
        total += n;
    }
    ::fsync(fd);
    ::close(fd);
    return total;
}

} // namespace TestSupport
