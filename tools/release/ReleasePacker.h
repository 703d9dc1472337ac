#pragma once

#include "ReadResult.h"
#include "ReleaseDocument.h"
#include "ReleaseKey.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Packing and checking content releases as the content service serves them: the signed document
// "content/protected-v1.json" and each file under "assets/" named by its SHA-256.
namespace TamselRelease {

// The client build the product ships with: a release it would refuse is never published.
inline constexpr qint32 clientBuild = 17;

// The payload listing every file of the "H3", "OriginalVideo" and "Rooms" directories of from,
// in name order, as compact JSON.
QByteArray releasePayload(const QString &from, qint64 sequence, qint32 minClientBuild);

// The outer document: canonical Base64 of the payload and of its signature, compact JSON.
QByteArray signedDocument(const QByteArray &payload, const ReleaseKey &key);

// Where a listed file of a module lies on disk.
using FileLocator = std::function<QString(const TamselUpdates::ContentModule &, const TamselUpdates::ContentFile &)>;

// Parses the document with the product's own parser under publicKey, proves every listed file's
// kind, size and digest where locate puts it, then runs the module validators over those files, as
// a client opening the release does. Returns the release ID; throws std::runtime_error with the
// client's refusal text.
QString checkRelease(const QByteArray &document, const QByteArray &publicKey, const FileLocator &locate);

// Packs from into out (content/protected-v1.json and assets/<sha256>), checking the result first.
// Assets already in out are kept when their bytes are the same. Returns the release ID.
QString packRelease(const QString &from, qint64 sequence, qint32 minClientBuild, const ReleaseKey &key,
                    const QString &out);

// Checks a served directory as a client would; returns the release ID.
QString verifyRelease(const QByteArray &publicKey, const QString &directory);

} // namespace TamselRelease
