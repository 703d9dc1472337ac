/*
 * Describes two fixed pet packs as data, cuts their clips into small atlas pages, draws a page
 * frame by frame and writes the JSON manifest. A pack comes from h3() or originalVideo(), and
 * pages() then turns a clip into page records. Both renderPage() and manifest() depend on those
 * records, so image layout, file names and manifest entries agree as long as pages() is the one
 * source of them. Nothing here touches the disk: images and JSON are returned to the caller, and
 * page digests come in through a callback.
 */
#include "PetPackWriter.h"

#include "PetChoreography.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>

namespace ContentGen {

namespace {

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

// The actions both packs share; each pack adds its own long dance.
QList<ClipRecipe> commonClips(int idleFrames, int stretchFrames, double stretchFps)
{
    // The empty group makes manifest() leave the group key out for idle. The breath peak is the
    // middle of the loop by integer division: 107 frames give 53, a single frame gives 0.
    ClipRecipe idle{QStringLiteral("idle"), text("发呆"), {}, 0, idleFrames, 24.0, true, false, 0, idleFrames / 2};
    if (idleFrames == 1)
        idle.fps = 1.0;
    // Rows that stop after the frame rate keep the struct defaults: no loop, no sound and breath
    // frames of -1, which manifest() then skips.
    return {
        idle,
        {QStringLiteral("drink"), text("喝水"), QStringLiteral("daily"), 10, 48, 24.0},
        {QStringLiteral("stretch"), text("伸展"), QStringLiteral("daily"), 20, stretchFrames, stretchFps},
        {QStringLiteral("loosen_soil"), text("松土"), QStringLiteral("farm"), 30, 48, 24.0},
        {QStringLiteral("sow"), text("播种"), QStringLiteral("farm"), 40, 48, 24.0},
        {QStringLiteral("water"), text("浇水"), QStringLiteral("farm"), 50, 48, 24.0},
        {QStringLiteral("dance_tamsel"), text("塔森舞"), QStringLiteral("dance"), 60, 72, 24.0, false, true},
    };
}

} // namespace

PackSpec PetPackWriter::h3()
{
    PackSpec pack{QStringLiteral("H3"), QStringLiteral("tamsel-2d-h3-v1"), PetStyle::cel(), commonClips(107, 99, 24.0)};
    // At 24 fps the 297 frames run for about 12.4 seconds. They fill 37 pages of 8, and a 38th
    // page holds the last frame alone.
    pack.clips.append({QStringLiteral("dance_pemri"), text("派对舞"), QStringLiteral("dance"), 70, 297, 24.0, false, true});
    return pack;
}

PackSpec PetPackWriter::originalVideo()
{
    // The stretch runs 28 frames at 14 fps, so two seconds, against about 4.1 seconds for the 99
    // frames of the other pack.
    PackSpec pack{QStringLiteral("OriginalVideo"), QStringLiteral("tamsel-2d-originalvideo-v1"), PetStyle::soft(),
                  commonClips(1, 28, 14.0)};
    pack.clips.append({QStringLiteral("dance"), text("跳舞"), QStringLiteral("dance"), 70, 52, 24.0});
    return pack;
}

QList<PageSpec> PetPackWriter::pages(const ClipRecipe &clip)
{
    QList<PageSpec> result;
    // With 107 frames the starts run 0, 8, up to 104, which makes 14 pages; the last has 3 frames
    // and so 3 columns. A frame count of zero gives an empty list.
    for (int start = 0, index = 0; start < clip.frameCount; start += kFramesPerPage, ++index) {
        PageSpec page;
        page.clip = clip.id;
        page.startFrame = start;
        page.frameCount = std::min(kFramesPerPage, clip.frameCount - start);
        page.columns = std::min(kColumns, page.frameCount);
        // The page number is padded to two digits, as in idle-00.png. The same string goes into
        // the manifest, so the image must be saved under exactly this name.
        page.file = QStringLiteral("%1-%2.png").arg(clip.id).arg(index, 2, 10, QLatin1Char('0'));
        result.append(page);
    }
    return result;
}

QImage PetPackWriter::renderPage(const PackSpec &pack, const PageSpec &page)
{
    // A pose depends on the length of the whole clip, not of the page, so the length is looked up
    // by id. The page must therefore belong to a clip of this pack; with no match the count stays
    // 0.
    int frameCount = 0;
    for (const ClipRecipe &clip : pack.clips)
        if (clip.id == page.clip)
            frameCount = clip.frameCount;
    // Rounds up, so a part-filled row still gets its height: 5 frames in 4 columns need (5 + 3) /
    // 4 = 2 rows.
    const int rows = (page.frameCount + page.columns - 1) / page.columns;
    QImage image(page.columns * kFrameSize, rows * kFrameSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before anything is blended
    // onto it.
    image.fill(Qt::transparent);
    const PetPainter painter(pack.style);
    QPainter p(&image);
    for (int local = 0; local < page.frameCount; ++local) {
        const int column = local % page.columns;
        const int row = local / page.columns;
        p.save();
        // The clip is given in page coordinates, so it has to come before the translate. Without
        // it a particle drifting over the cell edge would show up in the neighbouring frame.
        p.setClipRect(column * kFrameSize, row * kFrameSize, kFrameSize, kFrameSize);
        p.translate(column * kFrameSize, row * kFrameSize);
        painter.paint(p, PetChoreography::pose(page.clip, page.startFrame + local, frameCount));
        p.restore();
    }
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray PetPackWriter::manifest(const PackSpec &pack, const std::function<QString(const QString &)> &pageDigest)
{
    QJsonObject clips;
    // QJsonObject keeps its keys sorted, so the order of this list is lost in the output;
    // sortOrder is what carries it. A repeated id would replace the earlier clip.
    for (const ClipRecipe &clip : pack.clips) {
        QJsonObject c;
        c.insert(QStringLiteral("title"), clip.title);
        if (!clip.group.isEmpty())
            c.insert(QStringLiteral("group"), clip.group);
        c.insert(QStringLiteral("sortOrder"), clip.sortOrder);
        c.insert(QStringLiteral("frameCount"), clip.frameCount);
        c.insert(QStringLiteral("fps"), clip.fps);
        c.insert(QStringLiteral("loop"), clip.loop);
        if (clip.sound)
            c.insert(QStringLiteral("audio"), soundFile(clip));
        if (clip.breathRestFrame >= 0) {
            c.insert(QStringLiteral("breathRestFrame"), clip.breathRestFrame);
            c.insert(QStringLiteral("breathPeakFrame"), clip.breathPeakFrame);
        }
        QJsonArray pagesArray;
        for (const PageSpec &page : pages(clip)) {
            pagesArray.append(QJsonObject{
                {QStringLiteral("file"), page.file},
                {QStringLiteral("sha256"), pageDigest(page.file)},
                {QStringLiteral("startFrame"), page.startFrame},
                {QStringLiteral("frameCount"), page.frameCount},
                {QStringLiteral("columns"), page.columns},
            });
        }
        c.insert(QStringLiteral("pages"), pagesArray);
        clips.insert(clip.id, c);
    }
    const QJsonObject groups{
        {QStringLiteral("daily"), QJsonObject{{QStringLiteral("title"), text("日常")}}},
        {QStringLiteral("farm"), QJsonObject{{QStringLiteral("title"), text("农活")}}},
        {QStringLiteral("dance"), QJsonObject{{QStringLiteral("title"), text("舞蹈")}}},
    };
    // These values are clip ids. Both come from commonClips(), so they exist in either pack;
    // renaming a clip there means changing it here too.
    const QJsonObject triggers{
        {QStringLiteral("petClick"), QStringLiteral("stretch")},
        {QStringLiteral("waterReminder"), QStringLiteral("drink")},
        {QStringLiteral("movementReminder"), QStringLiteral("stretch")},
    };
    const QJsonObject root{
        {QStringLiteral("runtimeSchema"), 4},
        {QStringLiteral("pack_id"), pack.packId},
        {QStringLiteral("frameWidth"), kFrameSize},
        {QStringLiteral("frameHeight"), kFrameSize},
        {QStringLiteral("actionGroups"), groups},
        {QStringLiteral("triggers"), triggers},
        {QStringLiteral("clips"), clips},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace ContentGen
