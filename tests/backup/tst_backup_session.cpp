/*
 * Tests the life of a backup session: opening it on a storage root, capturing the stores into a
 * package, checking and decoding packages, and exporting one to a file. Many table rows carry a
 * function that changes a good setup in one respect, together with the exact error expected, and
 * an empty error means success. A session that fails to open keeps its error and refuses to
 * capture; capture, validatePackage and decode throw, while exportFile returns false and leaves
 * its message in error(). Only one session at a time may hold a storage root, so helpers that need
 * a second one use a root of their own. Failed calls are also checked for what they leave on disk.
 */
#include "Session.h"

#include "BackupPrimitives.h"
#include "FakeModules.h"
#include "TempRoot.h"
#include "ThrownBy.h"

#include <QtTest>

#include <sys/stat.h>

using namespace TamselBackup;

namespace {

// Listed in sorted order, because QJsonObject::keys() returns sorted keys and the lists are
// compared element by element.
const QStringList kPackageKeys { "createdAt", "format", "id", "modules", "petInstanceID",
                                 "product", "profileID", "scope", "version" };

// What a construction case may change before the session is made.
struct Setup {
    // Borrowed from the running test, which sets it before the change is applied. A change uses it
    // to place files or links next to the storage directory.
    TestSupport::TempRoot *root = nullptr;
    QString directory;
    QString device = QStringLiteral("device-key-for-tests");
    QList<Module> modules = FakeModules::storeModules();
};
using SetupChange = std::function<void(Setup &)>;

// What a capture case may change in the storage root, the owner, the revisions or the modules.
struct CaptureCase {
    // Set by the test once the store files are written, so a change can edit, remove or link them.
    // The pointer does not own the root.
    TestSupport::TempRoot *root = nullptr;
    Owner owner = FakeModules::owner();
    Revisions revisions;
    QList<Module> modules = FakeModules::storeModules();
};
using CaptureChange = std::function<void(CaptureCase &)>;

using PackageChange = std::function<void(QJsonObject &)>;

} // namespace

// QVariant must know these function types before a table column can store them and QFETCH can read
// them back.
Q_DECLARE_METATYPE(SetupChange)
Q_DECLARE_METATYPE(CaptureChange)
Q_DECLARE_METATYPE(PackageChange)

class BackupSessionTest : public QObject {
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void secondSessionInProcessIsRefused();

    void capture_data();
    void capture();
    void captureIsRepeatable();

    void validatePackage_data();
    void validatePackage();
    void decodeRefusesBadPackages_data();
    void decodeRefusesBadPackages();

    void exportRoundTrip();
    void exportRefusals_data();
    void exportRefusals();

private:
    static void writeStores(const TestSupport::TempRoot &root, bool withSchedule = true);
    static QJsonObject validPackage();
};

void BackupSessionTest::writeStores(const TestSupport::TempRoot &root, bool withSchedule)
{
    const Owner o = FakeModules::owner();
    // The files are written in canonical form, since capture refuses other spellings. The farm
    // payload is non-ASCII, so its UTF-8 text passes through the capture as well.
    root.write(QStringLiteral("farm-v1.json"), canonical(FakeModules::localDocument(o, QStringLiteral("耕地"))));
    root.write(QStringLiteral("local-tools-v1.json"), canonical(FakeModules::localDocument(o, QStringLiteral("prefs"))));
    root.write(QStringLiteral("shortcuts-local-v1.json"), canonical(FakeModules::localDocument(o, QStringLiteral("links"))));
    if (withSchedule)
        root.write(QStringLiteral("schedule-local-v1.json"), canonical(FakeModules::localDocument(o, QStringLiteral("plan"))));
}

QJsonObject BackupSessionTest::validPackage()
{
    // The root and the session end with this call, and the package is returned by value. A caller
    // can therefore open its own session without meeting this one's lock.
    TestSupport::TempRoot root;
    writeStores(root);
    Session session(root.path(), FakeModules::owner().device, FakeModules::storeModules());
    // Empty revisions mean that there is nothing to compare with. A set that is not empty must
    // cover all captured modules, as a row of the capture table shows.
    return session.capture(FakeModules::owner(), {}).package;
}

// ---- construction ---------------------------------------------------------------------------

