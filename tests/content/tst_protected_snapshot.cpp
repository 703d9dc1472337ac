/*
 * Tests how a bundle of resources is opened against a pinned index digest and read afterwards,
 * using a copy of the shipped bundle and a small generated one. A Setup alters the generated
 * bundle before it is written, and the pin is taken from the index as written, so the rules behind
 * the pin check can be reached. A DiskFault alters files already on disk, either before the
 * opening or between opening and reading. Errors are compared as whole texts, which also shows
 * which check came first. Further tests cover revoking, readers that outlive their snapshot, and
 * several threads.
 */
#include "ProductIdentity.h"
#include "ProtectedSnapshot.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using TamselResources::ProductIdentity;
using TamselResources::ProtectedSnapshot;
using TestSupport::TempRoot;

namespace {

// This is the SHA-256 of the bytes in lower-case hex, not the bytes themselves in hex.
QByteArray hex(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// A file that cannot be opened and an empty file give the same result, so callers that need to
// tell them apart must check in another way.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing parent folders are made first, and a short write counts as a failure. qFatal ends the
// whole run, whereas a QVERIFY in a helper would only leave the helper and let the test go on with
// a broken bundle.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    // Hidden entries are included, so a stray hidden file in the source would reach the copy and
    // be noticed there too.
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // What remains after cutting off from still begins with a slash: /b/H3/x.png copied from
        // /b gives /H3/x.png. For that reason from must not end in a slash itself.
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            writeFile(target, readFile(source));
    }
}

// An index that is missing or not JSON gives an empty object, not a failure.
QJsonObject listedFiles(const QString &root)
{
    return QJsonDocument::fromJson(readFile(root + "/protected-index.json")).object().value("files").toObject();
}

// The first listed member of a module with the given ending, e.g. a page of "H3".
QString firstListed(const QString &root, const QString &module, const QString &suffix)
{
    // A QJsonObject is walked in key order, so the same bundle yields the same member each time.
    // Manifests are passed over because damage to them already shows at the opening, and with no
    // match the result is an empty string.
    const QJsonObject files = listedFiles(root);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it.key().startsWith(module + "/") && it.key().endsWith(suffix) && !it.key().endsWith("/manifest.json"))
            return it.key();
    }
    return {};
}

void makeLink(const QString &target, const QString &at)
{
    // The first argument is what the link points to and the second is where the link is made.
    if (!QFile::link(target, at))
        qFatal("cannot link %s", qPrintable(at));
}

// The member is split at its first slash, so H3/idle-0.png is asked for as idle-0.png in H3. The
// default limit of 33554432 bytes, 32 MiB, is the largest that a read accepts.
QString readError(const TamselResources::ResourceSnapshot &snapshot, const QString &member, qint64 maxBytes = 33554432)
{
    const int slash = member.indexOf('/');
    const PetPlayback::ReadResult result = snapshot.read(member.left(slash), member.mid(slash + 1), maxBytes);
    // A refused read must hand out no bytes. If it does, the returned text matches no expected
    // error, so every caller checks this rule along with the error.
    if (!result.error.isEmpty() && !result.bytes.isEmpty())
        return QStringLiteral("failed read returned bytes");
    return result.error;
}

// A complete small bundle that satisfies every rule of the shipped one: 8 paged clips per pack
// with 767 and 345 frames, one sound, the scene and its six room images.
struct FixtureBundle {
    // write derives the index digests and sizes from the contents, so a Setup that changes these
    // members still gives an index that agrees with the files; editIndex and rawIndex are the ways
    // to make them disagree. Page digests are different: pagedClip stores them in the manifest at
    // once, so page bytes changed later no longer match it.
    QMap<QString, QJsonObject> manifests;
    QJsonObject scene;
    QByteArray rawScene;                       // replaces the scene's bytes when set
    QMap<QString, QByteArray> media;           // member name → bytes
    std::function<void(QJsonObject &)> editIndex; // runs on the generated index
    QByteArray rawIndex;                       // replaces the index bytes when set

    // Returns the clip and also stores its pages and sound in media, so a clip made here always
    // has its files. With 32 frames a page, 95 frames become pages of 32, 32 and 31 that start at
    // 0, 32 and 64.
    QJsonObject pagedClip(const QString &module, const QString &id, int frames, const QString &audio = {},
                          int perPage = 32)
    {
        QJsonArray pages;
        for (int start = 0, n = 0; start < frames; ++n) {
            const int count = qMin(perPage, frames - start);
            const QString file = QStringLiteral("%1-%2.png").arg(id).arg(n);
            // Module and file name are part of the bytes, so no two pages share a digest and a
            // mix-up cannot pass unseen. The page size is included so that a clip cut differently
            // gets different bytes under the same names.
            const QByteArray bytes = "page " + module.toUtf8() + "/" + file.toUtf8() + " " + QByteArray::number(perPage);
            media[module + "/" + file] = bytes;
            pages.append(QJsonObject{{"file", file}, {"sha256", QString::fromLatin1(hex(bytes))},
                                     {"startFrame", start}, {"frameCount", count}, {"columns", 8}});
            start += count;
        }
        QJsonObject clip{{"frameCount", frames}, {"fps", 12}, {"loop", id == "idle"}, {"pages", pages}};
        if (!audio.isEmpty()) {
            // Named in the clip and stored in media together, so the sound is listed in the index
            // as well.
            clip["audio"] = audio;
            media[module + "/" + audio] = "sound " + audio.toUtf8();
        }
        return clip;
    }

    QJsonObject pack(const QString &module, int idleFrames, int otherFrames)
    {
        // idle and the seven names below make the eight clips an opening insists on; rows with
        // seven or nine are refused. Only wave has a sound.
        QJsonObject clips{{"idle", pagedClip(module, "idle", idleFrames)}};
        for (const char *id : {"wave", "bow", "sit", "jump", "spin", "nod", "dance"})
            clips[id] = pagedClip(module, id, otherFrames, QString(id) == "wave" ? "wave.wav" : QString());
        return {{"runtimeSchema", 4}, {"frameWidth", 8}, {"frameHeight", 8},
                {"pack_id", "tamsel-2d-" + module.toLower()}, {"clips", clips}};
    }

