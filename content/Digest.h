#pragma once

#include <QByteArray>
#include <QString>

// The one digest form used for revisions, pins and file identities: lower-case hex SHA-256.
namespace TamselResources {

QString sha256Hex(const QByteArray &bytes);

// Exactly 64 characters from 0-9 and a-f.
bool isLowerHexSha256(const QString &text);

} // namespace TamselResources