void BackupSessionTest::construction_data()
{
    QTest::addColumn<SetupChange>("change");
    QTest::addColumn<QString>("error"); // empty: the session is ready

    const auto extra = [](const QString &key, const QString &file, const QString &lock) {
        return FakeModules::module(key, file, lock, false);
    };
    const auto add = [extra](QString key, QString file, QString lock) {
        // Everything is captured by value, because the change runs in the test after this function
        // has returned.
        return SetupChange([=](Setup &s) { s.modules.append(extra(key, file, lock)); });
    };

    QTest::newRow("store modules") << SetupChange([](Setup &) {}) << "";
    // Neither a nor b exists, so the session has to create the whole chain of folders.
    QTest::newRow("storage root created with parents") << SetupChange([](Setup &s) { s.directory += "/a/b"; }) << "";
    QTest::newRow("relative directory")
        << SetupChange([](Setup &s) { s.directory = QStringLiteral("relative/root"); }) << "backup directory unavailable";
    QTest::newRow("linked directory") << SetupChange([](Setup &s) {
        // The profile directory has not been created, so this link dangles. It is a parent of the
        // requested directory and must be refused even though inner itself does not exist.
        QVERIFY(QFile::link(s.directory, s.root->filePath(QStringLiteral("linked"))));
        s.directory = s.root->filePath(QStringLiteral("linked/inner"));
    }) << "backup directory unavailable";
    QTest::newRow("directory below a regular file") << SetupChange([](Setup &s) {
        // A regular file stands where a folder is needed, so root cannot be created below it.
        s.root->write(QStringLiteral("plain"), "x");
        s.directory = s.root->filePath(QStringLiteral("plain/root"));
    }) << "backup directory unavailable";
    QTest::newRow("empty device") << SetupChange([](Setup &s) { s.device.clear(); }) << "backup device unavailable";
    QTest::newRow("device of 257") << SetupChange([](Setup &s) { s.device = QString(257, 'd'); })
                                   << "backup device unavailable";
    QTest::newRow("device of 256") << SetupChange([](Setup &s) { s.device = QString(256, 'd'); }) << "";
    QTest::newRow("device with NUL") << SetupChange([](Setup &s) { s.device += QChar(0); }) << "backup device unavailable";
    QTest::newRow("no modules") << SetupChange([](Setup &s) { s.modules.clear(); }) << "module count invalid";
    // The four store modules and four more make eight, the highest count allowed. The next row
    // adds five and so reaches nine.
    QTest::newRow("eight modules") << SetupChange([extra](Setup &s) {
        for (int i = 0; i < 4; ++i)
            s.modules.append(extra(QStringLiteral("x%1").arg(i), QStringLiteral("x%1.json").arg(i), QStringLiteral("x%1.lock").arg(i)));
    }) << "";
    QTest::newRow("nine modules") << SetupChange([extra](Setup &s) {
        for (int i = 0; i < 5; ++i)
            s.modules.append(extra(QStringLiteral("x%1").arg(i), QStringLiteral("x%1.json").arg(i), QStringLiteral("x%1.lock").arg(i)));
    }) << "module count invalid";
    QTest::newRow("upper-case key") << add("Extra", "x.json", "x.lock") << "module key invalid";
    // A hyphen is refused in first place; keys also have to be in lower case and at most 40
    // characters long.
    QTest::newRow("key starting with hyphen") << add("-x", "x.json", "x.lock") << "module key invalid";
    QTest::newRow("key of 41") << add(QString(41, 'k'), "x.json", "x.lock") << "module key invalid";
    QTest::newRow("key of 40") << add(QString(40, 'k'), "x.json", "x.lock") << "";
    // The file and lock names are new, so only the repeated key can be at fault.
    QTest::newRow("duplicate key") << add("farm", "x.json", "x.lock") << "module key invalid";
    QTest::newRow("two dots in a filename") << add("x", "x..json", "x.lock") << "module filename invalid";
    QTest::newRow("filename of 81") << add("x", QString(81, 'f'), "x.lock") << "module filename invalid";
    // The name is placed below the storage root, and a slash would let it point to another folder.
    QTest::newRow("filename with slash") << add("x", "../x.json", "x.lock") << "module filename invalid";
    // Only the capital X sets this lock name apart from those that pass, so lock names follow a
    // lower-case pattern too.
    QTest::newRow("lock name pattern") << add("x", "x.json", "X.lock") << "module filename invalid";
    // This name and the two in the next rows are reserved. A module that used one would share a
    // file with the backup machinery.
    QTest::newRow("reserved filename") << add("x", "backup-pending-v1.json", "x.lock") << "module codec invalid";
    QTest::newRow("reserved lock name") << add("x", "x.json", "backup-coordinator.lock") << "module codec invalid";
    QTest::newRow("the lock guard's name") << add("x", "x.json", "directory-guard.lock") << "module codec invalid";
    // Module files and locks lie in one directory, so a name may serve one purpose only. This row
    // clashes within a module; the next two clash with the farm module's lock, once as a lock and
    // once as a file.
    QTest::newRow("lock equals own file") << add("x", "x.json", "x.json") << "module codec invalid";
    QTest::newRow("shared lock name") << add("x", "x.json", "farm.lock") << "module codec invalid";
    QTest::newRow("file is another module's lock") << add("x", "farm.lock", "x.lock") << "module codec invalid";
    // Index 3 is the schedule module. Its bound must be from 1 to 8388608 bytes, which is 8 x 1024
    // x 1024; the next two rows stand on either side of the upper end.
    QTest::newRow("maxBytes 0") << SetupChange([](Setup &s) { s.modules[3].maxBytes = 0; }) << "module codec invalid";
    QTest::newRow("maxBytes 8388609") << SetupChange([](Setup &s) { s.modules[3].maxBytes = 8388609; })
                                      << "module codec invalid";
    QTest::newRow("maxBytes 8388608") << SetupChange([](Setup &s) { s.modules[3].maxBytes = 8388608; }) << "";
    // A single unset function is enough to refuse the session when it is made, before a capture
    // could try to call it.
    QTest::newRow("codec unset") << SetupChange([](Setup &s) { s.modules[1].importToLocal = nullptr; })
                                 << "module codec invalid";
    // Index 2 is shortcuts, which is required. Removing index 3, the schedule, is allowed by the
    // next row.
    QTest::newRow("shortcuts missing") << SetupChange([](Setup &s) { s.modules.removeAt(2); }) << "core module missing";
    QTest::newRow("schedule is optional") << SetupChange([](Setup &s) { s.modules.removeAt(3); }) << "";
    QTest::newRow("linked lock file") << SetupChange([](Setup &s) {
        // The session would create the directory itself, but here it has to exist beforehand to
        // hold the link.
        QDir().mkpath(s.directory);
        QVERIFY(QFile::link(s.root->write(QStringLiteral("elsewhere.lock"), ""),
                            s.directory + QStringLiteral("/backup-coordinator.lock")));
    }) << "backup lock is linked";
}

