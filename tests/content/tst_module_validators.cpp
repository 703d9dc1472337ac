/*
 * Runs the validators for pet action packs and room scenes on copies of the shipped modules, and
 * compares the text they throw with the text expected. Most cases sit in two tables, where a row
 * names a module, a change to its copy and the expected error, an empty text meaning the validator
 * must accept it. Only a row's index passes through QTest; run then loads a new copy, changes it
 * and validates it, so one row's change cannot reach another. The remaining tests look at what the
 * validators read and at the PNG check by itself.
 */
#include "Digest.h"
#include "ModuleResources.h"
#include "PetActionsModule.h"
#include "ReleaseFixture.h"
#include "RoomSceneModule.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include "ThrownBy.h"

#include <QtTest>

#include <functional>

namespace {

// The build has to define TAMSEL_BUNDLE_DIR as a string literal, since QStringLiteral takes
// nothing else. Every load in this test starts from this folder.
const QString bundle = QStringLiteral(TAMSEL_BUNDLE_DIR);

// The change is applied to a freshly loaded copy before validation. The expected text is compared
// whole, not as a part of the message, and "" says that nothing may be thrown, so accepting rows
// and refusing rows share one path.
struct Case {
    const char *name;
    const char *module;
    std::function<void(ModuleCopy &)> change;
    const char *expected;
};


// QJson objects are values, and toObject() hands out a copy. The changed clip must therefore be
// stored back into clips, and clips back into the manifest, or the edit is lost. A clip name the
// manifest lacks would not fail here: change would get an empty object, which would then be stored
// under that name.
void editClip(ModuleCopy &m, const QString &clip, const std::function<void(QJsonObject &)> &change)
{
    m.editJson(QStringLiteral("manifest.json"), [&](QJsonObject &manifest) {
        QJsonObject clips = manifest["clips"].toObject();
        QJsonObject c = clips[clip].toObject();
        change(c);
        clips[clip] = c;
        manifest["clips"] = clips;
    });
}

// Reading through a const object yields an undefined value for whatever is missing, so an unknown
// clip or a clip without pages gives an empty name rather than an error. Rows that use the result
// depend on the clip being paged.
QString firstPage(const ModuleCopy &m, const QString &clip)
{
    const QJsonObject manifest = QJsonDocument::fromJson(m.files.value("manifest.json")).object();
    return manifest["clips"][clip]["pages"][0]["file"].toString();
}

// Replaces the first page file of a clip and points the manifest's digest at the new bytes, so
// the page reaches the PNG checks.
void replaceFirstPage(ModuleCopy &m, const QString &clip, const QByteArray &bytes)
{
    m.put(firstPage(m, clip), bytes);
    editClip(m, clip, [&](QJsonObject &c) {
        QJsonArray pages = c["pages"].toArray();
        QJsonObject page = pages[0].toObject();
        // Only the digest is renewed. The frame numbers of the page still describe the old
        // picture, and that is what makes a picture of another height a geometry mismatch.
        page["sha256"] = TamselResources::sha256Hex(bytes);
        pages[0] = page;
        c["pages"] = pages;
    });
}

// Drops one frame from the end of a clip.
void dropLastFrame(QJsonObject &clip)
{
    // The clip's total and its last page both lose one frame, so they still agree with each other
    // and the refusal comes from the coverage rule. The last page needs at least two frames,
    // because a page brought down to 0 would stay in the list.
    clip["frameCount"] = clip["frameCount"].toInt() - 1;
    QJsonArray pages = clip["pages"].toArray();
    QJsonObject last = pages.last().toObject();
    last["frameCount"] = last["frameCount"].toInt() - 1;
    pages[pages.size() - 1] = last;
    clip["pages"] = pages;
}

// Moves frames so that the first page holds 33: later pages give theirs up in turn.
void firstPageOf33(QJsonObject &clip)
{
    // The clip's own frameCount stays as it is, so the frames must only move. Pages of 32, 32 and
    // 10 become 33, 31 and 10, starting at 0, 33 and 64, still 74 in all. The clip needs 33 frames
    // or more, or the later pages cannot make up what the first one gains.
    QJsonArray pages = clip["pages"].toArray();
    int needed = 33 - pages[0].toObject()["frameCount"].toInt();
    QJsonObject first = pages[0].toObject();
    first["frameCount"] = 33;
    pages[0] = first;
    int start = 33;
    // The index advances only where a page is kept. Removing an emptied page moves the next one
    // into its place, and a step in the loop header would skip it.
    for (qsizetype i = 1; i < pages.size();) {
        QJsonObject page = pages[i].toObject();
        // With first pages of 5, 20 and 32 frames, 28 are needed: the second page gives all 20 and
        // is removed, the third gives 8 and keeps 24. Once needed is 0 the later pages give
        // nothing but are still visited.
        const int give = qMin(needed, page["frameCount"].toInt());
        needed -= give;
        page["frameCount"] = page["frameCount"].toInt() - give;
        if (page["frameCount"].toInt() == 0) {
            pages.removeAt(i);
            continue;
        }
        // Each remaining page starts where the one before it ends. Old start values would leave
        // overlaps or gaps, and the row could then fail for those instead of for the 33 frames.
        page["startFrame"] = start;
        start += page["frameCount"].toInt();
        pages[i++] = page;
    }
    clip["pages"] = pages;
}

// Bytes that do not decode as PNG give a null image, whose size is 0 by 0.
QSize pngSize(const QByteArray &bytes) { return QImage::fromData(bytes, "PNG").size(); }

// The row with a repeated key edits the manifest as text, swapping its opening brace for a brace
// and a second runtimeSchema, because a QJsonObject cannot hold a key twice. In the row over 32
// MiB, 33554433 is 32 × 1024 × 1024 + 1, one byte past the limit.
const QList<Case> &petCases()
{
    // Built on the first call and kept, so the index that addRows stored still means the same row
    // when the test function asks for the list again.
    static const QList<Case> cases{
        {"the shipped pack", "H3", [](ModuleCopy &) {}, ""},
        {"the shipped second pack", "OriginalVideo", [](ModuleCopy &) {}, ""},
        {"pet.actions module named Rooms", "H3", [](ModuleCopy &m) { m.module.id = "Rooms"; },
         "Unknown Tamsel action module"},
        {"schema version 3", "H3", [](ModuleCopy &m) { m.module.schemaVersion = 3; }, "Unknown Tamsel action module"},
        {"kind room.scene", "H3", [](ModuleCopy &m) { m.module.kind = "room.scene"; }, "Unknown Tamsel action module"},
        {"other pack's identifier", "H3",
         [](ModuleCopy &m) {
             m.editJson("manifest.json", [](QJsonObject &o) { o["pack_id"] = "tamsel-2d-originalvideo-v1"; });
         },
         "Tamsel paged catalog mismatch"},
        {"manifest with a repeated key", "H3",
         [](ModuleCopy &m) { m.put("manifest.json", QByteArray(m.files["manifest.json"]).replace(0, 1, "{\"runtimeSchema\":4,")); },
         "Duplicate JSON key"},
        {"manifest missing", "H3", [](ModuleCopy &m) { m.remove("manifest.json"); }, "Module resource unreadable"},
        {"H3 idle with 106 frames", "H3", [](ModuleCopy &m) { editClip(m, "idle", dropLastFrame); },
         "Tamsel action/frame coverage changed"},
        {"OriginalVideo idle with 107 frames", "OriginalVideo",
         [](ModuleCopy &m) {
             // Its idle is one frame; borrow H3's idle clip and pages wholesale.
             const ModuleCopy h3 = ModuleCopy::load(bundle, "H3");
             const QJsonObject h3Manifest = QJsonDocument::fromJson(h3.files["manifest.json"]).object();
             const QJsonObject idle = h3Manifest["clips"]["idle"].toObject();
             // The page files come along with the clip that names them, so the row cannot end at a
             // missing page and reaches the frame coverage rule.
             for (const QJsonValue &page : idle["pages"].toArray())
                 m.put(page["file"].toString(), h3.files[page["file"].toString()]);
             m.editJson("manifest.json", [&](QJsonObject &o) {
                 QJsonObject clips = o["clips"].toObject();
                 clips["idle"] = idle;
                 o["clips"] = clips;
             });
         },
         "Tamsel action/frame coverage changed"},
        {"H3 with dance instead of dance_pemri", "H3",
         [](ModuleCopy &m) {
             m.editJson("manifest.json", [](QJsonObject &o) {
                 QJsonObject clips = o["clips"].toObject();
                 // take() removes the clip and returns it, so the number of clips and the frames
                 // in them are unchanged and only the name differs.
                 clips["dance"] = clips.take("dance_pemri");
                 o["clips"] = clips;
             });
         },
         "Tamsel action/frame coverage changed"},
        {"a sound on drink", "H3",
         [](ModuleCopy &m) {
             // The sound exists in the module before the clip names it, so the refusal concerns
             // which action carries a sound, not a missing file.
             m.put("drink.m4a", m.files["dance_tamsel.m4a"]);
             editClip(m, "drink", [](QJsonObject &c) { c["audio"] = "drink.m4a"; });
         },
         "Tamsel action audio coverage changed"},
        {"dance_tamsel sound in other letter case", "H3",
         [](ModuleCopy &m) {
             // The file is really there under the new spelling. What is refused is the name
             // itself, which shows that sound names are compared with regard to letter case.
             m.put("Dance_tamsel.m4a", m.files["dance_tamsel.m4a"]);
             editClip(m, "dance_tamsel", [](QJsonObject &c) { c["audio"] = "Dance_tamsel.m4a"; });
         },
         "Tamsel action audio coverage changed"},
        {"sound not listed", "H3", [](ModuleCopy &m) { m.remove("dance_pemri.m4a"); }, "Audio missing from signed release"},
        {"a 33-frame page", "H3", [](ModuleCopy &m) { editClip(m, "dance_pemri", firstPageOf33); },
         "Tamsel page missing or exceeds budget"},
        {"page not listed", "H3", [](ModuleCopy &m) { m.remove(firstPage(m, "dance_pemri")); },
         "Tamsel page missing or exceeds budget"},
        {"page bytes differ from the catalog", "H3",
         [](ModuleCopy &m) { m.put(firstPage(m, "dance_pemri"), m.files[firstPage(m, "dance_pemri")] + "x"); },
         "Page plaintext digest mismatch"},
        {"an animated PNG page", "H3",
         [](ModuleCopy &m) { replaceFirstPage(m, "dance_pemri", animatedCopy(m.files[firstPage(m, "dance_pemri")])); },
         "PNG geometry/frame count mismatch"},
        {"JPEG data under a page name", "H3",
         [](ModuleCopy &m) {
             // The JPEG gets the width and height of the page it replaces, so its format is the
             // only thing wrong with it.
             const QSize size = pngSize(m.files[firstPage(m, "dance_pemri")]);
             replaceFirstPage(m, "dance_pemri", encodedImage(size.width(), size.height(), "JPEG"));
         },
         "PNG geometry/frame count mismatch"},
        {"page one frame row short", "H3",
         [](ModuleCopy &m) {
             const QSize size = pngSize(m.files[firstPage(m, "dance_pemri")]);
             // The width is kept and the height loses 320 pixels, one row of frames. The picture
             // is a sound PNG with a fresh digest, so it passes the earlier checks and fails on
             // its size.
             replaceFirstPage(m, "dance_pemri", pngOfSize(size.width(), size.height() - 320));
         },
         "PNG geometry/frame count mismatch"},
        {"page over 32 MiB", "H3",
         [](ModuleCopy &m) { m.put(firstPage(m, "dance_pemri"), QByteArray(33554433, 'x')); },
         "Module resource unreadable"},
        {"an extra listed PNG", "H3", [](ModuleCopy &m) { m.put("extra.png", pngOfSize(320, 320)); },
         "Extra or missing Tamsel action resources"},
    };
    return cases;
}

// The points are all the same and lie inside the picture, so a row built from this differs from a
// good scene in the number of points or polygons and not in a coordinate.
QJsonArray polygon(int points)
{
    QJsonArray p;
    for (int i = 0; i < points; ++i)
        p.append(QJsonObject{{"x", 0.5}, {"y", 0.5}});
    return p;
}

// Makes a change that sets one member of scene.json, or removes it when the value is undefined. An
// empty array is a different case: the member is then present, which is allowed for sunPatches and
// refused for windows.
std::function<void(ModuleCopy &)> scene(const QString &key, const QJsonValue &value)
{
    // Key and value are captured by copy, because the returned function lives on in the static
    // table long after the arguments are gone.
    return [key, value](ModuleCopy &m) {
        m.editJson("scene.json", [&](QJsonObject &o) {
            if (value.isUndefined())
                o.remove(key);
            else
                o[key] = value;
        });
    };
}

// Limits are tested from both sides. A lampRadius of 0.02 or 0.5 passes while 0.019 and 0.51 fail,
// so both ends belong to the range, and a title may have 100 characters but not 101.
const QList<Case> &roomCases()
{
    static const QList<Case> cases{
        {"the shipped rooms", "Rooms", [](ModuleCopy &) {}, ""},
        {"kind pet.actions", "Rooms", [](ModuleCopy &m) { m.module.kind = "pet.actions"; }, "Unknown Tamsel room module"},
        {"schema version 2 module", "Rooms", [](ModuleCopy &m) { m.module.schemaVersion = 2; }, "Unknown Tamsel room module"},
        {"a sixteenth member", "Rooms", scene("comment", "x"), "Unknown metadata field"},
        {"no sunPatches", "Rooms", scene("sunPatches", QJsonValue::Undefined), "Missing metadata field"},
        {"width 1086.5", "Rooms", scene("width", 1086.5), "Invalid integer metadata"},
        {"width 1087", "Rooms", scene("width", 1087), "Invalid integer metadata"},
        {"width as text", "Rooms", scene("width", "1086"), "Invalid integer metadata"},
        {"schemaVersion 2", "Rooms", scene("schemaVersion", 2), "Invalid integer metadata"},
        {"empty title", "Rooms", scene("title", ""), "Invalid Tamsel room metadata"},
        {"title of 101", "Rooms", scene("title", QString(101, 'a')), "Invalid Tamsel room metadata"},
        {"title of 100", "Rooms", scene("title", QString(100, 'a')), ""},
        {"no windows", "Rooms", scene("windows", QJsonArray()), "Invalid Tamsel room geometry"},
        {"no sun patches", "Rooms", scene("sunPatches", QJsonArray()), ""},
        {"polygon of 2 points", "Rooms", scene("windows", QJsonArray{polygon(2)}), "Invalid Tamsel room geometry"},
        {"polygon of 33 points", "Rooms", scene("windows", QJsonArray{polygon(33)}), "Invalid Tamsel room geometry"},
        {"13 polygons", "Rooms",
         scene("sunPatches", [] { QJsonArray a; for (int i = 0; i < 13; ++i) a.append(polygon(3)); return a; }()),
         "Invalid Tamsel room geometry"},
        {"point with a third member", "Rooms", scene("lamp", QJsonObject{{"x", 0.5}, {"y", 0.5}, {"z", 0}}),
         "Invalid Tamsel room geometry"},
        {"coordinate -0.01", "Rooms", scene("lamp", QJsonObject{{"x", -0.01}, {"y", 0.5}}), "Invalid Tamsel room geometry"},
        {"coordinate 1.01", "Rooms", scene("lamp", QJsonObject{{"x", 0.5}, {"y", 1.01}}), "Invalid Tamsel room geometry"},
        {"lampRadius 0.019", "Rooms", scene("lampRadius", 0.019), "Invalid Tamsel room geometry"},
        {"lampRadius 0.51", "Rooms", scene("lampRadius", 0.51), "Invalid Tamsel room geometry"},
        {"lampRadius 0.02", "Rooms", scene("lampRadius", 0.02), ""},
        {"lampRadius 0.5", "Rooms", scene("lampRadius", 0.5), ""},
        {"base is the sunny image", "Rooms", scene("base", "farm-sunny.png"), "Invalid Tamsel base scene"},
        {"night with a capital letter", "Rooms", scene("night", "farm-Night.png"), "Missing Tamsel room variant"},
        {"snow not listed", "Rooms", [](ModuleCopy &m) { m.remove("farm-snow.png"); }, "Missing Tamsel room variant"},
        {"a 1086x1447 backdrop", "Rooms", [](ModuleCopy &m) { m.put("farm-rain.png", pngOfSize(1086, 1447)); },
         "PNG geometry/frame count mismatch"},
        {"an animated backdrop", "Rooms",
         [](ModuleCopy &m) { m.put("farm-storm.png", animatedCopy(m.files["farm-storm.png"])); },
         "PNG geometry/frame count mismatch"},
        {"an eighth file", "Rooms", [](ModuleCopy &m) { m.put("farm-fog.png", m.files["farm-rain.png"]); },
         "Extra or missing Tamsel room resources"},
    };
    return cases;
}

} // namespace

