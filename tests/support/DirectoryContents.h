#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>

namespace TestSupport {

// Every entry below a directory with its bytes (links followed), to show that nothing appeared
// beside a file and nothing changed.
inline QMap<QString, QByteArray> directoryContents(const QString &directory)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        found.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not a readable file>"));
    }
    return found;
}

} // namespace TestSupport
