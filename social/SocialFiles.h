#pragma once

#include <QByteArray>
#include <QString>

// The two file operations behind every social file. Both throw std::runtime_error with the text
// "social storage unavailable"; callers turn that into their own outcome.
namespace PetSocial {

// The bytes of the regular file at path, or empty bytes when nothing is there. A link, a directory,
// anything larger than limit, a file that grows while it is read, or a path that cannot be looked
// at, throws.
QByteArray readBounded(const QString &path, qint64 limit);

// Replaces the file at path with bytes (mode 0600, or a throw where it cannot be set), never leaving
// a partial file. A link at the target throws. Expects a link-free path.
void writeAtomic(const QString &path, const QByteArray &bytes);

} // namespace PetSocial