// QTest runs a slot whose name ends in _data first and then calls the matching test once for each
// row it made. addRows and run are kept out of the slots section, since QTest would take a private
// slot for a test.
class ModuleValidatorsTest : public QObject {
    Q_OBJECT
private:
    void addRows(const QList<Case> &cases)
    {
        // The column holds an index, so Case, with its std::function, need not be a type that
        // QVariant knows. The test function must fetch from the same list that filled the rows.
        QTest::addColumn<int>("index");
        for (qsizetype i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void run(const Case &c, const std::function<void(const ModuleCopy &)> &validate)
    {
        ModuleCopy copy = ModuleCopy::load(bundle, QString::fromLatin1(c.module));
        // A wrong bundle path would otherwise surface as a puzzling validator message, or as a
        // change working on files that are not there.
        QVERIFY(!copy.files.isEmpty());
        c.change(copy);
        // thrownBy gives an empty string when nothing was thrown, which is what the accepting rows
        // compare with.
        QCOMPARE(thrownBy([&] { validate(copy); }), QString::fromUtf8(c.expected));
    }

private slots:
    void petActions_data() { addRows(petCases()); }
    void petActions()
    {
        QFETCH(int, index);
        run(petCases()[index], [](const ModuleCopy &m) { TamselUpdates::validatePetActions(m.module, m.reader()); });
    }

    void roomScene_data() { addRows(roomCases()); }
    void roomScene()
    {
        QFETCH(int, index);
        run(roomCases()[index], [](const ModuleCopy &m) { TamselUpdates::validateRoomScene(m.module, m.reader()); });
    }

    void anUnknownModuleIsRefusedBeforeAnythingIsRead()
    {
        ModuleCopy copy = ModuleCopy::load(bundle, "H3");
        // The version alone is enough for a refusal, so the reader must not have been called by
        // then. The empty reads record proves the order of the two steps.
        copy.module.schemaVersion = 3;
        QCOMPARE(thrownBy([&] { TamselUpdates::validatePetActions(copy.module, copy.reader()); }),
                 QStringLiteral("Unknown Tamsel action module"));
        QVERIFY(copy.reads->isEmpty());
    }

    void everyFileIsReadOnceAndTheSceneComesBack()
    {
        for (const char *id : {"H3", "OriginalVideo"}) {
            const ModuleCopy copy = ModuleCopy::load(bundle, id);
            TamselUpdates::validatePetActions(copy.module, copy.reader());
            // Counting alone would miss a file read twice in place of another. Equal sizes and a
            // count of 1 for each name together mean that nothing was left out or repeated.
            QCOMPARE(copy.reads->size(), copy.files.size());
            for (auto it = copy.reads->cbegin(); it != copy.reads->cend(); ++it)
                QVERIFY2(it.value() == 1, qPrintable(it.key()));
        }
        const ModuleCopy rooms = ModuleCopy::load(bundle, "Rooms");
        const QJsonObject sceneObject = TamselUpdates::loadRoomDefinition(rooms.module, rooms.reader());
        QCOMPARE(sceneObject.value("base").toString(), QStringLiteral("farm-cloudy.png"));
        // These are scene.json and the six room pictures.
        QCOMPARE(rooms.reads->size(), 7);
        for (auto it = rooms.reads->cbegin(); it != rooms.reads->cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
    }

    void pngGeometryChecks()
    {
        const QByteArray png = pngOfSize(640, 320);
        // As the validators check a release: every picture is decoded over the last one, which a
        // picture of the same size writes over where it lies.
        QImage decoded;
        QCOMPARE(thrownBy([&] { TamselUpdates::checkPngGeometry(png, 640, 320, decoded); }), QString());
        QCOMPARE(decoded.size(), QSize(640, 320));
        // constBits() does not detach the image, unlike bits(), so the address stays comparable.
        // Finding it unchanged after the second decode proves that the picture was written into
        // the same memory.
        const uchar *pixels = decoded.constBits();
        QCOMPARE(thrownBy([&] { TamselUpdates::checkPngGeometry(png, 640, 320, decoded); }), QString());
        QCOMPARE(decoded.constBits(), pixels);
        // What the image holds from a good picture never lets a bad one through.
        QCOMPARE(thrownBy([&] { TamselUpdates::checkPngGeometry(png, 320, 640, decoded); }),
                 QStringLiteral("PNG geometry/frame count mismatch"));
        QCOMPARE(thrownBy([&] { TamselUpdates::checkPngGeometry(animatedCopy(png), 640, 320, decoded); }),
                 QStringLiteral("PNG geometry/frame count mismatch"));
        // The header is intact, so the size still reads as 640 by 320 and passes. The last 12
        // bytes of a PNG are its end chunk, so a cut of 20 also reaches into the chunk before it
        // and the decoding fails.
        QCOMPARE(thrownBy([&] { TamselUpdates::checkPngGeometry(png.left(png.size() - 20), 640, 320, decoded); }),
                 QStringLiteral("PNG decode failed"));
    }
};

QTEST_MAIN(ModuleValidatorsTest)
#include "tst_module_validators.moc"
