/*
 * Reads the PNG of an atlas through a caller's reader and returns it in the requested image
 * format, or a null image with an error text. The checks run from cheap to costly: descriptor,
 * size of the data, digest for a page, chunk structure, image header, and only then the pixels.
 * Failures inside are thrown, and decodeAtlas turns them into the returned error, so callers need
 * no exception handling.
 */
#include "DecodedAtlas.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QRegularExpression>

#include <stdexcept>

namespace PetPlayback {

namespace {

constexpr qint64 kMaxReadBytes = 33'554'432;
constexpr qint64 kMaxAtlasBytes = 128'000'000;
constexpr qint64 kMaxPageBytes = 16'777'216;
constexpr int kMaxPageSide = 4096;

// PNG stores lengths with the high byte first: 00 00 01 00 is 256. Going through unsigned char
// keeps bytes above 127 from being sign-extended.
quint32 bigEndian32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

bool descriptorValid(const Atlas &atlas, const ReaderFunction &reader)
{
    static const QRegularExpression fileName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]*\\.png")));
    if (!reader || !fileName.match(atlas.file).hasMatch())
        return false;
    if (atlas.width < 1 || atlas.height < 1)
        return false;
    // Four bytes per pixel, computed in 64 bits so that large sides cannot overflow before the
    // comparison. A page of 2048 x 2048 gives 16,777,216 and just passes.
    const qint64 bytes = qint64(atlas.width) * qint64(atlas.height) * 4;
    if (bytes > kMaxAtlasBytes)
        return false;
    if (atlas.paged && (atlas.width > kMaxPageSide || atlas.height > kMaxPageSide || bytes > kMaxPageBytes))
        return false;
    return true;
}

DecodedAtlas decodeOrThrow(const Atlas &atlas, const ReaderFunction &reader, QImage::Format format)
{
    if (!descriptorValid(atlas, reader))
        throw std::runtime_error("Invalid atlas descriptor");

    const ReadResult read = reader(atlas.file, kMaxReadBytes);
    // The reader's own reason is passed on before the size check, which would otherwise hide it
    // behind a general message when no bytes came back.
    if (!read.error.isEmpty())
        return {QImage(), read.error};
    const QByteArray &bytes = read.bytes;
    if (bytes.isEmpty() || bytes.size() > kMaxReadBytes)
        throw std::runtime_error("Atlas read size invalid");

    // A whole atlas carries no digest, so there is nothing to compare its bytes with.
    if (atlas.paged) {
        // A reader that verified the bytes already says against which digest; only others are hashed.
        const QByteArray digest = !read.verifiedSha256.isEmpty()
            ? read.verifiedSha256
            : QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        if (QString::fromLatin1(digest) != atlas.sha256)
            throw std::runtime_error("Page plaintext digest mismatch");
    }

    switch (inspectPngStructure(bytes)) {
    case PngStructure::SingleImage:
        break;
    case PngStructure::Animated:
        throw std::runtime_error("PNG dimensions or image count invalid");
    case PngStructure::NotPng:
        throw std::runtime_error("PNG dimensions or image count invalid");
    case PngStructure::Truncated:
        // A cut-off file must not be half decoded into frames that silently show garbage.
        throw std::runtime_error("PNG decode failed");
    }

    QBuffer buffer;
    // The data must be set before open(), because QBuffer ignores setData() on an open buffer.
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        throw std::runtime_error("PNG decode failed");
    QImageReader imageReader(&buffer, QByteArrayLiteral("png"));
    // These values come from the header, so an image of other dimensions than the descriptor's is
    // refused before its pixels are decoded.
    if (imageReader.format() != QByteArrayLiteral("png") || imageReader.size() != QSize(atlas.width, atlas.height)
        || imageReader.imageCount() != 1)
        throw std::runtime_error("PNG dimensions or image count invalid");

    QImage decoded = imageReader.read();
    if (decoded.isNull())
        throw std::runtime_error("PNG decode failed");
    // In place where the formats allow (ARGB32 to its premultiplied form does): no second page.
    QImage converted = std::move(decoded).convertToFormat(format);
    if (converted.isNull())
        throw std::runtime_error("PNG conversion failed");
    return {std::move(converted), QString()};
}

} // namespace

// Walks the chunk headers without unpacking data or checking CRCs. A fault in the first chunk
// means the data is not a PNG; a later chunk that does not fit means it was cut off.
PngStructure inspectPngStructure(const QByteArray &bytes)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 8 || !bytes.startsWith(QByteArray::fromRawData(signature, 8)))
        return PngStructure::NotPng;
    qsizetype at = 8;
    bool first = true;
    while (true) {
        // Each chunk: 4-byte length, 4-byte type, data, 4-byte CRC.
        if (bytes.size() - at < 12)
            return first ? PngStructure::NotPng : PngStructure::Truncated;
        const quint32 length = bigEndian32(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        // The 12 bytes of length, type and CRC are known to be there, so the subtraction cannot go
        // negative.
        if (length > 0x7fffffffu || qint64(length) > qint64(bytes.size() - at - 12))
            return first ? PngStructure::NotPng : PngStructure::Truncated;
        if (first && type != QByteArrayLiteral("IHDR"))
            return PngStructure::NotPng;
        first = false;
        if (type == QByteArrayLiteral("acTL") || type == QByteArrayLiteral("fcTL"))
            return PngStructure::Animated;
        // An IHDR with 13 data bytes moves the position from 8 to 33. Each pass advances by at
        // least 12, so the loop ends.
        at += 12 + qsizetype(length);
        if (type == QByteArrayLiteral("IEND"))
            return PngStructure::SingleImage;
    }
}

DecodedAtlas decodeAtlas(const Atlas &atlas, const ReaderFunction &reader, QImage::Format format)
{
    try {
        return decodeOrThrow(atlas, reader, format);
    } catch (const std::exception &e) {
        return {QImage(), QString::fromUtf8(e.what())};
    } catch (...) {
        // Catches what a reader throws that is not derived from std::exception.
        return {QImage(), QStringLiteral("Resource reader failed")};
    }
}

} // namespace PetPlayback
