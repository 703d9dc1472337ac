#pragma once

#include "ContentSnapshot.h"
#include "ContentUpdateStore.h"
#include "ReadResult.h"
#include "ReleaseDocument.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Naming, writing, checking and opening releases in the content cache, and the reader through
// which a release's modules are read afterwards. Everything here throws std::runtime_error, except
// module readers, which return their refusal as the read result's error.
namespace TamselUpdates {

class ResourceSession;

// Sequence, "-", and the first 16 hex digits of the document's SHA-256.
QString makeReleaseID(const QByteArray &document, qint64 sequence);

// Writes a new file through a private temporary file in the destination's directory, made durable
// before it is moved into place; never replaces anything that already stands at the destination.
void publishNewResourceFile(const QString &destination, const QByteArray &bytes);

// The listed file of directory, proven to have exactly the listed size and digest.
QByteArray readStoredResource(const QString &directory, const ContentFile &file);

// The directory must hold exactly "release.json" and one directory per module, each holding
// exactly the module's listed files as regular files; no links anywhere.
void checkReleaseTree(const QString &directory, const ContentRelease &release);

// Parses and verifies the document, checks the tree, every file's size and digest and both module
// validators; takes a reader lease when directory is the store's published copy of the release.
std::shared_ptr<const ContentSnapshot> openContentSnapshot(const ContentUpdateStore::Context &store,
                                                           const QString &directory, const QByteArray &document,
                                                           const std::shared_ptr<const ResourceSession> &session);

// Hands out the module's listed files only, each re-verified on every read, while session stays
// valid with the expected identity. Never throws.
PetPlayback::ReaderFunction moduleReader(const QString &moduleDirectory, const ContentModule &module,
                                         const std::shared_ptr<const ResourceSession> &session,
                                         const QString &expectedIdentity);

} // namespace TamselUpdates
