/*
 * Pins down how Catalog::parse turns manifest bytes into a model or into one exact error message,
 * and how that model answers questions about frames, previewable actions, atlas keys and drawing
 * rectangles. The table tests build a manifest as QJsonObject values, serialise it to compact
 * bytes and pass it to checkOutcome, which compares the single message the parser returns. Rows
 * that carry two errors at once fix the order of the checks, so moving a check in the parser can
 * break them even though it still rejects the same manifests. The tests share no state, because
 * each builder makes a fresh manifest, and no atlas or audio file is opened.
 */
#include "Catalog.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>

using PetPlayback::Atlas;
using PetPlayback::Catalog;
using PetPlayback::Clip;
using PetPlayback::Presentation;

namespace {

// Gives the shape of a SHA-256 in hex, 64 characters, without hashing anything. The parser sees
// only the manifest, so it can check the form of a digest but not its match with a file. The
// character must be a lower-case hex digit for a valid page, and the digest rows pass 'A' to break
// just that.
QString digest(char c) { return QString(64, QLatin1Char(c)); }

// A small pack that exercises both storage kinds, a group, audio, breathing frames, a presentation
// and a trigger. Every table row below starts from it and changes what it tests.
QJsonObject baseManifest()
{
    // Start and count must chain across a clip's pages: each page starts where the one before
    // ended, and the counts add up to the clip's frameCount.
    const auto page = [](const char *file, char digestChar, int start, int count, int columns) {
        return QJsonObject{{"file", file},
                           {"sha256", digest(digestChar)},
                           {"startFrame", start},
                           {"frameCount", count},
                           {"columns", columns}};
    };
    // The pages of "wave" hold 16 + 24 + 8 = 48 frames, starting at 0, 16 and 40. Its duration of
    // 4.5 differs on purpose from 48 / 12 = 4, so a test can tell a given duration from a derived
    // one. Changing these numbers shifts the expectations in the page, breathing, model and
    // atlasForFrame tests.
    return QJsonObject{
        {"runtimeSchema", 4},
        {"frameWidth", 64},
        {"frameHeight", 64},
        {"pack_id", "h3-demo"},
        {"actionGroups", QJsonObject{{"greet", QJsonObject{{"title", QStringLiteral("打招呼")}}}}},
        {"clips",
         QJsonObject{
             {"idle", QJsonObject{{"frameCount", 8}, {"fps", 8}, {"loop", true}, {"file", "idle.png"}, {"columns", 4}}},
             {"wave",
              QJsonObject{{"frameCount", 48},
                          {"fps", 12},
                          {"duration", 4.5},
                          {"title", QStringLiteral("挥手")},
                          {"group", "greet"},
                          {"sortOrder", 2},
                          {"audio", "wave.m4a"},
                          {"breathRestFrame", 0},
                          {"breathPeakFrame", 47},
                          {"presentation", QJsonObject{{"scale", 0.8}, {"offsetX", 0.1}, {"offsetY", 0.05}}},
                          {"pages",
                           QJsonArray{page("wave-0.png", 'a', 0, 16, 4), page("wave-1.png", 'b', 16, 24, 8),
                                      page("wave-2.png", 'c', 40, 8, 4)}}}},
         }},
        {"triggers", QJsonObject{{"petClick", "wave"}}},
    };
}

// QJsonObject keeps its keys sorted, so equal objects give equal bytes. The size rows and the
// manifest hash check depend on these exact bytes.
QByteArray bytesOf(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Sets (or with value absent, removes) the member at a slash-separated path; numbers index arrays.
QJsonValue editAt(const QJsonValue &node, QStringList path, const std::optional<QJsonValue> &value)
{
    // The path is passed by value, so taking its head here leaves the caller's list alone while
    // the recursion works through the rest. JSON values are copies too: each level changes its own
    // copy and returns it, and the level above has to store that result.
    const QString head = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        // An index must name an existing element, as nothing here appends. A head that is not a
        // number would turn into index 0.
        const int index = head.toInt();
        if (path.isEmpty()) {
            if (value)
                array[index] = *value;
            else
                array.removeAt(index);
        } else {
            array[index] = editAt(array.at(index), path, value);
        }
        return array;
    }
    QJsonObject object = node.toObject();
    if (path.isEmpty()) {
        if (value)
            object.insert(head, *value);
        else
            object.remove(head);
    } else {
        // A missing member reads as undefined and becomes an empty object one level down, so
        // setting a deep path creates the objects on its way. Removing below a missing member
        // likewise leaves an empty object behind.
        object.insert(head, editAt(object.value(head), path, value));
    }
    return object;
}

// Each edit is "path=<JSON value>" to set or "-path" to remove.
QByteArray edited(const QStringList &edits)
{
    // Edits apply in list order, each to the result of the one before, so a later edit can change
    // what an earlier one added.
    QJsonValue root = baseManifest();
    for (const QString &edit : edits) {
        if (edit.startsWith(QLatin1Char('-'))) {
            root = editAt(root, edit.mid(1).split(QLatin1Char('/')), std::nullopt);
            continue;
        }
        // Only the first '=' separates path from value, so a value may contain more of them. A
        // path can contain neither '=' nor a key with '/' in it.
        const qsizetype eq = edit.indexOf(QLatin1Char('='));
        QJsonParseError error{};
        // The value is wrapped in an array because QJsonDocument parses only an object or an array
        // at the top level, while edits also set numbers, strings, booleans and null. Element 0 is
        // then the bare value.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + edit.mid(eq + 1).toUtf8() + "]", &error);
        // A typo in a row must stop the run. Otherwise the row would test some other manifest and
        // could pass for the wrong reason.
        if (error.error != QJsonParseError::NoError)
            qFatal("bad test edit %s", qPrintable(edit));
        root = editAt(root, edit.left(eq).split(QLatin1Char('/')), wrapped.array().at(0));
    }
    return bytesOf(root.toObject());
}

QJsonObject wholeClip(const QString &file, int frames, int columns, bool loop = false)
{
    return QJsonObject{{"frameCount", frames}, {"fps", 8}, {"loop", loop}, {"file", file}, {"columns", columns}};
}

// A schema's manifest with `clips` whole-atlas clips (the first is the looping idle), each with its
// own atlas file; the first `audioFiles` of them also have their own audio file.
QByteArray manyClips(int schema, int clips, int audioFiles)
{
    // Each atlas has 4 frames of 32 x 32, or 4,096 pixels, so even 32 clips come to only 131,072.
    // The clip and file limits are therefore reached long before any pixel limit.
    QJsonObject map;
    for (int i = 0; i < clips; ++i) {
        // Padding to three digits, as in c001, keeps the ids the same length and distinct for the
        // 257 clips the rows ask for.
        const QString id = i == 0 ? QStringLiteral("idle") : QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
        QJsonObject clip = wholeClip(id + QStringLiteral(".png"), 4, 2, i == 0);
        if (i < audioFiles)
            clip.insert("audio", id + QStringLiteral(".wav"));
        map.insert(id, clip);
    }
    return bytesOf(QJsonObject{{"runtimeSchema", schema}, {"frameWidth", 32}, {"frameHeight", 32}, {"clips", map}});
}

// A schema 4 manifest whose files are mostly one-frame pages: the idle atlas, a 720-page clip and a
// clip of `extraPages` pages.
QByteArray manyPages(int extraPages)
{
    // Pages hold one frame each, so the number of files grows by one per frame. At 8 fps the
    // 720-frame clip lasts 90 s, within the duration limit. The pages all carry the same digest,
    // since only file names need to differ.
    const auto pagedClip = [](const QString &prefix, int pages) {
        QJsonArray list;
        for (int i = 0; i < pages; ++i)
            list.append(QJsonObject{{"file", QStringLiteral("%1-%2.png").arg(prefix).arg(i)},
                                    {"sha256", digest('d')},
                                    {"startFrame", i},
                                    {"frameCount", 1},
                                    {"columns", 1}});
        return QJsonObject{{"frameCount", pages}, {"fps", 8}, {"pages", list}};
    };
    // Two paged clips are needed because one clip may have at most 720 frames, too few to reach
    // 1024 files with one frame per page.
    const QJsonObject clips{{"idle", wholeClip("idle.png", 4, 2, true)},
                            {"long", pagedClip("long", 720)},
                            {"more", pagedClip("more", extraPages)}};
    return bytesOf(QJsonObject{{"runtimeSchema", 4}, {"frameWidth", 8}, {"frameHeight", 8}, {"clips", clips}});
}

QByteArray actionGroups(int count)
{
    QJsonObject groups;
    for (int i = 0; i < count; ++i)
        groups.insert(QStringLiteral("g%1").arg(i), QJsonObject{{"title", QStringLiteral("组%1").arg(i)}});
    // The base pack's "greet" group is replaced as well, so the number of groups is exactly
    // `count`. "wave" has to move to "g0", or its unknown group would be reported instead of an
    // accepted manifest. That needs a count of at least 1.
    QJsonObject root = baseManifest();
    root.insert("actionGroups", groups);
    QJsonObject clips = root.value("clips").toObject();
    QJsonObject wave = clips.value("wave").toObject();
    wave.insert("group", "g0");
    // value() hands out copies, so the changed clip goes back into the clip map and the map back
    // into the root. Leaving out either insert would drop the new group.
    clips.insert("wave", wave);
    root.insert("clips", clips);
    return bytesOf(root);
}

// Three schema 1 clips of 120, 120 and `lastFrames` frames at frame size 512, each whole atlas within
// its own budget (12 columns).
QByteArray schema1Pixels(int schema, int lastFrames)
{
    // 120 frames in 12 columns make 10 rows, 6144 x 5120 = 31,457,280 pixels, just under the
    // 32,000,000 allowed for one whole atlas. That leaves the total over all clips as the only
    // limit the last clip can break.
    const QJsonObject clips{{"idle", wholeClip("idle.png", 120, 12, true)},
                            {"jump", wholeClip("jump.png", 120, 12)},
                            {"spin", wholeClip("spin.png", lastFrames, 12)}};
    return bytesOf(QJsonObject{{"runtimeSchema", schema}, {"frameWidth", 512}, {"frameHeight", 512}, {"clips", clips}});
}

QByteArray paddedTo(qsizetype size)
{
    QByteArray bytes = bytesOf(baseManifest());
    // JSON allows white space after the root value, so the padding changes the size and nothing
    // else. The size asked for must be at least that of the base manifest.
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

// An empty expected message means the manifest is accepted.
void checkOutcome(const QByteArray &manifest, const QString &expected)
{
    // Starting from a non-null text shows that a successful parse clears the message instead of
    // leaving the caller's old one in place.
    QString message = QStringLiteral("stale");
    const std::optional<Catalog> catalog = Catalog::parse(manifest, &message);
    if (expected.isEmpty()) {
        // A failed check returns from this helper only, not from the test that called it, so
        // callers make it their last step.
        QVERIFY2(catalog.has_value(), qPrintable(message));
        QVERIFY(message.isNull());
    } else {
        QCOMPARE(message, expected);
        QVERIFY(!catalog.has_value());
    }
}

const QString kOk;

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another with _data appended
// fills that test's table first. Renaming one of a pair without the other leaves the test without
// its rows.
class TestCatalog : public QObject {
    Q_OBJECT

private slots:
    void wholeDocuments_data();
    void wholeDocuments();
    void edits_data();
    void edits();
    void readsTheModel();
    void defaultsForSparseClips();
    void nullMessagePointer();
    void actionsListPreviewableClipsInOrder();
    void atlasForFrame_data();
    void atlasForFrame();
    void atlasForFrameOnHandMadeClips();
    void atlasKey();
    void presentationRect_data();
    void presentationRect();
};

void TestCatalog::wholeDocuments_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("message");

    QTest::newRow("exactly 262144 bytes") << paddedTo(262'144) << kOk;
    // The limit counts raw bytes and is checked before the JSON is read: this document is well
    // formed and differs from the accepted one by a single space.
    QTest::newRow("262145 bytes") << paddedTo(262'145) << "Manifest size invalid";
    QTest::newRow("empty") << QByteArray() << "Manifest size invalid";
    QTest::newRow("root array") << QByteArray("[]") << "Manifest JSON invalid";
    QTest::newRow("truncated") << bytesOf(baseManifest()).chopped(1) << "Manifest JSON invalid";
    QTest::newRow("trailing garbage") << bytesOf(baseManifest()) + "x" << "Manifest JSON invalid";

    QTest::newRow("schema 1: 32 clips") << manyClips(1, 32, 0) << kOk;
    QTest::newRow("schema 1: 33 clips") << manyClips(1, 33, 0) << "Clip count invalid";
    QTest::newRow("schema 2: 256 clips") << manyClips(2, 256, 0) << kOk;
    QTest::newRow("schema 4: 257 clips") << manyClips(4, 257, 0) << "Clip count invalid";

    // manifest.json + 32 atlases + 31 audio files = 64 distinct files.
    QTest::newRow("schema 1: 64 files") << manyClips(1, 32, 31) << kOk;
    // Both audio rows have 32 clips, the most schema 1 allows, so the one extra audio file is what
    // crosses the limit of 64.
    QTest::newRow("schema 1: 65 files") << manyClips(1, 32, 32) << "Catalog resource budget exceeded";
    QTest::newRow("schema 2: 65 files") << manyClips(2, 32, 32) << kOk;
    // manifest.json + idle.png + 720 + n pages.
    QTest::newRow("schema 4: 1024 files") << manyPages(302) << kOk;
    QTest::newRow("schema 4: 1025 files") << manyPages(303) << "Catalog resource budget exceeded";

    // 305 frames of 512 x 512 are 79,953,920 pixels; 306 pass 80,000,000.
    QTest::newRow("schema 1: 305 large frames") << schema1Pixels(1, 65) << kOk;
    // 65 and 66 frames both fill 6 rows of 12 columns, so the two images are the same size.
    // Counting grid cells would give 120 + 120 + 72 = 312, or 81,788,928 pixels, and refuse both
    // rows. The total therefore has to count frames: 306 x 262,144 = 80,216,064.
    QTest::newRow("schema 1: 306 large frames") << schema1Pixels(1, 66) << "Catalog resource budget exceeded";
    QTest::newRow("schema 2: no pixel total") << schema1Pixels(2, 66) << kOk;

    QTest::newRow("16 action groups") << actionGroups(16) << kOk;
    QTest::newRow("17 action groups") << actionGroups(17) << "Too many action groups";
}

void TestCatalog::wholeDocuments()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, message);
    checkOutcome(manifest, message);
}

void TestCatalog::edits_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QString>("message");

