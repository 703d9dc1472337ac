// Checks the content bundle this build generated against the rules the generator follows:
// the packs' action tables, paged atlases that match their files, real AAC sounds, the room
// backdrops and scene, and an index that lists exactly what is on disk.
#include "Catalog.h"
#include "PetPlaybackController.h"
#include "ProtectedSnapshot.h"
#include "SharedFrameStore.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <optional>

using PetPlayback::Catalog;

namespace {

const QString kRoot = QStringLiteral(TAMSEL_BUNDLE_DIR);

// An unreadable file and an empty one look alike, so callers check for emptiness or compare a
// digest.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Walks the boxes of an MP4 file at one level; returns the payload of the first box of the type.
std::optional<QByteArray> mp4Box(const QByteArray &data, const QByteArray &type)
{
    // Each box starts with a four-byte big-endian size, which includes the eight header bytes, and
    // a four-byte type. A box of size 24 at offset 0 has 16 payload bytes from offset 8, and the
    // next box starts at 24.
    qsizetype at = 0;
    while (at + 8 <= data.size()) {
        const quint32 size = qFromBigEndian<quint32>(data.constData() + at);
        // Sizes 0 and 1 have special meanings in MP4 that are not handled here and count as
        // unreadable. Refusing them also keeps the loop moving, since a size of 0 would never
        // advance it.
        if (size < 8 || at + size > data.size())
            return std::nullopt;
        if (data.mid(at + 4, 4) == type)
            return data.mid(at + 8, size - 8);
        at += size;
    }
    return std::nullopt;
}

// Duration in seconds from the movie header, or a negative value when it cannot be read.
double mp4Duration(const QByteArray &data)
{
    const auto moov = mp4Box(data, "moov");
    if (!moov)
        return -1.0;
    // The payload of moov is itself a row of boxes, so the same walk works one level down.
    const auto mvhd = mp4Box(*moov, "mvhd");
    // 32 bytes cover the longer layout read below, where an eight-byte duration starts at offset
    // 24. The short layout is also longer than that in a complete header, so one test serves both.
    if (!mvhd || mvhd->size() < 32)
        return -1.0;
    const char *p = mvhd->constData();
    // The first byte is the version. Version 0 has 32-bit times, which puts the time scale at 12
    // and the duration at 16; a scale of 1000 with a duration of 4500 gives 4.5 seconds.
    if (p[0] == 0) {
        const quint32 scale = qFromBigEndian<quint32>(p + 12);
        return scale ? double(qFromBigEndian<quint32>(p + 16)) / scale : -1.0;
    }
    // The wider creation and modification times move the scale to 20 and the duration to 24. A
    // scale of zero gives -1 in both layouts instead of a division by zero.
    const quint32 scale = qFromBigEndian<quint32>(p + 20);
    return scale ? double(qFromBigEndian<quint64>(p + 24)) / scale : -1.0;
}

// PNG with exactly one image (no animation chunks) and the expected size.
QString pngProblem(const QByteArray &bytes, const QSize &expected)
{
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("not a PNG");
    for (qsizetype at = 8; at + 8 <= bytes.size();) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (type == "acTL" || type == "fcTL")
            return QStringLiteral("animated PNG");
        // A chunk is a four-byte length, a four-byte type, the data and a four-byte checksum, so
        // 12 bytes come on top of the length. The header chunk at 8 with 13 data bytes puts the
        // next one at 33.
        at += 12 + qsizetype(length);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // This size comes from the header and is checked before the costlier decode. Decoding then
    // shows that the picture data itself is intact.
    if (reader.size() != expected)
        return QStringLiteral("size %1x%2").arg(reader.size().width()).arg(reader.size().height());
    const QImage image = reader.read();
    if (image.isNull() || image.size() != expected)
        return QStringLiteral("does not decode");
    return {};
}

std::optional<Catalog> parseManifest(const QString &module, QString *message)
{
    // On failure the result is empty and the message says why, so callers test the result first
    // and print the message.
    return Catalog::parse(readFile(kRoot + QLatin1Char('/') + module + QStringLiteral("/manifest.json")), message);
}

using FrameTable = QMap<QString, int>;

// One 320 x 320 frame of a clip, cut from its page.
QImage frameOf(const QString &module, const PetPlayback::Clip &clip, int frame)
{
    // A negative index means that no page holds the frame. The null image returned then, or after
    // a page failed to load, has to be checked by the caller.
    const int index = clip.atlasForFrame(frame);
    if (index < 0)
        return {};
    const PetPlayback::Atlas &atlas = clip.atlases.at(index);
    const QImage page(kRoot + QLatin1Char('/') + module + QLatin1Char('/') + atlas.file);
    // Frames fill a page row by row. On a page that starts at frame 32 and has 6 columns, frame 45
    // is local frame 13, so it sits in column 1 and row 2, with its corner at x 320 and y 640.
    const int local = frame - atlas.startFrame;
    return page.copy((local % atlas.columns) * 320, (local / atlas.columns) * 320, 320, 320)
        .convertToFormat(QImage::Format_ARGB32);
}

// Share of pixels that differ by more than a rounding step in any channel.
double differingShare(const QImage &a, const QImage &b)
{
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // A pixel counts once however many channels differ, and differences of up to 2 are let
            // through. Alpha is compared like a colour, so a changed outline counts too.
            if (std::abs(qRed(pa[x]) - qRed(pb[x])) > 2 || std::abs(qGreen(pa[x]) - qGreen(pb[x])) > 2
                || std::abs(qBlue(pa[x]) - qBlue(pb[x])) > 2 || std::abs(qAlpha(pa[x]) - qAlpha(pb[x])) > 2)
                ++differing;
        }
    }
    return double(differing) / (double(a.width()) * a.height());
}

} // namespace

