#pragma once

#include "TempRoot.h"

#include <QString>

namespace TestSupport {

// A tiny tmpfs mounted inside a fresh TempRoot, so that a save really runs out of space. Mounting
// needs root; the mount is undone when the object goes.
class SmallTmpfs {
public:
    SmallTmpfs() = default;
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    static bool canMount();

    // Mounts a tmpfs on path(), of 64 KiB unless the mount options say otherwise (a number of
    // inodes, say); false when the mount is refused.
    bool mount(const QString &options = QStringLiteral("size=64k"));
    QString path() const { return m_root.filePath(QStringLiteral("small")); }
    QString filePath(const QString &name) const { return path() + QLatin1Char('/') + name; }
    QByteArray read(const QString &name) const { return m_root.read(QStringLiteral("small/") + name); }

    // Writes zeros into a new file on the mount until the file system refuses; the bytes written,
    // or -1 when the file cannot be created.
    qint64 fillUp(const QString &name = QStringLiteral("filler")) const;

private:
    TempRoot m_root;
    bool m_mounted = false;
};

} // namespace TestSupport