    const QString unsupported = QStringLiteral("Unsupported catalog schema (legacy X1 pilot is not migrated)");
    const QString nonIntegral = QStringLiteral("Non-integral metadata");
    const QString badText = QStringLiteral("Invalid text metadata");
    const QString badBool = QStringLiteral("Invalid boolean metadata");
    const QString dims = QStringLiteral("Frame dimensions invalid");
    const QString fpsOrCount = QStringLiteral("Clip frame count or fps invalid");
    const QString duration = QStringLiteral("Clip duration invalid");
    const QString display = QStringLiteral("Clip display metadata invalid");
    const QString bounds = QStringLiteral("Presentation bounds invalid");
    const QString conflict = QStringLiteral("Paged and whole atlas storage conflict");
    const QString coverage = QStringLiteral("Page coverage, path or digest invalid");
    const QString pageBudget = QStringLiteral("Page pixel budget exceeded");
    const QString whole = QStringLiteral("Whole atlas basename or columns invalid");
    const QString wholeBudget = QStringLiteral("Whole atlas pixel budget exceeded");
    const QString trigger = QStringLiteral("Trigger reference invalid");
    const QString idleRequired = QStringLiteral("Looping idle required");
    // Frame size 512 leaves no room for the base pack's 24-frame page, so those rows drop "wave".
    const QStringList large{"frameWidth=512", "frameHeight=512", "-clips/wave", "-triggers"};
    // One page holds the whole clip, with %1 filling both the clip's and the page's frame count so
    // that coverage is right. What remains to fail is the page's size in pixels. Use it together
    // with `large`, which sets the 512-pixel frame these rows calculate with.
    const auto bigPage = [](int frames, int columns) {
        return QStringLiteral("clips/big={\"frameCount\":%1,\"fps\":8,\"pages\":[{\"file\":\"big.png\",\"sha256\":\"%2\","
                              "\"startFrame\":0,\"frameCount\":%1,\"columns\":%3}]}")
            .arg(frames)
            .arg(digest('e'))
            .arg(columns);
    };