void BackupSessionTest::construction()
{
    QFETCH(SetupChange, change);
    QFETCH(QString, error);
    TestSupport::TempRoot root;
    Setup setup;
    setup.root = &root;
    setup.directory = root.filePath(QStringLiteral("profile"));
    change(setup);
    // A failed QVERIFY inside the change returns from that function only. Without this check the
    // session would be built on a setup that is half done.
    if (QTest::currentTestFailed())
        return;

    Session session(setup.directory, setup.device, setup.modules);
    QCOMPARE(session.error(), error);
    // After construction, an empty error, ready and usable must agree.
    QCOMPARE(session.ready(), error.isEmpty());
    QCOMPARE(session.usable(), error.isEmpty());
    if (error.isEmpty()) {
        // The session reports the cleaned path, and its own file names are built on that path.
        QCOMPARE(session.directory(), QDir::cleanPath(setup.directory));
        QVERIFY(QFileInfo(session.directory() + "/backup-coordinator.lock").isFile());
        QCOMPARE(session.previousPath(), session.directory() + "/backup-previous-v1.json");
    }
}

void BackupSessionTest::secondSessionInProcessIsRefused()
{
    TestSupport::TempRoot root;
    writeStores(root);
    const QString device = FakeModules::owner().device;
    // The path cleans to root.path(): the dot is dropped and sub is cancelled by the two dots
    // after it. The folder sub does not exist.
    Session first(root.path() + "/./sub/..", device, FakeModules::storeModules());
    QVERIFY(first.ready());
    QCOMPARE(first.directory(), root.path());

    // This is the same directory under its plain spelling, so the sessions must be matched by the
    // cleaned path and not by the text they were given.
    Session second(root.path(), device, FakeModules::storeModules());
    QCOMPARE(second.error(), QStringLiteral("another backup session is active"));
    // hasLock is true even for the refused session, so it does not tell who owns the root.
    // lockHeld does.
    QVERIFY(second.hasLock());
    QVERIFY(!second.lockHeld());
    QVERIFY(!second.ready());
    // A session that is not ready throws before it captures, although the store files here are
    // complete.
    QCOMPARE(thrownBy([&] { second.capture(FakeModules::owner(), {}); }), QStringLiteral("backup session unavailable"));
    // The first keeps working.
    QVERIFY(first.ready());
    // Four digests, one for each store file, show that the refused second session did not take the
    // lock from the first.
    QCOMPARE(first.capture(FakeModules::owner(), {}).digests.size(), 4);

    // fail records the message and returns false. From then on the session is no longer ready.
    QVERIFY(!first.fail(QStringLiteral("stopped")));
    QCOMPARE(first.error(), QStringLiteral("stopped"));
    QVERIFY(!first.ready());
    QVERIFY(first.lockHeld()); // an unusable session still keeps the other copy out
}

