#pragma once

#include "ReadResult.h"

#include <QByteArray>
#include <QImage>

// Helpers shared by the module validators of a content release.
namespace TamselUpdates {

// The reader's bytes for name when it reports no error and returns 1..maxBytes bytes, else
// "Module resource unreadable".
QByteArray readModuleResource(const PetPlayback::ReaderFunction &reader, const QString &name, qint64 maxBytes);

// The bytes must be one still PNG of exactly width × height that decodes to that size. Qt's reader
// counts an animated PNG as one image, so the chunk structure is walked first. The pixels are
// decoded into `decoded`: Qt's reader writes over an image of the same size and format, so a
// caller checking many pictures of one size passes one image and maps their memory once.
void checkPngGeometry(const QByteArray &bytes, int width, int height, QImage &decoded);

} // namespace TamselUpdates