    QTest::newRow("base") << QStringList{} << kOk;

    // Schema and frame size.
    QTest::newRow("no runtimeSchema means schema 1, which has no pages") << QStringList{"-runtimeSchema"} << conflict;
    // The trigger has to go together with "wave", which it names. Left in, it would refer to a
    // missing clip and the manifest would be refused.
    QTest::newRow("schema 1 without pages") << QStringList{"-runtimeSchema", "-clips/wave", "-triggers"} << kOk;
    QTest::newRow("schema 3") << QStringList{"runtimeSchema=3"} << unsupported;
    QTest::newRow("schema as string") << QStringList{"runtimeSchema=\"4\""} << nonIntegral;
    QTest::newRow("schema null") << QStringList{"runtimeSchema=null"} << nonIntegral;
    QTest::newRow("schema 4.0") << QStringList{"runtimeSchema=4.0"} << kOk;
    // 4294967300 is 2^32 + 4, so cutting it down to 32 bits would give 4, a supported schema. The
    // range has to be checked before the number is narrowed.
    QTest::newRow("schema beyond int range") << QStringList{"runtimeSchema=4294967300"} << nonIntegral;
    // Both values are bad, and the expected message shows which check comes first. Other rows with
    // two errors work the same way: the first check to fail decides the message.
    QTest::newRow("schema before frame size") << QStringList{"runtimeSchema=3", "frameWidth=0"} << unsupported;
    QTest::newRow("frame 512") << large << kOk;
    QTest::newRow("frame 513") << QStringList{"frameWidth=513", "frameHeight=513"} << dims;
    QTest::newRow("frame 0") << QStringList{"frameWidth=0", "frameHeight=0"} << dims;
    QTest::newRow("height differs") << QStringList{"frameHeight=63"} << dims;
    QTest::newRow("no height") << QStringList{"-frameHeight"} << dims;
    QTest::newRow("frame size fraction") << QStringList{"frameWidth=64.5"} << nonIntegral;

