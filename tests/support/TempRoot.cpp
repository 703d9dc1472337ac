/*
 * Keeps test files under one temporary directory, resolved to its canonical path at construction;
 * a failed write ends the test program at once.
 */
#include "TempRoot.h"

#include <QFile>
#include <QFileInfo>

namespace TestSupport {

TempRoot::TempRoot()
    : m_path(QFileInfo(m_dir.path()).canonicalFilePath())
{
}

QString TempRoot::write(const QString &relative, const QByteArray &bytes) const
{
    const QString path = filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", qPrintable(path));
    return path;
}

// A file that can't be opened reads as empty bytes, just like an empty one.
QByteArray TempRoot::read(const QString &relative) const
{
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace TestSupport