// ---- capture --------------------------------------------------------------------------------

void BackupSessionTest::capture_data()
{
    QTest::addColumn<CaptureChange>("change");
    QTest::addColumn<QString>("error"); // empty: captured
    QTest::addColumn<QStringList>("captured");

    const QStringList all { "farm", "preferences", "schedule", "shortcuts" };
    const QStringList core { "farm", "preferences", "shortcuts" };
    // The file is read when the change runs, not when the table is built, because no store file
    // exists yet at that point.
    const auto digestOf = [](CaptureCase &c, const char *file) { return digest(c.root->read(QString::fromLatin1(file))); };
    const auto liveRevisions = [digestOf](CaptureCase &c) {
        return Revisions { { "farm", digestOf(c, "farm-v1.json") }, { "preferences", digestOf(c, "local-tools-v1.json") },
                           { "schedule", digestOf(c, "schedule-local-v1.json") },
                           { "shortcuts", digestOf(c, "shortcuts-local-v1.json") } };
    };

    QTest::newRow("all stores") << CaptureChange([](CaptureCase &) {}) << "" << all;
    // These revisions are the digests of the files as they lie on disk, so the comparison is made
    // and succeeds.
    QTest::newRow("matching revisions") << CaptureChange([liveRevisions](CaptureCase &c) { c.revisions = liveRevisions(c); })
                                        << "" << all;
    QTest::newRow("schedule file absent") << CaptureChange([](CaptureCase &c) {
        // The schedule module stays registered, but its file is optional: without it the package
        // and the digests simply lack that entry.
        QVERIFY(QFile::remove(c.root->filePath("schedule-local-v1.json")));
    }) << "" << core;
    // The last module is the schedule, and its file stays on disk. Leaving it out silently would
    // give a backup that lacks the user's schedule, so the capture is refused.
    QTest::newRow("schedule file without a codec") << CaptureChange([](CaptureCase &c) { c.modules.removeLast(); })
                                                   << "schedule storage requires a registered backup codec" << QStringList();
    QTest::newRow("schedule file dangling link without a codec") << CaptureChange([](CaptureCase &c) {
        c.modules.removeLast();
        QVERIFY(QFile::remove(c.root->filePath("schedule-local-v1.json")));
        // gone.json does not exist, so a check that follows the link would find no schedule file.
        // The link itself has to count as schedule storage.
        QVERIFY(QFile::link(c.root->filePath("gone.json"), c.root->filePath("schedule-local-v1.json")));
    }) << "schedule storage requires a registered backup codec" << QStringList();
    QTest::newRow("a file changed since the revisions") << CaptureChange([liveRevisions](CaptureCase &c) {
        // The order matters: the revisions are taken first and the file is rewritten afterwards,
        // so they describe the old bytes.
        c.revisions = liveRevisions(c);
        c.root->write("local-tools-v1.json", canonical(FakeModules::localDocument(c.owner, "changed")));
    }) << "local files changed since snapshot" << QStringList();
    QTest::newRow("revisions missing a module") << CaptureChange([liveRevisions](CaptureCase &c) {
        c.revisions = liveRevisions(c);
        // The schedule file is still present, so its missing revision is treated as a change and
        // not as something to ignore.
        c.revisions.remove("schedule");
    }) << "local files changed since snapshot" << QStringList();
    QTest::newRow("invalid owner") << CaptureChange([](CaptureCase &c) { c.owner.profileID = c.owner.profileID.toUpper(); })
                                   << "invalid local owner" << QStringList();
    // The owner is well formed but names a different device from the one the session was opened
    // with.
    QTest::newRow("another device") << CaptureChange([](CaptureCase &c) { c.owner.device = "other-device"; })
                                    << "device changed" << QStringList();
    // A missing file reads as empty bytes, which the decoder reports as an empty document. A
    // linked file and one over its bound end in the same message for the same reason.
    QTest::newRow("core file missing") << CaptureChange([](CaptureCase &c) { QVERIFY(QFile::remove(c.root->filePath("farm-v1.json"))); })
                                       << "empty or oversized document" << QStringList();
    QTest::newRow("core file is a link") << CaptureChange([](CaptureCase &c) {
        const QString farm = c.root->filePath("farm-v1.json");
        QVERIFY(QFile::rename(farm, c.root->filePath("real-farm.json")));
        QVERIFY(QFile::link(c.root->filePath("real-farm.json"), farm));
    }) << "empty or oversized document" << QStringList();
    QTest::newRow("core file over its bound") << CaptureChange([](CaptureCase &c) {
        // The payload alone has 16384 characters and the other fields add to that, so the file is
        // over the module's own bound while far below 8 MiB.
        c.root->write("farm-v1.json", canonical(FakeModules::localDocument(c.owner, QString(16384, 'x'))));
    }) << "empty or oversized document" << QStringList();
    QTest::newRow("core file pretty-printed") << CaptureChange([](CaptureCase &c) {
        // The content is right and only the whitespace differs, so this tests the canonical form
        // and nothing else.
        c.root->write("farm-v1.json", QJsonDocument(FakeModules::localDocument(c.owner, "x")).toJson(QJsonDocument::Indented));
    }) << "invalid or noncanonical document" << QStringList();
    QTest::newRow("store of another profile") << CaptureChange([](CaptureCase &c) {
        Owner other = c.owner;
        // The other profile id is well formed, so the refusal comes from comparing owners and not
        // from checking the id's form.
        other.profileID = "9a1e2c3d-4b5f-4a6b-8c7d-0e1f2a3b4c5d";
        c.root->write("shortcuts-local-v1.json", canonical(FakeModules::localDocument(other, "links")));
    }) << "stored module or owner invalid" << QStringList();
    QTest::newRow("export refused by its own check") << CaptureChange([](CaptureCase &c) {
        // The replaced export has the wrong schema version and no payload. The module's check of
        // its own output must catch this before it enters a package.
        c.modules[1].exportFromLocal = [](const QJsonObject &) { return QJsonObject { { "schemaVersion", 2 } }; };
    }) << "module export invalid" << QStringList();
}