    static FixtureBundle standard()
    {
        FixtureBundle b;
        b.manifests["H3"] = b.pack("H3", 95, 96);                       // 95 + 7 × 96 = 767
        b.manifests["OriginalVideo"] = b.pack("OriginalVideo", 44, 43); // 44 + 7 × 43 = 345
        // The lamp, its radius of 12 and the empty windows would not satisfy the room validator's
        // geometry rules. Opening a snapshot does not apply them, as this scene opens as valid,
        // and the rows below therefore test only keys, dimensions, title and picture names.
        b.scene = {{"schemaVersion", 1}, {"title", "小院"}, {"width", 1086}, {"height", 1448},
                   {"base", "farm-cloudy.png"}, {"windows", QJsonArray()}, {"lamp", QJsonObject()},
                   {"lampRadius", 12}, {"sunPatches", QJsonArray()}};
        const QStringList weathers{"sunny", "night", "cloudy", "rain", "storm", "snow"};
        for (int i = 0; i < weathers.size(); ++i) {
            const QString file = "farm-" + weathers[i] + ".png";
            b.scene[weathers[i]] = file;
            // Each picture is 1000 bytes of its own letter, from a to f, so the digests differ.
            // The read limits of 999 and 1000 in readRequests depend on this size.
            b.media["Rooms/" + file] = QByteArray(1000, char('a' + i));
        }
        return b;
    }

    // Writes the bundle into root and returns the digest of its index, the pin it opens with.
    QByteArray write(const QString &root) const
    {
        // Works on a copy of media, so the fixture stays as it was and a test can still compare
        // reads with it afterwards.
        QMap<QString, QByteArray> files = media;
        for (auto it = manifests.begin(); it != manifests.end(); ++it)
            files[it.key() + "/manifest.json"] = QJsonDocument(it.value()).toJson(QJsonDocument::Compact);
        // The test is for null and not for empty, so a Setup could also have an empty file written
        // by assigning "".
        files["Rooms/scene.json"] = rawScene.isNull() ? QJsonDocument(scene).toJson() : rawScene;
        QJsonObject entries;
        // Runs after manifests and scene have joined the pages, so every file written below, apart
        // from the index itself, has an entry with its real digest and size.
        for (auto it = files.begin(); it != files.end(); ++it)
            entries[it.key()] = QJsonObject{{"sha256", QString::fromLatin1(hex(it.value()))},
                                            {"bytes", it.value().size()}};
        QJsonObject index{{"format", "pet-tamsel.qt-protected-bundle"}, {"schemaVersion", 1}, {"product", "pet-tamsel"},
                          {"contentRevision", QString::fromLatin1(hex("fixture revision"))},
                          {"modules", QJsonArray{"H3", "OriginalVideo", "Rooms"}}, {"files", entries}};
        // The edit works on the finished index, after the digests are in. Bytes given as rawIndex
        // take its place altogether, and the edit is then without effect.
        if (editIndex)
            editIndex(index);
        const QByteArray indexBytes = rawIndex.isNull() ? QJsonDocument(index).toJson() : rawIndex;
        QDir().mkpath(root);
        for (const QString module : {"H3", "OriginalVideo", "Rooms"})
            QDir(root).mkpath(module);
        for (auto it = files.begin(); it != files.end(); ++it)
            writeFile(root + "/" + it.key(), it.value());
        writeFile(root + "/protected-index.json", indexBytes);
        // The digest covers the index as written, edits included. A broken index thus still
        // matches its pin, and the opening goes on to the rule the row is meant for.
        return hex(indexBytes);
    }
};

using Setup = std::function<void(FixtureBundle &)>;
// Changes a written bundle; returns the root to open (usually the one it was given).
using DiskFault = std::function<QString(const QString &root)>;

// files is a copy of the nested object, so it has to be stored back for the change to reach the
// index.
void setEntry(QJsonObject &index, const QString &name, const QJsonValue &value)
{
    QJsonObject files = index["files"].toObject();
    files[name] = value;
    index["files"] = files;
}

void removeEntry(QJsonObject &index, const QString &name)
{
    QJsonObject files = index["files"].toObject();
    files.remove(name);
    index["files"] = files;
}

// Only this field changes and the rest of the entry stays valid, so the error can be put down to
// it. A name that is not listed would gain an entry holding nothing but this field.
void setEntryField(QJsonObject &index, const QString &name, const QString &field, const QJsonValue &value)
{
    QJsonObject files = index["files"].toObject();
    QJsonObject entry = files[name].toObject();
    entry[field] = value;
    files[name] = entry;
    index["files"] = files;
}

// Correct in form, with a digest of 64 hex digits and a size of 1, but no file stands behind it.
// It passes the checks on single entries and is refused only when entries are matched with what
// the bundle uses.
const QJsonObject someEntry{{"sha256", QString(64, 'a')}, {"bytes", 1}};

// A fixture holds one index edit, so a second indexEdit on the same fixture replaces the first.
// The edit is captured by copy, because the Setup is kept in the test's data table until its row
// runs.
Setup indexEdit(std::function<void(QJsonObject &)> edit)
{
    return [edit](FixtureBundle &b) { b.editIndex = edit; };
}

// The entry itself is well formed, so what gets refused is the name.
Setup extraName(const QString &name)
{
    return indexEdit([name](QJsonObject &index) { setEntry(index, name, someEntry); });
}

Setup entryField(const QString &name, const QString &field, const QJsonValue &value)
{
    return indexEdit([=](QJsonObject &index) { setEntryField(index, name, field, value); });
}

Setup sceneValue(const QString &key, const QJsonValue &value)
{
    return [=](FixtureBundle &b) { b.scene[key] = value; };
}

Setup manifestValue(const QString &module, const QString &key, const QJsonValue &value)
{
    // The manifest changes before write computes its digest, so it arrives intact and is refused
    // for its content.
    return [=](FixtureBundle &b) { b.manifests[module][key] = value; };
}

// The frame counts used here, 94 and 45 at 32 a page and 95 at 33, give as many pages as the
// standard clip. The file names stay the same, and no page of the old clip is left behind as an
// unused file.
Setup replaceClip(const QString &module, const QString &id, int frames, int perPage = 32)
{
    return [=](FixtureBundle &b) {
        QJsonObject clips = b.manifests[module]["clips"].toObject();
        clips[id] = b.pagedClip(module, id, frames, {}, perPage);
        b.manifests[module]["clips"] = clips;
    };
}

// The shipped bundle, copied, or the fixture, written; opened as the application would.
struct Bundle {
    QString root;
    QByteArray pin;
    bool shipped = false;

    static Bundle make(bool shipped, const TempRoot &temp)
    {
        // The bundle lies one level below the temporary root, which leaves room beside it for
        // files that a fault has to move out.
        Bundle b{temp.filePath("bundle"), {}, shipped};
        if (shipped) {
            copyTree(QStringLiteral(TAMSEL_BUNDLE_DIR), b.root);
            b.pin = ProductIdentity::compiled().bundledIndexSHA256();
        } else {
            b.pin = FixtureBundle::standard().write(b.root);
        }
        return b;
    }