class ShippedContentTest : public QObject {
    Q_OBJECT
private slots:
    void packMatchesItsActionTable_data();
    void packMatchesItsActionTable();
    void pagesAreSmallPngsMatchingTheirDigests_data();
    void pagesAreSmallPngsMatchingTheirDigests();
    void soundsAreAacInMp4AsLongAsTheirDance_data();
    void soundsAreAacInMp4AsLongAsTheirDance();
    void actionsStartAndEndOnTheIdlePose_data();
    void actionsStartAndEndOnTheIdlePose();
    void idleBreathesAndActionsAreTitledForTheFarm_data();
    void idleBreathesAndActionsAreTitledForTheFarm();
    void idleLoopIsDecodedOnceAtTheApplicationBudget_data();
    void idleLoopIsDecodedOnceAtTheApplicationBudget();
    void roomsAreSixFullSizeBackdrops();
    void sceneGeometryIsWithinTheBackdrop();
    void indexListsExactlyTheFilesOnDisk();
};

void ShippedContentTest::packMatchesItsActionTable_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("packId");
    QTest::addColumn<FrameTable>("frames");
    QTest::addColumn<int>("total");
    // The frame counts add up to the total: 72 + 48 + 107 + 48 + 48 + 99 + 48 + 297 = 767. A pack
    // that gains or loses frames needs both values changed.
    QTest::newRow("H3") << QStringLiteral("H3") << QStringLiteral("tamsel-2d-h3-v1")
                        << FrameTable{{"dance_tamsel", 72}, {"drink", 48},      {"idle", 107},
                                      {"loosen_soil", 48},  {"sow", 48},        {"stretch", 99},
                                      {"water", 48},        {"dance_pemri", 297}}
                        << 767;
    // Here the idle clip is a single still frame, the edge case that the later tests on breathing
    // and looping have to cope with.
    QTest::newRow("OriginalVideo") << QStringLiteral("OriginalVideo") << QStringLiteral("tamsel-2d-originalvideo-v1")
                                   << FrameTable{{"dance_tamsel", 72}, {"drink", 48}, {"idle", 1},
                                                 {"loosen_soil", 48},  {"sow", 48},   {"stretch", 28},
                                                 {"water", 48},        {"dance", 52}}
                                   << 345;
}

