/*
 * Fetches a module file through a caller-supplied reader and proves the shape of a PNG, throwing
 * std::runtime_error on the first mismatch. The PNG check walks the chunk structure first, then
 * asks Qt for format, size and image count, and decodes pixels last.
 */
#include "ModuleResources.h"

#include "DecodedAtlas.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <stdexcept>

namespace TamselUpdates {

QByteArray readModuleResource(const PetPlayback::ReaderFunction &reader, const QString &name, qint64 maxBytes)
{
    const PetPlayback::ReadResult result = reader(name, maxBytes);
    // The size is compared again here, so the limit holds even for a reader that ignores maxBytes.
    if (!result.error.isEmpty() || result.bytes.isEmpty() || result.bytes.size() > maxBytes)
        throw std::runtime_error("Module resource unreadable");
    return result.bytes;
}

void checkPngGeometry(const QByteArray &bytes, int width, int height, QImage &decoded)
{
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot inspect PNG");
    const PetPlayback::PngStructure structure = PetPlayback::inspectPngStructure(bytes);
    if (structure == PetPlayback::PngStructure::Animated || structure == PetPlayback::PngStructure::NotPng)
        throw std::runtime_error("PNG geometry/frame count mismatch");
    QImageReader reader(&device, "png");
    // Keeps orientation metadata from turning the picture, which could swap the decoded width and
    // height.
    reader.setAutoTransform(false);
    if (reader.format() != "png" || reader.size() != QSize(width, height) || reader.imageCount() != 1)
        throw std::runtime_error("PNG geometry/frame count mismatch");
    // A chunk run cut short may still yield pixels from Qt; the walk above already knows better.
    if (structure == PetPlayback::PngStructure::Truncated || !reader.read(&decoded)
        || decoded.size() != QSize(width, height))
        throw std::runtime_error("PNG decode failed");
}

} // namespace TamselUpdates