    std::shared_ptr<ProtectedSnapshot> open(const QString &at) const
    {
        // The shipped copy goes through openBundled, which uses the compiled pin; the fixture must
        // supply its own. The path is a parameter because a fault may give another path than root
        // to open.
        return shipped ? ProtectedSnapshot::openBundled(at) : TamselResources::detail::openProtectedSnapshot(at, pin);
    }
};

void addSourceColumn() { QTest::addColumn<bool>("shipped"); }

} // namespace

// QTest keeps column values in QVariants, so both function types have to be declared to the
// meta-type system. The macro specializes a Qt template and therefore has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(DiskFault)

class ProtectedSnapshotTest : public QObject {
    Q_OBJECT
private slots:
    void shippedBundleOpensAndEveryFileReadsBack()
    {
        const QString root = QStringLiteral(TAMSEL_BUNDLE_DIR);
        const auto snapshot = ProtectedSnapshot::openBundled(root);
        QVERIFY2(snapshot->valid(), qPrintable(snapshot->error()));
        QCOMPARE(snapshot->error(), QString());
        QCOMPARE(snapshot->modules(), (QStringList{"H3", "OriginalVideo", "Rooms"}));
        const QByteArray index = readFile(root + "/protected-index.json");
        const QString revision = QJsonDocument::fromJson(index).object().value("contentRevision").toString();
        // The identity joins product, storage namespace, content revision and index digest with
        // colons, so a change to any listed file changes it through the index.
        QCOMPARE(snapshot->identity(), "pet-tamsel:qt-release-pet-tamsel-v1:" + revision + ":" + hex(index));
        QCOMPARE(hex(index), ProductIdentity::compiled().bundledIndexSHA256());
        const QJsonObject files = listedFiles(root);
        // An empty list would let the loop below pass without testing anything. Ten is also the
        // fewest entries an index may have, since nine are refused.
        QVERIFY(files.size() >= 10);
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString module = it.key().section('/', 0, 0);
            const QString name = it.key().section('/', 1);
            // The name goes through a reader bound to its module, with the largest limit allowed.
            const PetPlayback::ReadResult result = snapshot->reader(module)(name, 33554432);
            QVERIFY2(result.ok(), qPrintable(it.key() + ": " + result.error));
            QCOMPARE(result.bytes, readFile(root + "/" + it.key()));
            QCOMPARE(QString::fromLatin1(hex(result.bytes)), it.value().toObject().value("sha256").toString());
        }
    }

    void fixtureOpensWithItsPin()
    {
        TempRoot temp;
        const FixtureBundle fixture = FixtureBundle::standard();
        const QByteArray pin = fixture.write(temp.filePath("bundle"));
        const auto snapshot = TamselResources::detail::openProtectedSnapshot(temp.filePath("bundle"), pin);
        QVERIFY2(snapshot->valid(), qPrintable(snapshot->error()));
        QCOMPARE(snapshot->identity(),
                 "pet-tamsel:qt-release-pet-tamsel-v1:" + hex("fixture revision") + ":" + pin);
        // The limit given is the exact size of each file, so this also shows that a file may fill
        // its limit completely.
        for (auto it = fixture.media.begin(); it != fixture.media.end(); ++it) {
            const PetPlayback::ReadResult result =
                snapshot->read(it.key().section('/', 0, 0), it.key().section('/', 1), it.value().size());
            QVERIFY2(result.ok(), qPrintable(it.key() + ": " + result.error));
            QCOMPARE(result.bytes, it.value());
        }
        // The compiled pin belongs to the shipped index, never to this one.
        QCOMPARE(ProtectedSnapshot::openBundled(temp.filePath("bundle"))->error(),
                 QStringLiteral("resource index does not match compiled release"));
    }

    // Index, catalog and scene rules, on fixtures whose pin matches their own index.
    void fixtureOpening_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("expected"); // empty: opens valid

        // Text that is not JSON cannot come from an edited object, so the bytes are given
        // directly.
        QTest::newRow("index not JSON") << Setup([](FixtureBundle &b) { b.rawIndex = "{\"format\":"; })
                                        << "invalid resource JSON";
        QTest::newRow("index an array") << Setup([](FixtureBundle &b) { b.rawIndex = "[]"; }) << "invalid resource JSON";
        QTest::newRow("index extra key") << indexEdit([](QJsonObject &i) { i["signature"] = "x"; })
                                         << "unknown or missing resource fields";
        QTest::newRow("index missing key") << indexEdit([](QJsonObject &i) { i.remove("contentRevision"); })
                                           << "unknown or missing resource fields";
        QTest::newRow("other format") << indexEdit([](QJsonObject &i) { i["format"] = "pet-tamsel.bundle"; })
                                      << "resource index scope invalid";
        QTest::newRow("schema 2") << indexEdit([](QJsonObject &i) { i["schemaVersion"] = 2; })
                                  << "resource index scope invalid";
        QTest::newRow("schema as text") << indexEdit([](QJsonObject &i) { i["schemaVersion"] = "1"; })
                                        << "resource index scope invalid";
        QTest::newRow("other product") << indexEdit([](QJsonObject &i) { i["product"] = "pet-other"; })
                                       << "resource index scope invalid";
        // Still a digest of 64 hex digits; only the letter case is wrong.
        QTest::newRow("revision in upper case")
            << indexEdit([](QJsonObject &i) { i["contentRevision"] = QString::fromLatin1(hex("r").toUpper()); })
            << "resource index scope invalid";
        QTest::newRow("revision of 63 characters")
            << indexEdit([](QJsonObject &i) { i["contentRevision"] = QString::fromLatin1(hex("r").left(63)); })
            << "resource index scope invalid";
        QTest::newRow("modules reordered")
            << indexEdit([](QJsonObject &i) { i["modules"] = QJsonArray{"OriginalVideo", "H3", "Rooms"}; })
            << "resource index scope invalid";
        QTest::newRow("files an array") << indexEdit([](QJsonObject &i) { i["files"] = QJsonArray(); })
                                        << "resource index scope invalid";

        // The nine entries are correct in name and form, so nothing but their number can be at
        // fault.
        QTest::newRow("9 entries") << indexEdit([](QJsonObject &i) {
            QJsonObject files;
            for (int n = 0; n < 9; ++n)
                files[QStringLiteral("H3/p%1.png").arg(n)] = someEntry;
            i["files"] = files;
        }) << "resource entry count invalid";
        // Adds entries until the index holds total of them, counting those already there. The loop
        // ends on the size and not on n, because the fixture's own entries make up part of the
        // number.
        const auto padTo = [](int total) {
            return indexEdit([total](QJsonObject &i) {
                QJsonObject files = i["files"].toObject();
                for (int n = 0; files.size() < total; ++n)
                    files[QStringLiteral("H3/pad%1.png").arg(n)] = someEntry;
                i["files"] = files;
            });
        };
        QTest::newRow("1025 entries") << padTo(1025) << "resource entry count invalid";
        // The different error is the point of this row: 1024 entries pass the count and are
        // refused only later, because no catalog or scene uses the padding. The name of 121
        // characters is tested in the same way.
        QTest::newRow("1024 entries pass the count") << padTo(1024) << "extra or missing resource entries";

        QTest::newRow("three-part name") << extraName("H3/a/b.png") << "invalid indexed resource name";
        QTest::newRow("module in lower case") << extraName("h3/b.png") << "invalid indexed resource name";
        QTest::newRow("unknown module") << extraName("Extra/b.png") << "invalid indexed resource name";
        QTest::newRow("hidden file name") << extraName("H3/.b.png") << "invalid indexed resource name";
        QTest::newRow("name with ..") << extraName("H3/b..png") << "invalid indexed resource name";
        QTest::newRow("empty file name") << extraName("H3/") << "invalid indexed resource name";
        QTest::newRow("space in name") << extraName("H3/b c.png") << "invalid indexed resource name";
        QTest::newRow("non-ASCII name") << extraName("H3/é.png") << "invalid indexed resource name";
        // The limit applies to the file name without its module: 118 letters and .png make 122
        // characters, and the H3/ in front does not count.
        QTest::newRow("name of 122 characters") << extraName("H3/" + QString(118, 'b') + ".png")
                                                << "invalid indexed resource name";
        QTest::newRow("name of 121 characters passes") << extraName("H3/" + QString(117, 'b') + ".png")
                                                       << "extra or missing resource entries";
        QTest::newRow("entry not an object")
            << indexEdit([](QJsonObject &i) { setEntry(i, "H3/b.png", "x"); }) << "invalid indexed resource name";
        QTest::newRow("entry extra key") << entryField("H3/wave-0.png", "mode", 420)
                                         << "unknown or missing resource fields";
        QTest::newRow("entry missing bytes") << indexEdit([](QJsonObject &i) {
            setEntry(i, "H3/b.png", QJsonObject{{"sha256", QString(64, 'a')}});
        }) << "unknown or missing resource fields";
        QTest::newRow("digest in upper case") << entryField("H3/wave-0.png", "sha256", QString(64, 'A'))
                                              << "resource encoding or digest invalid";
        QTest::newRow("digest a number") << entryField("H3/wave-0.png", "sha256", 1)
                                         << "resource encoding or digest invalid";
        QTest::newRow("0 bytes") << entryField("H3/wave-0.png", "bytes", 0) << "invalid resource byte count";
        QTest::newRow("1.5 bytes") << entryField("H3/wave-0.png", "bytes", 1.5) << "invalid resource byte count";
        QTest::newRow("bytes as text") << entryField("H3/wave-0.png", "bytes", "12") << "invalid resource byte count";
        QTest::newRow("negative bytes") << entryField("H3/wave-0.png", "bytes", -5) << "invalid resource byte count";
        // The limit for manifests and the scene is 262144 bytes, 256 × 1024, far below the 32 MiB
        // for other files.
        QTest::newRow("manifest of 262145 bytes") << entryField("H3/manifest.json", "bytes", 262145)
                                                  << "invalid resource byte count";
        QTest::newRow("scene of 262145 bytes") << entryField("Rooms/scene.json", "bytes", 262145)
                                               << "invalid resource byte count";
        QTest::newRow("page of 32 MiB + 1") << entryField("H3/wave-0.png", "bytes", 33554433)
                                            << "invalid resource byte count";
        // Media sizes are only verified when read.
        QTest::newRow("page of 32 MiB opens") << entryField("H3/wave-0.png", "bytes", 33554432) << "";

        // The largest size an entry may state, so the index rules let it through. The real
        // manifest is smaller, and since manifests are read during the opening, the difference is
        // found there.
        QTest::newRow("manifest size differs") << entryField("H3/manifest.json", "bytes", 262144)
                                               << "action metadata unavailable";
        QTest::newRow("manifest digest differs") << entryField("OriginalVideo/manifest.json", "sha256", QString(64, 'a'))
                                                 << "action metadata unavailable";
        QTest::newRow("scene digest differs") << entryField("Rooms/scene.json", "sha256", QString(64, 'a'))
                                              << "room metadata unavailable";

        QTest::newRow("catalog refused") << Setup([](FixtureBundle &b) { b.manifests["H3"].remove("clips"); })
                                         << "invalid Tamsel paged catalog";
        QTest::newRow("schema 2 catalog") << Setup([](FixtureBundle &b) {
            // Schema 2 allows only whole atlases.
            QJsonObject clips = b.manifests["H3"]["clips"].toObject();
            // The pages are replaced by a single file in each clip, so the clips suit schema 2 in
            // form and it is the schema that is turned down.
            for (auto it = clips.begin(); it != clips.end(); ++it) {
                QJsonObject clip = it.value().toObject();
                clip.remove("pages");
                clip["file"] = it.key() + "-0.png";
                clip["columns"] = 8;
                it.value() = clip;
            }
            b.manifests["H3"]["clips"] = clips;
            b.manifests["H3"]["runtimeSchema"] = 2;
        }) << "invalid Tamsel paged catalog";
        QTest::newRow("foreign pack identity") << manifestValue("H3", "pack_id", "other-2d-h3")
                                               << "invalid Tamsel paged catalog";
        QTest::newRow("seven clips") << Setup([](FixtureBundle &b) {
            QJsonObject clips = b.manifests["OriginalVideo"]["clips"].toObject();
            clips.remove("dance");
            b.manifests["OriginalVideo"]["clips"] = clips;
        }) << "invalid Tamsel paged catalog";
        QTest::newRow("nine clips") << Setup([](FixtureBundle &b) {
            QJsonObject clips = b.manifests["OriginalVideo"]["clips"].toObject();
            clips["extra"] = b.pagedClip("OriginalVideo", "extra", 1);
            b.manifests["OriginalVideo"]["clips"] = clips;
        }) << "invalid Tamsel paged catalog";
        QTest::newRow("whole atlas clip") << Setup([](FixtureBundle &b) {
            QJsonObject clips = b.manifests["H3"]["clips"].toObject();
            // The catalog itself accepts such a clip in schema 4, so the error is the one from
            // matching pages. The frame count stays at 96 and the file is added below, which rules
            // out coverage and a missing file as the cause.
            clips["sit"] = QJsonObject{{"frameCount", 96}, {"fps", 12}, {"file", "sit-whole.png"}, {"columns", 8}};
            b.manifests["H3"]["clips"] = clips;
            b.media["H3/sit-whole.png"] = "whole";
        }) << "catalog page mismatch";
        // The 95 frames are cut into pages of 33, 33 and 29, so the total is still right and the
        // page size is what breaks the rule.
        QTest::newRow("page of 33 frames") << replaceClip("H3", "idle", 95, 33) << "catalog page mismatch";
        // Index and catalog each state a digest for a page, and the two must agree. The opening
        // finds this without reading the page.
        QTest::newRow("page digest differs from the index")
            << entryField("H3/spin-1.png", "sha256", QString::fromLatin1(hex("other"))) << "catalog page mismatch";
        QTest::newRow("page not listed") << indexEdit([](QJsonObject &i) { removeEntry(i, "OriginalVideo/bow-1.png"); })
                                         << "catalog page mismatch";
        QTest::newRow("audio not listed")
            << indexEdit([](QJsonObject &i) { removeEntry(i, "H3/wave.wav"); }) << "catalog audio missing";
        // One frame too few: 94 + 7 × 96 = 766. The next row has one too many, 45 + 7 × 43 = 346,
        // so the total has to match exactly.
        QTest::newRow("766 frames") << replaceClip("H3", "idle", 94) << "Tamsel frame coverage changed";
        QTest::newRow("346 frames") << replaceClip("OriginalVideo", "idle", 45) << "Tamsel frame coverage changed";

        QTest::newRow("scene not JSON") << Setup([](FixtureBundle &b) { b.rawScene = "{\"title\""; })
                                        << "invalid resource JSON";
        QTest::newRow("scene key missing") << Setup([](FixtureBundle &b) { b.scene.remove("lamp"); })
                                           << "unknown or missing resource fields";
        QTest::newRow("scene extra key") << sceneValue("ambience", 1) << "unknown or missing resource fields";
        QTest::newRow("scene schema 2") << sceneValue("schemaVersion", 2) << "Tamsel room dimensions invalid";
        QTest::newRow("width 1085") << sceneValue("width", 1085) << "Tamsel room dimensions invalid";
        QTest::newRow("height as text") << sceneValue("height", "1448") << "Tamsel room dimensions invalid";
        QTest::newRow("title of 101 units") << sceneValue("title", QString(101, 'x')) << "Tamsel room dimensions invalid";
        QTest::newRow("title a number") << sceneValue("title", 5) << "Tamsel room dimensions invalid";
        // The character takes three bytes in UTF-8, so the title is 300 bytes long and still
        // allowed. The limit counts UTF-16 units, not bytes.
        QTest::newRow("title of 100 units") << sceneValue("title", QString(100, QChar(0x5854))) << "";
        QTest::newRow("other base") << sceneValue("base", "farm-sunny.png") << "Tamsel base room invalid";
        QTest::newRow("variant renamed") << sceneValue("night", "farm-dark.png") << "Tamsel room variant missing";
        // The named picture exists and is listed, so this shows that each weather is tied to its
        // own file name.
        QTest::newRow("variant swapped") << sceneValue("sunny", "farm-night.png") << "Tamsel room variant missing";
        QTest::newRow("variant not listed")
            << indexEdit([](QJsonObject &i) { removeEntry(i, "Rooms/farm-snow.png"); }) << "Tamsel room variant missing";

        // write puts the file on disk and into the index, so both agree. It is refused because
        // neither a catalog nor the scene refers to it.
        QTest::newRow("listed file nobody uses") << Setup([](FixtureBundle &b) { b.media["Rooms/spare.png"] = "x"; })
                                                 << "extra or missing resource entries";
    }

    void fixtureOpening()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, expected);
        TempRoot temp;
        FixtureBundle fixture = FixtureBundle::standard();
        // The change has to come before write, which computes the digests and the pin from the
        // changed contents.
        setup(fixture);
        const QString root = temp.filePath("bundle");
        const QByteArray pin = fixture.write(root);
        const auto snapshot = TamselResources::detail::openProtectedSnapshot(root, pin);
        QCOMPARE(snapshot->error(), expected);
        QCOMPARE(snapshot->valid(), expected.isEmpty());
        // A snapshot that failed to open gives away nothing but its error: no identity, no
        // modules, and each read refused with the text that a revoked snapshot uses.
        if (!expected.isEmpty()) {
            QCOMPARE(snapshot->identity(), QString());
            QCOMPARE(snapshot->modules(), QStringList());
            QCOMPARE(readError(*snapshot, "Rooms/farm-sunny.png"), QStringLiteral("resource authorization expired"));
        }
    }

    // Faults of the directory itself, on a copy of the shipped bundle and on the fixture.
    void bundleOpening_data()
    {
        addSourceColumn();
        QTest::addColumn<DiskFault>("fault");
        QTest::addColumn<QString>("expected");
        // Each fault becomes two rows with the same expected error, one for the shipped copy and
        // one for the fixture, so the small bundle is held to the same answers as the real one.
        const auto rows = [](const char *name, const DiskFault &fault, const QString &expected) {
            QTest::addRow("shipped: %s", name) << true << fault << expected;
            QTest::addRow("fixture: %s", name) << false << fault << expected;
        };
        const auto asIs = [](const QString &root) { return root; };
        rows("untouched", asIs, "");
        // The path leads through H3 and back to the root itself. It is accepted, unlike a path
        // that is relative or runs through a link.
        rows("unclean root", [](const QString &root) { return root + "/H3/.."; }, "");
        rows("relative root", [](const QString &root) { return QDir::current().relativeFilePath(root); },
             "invalid resource root");
        rows("missing root", [](const QString &root) { return root + "-missing"; }, "invalid resource root");
        rows("root a file", [](const QString &root) { return root + "/protected-index.json"; }, "invalid resource root");
        rows("root a link", [](const QString &root) {
            makeLink(root, root + "-link");
            return root + "-link";
        }, "invalid resource root");
        // Here the last part of the path is a real directory and the link is its parent, so the
        // whole path is examined for links and not only its end.
        rows("root below a link", [](const QString &root) {
            makeLink(QFileInfo(root).absolutePath(), root + "-parent");
            return root + "-parent/" + QFileInfo(root).fileName();
        }, "invalid resource root");
        rows("index byte changed", [](const QString &root) {
            QByteArray index = readFile(root + "/protected-index.json");
            // Turning over one bit keeps the size, so only the digest can tell the difference.
            index[index.size() / 2] = index[index.size() / 2] ^ 0x01;
            writeFile(root + "/protected-index.json", index);
            return root;
        }, "resource index does not match compiled release");
        rows("index missing", [](const QString &root) {
            QFile::remove(root + "/protected-index.json");
            return root;
        }, "resource unavailable");
        rows("index a link", [](const QString &root) {
            // The index moves out of the bundle, so it does not count as a stray file, and the
            // link leads to the very same bytes. The link as such is the reason for the refusal.
            QFile::rename(root + "/protected-index.json", root + "/../index-copy.json");
            makeLink(root + "/../index-copy.json", root + "/protected-index.json");
            return root;
        }, "linked or relative resource path");
        rows("stray file at the root", [](const QString &root) {
            writeFile(root + "/notes.txt", "x");
            return root;
        }, "unlisted bundle file");
        rows("hidden file at the root", [](const QString &root) {
            writeFile(root + "/.DS_Store", "x");
            return root;
        }, "unlisted bundle file");
        rows("stray directory at the root", [](const QString &root) {
            QDir(root).mkdir("Extra");
            return root;
        }, "unlisted bundle module");
        // A FIFO is neither a regular file nor a directory, and it is expected to be reported with
        // the same text as a stray directory. Opening one for reading could wait without end for a
        // writer, so it has to be refused by its type.
        rows("FIFO at the root", [](const QString &root) {
            if (::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600) != 0)
                qFatal("mkfifo failed");
            return root;
        }, "unlisted bundle module");
        rows("symbolic link at the root", [](const QString &root) {
            makeLink(root + "/H3", root + "/Alias");
            return root;
        }, "linked bundle member");
        rows("stray file in a module", [](const QString &root) {
            writeFile(root + "/OriginalVideo/extra.png", "x");
            return root;
        }, "bundle members or authorization changed");
        rows("hidden file in H3", [](const QString &root) {
            writeFile(root + "/H3/.hidden", "x");
            return root;
        }, "bundle members or authorization changed");
        rows("subdirectory in Rooms", [](const QString &root) {
            QDir(root).mkpath("Rooms/extra");
            return root;
        }, "nonregular bundle member");
        rows("link in Rooms", [](const QString &root) {
            // The link points to a listed file of the same module and is refused all the same, for
            // its type.
            makeLink(root + "/Rooms/scene.json", root + "/Rooms/scene-link.json");
            return root;
        }, "nonregular bundle member");
        rows("missing page", [](const QString &root) {
            // The name is taken from the index, which still lists the page once the file is gone.
            QFile::remove(root + "/" + firstListed(root, "H3", ".png"));
            return root;
        }, "bundle members or authorization changed");
        rows("missing room image", [](const QString &root) {
            QFile::remove(root + "/Rooms/farm-storm.png");
            return root;
        }, "bundle members or authorization changed");
        rows("missing manifest", [](const QString &root) {
            // The text differs from that of a missing page because manifests are read during the
            // opening, before the files on disk are compared with the list.
            QFile::remove(root + "/H3/manifest.json");
            return root;
        }, "action metadata unavailable");
        rows("manifest changed, same size", [](const QString &root) {
            QByteArray manifest = readFile(root + "/OriginalVideo/manifest.json");
            // A space or a line break in place of the first byte keeps the size. The choice
            // between the two makes sure that the byte really changes, even if it was a space
            // before.
            manifest[0] = manifest[0] == ' ' ? '\n' : ' ';
            writeFile(root + "/OriginalVideo/manifest.json", manifest);
            return root;
        }, "action metadata unavailable");
        rows("module a link", [](const QString &root) {
            // The folder moves beside the bundle, not within it, where it would be reported as a
            // stray directory. The manifest is the first file read through the link, so its error
            // is the one that appears.
            QDir().rename(root + "/H3", root + "/../H3-moved");
            makeLink(root + "/../H3-moved", root + "/H3");
            return root;
        }, "action metadata unavailable");
        rows("missing scene", [](const QString &root) {
            QFile::remove(root + "/Rooms/scene.json");
            return root;
        }, "room metadata unavailable");
    }

    void bundleOpening()
    {
        QFETCH(bool, shipped);
        QFETCH(DiskFault, fault);
        QFETCH(QString, expected);
        TempRoot temp;
        const Bundle bundle = Bundle::make(shipped, temp);
        // Looked up before the fault, since the fault may damage or remove the index the name
        // comes from.
        const QString page = firstListed(bundle.root, "H3", ".png");
        // The undamaged bundle has to open first, or the error below could come from something
        // other than the fault.
        QVERIFY2(bundle.open(bundle.root)->valid() && !page.isEmpty(), "the untouched bundle must open");
        const QString openAt = fault(bundle.root);
        const auto snapshot = bundle.open(openAt);
        QCOMPARE(snapshot->error(), expected);
        QCOMPARE(snapshot->valid(), expected.isEmpty());
        QCOMPARE(snapshot->modules().isEmpty(), !expected.isEmpty());
        if (expected.isEmpty()) {
            // The identity ends in the index digest, so it shows which index was opened, also for
            // a path written in another form.
            QVERIFY(snapshot->identity().endsWith(":" + bundle.pin));
            QCOMPARE(readError(*snapshot, page), QString());
        } else {
            QCOMPARE(snapshot->identity(), QString());
        }
    }

    void readRequests_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("expected");
        // The fixture's room images are exactly 1000 bytes.
        QTest::newRow("listed size") << "Rooms" << "farm-sunny.png" << qint64(1000) << "";
        QTest::newRow("largest budget") << "Rooms" << "farm-sunny.png" << qint64(33554432) << "";
        // The limit is compared with the size in the index, so a file that is too large is refused
        // and not cut off at the limit.
        QTest::newRow("one below listed size") << "Rooms" << "farm-sunny.png" << qint64(999)
                                               << "resource not listed or exceeds budget";
        QTest::newRow("budget 0") << "Rooms" << "farm-sunny.png" << qint64(0) << "invalid resource request";
        QTest::newRow("negative budget") << "Rooms" << "farm-sunny.png" << qint64(-1) << "invalid resource request";
        QTest::newRow("budget 32 MiB + 1") << "Rooms" << "farm-sunny.png" << qint64(33554433)
                                           << "invalid resource request";
        QTest::newRow("module in lower case") << "rooms" << "farm-sunny.png" << qint64(1000) << "invalid resource request";
        QTest::newRow("empty module") << "" << "farm-sunny.png" << qint64(1000) << "invalid resource request";
        // Refused for its form, before any lookup: the error is that of an invalid request, while
        // a well-formed name that is not in the list gets the other text.
        QTest::newRow("path into another module") << "Rooms" << "../H3/manifest.json" << qint64(262144)
                                                  << "invalid resource request";
        QTest::newRow("path with a slash") << "H3" << "x/manifest.json" << qint64(262144) << "invalid resource request";
        QTest::newRow("hidden path") << "Rooms" << ".farm-sunny.png" << qint64(1000) << "invalid resource request";
        QTest::newRow("empty path") << "Rooms" << "" << qint64(1000) << "invalid resource request";
        QTest::newRow("unlisted file") << "Rooms" << "farm-fog.png" << qint64(1000)
                                       << "resource not listed or exceeds budget";
        QTest::newRow("file of another module") << "H3" << "farm-sunny.png" << qint64(1000)
                                                << "resource not listed or exceeds budget";
    }

    void readRequests()
    {
        QFETCH(QString, module);
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, expected);
        TempRoot temp;
        const Bundle bundle = Bundle::make(false, temp);
        const auto snapshot = bundle.open(bundle.root);
        QVERIFY2(snapshot->valid(), qPrintable(snapshot->error()));
        // The direct read and the one through a reader must agree in both error and bytes, so
        // neither can skip a check that the other makes.
        const PetPlayback::ReadResult direct = snapshot->read(module, path, maxBytes);
        const PetPlayback::ReadResult viaReader = snapshot->reader(module)(path, maxBytes);
        QCOMPARE(direct.error, expected);
        QCOMPARE(viaReader.error, expected);
        QCOMPARE(direct.bytes, expected.isEmpty() ? readFile(bundle.root + "/" + module + "/" + path) : QByteArray());
        QCOMPARE(viaReader.bytes, direct.bytes);
    }

    // A listed file changed on disk after the opening fails its next read; the others still read.
    void changedAfterOpening_data()
    {
        addSourceColumn();
        QTest::addColumn<DiskFault>("fault"); // given the member's path, returns nothing useful
        QTest::addColumn<QString>("expected");
        const auto rows = [](const char *name, const DiskFault &fault, const QString &expected) {
            QTest::addRow("shipped: %s", name) << true << fault << expected;
            QTest::addRow("fixture: %s", name) << false << fault << expected;
        };
        rows("rewritten, same size", [](const QString &path) {
            QByteArray bytes = readFile(path);
            // An exclusive or with a value other than 0 always changes the byte, whatever it was,
            // and the size stays the same.
            bytes[bytes.size() - 1] = bytes[bytes.size() - 1] ^ 0x5a;
            writeFile(path, bytes);
            return path;
        }, "stored resource digest mismatch");
        rows("rewritten, one byte longer", [](const QString &path) {
            writeFile(path, readFile(path) + "x");
            return path;
        }, "resource size changed");
        rows("rewritten, one byte shorter", [](const QString &path) {
            writeFile(path, readFile(path).chopped(1));
            return path;
        }, "resource size changed");
        rows("emptied", [](const QString &path) {
            writeFile(path, {});
            return path;
        }, "resource size changed");
        rows("removed", [](const QString &path) {
            QFile::remove(path);
            return path;
        }, "resource unavailable");
        rows("replaced by a directory", [](const QString &path) {
            QFile::remove(path);
            QDir().mkdir(path);
            return path;
        }, "resource unavailable");
        rows("replaced by a link to the same bytes", [](const QString &path) {
            // The original keeps its bytes under a new name in the same folder. That name is not
            // listed, but stray files are looked for at the opening and not at each read.
            QFile::rename(path, path + ".orig");
            makeLink(path + ".orig", path);
            return path;
        }, "linked or relative resource path");
        rows("module swapped for a link", [](const QString &path) {
            // The page's folder is its module, so this swaps the whole of H3. It shows that each
            // read checks the folders on the way again and not just the file.
            const QString module = QFileInfo(path).absolutePath();
            QDir().rename(module, module + "-real");
            makeLink(module + "-real", module);
            return path;
        }, "linked or relative resource path");
    }

    void changedAfterOpening()
    {
        QFETCH(bool, shipped);
        QFETCH(DiskFault, fault);
        QFETCH(QString, expected);
        TempRoot temp;
        const Bundle bundle = Bundle::make(shipped, temp);
        const auto snapshot = bundle.open(bundle.root);
        QVERIFY2(snapshot->valid(), qPrintable(snapshot->error()));
        const QString page = firstListed(bundle.root, "H3", ".png");
        // Taken from another module, so that it stays untouched even when the whole of H3 is
        // swapped.
        const QString other = firstListed(bundle.root, "Rooms", ".png");
        QVERIFY(!page.isEmpty() && !other.isEmpty());
        // This first read shows that the page was good. It also means that the read after the
        // fault may not be answered with bytes kept from this one.
        QCOMPARE(readError(*snapshot, page), QString());
        // The returned path is ignored; this test uses the fault only for its effect on the disk.
        fault(bundle.root + "/" + page);
        QCOMPARE(readError(*snapshot, page), expected);
        QCOMPARE(readError(*snapshot, other), QString());
        QVERIFY(snapshot->valid()); // one damaged file does not end the snapshot
    }

    void failedSnapshotOnlyReportsItsError()
    {
        TempRoot temp;
        const auto snapshot = ProtectedSnapshot::openBundled(temp.filePath("absent"));
        QCOMPARE(snapshot->error(), QStringLiteral("invalid resource root"));
        QVERIFY(!snapshot->valid());
        QCOMPARE(snapshot->identity(), QString());
        QCOMPARE(snapshot->modules(), QStringList());
        // Asking a failed snapshot for a reader is allowed. The reader can be called and refuses
        // each read, so callers need no special case.
        const PetPlayback::ReaderFunction reader = snapshot->reader("H3");
        QCOMPARE(reader("manifest.json", 262144).error, QStringLiteral("resource authorization expired"));
        snapshot->revoke();
        QCOMPARE(snapshot->error(), QStringLiteral("invalid resource root")); // not the revoke text
    }

    void revokeEndsEveryRead()
    {
        TempRoot temp;
        const Bundle bundle = Bundle::make(false, temp);
        auto snapshot = bundle.open(bundle.root);
        QVERIFY(snapshot->valid());
        const QString identity = snapshot->identity();
        // Taken before the revoke, to show that readers already handed out lose their access too
        // and not only new ones.
        const PetPlayback::ReaderFunction before = snapshot->reader("Rooms");
        QVERIFY(before("farm-rain.png", 1000).ok());
        snapshot->revoke();
        QVERIFY(!snapshot->valid());
        QCOMPARE(snapshot->error(), QStringLiteral("resource authorization expired"));
        QCOMPARE(snapshot->modules(), QStringList());
        // Unlike a failed opening, which never has an identity, a revoked snapshot keeps its own,
        // while its module list becomes empty.
        QCOMPARE(snapshot->identity(), identity);
        QCOMPARE(before("farm-rain.png", 1000).error, QStringLiteral("resource authorization expired"));
        QCOMPARE(snapshot->reader("Rooms")("farm-rain.png", 1000).error, QStringLiteral("resource authorization expired"));
        QCOMPARE(readError(*snapshot, "Rooms/farm-rain.png"), QStringLiteral("resource authorization expired"));
        // Revoking twice changes nothing: the state and the error stay the same.
        snapshot->revoke();
        QVERIFY(!snapshot->valid());
        QCOMPARE(snapshot->error(), QStringLiteral("resource authorization expired"));
        // A reader outliving the revoked snapshot object still refuses.
        snapshot.reset();
        QCOMPARE(before("farm-rain.png", 1000).error, QStringLiteral("resource authorization expired"));
    }

    void readerOutlivesTheSnapshotObject()
    {
        TempRoot temp;
        const Bundle bundle = Bundle::make(false, temp);
        PetPlayback::ReaderFunction reader;
        {
            // The snapshot pointer ends with this block while the reader stays. The read below can
            // only work if the reader itself keeps alive what it needs.
            const auto snapshot = bundle.open(bundle.root);
            QVERIFY(snapshot->valid());
            reader = snapshot->reader("Rooms");
        }
        const PetPlayback::ReadResult result = reader("farm-snow.png", 1000);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.bytes, readFile(bundle.root + "/Rooms/farm-snow.png"));
    }

    void revokeWhileAReadIsRunning()
    {
        TempRoot temp;
        const Bundle bundle = Bundle::make(false, temp);
        const auto snapshot = bundle.open(bundle.root);
        QVERIFY(snapshot->valid());
        bool probed = false;
        // The callback runs during the read. This first call revokes nothing and must succeed,
        // which proves that the callback alone does not disturb a read and that it is called at
        // all.
        const PetPlayback::ReadResult kept = TamselResources::detail::readProtected(
            *snapshot, "Rooms", "farm-cloudy.png", 1000, [&] { probed = true; });
        QVERIFY(probed);
        QVERIFY(kept.ok());
        // Access was still valid when this read began and is gone before it ends. The bytes must
        // be dropped, and the error differs from that of a read that begins after the revoke.
        const PetPlayback::ReadResult revoked = TamselResources::detail::readProtected(
            *snapshot, "Rooms", "farm-cloudy.png", 1000, [&] { snapshot->revoke(); });
        QCOMPARE(revoked.error, QStringLiteral("resource authorization changed during read"));
        QCOMPARE(revoked.bytes, QByteArray());
        QCOMPARE(snapshot->error(), QStringLiteral("resource authorization expired"));
    }

    // Readers on several threads at once while another thread revokes: every result is either
    // the verified bytes or a refusal, and nothing reads once the revoke has returned.
    void concurrentReadsAndRevoke()
    {
        TempRoot temp;
        FixtureBundle fixture = FixtureBundle::standard();
        const QByteArray pin = fixture.write(temp.filePath("bundle"));
        const auto snapshot = TamselResources::detail::openProtectedSnapshot(temp.filePath("bundle"), pin);
        QVERIFY(snapshot->valid());
        const QList<QString> members = fixture.media.keys();

        // The number of reading threads. It also sets how many must be warmed up before the revoke
        // and, doubled, how many passes each has to make first.
        constexpr int readers = 4;
        std::atomic<int> warmedUp{0};
        std::atomic<bool> revokeReturned{false};
        std::atomic<int> wrongResults{0};
        std::atomic<int> readsAfterRevoke{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < readers; ++t) {
            threads.emplace_back([&, t] {
                bool counted = false;
                // Starting at t lets the threads begin with different members. The loop has no end
                // of its own: a thread leaves when a read that began after the revoke is refused.
                for (int i = t;; ++i) {
                    // The flag must be loaded before the read. Loaded afterwards, it could already
                    // be set for a read that succeeded just before the revoke, and that read would
                    // be counted as a fault.
                    const bool revokedBefore = revokeReturned.load();
                    const QString member = members.at(i % members.size());
                    const PetPlayback::ReaderFunction reader = snapshot->reader(member.section('/', 0, 0));
                    const PetPlayback::ReadResult result = reader(member.section('/', 1), 33554432);
                    if (result.ok()) {
                        if (result.bytes != fixture.media.value(member))
                            ++wrongResults;
                        if (revokedBefore)
                            ++readsAfterRevoke;
                        // A thread counts as warmed up once, at its first good read after eight
                        // passes, so by then i - t is at least 2 × 4 = 8.
                        if (!counted && i - t >= 2 * readers) {
                            counted = true;
                            ++warmedUp;
                        }
                    } else {
                        // Two refusals are legitimate: access was gone when the read began, or it
                        // went while the read was running. Any other error, or bytes along with an
                        // error, counts as wrong.
                        if (!result.bytes.isEmpty()
                            || (result.error != "resource authorization expired"
                                && result.error != "resource authorization changed during read"))
                            ++wrongResults;
                        // A refusal seen before the flag is set does not end the thread. It goes
                        // on until one read has begun after the revoke returned, so each thread
                        // tests that case at least once.
                        if (revokedBefore)
                            return;
                    }
                }
            });
        }
        // Waits until all readers have had successful reads, so the revoke falls into running work
        // and not before it.
        std::thread revoker([&] {
            while (warmedUp.load() < readers)
                std::this_thread::yield();
            snapshot->revoke();
            // Set only after revoke() has returned. From here on a successful read would break the
            // promise that nothing is read any more.
            revokeReturned.store(true);
        });
        revoker.join();
        for (std::thread &thread : threads)
            thread.join();
        // Compared here, after all threads have ended, because a QCOMPARE inside a thread would
        // only leave that thread's function. The counters collect what went wrong until then.
        QCOMPARE(wrongResults.load(), 0);
        QCOMPARE(readsAfterRevoke.load(), 0);
        QVERIFY(!snapshot->valid());
    }
};

// The guiless form creates a QCoreApplication, so the test needs no display. The class is defined
// in this source file, so its moc output has to be included below for the test to link.
QTEST_GUILESS_MAIN(ProtectedSnapshotTest)
#include "tst_protected_snapshot.moc"
