// Preloaded into a test's child processes (NfsFlock.h), gives flock(2) the rule it follows on an
// NFS mount, where the kernel emulates it with a byte-range lock on the server: an exclusive lock
// needs a descriptor open for writing and a shared one a descriptor open for reading, else EBADF,
// so a directory (open only for reading) cannot be locked exclusively at all. Everything else goes
// to the real flock. This kernel has no NFS client, so tests of lock files on NFS run the real
// programs under this rule.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

extern "C" int flock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    const int kind = operation & (LOCK_SH | LOCK_EX);
    if (kind != 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0)
            return -1;
        const int access = flags & O_ACCMODE;
        if ((kind == LOCK_EX && access == O_RDONLY) || (kind == LOCK_SH && access == O_WRONLY)) {
            errno = EBADF;
            return -1;
        }
    }
    return real(fd, operation);
}
