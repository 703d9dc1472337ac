/*
 * Checks the file's type and size on an open descriptor, then maps that same descriptor and
 * verifies the signature over the mapping, so a path replaced in between has no effect. Each
 * failure gives false.
 */
#include "ArchiveVerifier.h"

#include "ReleaseSignature.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselSoftware {

bool ArchiveVerifier::verify(const QString &path, qint64 length, const QByteArray &publicKey,
                             const QByteArray &signature)
{
    // Zero has to go, since an empty mapping is an error.
    if (length < 1 || length > MaxBytes)
        return false;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; S_ISREG then rejects it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != length) {
        ::close(fd);
        return false;
    }
    // The mapping outlives the descriptor, which can be closed at once.
    void *mapped = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    ::madvise(mapped, size_t(length), MADV_SEQUENTIAL);
    const auto bytes = [](const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); };
    const bool valid = TamselUpdates::ed25519Verify(bytes(publicKey), size_t(publicKey.size()),
                                                    static_cast<const unsigned char *>(mapped), size_t(length),
                                                    bytes(signature), size_t(signature.size()));
    ::munmap(mapped, size_t(length));
    return valid;
}

} // namespace TamselSoftware
