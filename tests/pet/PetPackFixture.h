#pragma once

#include "Catalog.h"
#include "ReadResult.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

namespace PetTest {

// One clip of a generated pack. framesPerPage 0 stores the clip as one whole atlas.
struct ClipRecipe {
    QString id;
    int frameCount = 1;
    double fps = 10.0;
    double duration = 0.0; // 0: frameCount / fps
    bool loop = false;
    int framesPerPage = 0;
    int columns = 4;
    QString audio;
};

// A recipe in one line, for packs that list several clips.
inline ClipRecipe clipSpec(const QString &id, int frames, double fps, bool loop, int perPage, double duration = 0,
                           QString audio = {})
{
    return {.id = id, .frameCount = frames, .fps = fps, .duration = duration, .loop = loop,
            .framesPerPage = perPage, .audio = std::move(audio)};
}

// What the pack's reader saw: every path asked for, and whether any call came on the GUI thread.
struct ReadLog {
    QMutex mutex;
    QStringList paths;
    std::atomic<bool> readOnGuiThread{false};

    QStringList snapshot()
    {
        QMutexLocker lock(&mutex);
        return paths;
    }
};

// A small pet pack drawn at test time: every frame is a solid colour whose red channel is its
// frame number and whose green channel tells the clip, with the number painted in the middle.
class PetPackFixture {
public:
    explicit PetPackFixture(int frameSize = 32);

    // Draws the clip's pages (or whole atlas) into the file map and records it in the catalog.
    PetPlayback::Clip addClip(const ClipRecipe &recipe);

    PetPlayback::Catalog catalog() const { return m_catalog; }
    PetPlayback::Catalog &mutableCatalog() { return m_catalog; }
    QMap<QString, QByteArray> &files() { return m_files; }
    // The manifest describing the pack as built so far.
    QByteArray manifest() const;

    // A reader over a copy of the current files, logging every call.
    PetPlayback::ReaderFunction reader() const;
    std::shared_ptr<ReadLog> log() const { return m_log; }

    static QByteArray png(const QImage &image);
    static QByteArray sha256Hex(const QByteArray &bytes);
    // The frame number a frame image shows, or -1 for a null image.
    static int frameNumber(const QImage &frame);
    // The clip index (order of addClip) a frame image belongs to, or -1 for a null image.
    static int clipNumber(const QImage &frame);
    // Inserts a chunk of the given type right after IHDR (e.g. "acTL" to make the PNG animated).
    static QByteArray withChunkAfterHeader(const QByteArray &png, const QByteArray &type, const QByteArray &data);
    static QImage drawAtlas(int clipIndex, int startFrame, int frameCount, int columns, int frameSize);

private:
    int m_frameSize;
    PetPlayback::Catalog m_catalog;
    QMap<QString, QByteArray> m_files;
    QList<ClipRecipe> m_recipes;
    std::shared_ptr<ReadLog> m_log = std::make_shared<ReadLog>();
};

} // namespace PetTest