void BackupSessionTest::capture()
{
    QFETCH(CaptureChange, change);
    QFETCH(QString, error);
    QFETCH(QStringList, captured);
    TestSupport::TempRoot root;
    writeStores(root);
    // Starts from the valid owner, the full module list and empty revisions; the change then
    // alters what its row is about.
    CaptureCase c;
    c.root = &root;
    change(c);
    if (QTest::currentTestFailed())
        return;
    // The clock and the id source are passed in, so the package can be compared with exact values.
    Session session(root.path(), FakeModules::owner().device, c.modules, [] { return qint64(1'800'000'000'123); },
                    [] { return QStringLiteral("7d8e9f00-1a2b-4c3d-8e4f-5a6b7c8d9e0f"); });
    QVERIFY2(session.ready(), qPrintable(session.error()));
    // Taken after the session is made, because opening it creates the lock file. The System filter
    // also lists dangling links, which one row uses.
    const QStringList filesBefore = QDir(root.path()).entryList(QDir::Files | QDir::System | QDir::Hidden);
    Snapshot snapshot;
    // The revisions are checked against the files in the same call that reads them. The file
    // listing is compared next, so failed captures are covered as well.
    QCOMPARE(thrownBy([&] { snapshot = session.capture(c.owner, c.revisions); }), error);
    // Capturing only reads.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::System | QDir::Hidden), filesBefore);
    if (!error.isEmpty())
        return;

    const QJsonObject &package = snapshot.package;
    // The exact key list also shows that the owner's device is not written into the package.
    QCOMPARE(package.keys(), kPackageKeys);
    QCOMPARE(package.value("format").toString(), QStringLiteral("pet-tamsel.local-backup"));
    QCOMPARE(package.value("id").toString(), QStringLiteral("7d8e9f00-1a2b-4c3d-8e4f-5a6b7c8d9e0f"));
    QCOMPARE(package.value("createdAt").toDouble(), 1800000000123.0);
    QCOMPARE(package.value("profileID").toString(), c.owner.profileID);
    QCOMPARE(package.value("petInstanceID").toString(), c.owner.petInstanceID);
    QCOMPARE(package.value("scope").toString(), QStringLiteral("guest-local"));
    const QJsonObject modules = package.value("modules").toObject();
    QCOMPARE(modules.keys(), captured);
    QCOMPARE(snapshot.digests.keys(), captured);
    for (const QString &key : captured) {
        const QString file = session.module(key)->filename;
        // Each digest is taken over the file's own bytes, not over the exported module, so it can
        // later serve as a revision.
        QCOMPARE(snapshot.digests.value(key), digest(root.read(file)));
        const QJsonObject live = QJsonDocument::fromJson(root.read(file)).object();
        // The exported module keeps the payload and a schema version, and the owner fields of the
        // local file are left out.
        QCOMPARE(modules.value(key).toObject(),
                 (QJsonObject { { "schemaVersion", 1 }, { "payload", live.value("payload") } }));
    }
}

