#pragma once

#include "ReadResult.h"

#include <QByteArray>

// Helpers shared by the module validators of a content release.
namespace TamselUpdates {

// The reader's bytes for name when it reports no error and returns 1..maxBytes bytes, else
// "Module resource unreadable".
QByteArray readModuleResource(const PetPlayback::ReaderFunction &reader, const QString &name, qint64 maxBytes);

// The bytes must be one still PNG of exactly width × height that decodes to that size. Qt's reader
// counts an animated PNG as one image, so the chunk structure is walked first.
void checkPngGeometry(const QByteArray &bytes, int width, int height);

} // namespace TamselUpdates