void ShippedContentTest::packMatchesItsActionTable()
{
    QFETCH(QString, module);
    QFETCH(QString, packId);
    QFETCH(FrameTable, frames);
    QFETCH(int, total);
    QString message;
    const std::optional<Catalog> catalog = parseManifest(module, &message);
    QVERIFY2(catalog, qPrintable(message));
    QCOMPARE(catalog->runtimeSchema, 4);
    // frameOf and the page checks use 320 as a literal, so they hold only while this value does.
    QCOMPARE(catalog->frameSize, 320);
    QCOMPARE(catalog->packId, packId);
    FrameTable shipped;
    int sum = 0;
    for (const PetPlayback::Clip &clip : catalog->clips) {
        shipped.insert(clip.id, clip.frameCount);
        sum += clip.frameCount;
    }
    // The whole table is compared, so a missing clip, an extra one and a wrong length all fail.
    QCOMPARE(shipped, frames);
    QCOMPARE(sum, total);
    QVERIFY(catalog->clips.value(QStringLiteral("idle")).loop);
}

// The later tests that run once per pack call this function for their own rows, so a module added
// here is picked up by them as well.
void ShippedContentTest::pagesAreSmallPngsMatchingTheirDigests_data()
{
    QTest::addColumn<QString>("module");
    QTest::newRow("H3") << QStringLiteral("H3");
    QTest::newRow("OriginalVideo") << QStringLiteral("OriginalVideo");
}

void ShippedContentTest::pagesAreSmallPngsMatchingTheirDigests()
{
    QFETCH(QString, module);
    QString message;
    const std::optional<Catalog> catalog = parseManifest(module, &message);
    QVERIFY2(catalog, qPrintable(message));
    for (const PetPlayback::Clip &clip : catalog->clips) {
        // Without this check a clip that has no pages would pass, since the loop below would have
        // nothing to look at.
        QVERIFY(!clip.atlases.isEmpty());
        for (const PetPlayback::Atlas &atlas : clip.atlases) {
            const QString where = clip.id + QLatin1Char('/') + atlas.file;
            QVERIFY2(atlas.paged, qPrintable(where));
            QVERIFY2(atlas.frameCount >= 1 && atlas.frameCount <= 32, qPrintable(where));
            // No wasted cells: no empty column, and the last row holds at least one frame.
            QVERIFY2(atlas.columns <= atlas.frameCount, qPrintable(where));
            // With 13 frames in 6 columns, three rows are right: the first two hold 12 and the
            // last holds one. With 12 frames a third row would be empty, and 12 > 12 fails.
            QVERIFY2(atlas.frameCount > (atlas.height / 320 - 1) * atlas.columns, qPrintable(where));
            const QByteArray bytes = readFile(kRoot + QLatin1Char('/') + module + QLatin1Char('/') + atlas.file);
            QVERIFY2(!bytes.isEmpty(), qPrintable(where));
            // Ties the manifest to the bytes on disk, so a page that was drawn again without a new
            // manifest is noticed.
            QCOMPARE(sha256(bytes), atlas.sha256);
            const QString problem = pngProblem(bytes, QSize(atlas.width, atlas.height));
            QVERIFY2(problem.isEmpty(), qPrintable(where + QStringLiteral(": ") + problem));
        }
    }
}

void ShippedContentTest::soundsAreAacInMp4AsLongAsTheirDance_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QStringList>("soundClips");
    // The names stand in the order in which the catalog yields its clips, because the lists are
    // compared in order.
    QTest::newRow("H3") << QStringLiteral("H3") << QStringList{"dance_pemri", "dance_tamsel"};
    QTest::newRow("OriginalVideo") << QStringLiteral("OriginalVideo") << QStringList{"dance_tamsel"};
}