void BackupSessionTest::captureIsRepeatable()
{
    TestSupport::TempRoot root;
    writeStores(root);
    Session session(root.path(), FakeModules::owner().device, FakeModules::storeModules());
    const Snapshot first = session.capture(FakeModules::owner(), {});
    // The digests of one capture are valid revisions for the next, as long as the files stay the
    // same.
    const Snapshot second = session.capture(FakeModules::owner(), first.digests);
    QCOMPARE(second.digests, first.digests);
    // Only the modules are compared, since the id is new in each capture and the creation time may
    // differ as well.
    QCOMPARE(second.package.value("modules"), first.package.value("modules"));
    QVERIFY(second.package.value("id") != first.package.value("id"));
    QVERIFY(isUuidString(first.package.value("id").toString()));
}

// ---- package checks -------------------------------------------------------------------------

void BackupSessionTest::validatePackage_data()
{
    QTest::addColumn<PackageChange>("change");
    QTest::addColumn<QString>("error");

    const auto set = [](const char *key, QJsonValue value) {
        return PackageChange([=](QJsonObject &p) { p.insert(QString::fromLatin1(key), value); });
    };
    const auto setModule = [](const char *key, QJsonValue value) {
        return PackageChange([=](QJsonObject &p) {
            QJsonObject modules = p.value("modules").toObject();
            // An undefined value stands for removal, so one helper can replace, add or drop a
            // module.
            if (value.isUndefined())
                modules.remove(QString::fromLatin1(key));
            else
                modules.insert(QString::fromLatin1(key), value);
            // value() gave a copy of the modules object, so the edited copy has to be put back
            // into the package.
            p.insert("modules", modules);
        });
    };
    const QString id = QStringLiteral("0b6f1f5e-2a4c-4c1b-9d53-7e0f4f0a1c21");

    // The unchanged package must pass, or the refusals below would prove nothing about their
    // changes.
    QTest::newRow("captured") << PackageChange([](QJsonObject &) {}) << "";
    QTest::newRow("extra key") << set("device", "d") << "unknown or missing fields";
    QTest::newRow("missing key") << PackageChange([](QJsonObject &p) { p.remove("createdAt"); }) << "unknown or missing fields";
    QTest::newRow("other format") << set("format", "pet-tamsel.configuration") << "backup identity or version invalid";
    QTest::newRow("version 2") << set("version", 2) << "backup identity or version invalid";
    // The text "1" is not the number 1, so the type counts along with the value.
    QTest::newRow("version as text") << set("version", "1") << "backup identity or version invalid";
    QTest::newRow("other product") << set("product", "pet-other") << "backup identity or version invalid";
    // The scope has to match exactly; a different scope name is refused like a different format or
    // product.
    QTest::newRow("device scope") << set("scope", "guest-device-local") << "backup identity or version invalid";
    QTest::newRow("upper-case id") << set("id", id.toUpper()) << "backup identity or version invalid";
    QTest::newRow("nil profile") << set("profileID", "00000000-0000-0000-0000-000000000000")
                                 << "backup identity or version invalid";
    QTest::newRow("braced pet") << set("petInstanceID", "{" + id + "}") << "backup identity or version invalid";
    QTest::newRow("numeric profile") << set("profileID", 7) << "backup identity or version invalid";
    QTest::newRow("createdAt 0") << set("createdAt", 0) << "backup identity or version invalid";
    QTest::newRow("createdAt fraction") << set("createdAt", 1.5) << "backup identity or version invalid";
    QTest::newRow("modules as array") << set("modules", QJsonArray()) << "backup identity or version invalid";
    QTest::newRow("unregistered module") << setModule("weather", QJsonObject { { "schemaVersion", 1 }, { "payload", "" } })
                                         << "unsupported or invalid backup module";
    // The key is registered, but a string cannot be a module document. The next row has an object
    // that lacks its payload.
    QTest::newRow("module not an object") << setModule("preferences", "x") << "unsupported or invalid backup module";
    QTest::newRow("module refused by its check") << setModule("preferences", QJsonObject { { "schemaVersion", 1 } })
                                                 << "unsupported or invalid backup module";
    QTest::newRow("farm missing") << setModule("farm", QJsonValue::Undefined) << "required backup module missing";
    QTest::newRow("schedule may be absent") << setModule("schedule", QJsonValue::Undefined) << "";
    // The payload alone has 8388608 characters, so with the text around it the package is over the
    // limit. The bound applies to the whole package.
    QTest::newRow("over 8 MiB") << setModule("schedule", QJsonObject { { "schemaVersion", 1 }, { "payload", QString(8388608, 'p') } })
                                << "backup exceeds size limit";
}