    // Pack identity.
    QTest::newRow("pack id 128 bytes") << QStringList{"pack_id=\"" + QString(128, QLatin1Char('p')) + "\""} << kOk;
    // U+732B takes three bytes in UTF-8, so 43 of them make 129 bytes while being only 43 UTF-16
    // units. The pack id limit is in bytes, unlike the title limits, which count UTF-16 units.
    QTest::newRow("pack id 129 UTF-8 bytes")
        << QStringList{"pack_id=\"" + QString(43, QChar(0x732B)) + "\""} << "Pack identity too long";
    // Null counts as absent for optional text. Numbers and booleans are stricter: a null schema,
    // duration, loop flag or breathing frame is an error, as rows below show.
    QTest::newRow("pack id null") << QStringList{"pack_id=null"} << kOk;
    QTest::newRow("pack id number") << QStringList{"pack_id=7"} << badText;
    QTest::newRow("pack id before clips") << QStringList{"pack_id=7", "-clips"} << badText;

    // Clip map and action groups.
    QTest::newRow("no clips") << QStringList{"-clips"} << "Clip map missing";
    QTest::newRow("clips array") << QStringList{"clips=[]"} << "Clip map missing";
    QTest::newRow("clips empty") << QStringList{"clips={}"} << "Clip count invalid";
    QTest::newRow("clip count before groups") << QStringList{"clips={}", "actionGroups=null"} << "Clip count invalid";
    QTest::newRow("groups null") << QStringList{"actionGroups=null"} << "Action groups invalid";
    QTest::newRow("groups array") << QStringList{"actionGroups=[]"} << "Action groups invalid";
    QTest::newRow("group id upper case")
        << QStringList{"actionGroups/Greet={\"title\":\"x\"}"} << "Action group identity invalid";
    QTest::newRow("group id 33 chars")
        << QStringList{"actionGroups/g" + QString(32, QLatin1Char('x')) + "={\"title\":\"x\"}"}
        << "Action group identity invalid";
    QTest::newRow("group not object") << QStringList{"actionGroups/greet=\"hi\""} << "Action group identity invalid";
    QTest::newRow("group title blank") << QStringList{"actionGroups/greet/title=\"  \""} << "Action group title invalid";
    QTest::newRow("group title missing") << QStringList{"-actionGroups/greet/title"} << "Action group title invalid";
    QTest::newRow("group title 31 units")
        << QStringList{"actionGroups/greet/title=\"" + QString(31, QLatin1Char('t')) + "\""}
        << "Action group title invalid";
    QTest::newRow("group title number") << QStringList{"actionGroups/greet/title=3"} << badText;
    // "aa" has a blank title and "zz" is not an object. Reporting the title shows that each group
    // is checked completely before the next one in key order.
    QTest::newRow("groups in key order")
        << QStringList{"actionGroups/aa={\"title\":\"\"}", "actionGroups/zz=1"} << "Action group title invalid";
    QTest::newRow("groups before clip objects")
        << QStringList{"actionGroups=null", "clips/zed=5"} << "Action groups invalid";

    // First pass over every clip comes before any clip's details.
    QTest::newRow("clip not object") << QStringList{"clips/zed=5"} << "Clip must be object";
    // "Aa" comes first in key order and has a bad id, yet the error reported is that of "zed".
    // Every clip must be found to be an object before any id is looked at.
    QTest::newRow("object check before identity")
        << QStringList{"clips/Aa={}", "clips/zed=[]"} << "Clip must be object";
    QTest::newRow("first-pass text reading before details")
        << QStringList{"clips/idle/protection=1", "clips/zed={\"audio\":5}"} << badText;
    QTest::newRow("clip id upper case") << QStringList{"clips/Wave={}"} << "Action identity invalid";
    QTest::newRow("clip id 65 chars")
        << QStringList{"clips/w" + QString(64, QLatin1Char('x')) + "={}"} << "Action identity invalid";
    // "idle" fails on its rate and "wave" on its audio name. The message for "idle" shows that
    // details are checked clip by clip in key order.
    QTest::newRow("clips in key order")
        << QStringList{"clips/idle/fps=0", "clips/wave/audio=\"wave.mp3\""} << fpsOrCount;
    QTest::newRow("protection") << QStringList{"clips/idle/protection=\"x1\""} << "Legacy X1 protection unsupported";
    QTest::newRow("protection null") << QStringList{"clips/idle/protection=null"} << kOk;

    // Frames, rate and duration.
    QTest::newRow("frame count 0") << QStringList{"clips/idle/frameCount=0"} << fpsOrCount;
    QTest::newRow("frame count 721") << QStringList{"clips/idle/frameCount=721"} << fpsOrCount;
    QTest::newRow("frame count 720.0") << QStringList{"clips/idle/frameCount=720.0"} << kOk;
    QTest::newRow("frame count 12.5") << QStringList{"clips/idle/frameCount=12.5"} << nonIntegral;
    QTest::newRow("frame count string") << QStringList{"clips/idle/frameCount=\"8\""} << nonIntegral;
    QTest::newRow("fps 120") << QStringList{"clips/idle/fps=120"} << kOk;
    // The rate may be a fraction, so 120.5 breaks the upper limit rather than the whole-number
    // rule that 12.5 frames break above.
    QTest::newRow("fps 120.5") << QStringList{"clips/idle/fps=120.5"} << fpsOrCount;
    QTest::newRow("fps 0") << QStringList{"clips/idle/fps=0"} << fpsOrCount;
    QTest::newRow("fps -1") << QStringList{"clips/idle/fps=-1"} << fpsOrCount;
    QTest::newRow("fps missing") << QStringList{"-clips/idle/fps"} << fpsOrCount;
    QTest::newRow("fps string") << QStringList{"clips/idle/fps=\"8\""} << fpsOrCount;
    // Frame count and rate are each allowed here. With no duration given it is derived as 720 / 5
    // = 144 s, and the 120 s limit applies to the derived value too.
    QTest::newRow("720 frames at 5 fps last 144 s")
        << QStringList{"clips/idle/frameCount=720", "clips/idle/fps=5"} << duration;
    QTest::newRow("duration null") << QStringList{"clips/idle/duration=null"} << duration;
    QTest::newRow("duration 0") << QStringList{"clips/idle/duration=0"} << duration;
    QTest::newRow("duration 120") << QStringList{"clips/idle/duration=120"} << kOk;
    QTest::newRow("duration 120.5") << QStringList{"clips/idle/duration=120.5"} << duration;

