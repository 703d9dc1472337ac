#pragma once

#include "Catalog.h"
#include "ReadResult.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace PetPlayback {

// One atlas decoded for the frame store: the image on success, else a null image and the reason.
struct DecodedAtlas {
    QImage image;
    QString error;
};

// What a walk over a PNG's chunk structure found.
enum class PngStructure {
    SingleImage, // signature, IHDR first, chunks intact up to IEND, no animation chunks
    Animated,    // an acTL or fcTL chunk: an animated PNG, which an atlas must never be
    NotPng,      // no PNG signature, or IHDR is not the first chunk
    Truncated,   // a chunk runs past the end of the bytes, or IEND never comes
};

// Qt's PNG reader reports one image for an animated PNG, so the chunks are examined directly.
PngStructure inspectPngStructure(const QByteArray &bytes);

// Reads, checks and decodes one atlas into premultiplied RGBA 8888 of exactly the atlas's size, or
// into premultiplied ARGB32, the format the frame store keeps pages in: a decoded PNG is ARGB32,
// so that is one premultiplication in place instead of a converted copy and a swizzle back.
// Runs on the frame store's worker; never throws.
DecodedAtlas decodeAtlas(const Atlas &atlas, const ReaderFunction &reader,
                         QImage::Format format = QImage::Format_RGBA8888_Premultiplied);

} // namespace PetPlayback