void BackupSessionTest::validatePackage()
{
    QFETCH(PackageChange, change);
    QFETCH(QString, error);
    // The session that made this package is already gone, so the package is checked by another
    // session on another root.
    QJsonObject package = validPackage();
    change(package);
    TestSupport::TempRoot root;
    // This root holds no store files: checking a package depends on the registered modules and not
    // on what is stored.
    Session session(root.path(), FakeModules::owner().device, FakeModules::storeModules());
    QCOMPARE(thrownBy([&] { session.validatePackage(package); }), error);
}

void BackupSessionTest::decodeRefusesBadPackages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    const QJsonObject package = validPackage();
    const QByteArray good = canonical(package);
    // The changed package is written in canonical form again, so it passes the decoder and only
    // the changed value can cause the refusal.
    const auto with = [&package](const char *key, const QJsonValue &value) {
        QJsonObject changed = package;
        changed.insert(QString::fromLatin1(key), value);
        return canonical(changed);
    };
    QByteArray duplicate = good;
    // Position 1 is just after the opening brace. The document then has version twice with the
    // same value, and the parsed object looks valid, so only the bytes show the repeat.
    duplicate.insert(1, "\"version\":1,");

    QTest::newRow("valid") << good << "";
    QTest::newRow("wrong format") << with("format", "pet-tamsel.configuration") << "backup identity or version invalid";
    QTest::newRow("wrong owner form")
        << with("profileID", package.value("profileID").toString().toUpper()) << "backup identity or version invalid";
    // The padding brings the total to exactly MaxDocumentBytes + 1, because the document's own
    // length is subtracted. The message is about size and not about the trailing spaces.
    QTest::newRow("oversized") << good + QByteArray(MaxDocumentBytes + 1 - good.size(), ' ') << "empty or oversized document";
    QTest::newRow("empty") << QByteArray() << "empty or oversized document";
    QTest::newRow("duplicate keys") << duplicate << "invalid or noncanonical document";
    // Half of the document ends in the middle of the JSON, like a copy that was cut off.
    QTest::newRow("truncated") << good.left(good.size() / 2) << "invalid or noncanonical document";
    QTest::newRow("pretty-printed") << QJsonDocument(package).toJson(QJsonDocument::Indented) << "invalid or noncanonical document";
    QTest::newRow("trailing newline") << good + '\n' << "invalid or noncanonical document";
}

void BackupSessionTest::decodeRefusesBadPackages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    TestSupport::TempRoot root;
    Session session(root.path(), FakeModules::owner().device, FakeModules::storeModules());
    QJsonObject decoded;
    QCOMPARE(thrownBy([&] { decoded = session.decode(bytes); }), error);
    // A valid package decodes to an object that gives the same bytes when written again.
    if (error.isEmpty())
        QCOMPARE(canonical(decoded), bytes);
}

// ---- export ---------------------------------------------------------------------------------

void BackupSessionTest::exportRoundTrip()
{
    TestSupport::TempRoot root;
    writeStores(root);
    TestSupport::TempRoot outside;
    Session session(root.path(), FakeModules::owner().device, FakeModules::storeModules());
    const Snapshot snapshot = session.capture(FakeModules::owner(), {});
    // The name is non-ASCII, so the path's conversion to the file system's encoding is tested
    // along with the export.
    const QString target = outside.filePath(QStringLiteral("塔森备份.json"));
    outside.write(QStringLiteral("塔森备份.json"), "older backup"); // replaced, not appended to
    // The old file can be read by others. The export must not keep that mode, which the check for
    // 0600 below confirms.
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    QVERIFY2(session.exportFile(target, snapshot), qPrintable(session.error()));
    QCOMPARE(session.error(), QString());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));

    const QByteArray bytes = readFile(target, MaxDocumentBytes);
    // The file holds exactly the canonical package, without a trailing newline or other text
    // around it.
    QCOMPARE(bytes, canonical(snapshot.package));
    const QJsonObject again = session.decode(bytes);
    QCOMPARE(again.keys(), kPackageKeys);
    QCOMPARE(again, snapshot.package);
    QCOMPARE(canonical(again), bytes);
    // Only the target may remain in the folder, so neither a temporary file nor a second copy of
    // the old backup is left.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "塔森备份.json" });
}

