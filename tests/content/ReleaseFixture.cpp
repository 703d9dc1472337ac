/*
 * Keeps one content module in memory so that tests can change it, and makes small images for them.
 * Files enter through put, which stores the bytes and keeps the module's listed digest and size in
 * step; editJson goes through it too. A validator then reads the copy through the function from
 * reader, which counts its calls.
 */
#include "ReleaseFixture.h"

#include "Digest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>

ModuleCopy ModuleCopy::load(const QString &bundleDirectory, const QString &id)
{
    ModuleCopy copy;
    copy.module.id = id;
    copy.module.kind = id == QLatin1String("Rooms") ? QStringLiteral("room.scene") : QStringLiteral("pet.actions");
    copy.module.schemaVersion = id == QLatin1String("Rooms") ? 1 : 4;
    const QDir directory(bundleDirectory + QLatin1Char('/') + id);
    for (const QString &name : directory.entryList(QDir::Files, QDir::Name)) {
        QFile file(directory.filePath(name));
        // A file that can't be opened is left out of both the bytes and the listing.
        if (file.open(QIODevice::ReadOnly))
            copy.put(name, file.readAll());
    }
    return copy;
}

void ModuleCopy::put(const QString &name, const QByteArray &bytes)
{
    files.insert(name, bytes);
    const TamselUpdates::ContentFile listed{name, TamselResources::sha256Hex(bytes), bytes.size()};
    for (TamselUpdates::ContentFile &file : module.files) {
        // An existing entry is overwritten in place, so the listing keeps its order and gets no
        // second entry of that name.
        if (file.name == name) {
            file = listed;
            return;
        }
    }
    module.files.append(listed);
}

void ModuleCopy::remove(const QString &name)
{
    files.remove(name);
    module.files.removeIf([&](const TamselUpdates::ContentFile &file) { return file.name == name; });
}

void ModuleCopy::editJson(const QString &name, const std::function<void(QJsonObject &)> &change)
{
    // A missing or invalid file is edited as an empty object, so put then adds it as new.
    QJsonObject object = QJsonDocument::fromJson(files.value(name)).object();
    change(object);
    put(name, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

PetPlayback::ReaderFunction ModuleCopy::reader() const
{
    // The function holds the files as they are now, so later edits need a new reader. The counter
    // is shared, and it goes up even for a missing or too large file.
    return [files = files, reads = reads](const QString &name, qint64 maxBytes) {
        (*reads)[name] += 1;
        const auto it = files.constFind(name);
        if (it == files.constEnd())
            return PetPlayback::ReadResult::failure(QStringLiteral("missing"));
        if (it->size() > maxBytes)
            return PetPlayback::ReadResult::failure(QStringLiteral("too large"));
        return PetPlayback::ReadResult::success(*it);
    };
}

QByteArray encodedImage(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray pngOfSize(int width, int height) { return encodedImage(width, height, "PNG"); }

namespace {
quint32 crc32(const QByteArray &data)
{
    // The checksum PNG requires, worked out bit by bit: the mask in the inner loop is all ones
    // when the lowest bit is set and zero otherwise.
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendBigEndian(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}
} // namespace

QByteArray animatedCopy(const QByteArray &png)
{
    // Signature (8) and the IHDR chunk (4 + 4 + 13 + 4) come first.
    const qsizetype afterHeader = 8 + 25;
    QByteArray body("acTL");
    appendBigEndian(body, 2); // frames
    appendBigEndian(body, 0); // plays
    QByteArray chunk;
    // The length counts the two 4-byte numbers but not the chunk's type, whereas the checksum
    // below covers both.
    appendBigEndian(chunk, 8);
    chunk += body;
    appendBigEndian(chunk, crc32(body));
    return png.left(afterHeader) + chunk + png.mid(afterHeader);
}