    // Flags and display metadata.
    QTest::newRow("loop 1") << QStringList{"clips/idle/loop=1"} << badBool;
    QTest::newRow("loop null") << QStringList{"clips/idle/loop=null"} << badBool;
    QTest::newRow("previewable string") << QStringList{"clips/wave/previewable=\"no\""} << badBool;
    QTest::newRow("title blank") << QStringList{"clips/wave/title=\"   \""} << display;
    // 30 of these characters take 90 bytes in UTF-8 and still pass, as a title is measured in
    // UTF-16 units.
    QTest::newRow("title 30 units") << QStringList{"clips/wave/title=\"" + QString(30, QChar(0x6325)) + "\""} << kOk;
    QTest::newRow("title 31 units") << QStringList{"clips/wave/title=\"" + QString(31, QLatin1Char('t')) + "\""}
                                    << display;
    QTest::newRow("title number") << QStringList{"clips/wave/title=3"} << badText;
    QTest::newRow("title null shows id") << QStringList{"clips/wave/title=null"} << kOk;
    QTest::newRow("unknown group") << QStringList{"clips/wave/group=\"dance\""} << display;
    // "wave" still names "greet", so removing the group map leaves it with an unknown group.
    QTest::newRow("group without groups") << QStringList{"-actionGroups"} << display;
    QTest::newRow("sort order fraction") << QStringList{"clips/wave/sortOrder=1.5"} << nonIntegral;
    QTest::newRow("sort order read before title check")
        << QStringList{"clips/wave/title=\"\"", "clips/wave/sortOrder=\"1\""} << nonIntegral;

    // Audio.
    QTest::newRow("audio upper-case extension") << QStringList{"clips/wave/audio=\"Wave.M4A\""} << kOk;
    QTest::newRow("audio aiff") << QStringList{"clips/wave/audio=\"w_1.2-x.aiff\""} << kOk;
    QTest::newRow("audio mp3") << QStringList{"clips/wave/audio=\"wave.mp3\""} << "Audio basename invalid";
    QTest::newRow("audio leading dot") << QStringList{"clips/wave/audio=\".wav\""} << "Audio basename invalid";
    QTest::newRow("audio path") << QStringList{"clips/wave/audio=\"s/wave.wav\""} << "Audio basename invalid";
    // The doubled backslash leaves a JSON escape in the edit, so the parsed name really ends in a
    // newline. In a regular expression a plain $ also matches just before a final newline and
    // would let this name through.
    QTest::newRow("audio trailing newline")
        << QStringList{"clips/wave/audio=\"wave.wav\\n\""} << "Audio basename invalid";
    // U+212A is the Kelvin sign, which Unicode case folding turns into "k". A case-insensitive
    // match that folds beyond ASCII would accept it as a letter.
    QTest::newRow("audio non-ASCII letter")
        << QStringList{"clips/wave/audio=\"wa\\u212Ae.wav\""} << "Audio basename invalid";

    // Breathing frames.
    QTest::newRow("rest frame last") << QStringList{"clips/idle/breathRestFrame=7"} << kOk;
    QTest::newRow("rest frame past end") << QStringList{"clips/idle/breathRestFrame=8"} << "Breathing frame invalid";
    // -1 is what the model holds when no breathing frame is given, but a manifest may not write
    // it. Valid values run from 0 to frameCount - 1, so 0 to 7 for "idle".
    QTest::newRow("rest frame -1 given") << QStringList{"clips/idle/breathRestFrame=-1"} << "Breathing frame invalid";
    QTest::newRow("peak frame past end") << QStringList{"clips/wave/breathPeakFrame=48"} << "Breathing frame invalid";
    QTest::newRow("peak frame null") << QStringList{"clips/wave/breathPeakFrame=null"} << nonIntegral;

    // Presentation.
    QTest::newRow("presentation null") << QStringList{"clips/wave/presentation=null"} << kOk;
    QTest::newRow("presentation number") << QStringList{"clips/wave/presentation=1"} << "Presentation invalid";
    // A presentation object must give all three numbers. Defaults apply only when the whole object
    // is absent or null.
    QTest::newRow("presentation scale only") << QStringList{"clips/wave/presentation={\"scale\":1}"} << bounds;
    QTest::newRow("presentation extremes")
        << QStringList{"clips/wave/presentation={\"scale\":0.5,\"offsetX\":-0.5,\"offsetY\":0.5}"} << kOk;
    QTest::newRow("scale 1.6") << QStringList{"clips/wave/presentation/scale=1.6"} << bounds;
    QTest::newRow("offset string") << QStringList{"clips/wave/presentation/offsetX=\"0\""} << bounds;
    QTest::newRow("offset 0.51") << QStringList{"clips/wave/presentation/offsetY=-0.51"} << bounds;