void BackupSessionTest::exportRefusals_data()
{
    QTest::addColumn<QString>("where");   // "root:" or "out:" prefix, or a relative path as given
    QTest::addColumn<bool>("breakPackage");
    QTest::addColumn<QString>("error");

    const QString live = QStringLiteral("backup export cannot overwrite live profile files");
    QTest::newRow("the storage root itself") << "root:" << false << live;
    QTest::newRow("a store file") << "root:/farm-v1.json" << false << live;
    QTest::newRow("a new file inside the root") << "root:/sub/backup.json" << false << live;
    // On a file system that ignores case both spellings name the same folder, so the comparison
    // with the root must ignore case too.
    QTest::newRow("the root spelled in other case") << "ROOT:/backup.json" << false << live;
    // out/.. leads back to the common parent, so the text begins outside while the cleaned path
    // lies inside the root.
    QTest::newRow("back into the root through ..") << "out:/../root/backup.json" << false << live;
    QTest::newRow("relative path") << "backup.json" << false << live;
    // The link leads to a folder outside the root, so it is refused for being a link and not for
    // where it points.
    QTest::newRow("linked folder") << "out:/linked/backup.json" << false << live;
    QTest::newRow("target is a link") << "out:/link.json" << false << live;
    // The path is acceptable here, so the error comes from checking the package.
    QTest::newRow("package fails its check") << "out:/backup.json" << true << "required backup module missing";
    // Unlike the storage root, a missing export folder is not created.
    QTest::newRow("folder missing") << "out:/missing/backup.json" << false << "backup file could not be saved";
    QTest::newRow("target is a folder") << "out:/elsewhere" << false << "backup file could not be saved";
}

void BackupSessionTest::exportRefusals()
{
    QFETCH(QString, where);
    QFETCH(bool, breakPackage);
    QFETCH(QString, error);
    TestSupport::TempRoot base;
    // root and out are siblings below one base, so a single listing covers the storage side and
    // the export side.
    const QString rootPath = base.filePath(QStringLiteral("root"));
    const QString outPath = base.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(rootPath));
    base.write(QStringLiteral("out/elsewhere/keep.json"), "keep");
    QVERIFY(QFile::link(outPath + "/elsewhere", outPath + "/linked"));
    QVERIFY(QFile::link(outPath + "/elsewhere/keep.json", outPath + "/link.json"));

    const Owner o = FakeModules::owner();
    // There is no schedule file; it is optional, so the capture below still succeeds.
    base.write("root/farm-v1.json", canonical(FakeModules::localDocument(o, "f")));
    base.write("root/local-tools-v1.json", canonical(FakeModules::localDocument(o, "p")));
    base.write("root/shortcuts-local-v1.json", canonical(FakeModules::localDocument(o, "s")));
    Session session(rootPath, o.device, FakeModules::storeModules());
    QVERIFY(session.ready());
    Snapshot snapshot = session.capture(o, {});
    // The package is damaged after the capture, as capture itself would not return one without a
    // farm. exportFile must therefore check the package it is given.
    if (breakPackage) {
        QJsonObject modules = snapshot.package.value("modules").toObject();
        modules.remove("farm");
        snapshot.package.insert("modules", modules);
    }

    // The prefix is replaced by the real folder: root:/sub/backup.json becomes the root path
    // followed by /sub/backup.json. A path without a prefix stays relative as it is.
    QString path = where;
    if (where.startsWith("root:"))
        path = rootPath + where.mid(5);
    else if (where.startsWith("ROOT:"))
        path = rootPath.toUpper() + where.mid(5);
    else if (where.startsWith("out:"))
        path = outPath + where.mid(4);

    const auto listing = [&base] {
        QStringList all;
        QDirIterator it(base.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        // QDirIterator promises no fixed order, so the list is sorted before two of them are
        // compared.
        all.sort();
        return all;
    };
    // Taken after the session and the capture, so the lock file belongs to the expected state.
    const QStringList before = listing();
    const QByteArray farmBefore = base.read("root/farm-v1.json");

    QVERIFY(!session.exportFile(path, snapshot));
    QCOMPARE(session.error(), error);
    // A refused export is not fatal: the message is kept, but the session stays usable and a
    // caller can try another path. A call of fail, by contrast, ends readiness.
    QVERIFY(session.usable());
    QVERIFY(session.ready());
    // Nothing partial anywhere: no new file, no temporary file, the link target untouched.
    QCOMPARE(listing(), before);
    // This file is what both links under out lead to, so it would change if the export wrote
    // through the linked target.
    QCOMPARE(base.read("out/elsewhere/keep.json"), QByteArray("keep"));
    QCOMPARE(base.read("root/farm-v1.json"), farmBefore);
}

QTEST_GUILESS_MAIN(BackupSessionTest)
#include "tst_backup_session.moc"
