#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/mount.h>

namespace TestSupport {

// A directory bound onto itself read-only, so every write below it fails with EROFS, even for
// root. Needs root; undone when the object goes, or earlier by release().
class ReadOnlyBind {
public:
    ReadOnlyBind() = default;
    ~ReadOnlyBind() { release(); }
    ReadOnlyBind(const ReadOnlyBind &) = delete;
    ReadOnlyBind &operator=(const ReadOnlyBind &) = delete;

    // False when the bind or the read-only remount is refused (nothing is left mounted then).
    bool bind(const QString &directory)
    {
        const QByteArray path = QFile::encodeName(directory);
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m_path = path;
        if (::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            return true;
        release();
        return false;
    }
    bool bound() const { return !m_path.isEmpty(); }
    // Makes the directory writable again; a second call does nothing.
    void release()
    {
        if (!m_path.isEmpty())
            ::umount2(m_path.constData(), MNT_DETACH);
        m_path.clear();
    }

private:
    QByteArray m_path;
};

} // namespace TestSupport