    // Storage kinds.
    QTest::newRow("pages in schema 2") << QStringList{"runtimeSchema=2"} << conflict;
    QTest::newRow("pages object") << QStringList{"clips/wave/pages={}"} << conflict;
    QTest::newRow("pages with file") << QStringList{"clips/wave/file=\"w.png\""} << conflict;
    QTest::newRow("pages with columns") << QStringList{"clips/wave/columns=4"} << conflict;
    // Null stands for absent here as well, so neither member conflicts with the pages.
    QTest::newRow("pages with null file") << QStringList{"clips/wave/file=null", "clips/wave/columns=null"} << kOk;
    QTest::newRow("pages empty") << QStringList{"clips/wave/pages=[]"} << "Page count invalid";
    QTest::newRow("page not object") << QStringList{"clips/wave/pages/1=5"} << "Page metadata invalid";
    QTest::newRow("page file upper-case extension") << QStringList{"clips/wave/pages/0/file=\"wave-0.PNG\""}
                                                    << coverage;
    QTest::newRow("page file number") << QStringList{"clips/wave/pages/0/file=0"} << badText;
    // Page names are compared without regard to case, because two names that differ only in case
    // are one file on a case-insensitive file system.
    QTest::newRow("page files differing in case")
        << QStringList{"clips/wave/pages/1/file=\"WAVE-0.png\""} << coverage;
    // "nod" comes before "wave" in key order, so the clash shows up when "wave" reaches its own
    // wave-2.png. Page names have to be unique across the whole catalog, not just within a clip.
    QTest::newRow("page file in another clip differing in case")
        << QStringList{"clips/nod={\"frameCount\":1,\"fps\":8,\"pages\":[{\"file\":\"Wave-2.png\",\"sha256\":\""
                       + digest('f') + "\",\"startFrame\":0,\"frameCount\":1,\"columns\":1}]}"}
        << coverage;
    QTest::newRow("page named like a whole atlas")
        << QStringList{"clips/wave/pages/2/file=\"IDLE.png\""} << coverage;
    // Only pages must have a file to themselves. Whole atlases and audio files may serve several
    // clips.
    QTest::newRow("whole atlas shared by clips") << QStringList{"clips/rest={\"frameCount\":8,\"fps\":8,\"file\":\"idle.png\","
                                                                "\"columns\":4,\"audio\":\"wave.m4a\"}"}
                                                 << kOk;
    QTest::newRow("page digest upper case") << QStringList{"clips/wave/pages/0/sha256=\"" + digest('A') + "\""}
                                            << coverage;
    QTest::newRow("page digest short")
        << QStringList{"clips/wave/pages/0/sha256=\"" + digest('a').left(63) + "\""} << coverage;
    // The first page covers frames 0 to 15, so the next one must start at exactly 16. Starting at
    // 17 leaves a gap, and 15 in the next row overlaps.
    QTest::newRow("page gap") << QStringList{"clips/wave/pages/1/startFrame=17"} << coverage;
    QTest::newRow("page overlap") << QStringList{"clips/wave/pages/1/startFrame=15"} << coverage;
    // The last page starts at 40, so 9 frames would end at 49, one past the clip's 48.
    QTest::newRow("page beyond the clip") << QStringList{"clips/wave/pages/2/frameCount=9"} << coverage;
    // The pages cover the clip exactly, so it is the 65 frames in one page that are refused. A
    // page of 64 frames gets past this check: the 4096 x 4096 row below has one and fails only on
    // its pixels.
    QTest::newRow("page of 65 frames") << QStringList{"clips/wave/frameCount=65", "clips/wave/pages=[{\"file\":\"w.png\","
                                                      "\"sha256\":\"" + digest('a') + "\",\"startFrame\":0,"
                                                      "\"frameCount\":65,\"columns\":8}]"}
                                       << coverage;
    QTest::newRow("page columns 0") << QStringList{"clips/wave/pages/0/columns=0"} << coverage;
    QTest::newRow("page columns 65") << QStringList{"clips/wave/pages/0/columns=65"} << coverage;
    // 16 + 24 = 40 frames follow on correctly, so no single page is wrong. The shortfall appears
    // only after the last page and has its own message.
    QTest::newRow("pages cover 40 of 48") << QStringList{"-clips/wave/pages/2"} << "Pages do not cover all frames";
    QTest::newRow("page 4096 x 4096") << large + QStringList{bigPage(64, 8)} << pageBudget;
    QTest::newRow("page 4096 x 1024") << large + QStringList{bigPage(16, 8)} << kOk;
    // 9 frames of 512 in one row make 4608 x 512 = 2,359,296 pixels, fewer than the 4,194,304 of
    // the accepted page above. It is refused for its width, so pages have a limit per side as well
    // as one on their area.
    QTest::newRow("page 4608 wide") << large + QStringList{bigPage(9, 9)} << pageBudget;
    QTest::newRow("whole atlas columns 0") << QStringList{"clips/idle/columns=0"} << whole;
    QTest::newRow("whole atlas columns missing") << QStringList{"-clips/idle/columns"} << whole;
    QTest::newRow("whole atlas jpg") << QStringList{"clips/idle/file=\"idle.jpg\""} << whole;
    QTest::newRow("whole atlas file missing") << QStringList{"-clips/idle/file"} << whole;
    // 20 x 10 cells of 400 px: 8000 x 4000 = 32,000,000 pixels, with no limit per side.
    QTest::newRow("whole atlas at its budget")
        << QStringList{"frameWidth=400", "frameHeight=400", "clips/idle/frameCount=200", "clips/idle/columns=20"} << kOk;
    // Frame 201 starts an eleventh row, giving 8000 x 4400 = 35,200,000 pixels. The budget covers
    // the full image, including the 19 empty cells of that row.
    QTest::newRow("whole atlas over its budget")
        << QStringList{"frameWidth=400", "frameHeight=400", "clips/idle/frameCount=201", "clips/idle/columns=20"}
        << wholeBudget;

    // Idle and triggers.
    QTest::newRow("no idle") << QStringList{"-clips/idle"} << idleRequired;
    QTest::newRow("idle not looping") << QStringList{"clips/idle/loop=false"} << idleRequired;
    QTest::newRow("idle before triggers") << QStringList{"clips/idle/loop=false", "triggers=null"} << idleRequired;
    QTest::newRow("triggers null") << QStringList{"triggers=null"} << "Triggers invalid";
    QTest::newRow("triggers array") << QStringList{"triggers=[]"} << "Triggers invalid";
    QTest::newRow("all triggers, idle included")
        << QStringList{"triggers={\"petClick\":\"idle\",\"waterReminder\":\"wave\",\"movementReminder\":\"wave\"}"}
        << kOk;
    QTest::newRow("unknown trigger") << QStringList{"triggers/hover=\"idle\""} << trigger;
    QTest::newRow("trigger to missing clip") << QStringList{"triggers/petClick=\"dance\""} << trigger;
    QTest::newRow("trigger value number") << QStringList{"triggers/petClick=1"} << trigger;
    // A trigger has no "absent" form: null is refused like any other value that does not name a
    // clip.
    QTest::newRow("trigger value null") << QStringList{"triggers/petClick=null"} << trigger;
}

void TestCatalog::edits()
{
    QFETCH(QStringList, edits);
    QFETCH(QString, message);
    checkOutcome(edited(edits), message);
}