void ShippedContentTest::soundsAreAacInMp4AsLongAsTheirDance()
{
    QFETCH(QString, module);
    QFETCH(QStringList, soundClips);
    QString message;
    const std::optional<Catalog> catalog = parseManifest(module, &message);
    QVERIFY2(catalog, qPrintable(message));
    QStringList withSound;
    for (const PetPlayback::Clip &clip : catalog->clips) {
        // Silent clips are skipped here, and the list comparison after the loop catches one that
        // should have had a sound.
        if (clip.audio.isEmpty())
            continue;
        withSound.append(clip.id);
        QCOMPARE(clip.audio, clip.id + QStringLiteral(".m4a"));
        const QByteArray bytes = readFile(kRoot + QLatin1Char('/') + module + QLatin1Char('/') + clip.audio);
        QVERIFY2(bytes.size() > 8192, qPrintable(clip.audio));
        // The first box of the file must be the file type box, whose name stands in bytes 4 to 7
        // after its size.
        QCOMPARE(bytes.mid(4, 4), QByteArray("ftyp"));
        QVERIFY2(bytes.contains("mp4a"), "the audio track is not AAC");
        const double seconds = mp4Duration(bytes);
        // Half a second of difference is allowed. An unreadable header gives -1, which is more
        // than that away from any duration of zero or above.
        QVERIFY2(std::abs(seconds - clip.duration) < 0.5,
                 qPrintable(QStringLiteral("%1 lasts %2 s, its dance %3 s").arg(clip.audio).arg(seconds).arg(clip.duration)));
    }
    QCOMPARE(withSound, soundClips);
}

void ShippedContentTest::actionsStartAndEndOnTheIdlePose_data()
{
    pagesAreSmallPngsMatchingTheirDigests_data();
}

// The player switches between idle and an action at their first and last frames, so those
// must show the resting pet, or it jumps whenever an action begins or ends.
void ShippedContentTest::actionsStartAndEndOnTheIdlePose()
{
    QFETCH(QString, module);
    QString message;
    const std::optional<Catalog> catalog = parseManifest(module, &message);
    QVERIFY2(catalog, qPrintable(message));
    // Frame 0 of idle is the reference that every other clip of the pack is measured against.
    const QImage rest = frameOf(module, catalog->clips.value(QStringLiteral("idle")), 0);
    QVERIFY(!rest.isNull());
    // The resting pet really is drawn: a good part of the frame is opaque.
    qint64 opaque = 0;
    for (int y = 0; y < rest.height(); ++y)
        for (int x = 0; x < rest.width(); ++x)
            opaque += qAlpha(rest.pixel(x, y)) == 255;
    // More than 12800 of the 102400 pixels must be fully opaque. Without this, a pack of blank
    // frames would match itself and pass.
    QVERIFY(opaque > 320 * 320 / 8);
    for (const PetPlayback::Clip &clip : catalog->clips) {
        if (clip.id == QLatin1String("idle"))
            continue;
        // The first and the last frame; a clip of one frame has the same one tested twice.
        for (int frame : {0, clip.frameCount - 1}) {
            const QImage image = frameOf(module, clip, frame);
            QVERIFY(!image.isNull());
            const double share = differingShare(image, rest);
            // At 320 x 320 the limit lies between 204 and 205 pixels: 204 give a share of about
            // 0.00199 and pass, 205 give about 0.00200 and fail.
            QVERIFY2(share < 0.002, qPrintable(QStringLiteral("%1 frame %2 differs from idle in %3% of its pixels")
                                                   .arg(clip.id)
                                                   .arg(frame)
                                                   .arg(share * 100.0)));
        }
    }
}

void ShippedContentTest::idleBreathesAndActionsAreTitledForTheFarm_data()
{
    pagesAreSmallPngsMatchingTheirDigests_data();
}

void ShippedContentTest::idleBreathesAndActionsAreTitledForTheFarm()
{
    QFETCH(QString, module);
    QString message;
    const std::optional<Catalog> catalog = parseManifest(module, &message);
    QVERIFY2(catalog, qPrintable(message));
    const PetPlayback::Clip idle = catalog->clips.value(QStringLiteral("idle"));
    // The breath rests on frame 0, the same frame that actions have to start and end on.
    QCOMPARE(idle.breathRestFrame, 0);
    QVERIFY(idle.breathPeakFrame >= 0 && idle.breathPeakFrame < idle.frameCount);
    // A still idle clip can only have its peak at frame 0, as the range check above demands; a
    // moving one needs a peak apart from its rest.
    if (idle.frameCount > 1)
        QVERIFY(idle.breathPeakFrame > 0);
    // The farm window shows one button per action, titled in Chinese, farm work among them.
    const QVariantList actions = catalog->actions();
    // One fewer than the clips, so the list must not offer every clip of the pack.
    QCOMPARE(actions.size(), catalog->clips.size() - 1);
    QStringList ids;
    for (const QVariant &action : actions) {
        const QVariantMap map = action.toMap();
        ids.append(map.value(QStringLiteral("id")).toString());
        const QString title = map.value(QStringLiteral("title")).toString();
        // One Chinese character is enough, so titles may mix in other scripts.
        QVERIFY2(title.contains(QRegularExpression(QStringLiteral("\\p{Han}"))), qPrintable(title));
    }
    for (const char *farm : {"loosen_soil", "sow", "water"})
        QVERIFY(ids.contains(QLatin1String(farm)));
    // Each trigger is looked up and the clip it names must exist in this same pack, so a trigger
    // cannot lead to an action that only the other pack has.
    for (const char *trigger : {"petClick", "waterReminder", "movementReminder"})
        QVERIFY2(catalog->clips.contains(catalog->triggers.value(QLatin1String(trigger))), trigger);
}

