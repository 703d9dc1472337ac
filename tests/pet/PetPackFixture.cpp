/*
 * Builds a small pet pack in memory: numbered frames are drawn into atlas images, encoded as PNG
 * and kept by path next to a matching catalog. Adding a clip updates files and catalog together;
 * the manifest is then written from the catalog, while a reader serves the files. A reader copies
 * the files when it is made, so clips and file edits must come first, but all readers write to one
 * shared log. The frame and clip numbers are coded in the colours when drawing and read back from
 * a pixel.
 */
#include "PetPackFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QtEndian>

namespace PetTest {

using PetPlayback::Atlas;
using PetPlayback::Clip;
using PetPlayback::ReadResult;

PetPackFixture::PetPackFixture(int frameSize)
    : m_frameSize(frameSize)
{
    m_catalog.runtimeSchema = 4;
    m_catalog.frameSize = frameSize;
    m_catalog.packId = QStringLiteral("fixture");
}

QImage PetPackFixture::drawAtlas(int clipIndex, int startFrame, int frameCount, int columns, int frameSize)
{
    // Rounds up so that a partly filled last row gets its space: 5 frames in 4 columns need (5 +
    // 3) / 4 = 2 rows. The cells left over stay transparent.
    const int rows = (frameCount + columns - 1) / columns;
    QImage image(columns * frameSize, rows * frameSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(qMax(6, frameSize / 3));
    painter.setFont(font);
    for (int i = 0; i < frameCount; ++i) {
        const QRect cell((i % columns) * frameSize, (i / columns) * frameSize, frameSize, frameSize);
        // Counts through the whole clip, not the page: cell 2 of a page starting at frame 8 shows
        // 10.
        const int number = startFrame + i;
        // Both channels wrap at 256. Frame 256 would read back as 0, and clip 13 gives 260 % 256 =
        // 4, which reads back as clip 0, so numbers are distinct for frames 0 to 255 and clips 0
        // to 12.
        painter.fillRect(cell, QColor(number % 256, (clipIndex * 20) % 256, 200));
        painter.setPen(Qt::white);
        // The text area starts a quarter of the cell in from the top left, 8 pixels for a 32 pixel
        // frame, so the pixel at (1, 1) keeps the plain colour that frameNumber and clipNumber
        // read.
        painter.drawText(cell.adjusted(frameSize / 4, frameSize / 4, 0, 0), Qt::AlignCenter, QString::number(number));
    }
    return image;
}

Clip PetPackFixture::addClip(const ClipRecipe &recipe)
{
    // Taken before the append, so the first clip is number 0.
    const int clipIndex = m_recipes.size();
    m_recipes.append(recipe);
    Clip clip;
    clip.id = recipe.id;
    clip.title = recipe.id;
    clip.audio = recipe.audio;
    clip.frameCount = recipe.frameCount;
    clip.fps = recipe.fps;
    clip.duration = recipe.duration > 0 ? recipe.duration : recipe.frameCount / recipe.fps;
    clip.loop = recipe.loop;

    const auto addAtlas = [&](const QString &file, int start, int count, bool paged) {
        const QImage image = drawAtlas(clipIndex, start, count, recipe.columns, m_frameSize);
        const QByteArray bytes = png(image);
        m_files.insert(file, bytes);
        Atlas atlas;
        atlas.file = file;
        // Only paged atlases carry a hash, so the file of a whole atlas can be replaced without
        // touching the catalog.
        atlas.sha256 = paged ? QString::fromLatin1(sha256Hex(bytes)) : QString();
        atlas.startFrame = start;
        atlas.frameCount = count;
        atlas.columns = recipe.columns;
        atlas.width = image.width();
        atlas.height = image.height();
        atlas.paged = paged;
        clip.atlases.append(atlas);
    };
    if (recipe.framesPerPage <= 0) {
        addAtlas(recipe.id + QStringLiteral(".png"), 0, recipe.frameCount, false);
    } else {
        // The last page takes what is left: 10 frames at 4 per page give starts 0, 4 and 8 with
        // counts 4, 4 and 2.
        for (int start = 0, page = 0; start < recipe.frameCount; start += recipe.framesPerPage, ++page) {
            addAtlas(QStringLiteral("%1-p%2.png").arg(recipe.id).arg(page), start,
                     qMin(recipe.framesPerPage, recipe.frameCount - start), true);
        }
    }
    // Clips naming the same sound share one file, and the bytes of the first clip stay.
    if (!recipe.audio.isEmpty() && !m_files.contains(recipe.audio))
        m_files.insert(recipe.audio, QByteArray("RIFF-fixture-sound-") + recipe.id.toUtf8());
    m_catalog.clips.insert(clip.id, clip);
    return clip;
}

QByteArray PetPackFixture::manifest() const
{
    QJsonObject clips;
    for (const Clip &clip : m_catalog.clips) {
        QJsonObject object{{"frameCount", clip.frameCount}, {"fps", clip.fps}, {"duration", clip.duration},
                           {"loop", clip.loop}, {"title", clip.title}};
        if (!clip.audio.isEmpty())
            object.insert("audio", clip.audio);
        // The first atlas decides the form for the whole clip.
        const bool paged = !clip.atlases.isEmpty() && clip.atlases.first().paged;
        if (paged) {
            QJsonArray pages;
            for (const Atlas &atlas : clip.atlases) {
                pages.append(QJsonObject{{"file", atlas.file}, {"sha256", atlas.sha256},
                                         {"startFrame", atlas.startFrame}, {"frameCount", atlas.frameCount},
                                         {"columns", atlas.columns}});
            }
            object.insert("pages", pages);
        } else if (!clip.atlases.isEmpty()) {
            object.insert("file", clip.atlases.first().file);
            object.insert("columns", clip.atlases.first().columns);
        }
        clips.insert(clip.id, object);
    }
    const QJsonObject root{{"runtimeSchema", m_catalog.runtimeSchema}, {"frameWidth", m_frameSize},
                           {"frameHeight", m_frameSize}, {"pack_id", m_catalog.packId}, {"clips", clips}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

PetPlayback::ReaderFunction PetPackFixture::reader() const
{
    // Files and log are captured by value, the log as a shared pointer, so the reader stays usable
    // after the fixture is gone.
    return [files = m_files, log = m_log](const QString &path, qint64 maxBytes) -> ReadResult {
        {
            // Logged before the lookup, so refused and missing paths are recorded too. The lock
            // covers just the append, because readers may run on several threads.
            QMutexLocker lock(&log->mutex);
            log->paths.append(path);
        }
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            log->readOnGuiThread = true;
        const auto it = files.find(path);
        if (it == files.end())
            return ReadResult::failure(QStringLiteral("Resource missing"));
        if (it->size() > maxBytes)
            return ReadResult::failure(QStringLiteral("Resource too large"));
        return ReadResult::success(*it);
    };
}

QByteArray PetPackFixture::png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray PetPackFixture::sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

int PetPackFixture::frameNumber(const QImage &frame)
{
    return frame.isNull() ? -1 : qRed(frame.pixel(1, 1));
}

int PetPackFixture::clipNumber(const QImage &frame)
{
    return frame.isNull() ? -1 : qGreen(frame.pixel(1, 1)) / 20;
}

QByteArray PetPackFixture::withChunkAfterHeader(const QByteArray &png, const QByteArray &type, const QByteArray &data)
{
    // Signature (8) + IHDR chunk (4 length + 4 type + 13 data + 4 CRC).
    const qsizetype afterHeader = 8 + 25;
    QByteArray chunk(4, '\0');
    // The length field counts the data alone, without the four type bytes.
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    chunk += type + data;
    QByteArray crc(4, '\0');
    // A wrong CRC would be refused for the wrong reason; the walker never checks it, libpng does.
    quint32 c = 0xffffffffu;
    // The CRC covers type and data but not the length. The cast to quint8 keeps a byte such as
    // 0x80 from being sign-extended into the upper bits.
    for (const char byte : type + data) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
    }
    qToBigEndian<quint32>(c ^ 0xffffffffu, crc.data());
    chunk += crc;
    return png.left(afterHeader) + chunk + png.mid(afterHeader);
}

} // namespace PetTest