void TestCatalog::readsTheModel()
{
    const QByteArray bytes = bytesOf(baseManifest());
    QString message;
    const std::optional<Catalog> catalog = Catalog::parse(bytes, &message);
    QVERIFY2(catalog, qPrintable(message));

    QCOMPARE(catalog->runtimeSchema, 4);
    QCOMPARE(catalog->frameSize, 64);
    QCOMPARE(catalog->packId, QStringLiteral("h3-demo"));
    // The hash is taken over the bytes as they were passed in. Parsing and writing the JSON again
    // before hashing could change spacing or key order, and with them the result.
    QCOMPARE(catalog->manifestSha256,
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(catalog->clips.keys(), QStringList({"idle", "wave"}));
    QCOMPARE(catalog->triggers, (QMap<QString, QString>{{"petClick", "wave"}}));

    // value() returns a copy, and binding it to a const reference keeps that copy alive to the end
    // of the function. The atlas reference taken from it below depends on this.
    const Clip &idle = catalog->clips.value("idle");
    QCOMPARE(idle.id, QStringLiteral("idle"));
    QCOMPARE(idle.title, QStringLiteral("idle"));
    // Derived from 8 frames at 8 fps, as "idle" gives no duration.
    QCOMPARE(idle.duration, 1.0);
    QVERIFY(idle.loop);
    QCOMPARE(idle.atlases.size(), 1);
    const Atlas &sheet = idle.atlases.first();
    QCOMPARE(sheet.file, QStringLiteral("idle.png"));
    // A whole atlas carries no digest in the manifest, so the field stays empty. The `paged` flag
    // tells the two storage kinds apart.
    QVERIFY(sheet.sha256.isEmpty());
    QCOMPARE(sheet.startFrame, 0);
    QCOMPARE(sheet.frameCount, 8);
    QCOMPARE(sheet.columns, 4);
    QCOMPARE(sheet.width, 256);
    QCOMPARE(sheet.height, 128);
    QVERIFY(!sheet.paged);

    const Clip &wave = catalog->clips.value("wave");
    QCOMPARE(wave.title, QStringLiteral("挥手"));
    QCOMPARE(wave.audio, QStringLiteral("wave.m4a"));
    QCOMPARE(wave.group, QStringLiteral("greet"));
    QCOMPARE(wave.frameCount, 48);
    QCOMPARE(wave.sortOrder, 2);
    QCOMPARE(wave.fps, 12.0);
    // The given duration wins over 48 / 12 = 4.
    QCOMPARE(wave.duration, 4.5);
    QVERIFY(!wave.loop);
    QVERIFY(wave.previewable);
    QCOMPARE(wave.breathRestFrame, 0);
    QCOMPARE(wave.breathPeakFrame, 47);
    QCOMPARE(wave.presentation.scale, 0.8);
    QCOMPARE(wave.presentation.offsetX, 0.1);
    QCOMPARE(wave.presentation.offsetY, 0.05);
    QCOMPARE(wave.atlases.size(), 3);
    struct Expected {
        const char *file;
        char digestChar;
        int start, count, columns, width, height;
    };
    // Width is columns x 64, and height is the number of rows needed x 64. The second page has 24
    // frames in 8 columns, so 3 rows: 512 x 192.
    const Expected expected[] = {{"wave-0.png", 'a', 0, 16, 4, 256, 256},
                                 {"wave-1.png", 'b', 16, 24, 8, 512, 192},
                                 {"wave-2.png", 'c', 40, 8, 4, 256, 128}};
    for (int i = 0; i < 3; ++i) {
        const Atlas &page = wave.atlases.at(i);
        QCOMPARE(page.file, QString::fromLatin1(expected[i].file));
        QCOMPARE(page.sha256, digest(expected[i].digestChar));
        QCOMPARE(page.startFrame, expected[i].start);
        QCOMPARE(page.frameCount, expected[i].count);
        QCOMPARE(page.columns, expected[i].columns);
        QCOMPARE(page.width, expected[i].width);
        QCOMPARE(page.height, expected[i].height);
        QVERIFY(page.paged);
    }
}

void TestCatalog::defaultsForSparseClips()
{
    // A clip giving only what it must: everything else takes its default.
    const QByteArray bytes = edited({"-triggers", "-actionGroups", "-clips/wave",
                                     "clips/jump={\"frameCount\":6,\"fps\":4,\"file\":\"jump.png\",\"columns\":6}"});
    QString message;
    const std::optional<Catalog> catalog = Catalog::parse(bytes, &message);
    QVERIFY2(catalog, qPrintable(message));
    QVERIFY(catalog->triggers.isEmpty());
    const Clip &jump = catalog->clips.value("jump");
    QCOMPARE(jump.title, QStringLiteral("jump"));
    QVERIFY(jump.audio.isEmpty());
    QVERIFY(jump.group.isEmpty());
    QCOMPARE(jump.sortOrder, 0);
    // 6 frames at 4 fps. The height checked at the end follows in the same way: 6 frames in 6
    // columns fill one row of 64 pixels.
    QCOMPARE(jump.duration, 1.5);
    QVERIFY(!jump.loop);
    QVERIFY(jump.previewable);
    QCOMPARE(jump.breathRestFrame, -1);
    QCOMPARE(jump.breathPeakFrame, -1);
    QCOMPARE(jump.presentation.scale, 1.0);
    QCOMPARE(jump.presentation.offsetX, 0.0);
    QCOMPARE(jump.presentation.offsetY, 0.0);
    QCOMPARE(jump.atlases.first().height, 64);
}

void TestCatalog::nullMessagePointer()
{
    // The message is optional both on failure, which would write it, and on success, which would
    // clear it, so each path must cope with a null pointer.
    QVERIFY(!Catalog::parse(QByteArray("[]"), nullptr));
    QVERIFY(Catalog::parse(bytesOf(baseManifest()), nullptr));
}

void TestCatalog::actionsListPreviewableClipsInOrder()
{
    // "sit" has the lowest sort order of the added clips but is not previewable. "bow" ties with
    // "wave" at 2 and loops, which shows that looping alone does not keep a clip off the list.
    const QByteArray bytes = edited({
        "-triggers",
        "clips/wave/sortOrder=2",
        "clips/bow={\"frameCount\":1,\"fps\":1,\"file\":\"bow.png\",\"columns\":1,\"sortOrder\":2,\"loop\":true}",
        "clips/sit={\"frameCount\":1,\"fps\":1,\"file\":\"sit.png\",\"columns\":1,\"sortOrder\":1,\"previewable\":false}",
        // Ties go by UTF-16 code unit: '-' < '0' < '_'.
        "clips/a_b={\"frameCount\":1,\"fps\":1,\"file\":\"a.png\",\"columns\":1,\"sortOrder\":3}",
        "clips/a0={\"frameCount\":1,\"fps\":1,\"file\":\"a.png\",\"columns\":1,\"sortOrder\":3}",
        "clips/a-b={\"frameCount\":1,\"fps\":1,\"file\":\"a.png\",\"columns\":1,\"sortOrder\":3}",
    });
    QString message;
    const std::optional<Catalog> catalog = Catalog::parse(bytes, &message);
    QVERIFY2(catalog, qPrintable(message));

    const QVariantList actions = catalog->actions();
    QStringList ids;
    for (const QVariant &entry : actions)
        ids << entry.toMap().value("id").toString();
    // Sort order comes first and the id breaks ties, so "bow" precedes "wave". "idle" is missing
    // although its default order of 0 would put it first and nothing marks it as not previewable:
    // the resting clip is not offered as an action.
    QCOMPARE(ids, QStringList({"bow", "wave", "a-b", "a0", "a_b"}));

    const QVariantMap bow = actions.at(0).toMap();
    // Comparing the whole map fixes the set of keys, so adding a key to an action breaks this
    // line. A clip without a group still has the key, with an empty string.
    QCOMPARE(bow, (QVariantMap{{"id", "bow"}, {"title", "bow"}, {"group", QString()}, {"loop", true}}));
    // toBool would also convert a number or a string, so the stored type is checked separately.
    QCOMPARE(bow.value("loop").typeId(), QMetaType::Bool);
    const QVariantMap wave = actions.at(1).toMap();
    QCOMPARE(wave.value("title").toString(), QStringLiteral("挥手"));
    QCOMPARE(wave.value("group").toString(), QStringLiteral("greet"));
    QCOMPARE(wave.value("loop").toBool(), false);
}

void TestCatalog::atlasForFrame_data()
{
    // The pages cover frames 0 to 15, 16 to 39 and 40 to 47. The rows test both sides of the first
    // boundary, the last frame of the second page and one step past each end of the clip, where
    // the answer is -1.
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("atlas");
    QTest::newRow("negative") << -1 << -1;
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("end of first page") << 15 << 0;
    QTest::newRow("start of second page") << 16 << 1;
    QTest::newRow("end of second page") << 39 << 1;
    QTest::newRow("last frame") << 47 << 2;
    QTest::newRow("past the clip") << 48 << -1;
}

void TestCatalog::atlasForFrame()
{
    QFETCH(int, frame);
    QFETCH(int, atlas);
    const std::optional<Catalog> catalog = Catalog::parse(bytesOf(baseManifest()), nullptr);
    QVERIFY(catalog);
    QCOMPARE(catalog->clips.value("wave").atlasForFrame(frame), atlas);
}

void TestCatalog::atlasKey()
{
    const std::optional<Catalog> catalog = Catalog::parse(bytesOf(baseManifest()), nullptr);
    QVERIFY(catalog);
    // The key joins file, digest, width and height with colons. The empty digest of a whole atlas
    // keeps its place, hence the two colons in a row. Because digest and size are part of the key,
    // a changed image under the same name gets a different one.
    QCOMPARE(catalog->clips.value("idle").atlases.first().key(), QStringLiteral("idle.png::256:128"));
    QCOMPARE(catalog->clips.value("wave").atlases.at(1).key(), "wave-1.png:" + digest('b') + ":512:192");
}

void TestCatalog::atlasForFrameOnHandMadeClips()
{
    // Clips the parser never makes: no atlas, or atlases that leave a frame uncovered.
    Clip empty;
    empty.frameCount = 4;
    QCOMPARE(empty.atlasForFrame(0), -1);
    Clip holed;
    holed.frameCount = 4;
    Atlas tail;
    tail.startFrame = 2;
    tail.frameCount = 2;
    holed.atlases = {tail};
    // Frame 1 lies within the clip but before the atlas, which covers frames 2 and 3. A search by
    // start or end alone, or one that falls back to the nearest atlas, would wrongly return 0.
    QCOMPARE(holed.atlasForFrame(1), -1);
    QCOMPARE(holed.atlasForFrame(3), 0);
}

void TestCatalog::presentationRect_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offsetX");
    QTest::addColumn<double>("offsetY");
    QTest::addColumn<QRectF>("rect");
    QTest::newRow("fills the item") << 1.0 << 0.0 << 0.0 << QRectF(0, 0, 200, 100);
    // Offsets are fractions of the item, not of the scaled frame. For a 200 x 100 item the size is
    // 160 x 80, x is 0.1 x 200 = 20, and y is 100 - 80 - 0.05 x 100 = 15. The frame thus stands on
    // the bottom edge, and a positive offsetY lifts it.
    QTest::newRow("scaled and offset") << 0.8 << 0.1 << 0.05 << QRectF(20, 15, 160, 80);
    // The size is 100 x 50 and x is -0.5 x 200 = -100. y is 100 - 50 + 50 = 100, which puts the
    // frame just below the item, so the rectangle is not clipped to the item's bounds.
    QTest::newRow("bottom-anchored, negative offsets") << 0.5 << -0.5 << -0.5 << QRectF(-100, 100, 100, 50);
}

void TestCatalog::presentationRect()
{
    QFETCH(double, scale);
    QFETCH(double, offsetX);
    QFETCH(double, offsetY);
    QFETCH(QRectF, rect);
    // The values are matched by position, so the order of the fields in Presentation matters:
    // scale, offsetX, offsetY.
    const Presentation presentation{scale, offsetX, offsetY};
    const QRectF got = presentation.rect(QSizeF(200, 100));
    // qFuzzyCompare tolerates a relative error, which shrinks to nothing when one side is 0, as x
    // and y are in the first row. Adding 1 to both sides moves the comparison away from 0. Width
    // and height are not 0 in any row and need no shift.
    QVERIFY2(qFuzzyCompare(got.x() + 1, rect.x() + 1) && qFuzzyCompare(got.y() + 1, rect.y() + 1)
                 && qFuzzyCompare(got.width(), rect.width()) && qFuzzyCompare(got.height(), rect.height()),
             qPrintable(QStringLiteral("got %1,%2 %3x%4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
}

// Starts the tests with a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestCatalog)
#include "tst_catalog.moc"