void ShippedContentTest::idleLoopIsDecodedOnceAtTheApplicationBudget_data()
{
    pagesAreSmallPngsMatchingTheirDigests_data();
}

// The pages of an idle loop must all stay decoded together with the store's charge for one more
// decode, or the loop re-reads and re-decodes its pages for as long as the pet idles.
void ShippedContentTest::idleLoopIsDecodedOnceAtTheApplicationBudget()
{
    QFETCH(QString, module);
    // Pages are served from the real bundle through its snapshot, while the manifest is parsed
    // straight from disk.
    const auto snapshot = TamselResources::ProtectedSnapshot::openBundled(kRoot);
    QVERIFY2(snapshot->valid(), qPrintable(snapshot->error()));
    QString message;
    const std::optional<Catalog> catalog = parseManifest(module, &message);
    QVERIFY2(catalog, qPrintable(message));
    const PetPlayback::Clip idle = catalog->clips.value(QStringLiteral("idle"));

    // A clock moved by hand. The player reads it through the lambda by reference, so it is
    // declared before the player and outlives it; the store comes before the player for the same
    // reason.
    qint64 nowNs = 0;
    PetPlayback::SharedFrameStore store(snapshot->reader(module), QStringLiteral("shipped"), nullptr, 83'886'080);
    PetPlayback::PetPlaybackController player(&store, *catalog, QStringLiteral("pet"), nullptr,
                                              [&nowNs] { return nowNs; });
    QVERIFY(player.playAction(QStringLiteral("idle")));
    // Pages arrive while the event loop runs, so the status has to be waited for. The hand-moved
    // clock stands still meanwhile, and no frame is missed however slow the decoding is.
    QTRY_COMPARE_WITH_TIMEOUT(player.status(), QStringLiteral("playing"), 20'000);
    const qint64 start = nowNs;
    // Three times round the loop, each frame at the middle of its time.
    for (int step = 0; step < 3 * idle.frameCount; ++step) {
        // Half a step in, so that rounding cannot push the time over a frame boundary. At 10
        // frames a second, step 3 falls at 0.35 s, inside the 0.3 to 0.4 s of its frame.
        nowNs = start + qint64((step + 0.5) * 1e9 / idle.fps);
        // The step wraps at the end of the loop: with 107 frames, step 107 must show frame 0
        // again.
        QTRY_COMPARE_WITH_TIMEOUT(player.displayedFrame(), step % idle.frameCount, 20'000);
        // The hit-test mask of a frame with soft edges is exactly its alpha channel.
        if (step < idle.frameCount)
            QCOMPARE(player.currentAlpha(), player.currentFrame().convertToFormat(QImage::Format_Alpha8));
    }
    QCOMPARE(player.error(), QString());
    // One decode per page over all three rounds. A page dropped for lack of room would be decoded
    // again in a later round and raise the count above the number of pages.
    QCOMPARE(store.statistics().value(QStringLiteral("decodes")).toInt(), idle.atlases.size());
}

void ShippedContentTest::roomsAreSixFullSizeBackdrops()
{
    const QStringList weathers{"sunny", "night", "cloudy", "rain", "storm", "snow"};
    QSet<QString> digests;
    for (const QString &weather : weathers) {
        const QString name = QStringLiteral("farm-%1.png").arg(weather);
        const QByteArray bytes = readFile(kRoot + QStringLiteral("/Rooms/") + name);
        QVERIFY2(!bytes.isEmpty() && bytes.size() <= 16 * 1024 * 1024, qPrintable(name));
        // The same width and height that scene.json has to state.
        const QString problem = pngProblem(bytes, QSize(1086, 1448));
        QVERIFY2(problem.isEmpty(), qPrintable(name + QStringLiteral(": ") + problem));
        // Identical pictures have the same digest and collapse into one entry, which leaves the
        // set smaller than the list of weathers.
        digests.insert(sha256(bytes));
    }
    QCOMPARE(digests.size(), weathers.size()); // every weather has its own picture
}

void ShippedContentTest::sceneGeometryIsWithinTheBackdrop()
{
    const QByteArray bytes = readFile(kRoot + QStringLiteral("/Rooms/scene.json"));
    QVERIFY(!bytes.isEmpty() && bytes.size() <= 65536);
    QJsonParseError error;
    // Text that does not parse gives an empty object, so the parse error is checked before the
    // keys to get a clear failure.
    const QJsonObject scene = QJsonDocument::fromJson(bytes, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QStringList keys = scene.keys();
    keys.sort();
    QStringList expected{"schemaVersion", "title", "width", "height", "base", "sunny", "night", "cloudy",
                         "rain", "storm", "snow", "windows", "lamp", "lampRadius", "sunPatches"};
    // Both lists are sorted, so the expected one can be written in reading order. They must be
    // equal, which means an unknown key fails just as a missing one does.
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(scene.value(QStringLiteral("schemaVersion")).toDouble(), 1.0);
    QCOMPARE(scene.value(QStringLiteral("width")).toDouble(), 1086.0);
    QCOMPARE(scene.value(QStringLiteral("height")).toDouble(), 1448.0);
    QCOMPARE(scene.value(QStringLiteral("base")).toString(), QStringLiteral("farm-cloudy.png"));
    for (const char *weather : {"sunny", "night", "cloudy", "rain", "storm", "snow"})
        QCOMPARE(scene.value(QLatin1String(weather)).toString(), QStringLiteral("farm-%1.png").arg(QLatin1String(weather)));
    const QString title = scene.value(QStringLiteral("title")).toString();
    QVERIFY(!title.isEmpty() && title.size() <= 100);

    auto unitPoint = [](const QJsonValue &v) {
        const QJsonObject o = v.toObject();
        return o.size() == 2 && o.value(QStringLiteral("x")).isDouble() && o.value(QStringLiteral("y")).isDouble()
               && o.value(QStringLiteral("x")).toDouble() >= 0 && o.value(QStringLiteral("x")).toDouble() <= 1
               && o.value(QStringLiteral("y")).toDouble() >= 0 && o.value(QStringLiteral("y")).toDouble() <= 1;
    };
    // Accepts an array of at most 12 polygons with 3 to 32 points each. The minimum lets
    // sunPatches be empty while windows needs one, but a missing key is not an array and fails in
    // either case.
    auto polygons = [&](const QJsonValue &v, int minimum) {
        if (!v.isArray() || v.toArray().size() < minimum || v.toArray().size() > 12)
            return false;
        for (const QJsonValue &polygon : v.toArray()) {
            const QJsonArray points = polygon.toArray();
            if (points.size() < 3 || points.size() > 32)
                return false;
            for (const QJsonValue &p : points)
                if (!unitPoint(p))
                    return false;
        }
        return true;
    };
    QVERIFY(polygons(scene.value(QStringLiteral("windows")), 1));
    QVERIFY(polygons(scene.value(QStringLiteral("sunPatches")), 0));
    QVERIFY(unitPoint(scene.value(QStringLiteral("lamp"))));
    const double radius = scene.value(QStringLiteral("lampRadius")).toDouble();
    // A missing radius reads as 0 and fails the lower bound.
    QVERIFY(radius >= 0.02 && radius <= 0.5);

    // The window polygon outlines the glass: inside it the backdrop shows the sky, which is
    // bluer than the warm wall just outside the frame.
    QImage sunny(kRoot + QStringLiteral("/Rooms/farm-sunny.png"));
    QVERIFY(!sunny.isNull());
    const QJsonArray window = scene.value(QStringLiteral("windows")).toArray().first().toArray();
    // The starting values lie at the opposite ends of the range, so points inside the picture
    // replace them.
    double top = 1, left = 1, right = 0;
    for (const QJsonValue &p : window) {
        top = std::min(top, p[QStringLiteral("y")].toDouble());
        left = std::min(left, p[QStringLiteral("x")].toDouble());
        right = std::max(right, p[QStringLiteral("x")].toDouble());
    }
    // The sky sample lies 40 pixels right of the window's middle and about 29 below its top edge;
    // the wall sample lies 60 pixels beyond the right edge at the same height. With left 0.4,
    // right 0.6 and top 0.2, the points are (583, 318) and (711, 318).
    const QColor sky = sunny.pixelColor(int((left + right) / 2 * 1086 + 40), int((top + 0.02) * 1448));
    const QColor wall = sunny.pixelColor(int(right * 1086 + 60), int((top + 0.02) * 1448));
    QVERIFY2(sky.blue() > sky.red() && wall.red() > wall.blue(),
             qPrintable(QStringLiteral("sky %1, wall %2").arg(sky.name(), wall.name())));
}

void ShippedContentTest::indexListsExactlyTheFilesOnDisk()
{
    const QByteArray bytes = readFile(kRoot + QStringLiteral("/protected-index.json"));
    QVERIFY(!bytes.isEmpty() && bytes.size() <= 262144);
    const QJsonObject index = QJsonDocument::fromJson(bytes).object();
    // Writing the parsed object out again must give the same bytes, so the file has to be compact
    // JSON with sorted keys. Extra spaces, a final newline or broken JSON fail here.
    QCOMPARE(QJsonDocument(index).toJson(QJsonDocument::Compact), bytes);
    // Six members, and each is checked by name below, so a seventh cannot slip in.
    QCOMPARE(index.size(), 6);
    QCOMPARE(index.value(QStringLiteral("format")).toString(), QStringLiteral("pet-tamsel.qt-protected-bundle"));
    QCOMPARE(index.value(QStringLiteral("schemaVersion")).toDouble(), 1.0);
    QCOMPARE(index.value(QStringLiteral("product")).toString(), QStringLiteral("pet-tamsel"));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                .match(index.value(QStringLiteral("contentRevision")).toString())
                .hasMatch());
    QCOMPARE(index.value(QStringLiteral("modules")).toArray(), (QJsonArray{"H3", "OriginalVideo", "Rooms"}));

    QStringList onDisk;
    // Hidden and system entries are included so that a stray file shows up, whatever its name.
    QDirIterator it(kRoot, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(kRoot).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            // The path is relative to the bundle root, so a directory nested inside a module, such
            // as H3/extra, is refused too.
            QVERIFY2(QStringList({"H3", "OriginalVideo", "Rooms"}).contains(relative), qPrintable(relative));
            continue;
        }
        // The index cannot contain its own digest, so it is left out of the comparison.
        if (relative != QLatin1String("protected-index.json"))
            onDisk.append(relative);
    }
    // The directory walk promises no order, while a QJsonObject returns its keys sorted. Comparing
    // the lists then finds unlisted files as well as listed ones that are absent.
    onDisk.sort();
    const QJsonObject files = index.value(QStringLiteral("files")).toObject();
    QCOMPARE(files.keys(), onDisk);
    for (const QString &name : onDisk) {
        const QByteArray content = readFile(kRoot + QLatin1Char('/') + name);
        const QJsonObject entry = files.value(name).toObject();
        QCOMPARE(entry.keys(), (QStringList{"bytes", "sha256"}));
        // JSON numbers are read as doubles, which hold whole numbers exactly up to 2 to the power
        // of 53, far above these sizes.
        QCOMPARE(entry.value(QStringLiteral("bytes")).toDouble(), double(content.size()));
        QCOMPARE(entry.value(QStringLiteral("sha256")).toString(), sha256(content));
    }
}

// Decoding into QImage needs no GUI application, so these checks also run on a machine without a
// display.
QTEST_GUILESS_MAIN(ShippedContentTest)
#include "tst_shipped_content.moc"
