/*
 * Drives a LocalTools store in a temporary directory and checks what it leaves in its JSON
 * document, its settings in memory and its signals. The stores made by make() read two clocks that
 * the tests set by hand, one for the reminders and one for the breathing exercise, so timed
 * behaviour is reached by moving a clock and calling tick() rather than by waiting. Expected
 * documents are built as exact text and compared byte for byte. A store holds a lock while it
 * lives, so a test that reopens a document has to destroy the first store before making the next.
 */
#include "LocalTools.h"

#include "FakeClock.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

// Real UUIDs are needed: a store given a malformed or nil one does not open. The pair is also part
// of the document text built below, so builders and stores must use the same values.
const QString profile = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
const QString pet = QStringLiteral("6f1c2a9e-3b4d-4c5e-8f70-112233445566");
const QString docName = QStringLiteral("local-tools-v1.json");

// The store's own texts, repeated word for word and compared whole. They tell the tests which
// check stopped the store: a link found on opening gives textDirectory, one found by a save gives
// textNotWritable, and other bytes on disk give textModified.
const QString textDirectory = QStringLiteral("本地设置目录或身份无效。");
const QString textLock = QStringLiteral("另一实例正在使用本地设置，未修改资料。");
const QString textUnreadable = QStringLiteral("本地设置无法读取，原文件已保留。");
const QString textDamaged = QStringLiteral("本地设置损坏或所属身份不符，原文件已保留。");
const QString textNotWritable = QStringLiteral("本地设置不可写。");
const QString textModified = QStringLiteral("本地设置已被外部修改，操作未提交。");

// Nine keys in alphabetical order and without spaces, which is how QJsonDocument writes an object
// in compact form. The order matters, since this text is compared with the bytes of the file and a
// document with its keys in another order is refused.
const QByteArray defaultSettingsJson =
    R"({"breathingMinutes":3,"movementEnabled":true,"movementMinutes":60,"petAssetPack":"H3",)"
    R"("reduceMotion":false,"soundEnabled":false,"waterEnabled":true,"waterMinutes":45,"weather":"cloudy"})";
// The eight keys of an import: those above without weather, which stays with the store when
// preferences are adopted. All values but waterEnabled differ from the defaults, so a mix-up of
// the two sets shows.
const QByteArray importedSettingsJson =
    R"({"breathingMinutes":5,"movementEnabled":false,"movementMinutes":30,"petAssetPack":"OriginalVideo",)"
    R"("reduceMotion":true,"soundEnabled":true,"waterEnabled":true,"waterMinutes":20})";
// 64 lower-case hex digits, the form asked of a source digest. The tests pass it along as text and
// do not tie it to a hash of the imported settings.
const QByteArray digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Put together as text rather than through QJsonObject, so that a change of key order or spacing
// in the store's output shows as a difference. Tests that need some other fault replace a piece of
// the result.
QByteArray v1Document(const QByteArray &settings = defaultSettingsJson, const QString &profileID = profile)
{
    return R"({"petInstanceID":")" + pet.toUtf8() + R"(","product":"pet-tamsel","profileID":")"
           + profileID.toUtf8() + R"(","schemaVersion":1,"scope":"guest-local","settings":)" + settings + "}";
}

// Version 2 adds beforePreferenceImport, which sorts before petInstanceID and so comes first. It
// takes either a rollbackPoint() or {} when there is nothing to switch back to.
QByteArray v2Document(const QByteArray &beforeImport, const QByteArray &settings = defaultSettingsJson)
{
    return R"({"beforePreferenceImport":)" + beforeImport + R"(,"petInstanceID":")" + pet.toUtf8()
           + R"(","product":"pet-tamsel","profileID":")" + profile.toUtf8()
           + R"(","schemaVersion":2,"scope":"guest-local","settings":)" + settings + "}";
}

// What an import leaves behind for switching back: the preferences from before it and the digest
// handed over with it. The settings must be the eight without weather, or the document is refused
// on opening.
QByteArray rollbackPoint(const QByteArray &settings, const QByteArray &sha)
{
    return R"({"settings":)" + settings + R"(,"sourceSHA256":")" + sha + R"("})";
}

// Hashes the bytes as they lie on disk. The store's revision is compared with this, so a revision
// stands for the exact bytes and not for the parsed content.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Gives an empty object for text that does not parse or is no object at top level, so a test that
// relies on well-formed input has to check for that.
QJsonObject parse(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Parsing alone is not enough, as QUuid also takes braces and upper case. Writing the parsed UUID
// back and comparing the text leaves just the lower-case form without braces.
bool isCanonicalUuid(const QString &text)
{
    const QUuid id(text);
    return !id.isNull() && id.toString(QUuid::WithoutBraces) == text;
}

} // namespace

// Qt Test runs the private slots as tests, once per row where a slot of the same name ending in
// _data supplies rows. The fixtures are members while the stores are locals of the tests, so the
// directory and the clocks outlive each store that uses them.
class LocalToolsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestSupport::TempRoot> root;
    TestSupport::FakeClock wall;
    // In seconds. The stores read it through a lambda that captures this, so an assignment here is
    // what moves an exercise forward.
    double breathClock = 100.0;

    // By default the store lies in the temporary directory itself and its timers stay off. Calling
    // this while another store on the same directory is alive gives an unhealthy one, since the
    // lock is held.
    std::unique_ptr<LocalTools> make(bool startTimers = false, const QString &dir = QString())
    {
        return std::make_unique<LocalTools>(dir.isEmpty() ? root->path() : dir, profile, pet, wall.millis(),
                                            [this] { return breathClock; }, startTimers);
    }
    QByteArray fileBytes() const { return root->read(docName); }
    static QString state(const LocalTools &t) { return t.breathing().value("state").toString(); }
    // Goes through the meta-object by name, which works whatever access the slot has in its class.
    // A failed QVERIFY in a helper like this returns from the helper alone; the calling test is
    // marked as failed but runs on.
    static void tick(LocalTools &t) { QVERIFY(QMetaObject::invokeMethod(&t, "tick")); }

    // After any failure: nothing writable, the exercise idle and the reminders held.
    static void verifyFailedQuietly(const LocalTools &t, const QString &message)
    {
        QVERIFY(!t.healthy());
        QCOMPARE(t.error(), message);
        QCOMPARE(t.breathingState(), QStringLiteral("idle"));
        QVERIFY(t.breathing().value("state") == QStringLiteral("idle"));
        // reminders() is not const, hence the cast; the scheduler is asked for its state and not
        // changed.
        QVERIFY(const_cast<LocalTools &>(t).reminders()->paused());
    }

private slots:
    // Runs before each test function and each data row. Both clocks go back to their start because
    // a test may leave the breathing clock far ahead or even at NaN.
    void init()
    {
        root = std::make_unique<TestSupport::TempRoot>();
        QVERIFY(root->isValid());
        wall.set(1'800'000'000'000);
        breathClock = 100.0;
    }

    // Opening where no document exists writes one at version 1. The other figures follow from the
    // defaults: 3 minutes of breathing are 180 seconds left, and the reminders count down from
    // 45:00 and 60:00.
    void firstStartWritesDefaults()
    {
        auto t = make();
        QVERIFY(t->healthy());
        QCOMPARE(t->error(), QString());
        const QByteArray bytes = fileBytes();
        QCOMPARE(bytes, v1Document());
        QCOMPARE(t->storeRevision(), sha256Hex(bytes));
        QCOMPARE(t->schemaVersion(), 1);
        QCOMPARE(t->settingsObject(), parse(defaultSettingsJson));
        QCOMPARE(t->settings().value("weather").toString(), QStringLiteral("cloudy"));
        // The token is separate from the revision. adoptSettings() and restoreSettings() ask for
        // it, to see that the caller is still working from the current settings.
        QVERIFY(isCanonicalUuid(t->settingsToken()));
        QVERIFY(!t->canRestoreSettings());
        QVERIFY(QFile::exists(root->filePath(docName + ".lock")));
        QCOMPARE(t->reminders()->waterText(), QStringLiteral("45:00"));
        QCOMPARE(t->reminders()->movementText(), QStringLiteral("60:00"));
        QVERIFY(!t->reminders()->paused());
        QCOMPARE(t->breathing().value("remaining").toDouble(), 180.0);
        QVERIFY(!t->quiet());
    }

    void preferencesPersistAcrossReopen()
    {
        QString firstToken;
        {
            // The block ends the first store before the second is made; otherwise the second would
            // find the lock held. The token is copied out so that it can be compared after its
            // store is gone.
            auto t = make();
            QVERIFY(t->setSetting("soundEnabled", true));
            QVERIFY(t->setSetting("weather", "rain"));
            QVERIFY(t->setSetting("waterMinutes", 30));
            QVERIFY(t->setSetting("breathingMinutes", 5));
            QVERIFY(t->setSetting("petAssetPack", "OriginalVideo"));
            firstToken = t->settingsToken();
        }
        const QByteArray saved = fileBytes();
        // The five edits add up: each kept what the earlier ones had set, and the four keys not
        // touched still have their defaults.
        QCOMPARE(saved, v1Document(R"({"breathingMinutes":5,"movementEnabled":true,"movementMinutes":60,)"
                                   R"("petAssetPack":"OriginalVideo","reduceMotion":false,"soundEnabled":true,)"
                                   R"("waterEnabled":true,"waterMinutes":30,"weather":"rain"})"));

        auto t = make();
        QVERIFY(t->healthy());
        QCOMPARE(fileBytes(), saved); // reading writes nothing
        QCOMPARE(t->storeRevision(), sha256Hex(saved));
        QCOMPARE(t->settings().value("soundEnabled").toBool(), true);
        QCOMPARE(t->settings().value("weather").toString(), QStringLiteral("rain"));
        QCOMPARE(t->settings().value("petAssetPack").toString(), QStringLiteral("OriginalVideo"));
        QCOMPARE(t->reminders()->waterText(), QStringLiteral("30:00"));
        QCOMPARE(t->breathing().value("remaining").toDouble(), 300.0);
        QCOMPARE(t->breathing().value("remainingText").toString(), QStringLiteral("05:00"));
        QVERIFY(isCanonicalUuid(t->settingsToken()));
        // The bytes and the revision are the same, but the token is new. It belongs to one opening
        // of the store, so one remembered from an earlier run no longer matches.
        QVERIFY(t->settingsToken() != firstToken);
    }

    // A version 2 document opens as it is, and an ordinary edit keeps both its version and its
    // switch-back point: after the weather changes to snow, the eight settings and the digest in
    // the point are still the ones written here.
    void acceptsItsOwnVersionTwoDocument()
    {
        const QByteArray bytes =
            v2Document(rollbackPoint(importedSettingsJson, digest));
        root->write(docName, bytes);
        auto t = make();
        QVERIFY2(t->healthy(), qPrintable(t->error()));
        QCOMPARE(t->schemaVersion(), 2);
        QVERIFY(t->canRestoreSettings());
        QCOMPARE(t->storeRevision(), sha256Hex(bytes));
        QVERIFY(t->setSetting("weather", "snow"));
        QCOMPARE(fileBytes(), v2Document(rollbackPoint(importedSettingsJson, digest),
                                         QByteArray(defaultSettingsJson).replace("cloudy", "snow")));
    }

    // Rows built from a good document change one thing in it, so that a refusal can be traced to
    // one rule. textUnreadable is expected for a file that is empty or over 16384 bytes; what is
    // read and then found wrong gives textDamaged.
    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QByteArray good = v1Document();
        QTest::newRow("empty file") << QByteArray() << textUnreadable;
        // Spaces after the JSON do not keep it from parsing, so this row and the next differ in
        // length alone. 16385 bytes are too many; 16384 are read and then refused, because the
        // bytes are not exactly what the store would write.
        QTest::newRow("one byte over the limit") << good + QByteArray(16385 - good.size(), ' ') << textUnreadable;
        QTest::newRow("at the limit is read, then refused") << good + QByteArray(16384 - good.size(), ' ')
                                                            << textDamaged;
        QTest::newRow("not JSON") << QByteArray("{\"schemaVersion\":") << textDamaged;
        QTest::newRow("top level array") << QByteArray("[1]") << textDamaged;
        QTest::newRow("pretty printed")
            << QJsonDocument(parse(good)).toJson(QJsonDocument::Indented) << textDamaged;
        // Takes product out of its place and puts it back right after the opening brace. The
        // parsed content is the same as in the good document, so it is the order of the keys that
        // gets it refused.
        QByteArray reordered = QByteArray(good).replace(R"("product":"pet-tamsel",)", "");
        reordered.insert(1, R"("product":"pet-tamsel",)");
        QTest::newRow("keys reordered") << reordered << textDamaged;
        // The version and beforePreferenceImport go together: version 1 must not have the key and
        // version 2 must. This row and the next each break one side of that.
        QTest::newRow("version 1 with rollback point")
            << QByteArray(v2Document("{}")).replace(R"("schemaVersion":2)", R"("schemaVersion":1)") << textDamaged;
        QTest::newRow("version 2 without rollback point")
            << QByteArray(good).replace(R"("schemaVersion":1)", R"("schemaVersion":2)") << textDamaged;
        QTest::newRow("version 3") << QByteArray(good).replace(R"("schemaVersion":1)", R"("schemaVersion":3)")
                                   << textDamaged;
        QTest::newRow("version as text") << QByteArray(good).replace(R"("schemaVersion":1)", R"("schemaVersion":"1")")
                                         << textDamaged;
        // Breathing takes certain lengths rather than a range: these tests see 1, 3 and 5
        // accepted, and 4 and 6 refused.
        QTest::newRow("breathing 4") << QByteArray(good).replace(R"("breathingMinutes":3)", R"("breathingMinutes":4)")
                                     << textDamaged;
        QTest::newRow("fractional minutes") << QByteArray(good).replace(R"("waterMinutes":45)", R"("waterMinutes":45.5)")
                                            << textDamaged;
        QTest::newRow("minutes as text") << QByteArray(good).replace(R"("waterMinutes":45)", R"("waterMinutes":"45")")
                                         << textDamaged;
        QTest::newRow("unknown weather") << QByteArray(good).replace("cloudy", "foggy") << textDamaged;
        QTest::newRow("extra settings key")
            << QByteArray(good).replace(R"("weather":"cloudy")", R"("weather":"cloudy","zoom":1)") << textDamaged;
        QTest::newRow("extra envelope key")
            << QByteArray(good).replace(R"("scope":"guest-local")", R"("scope":"guest-local","zz":1)") << textDamaged;
        QTest::newRow("other scope") << QByteArray(good).replace("guest-local", "device-local") << textDamaged;
        // A well-formed UUID, so the refusal comes from the mismatch with the store's own profile
        // and not from the form.
        QTest::newRow("other profile")
            << v1Document(defaultSettingsJson, QStringLiteral("2c5ea4c0-4067-11e9-8bad-9b1deb4d3b7d")) << textDamaged;
        QTest::newRow("upper-case source digest")
            << v2Document(rollbackPoint(importedSettingsJson, digest.toUpper())) << textDamaged;
        // The doubled backslash puts a JSON escape into the text, which parses to the digest
        // followed by a real newline. A pattern ending in $ also matches before a final newline
        // and would let this pass.
        QTest::newRow("source digest with a final newline")
            << v2Document(rollbackPoint(importedSettingsJson, digest + "\\n")) << textDamaged;
        QTest::newRow("rollback point with weather")
            << v2Document(rollbackPoint(defaultSettingsJson, digest)) << textDamaged;
    }
    // A refusal must not cost the user the file, so its bytes are compared after opening and once
    // more after an edit and an exercise have been tried. The empty revision shows that the
    // document was not taken as the store's own.
    void refusedDocuments()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        root->write(docName, bytes);
        auto t = make();
        verifyFailedQuietly(*t, message);
        QCOMPARE(fileBytes(), bytes);
        QCOMPARE(t->storeRevision(), QString());
        QVERIFY(!t->setSetting("weather", "night"));
        t->startBreathing();
        QCOMPARE(t->breathingState(), QStringLiteral("idle"));
        QCOMPARE(fileBytes(), bytes);
        QCOMPARE(t->error(), message); // refusals add no message of their own
    }

    // An empty pet ID is answered with an exception, unlike a malformed one, which gives an
    // unhealthy store. The constructor throws, so there is no store to ask for an error text, and
    // neither document nor lock is left in the directory.
    void emptyPetInstanceThrows()
    {
        try {
            LocalTools t(root->path(), profile, QString(), {}, {}, false);
            QFAIL("no exception");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("Reminder scheduler requires a pet instance"));
        }
        QCOMPARE(QDir(root->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void invalidIdentityTouchesNothing_data()
    {
        QTest::addColumn<QString>("profileID");
        QTest::addColumn<QString>("petID");
        QTest::newRow("pet not a UUID") << profile << QStringLiteral("pet-1");
        QTest::newRow("nil profile") << QStringLiteral("00000000-0000-0000-0000-000000000000") << pet;
        QTest::newRow("empty profile") << QString() << pet;
    }
    void invalidIdentityTouchesNothing()
    {
        QFETCH(QString, profileID);
        QFETCH(QString, petID);
        // This directory does not exist yet. That it is still absent afterwards shows that a bad
        // identity is turned down before anything is created.
        const QString dir = root->filePath("guest");
        LocalTools t(dir, profileID, petID, wall.millis(), [this] { return breathClock; }, false);
        verifyFailedQuietly(t, textDirectory);
        QVERIFY(!QFileInfo::exists(dir));
    }

    void linkedPathsAreRefused()
    {
        // The directory itself a link.
        QVERIFY(QDir().mkpath(root->filePath("real")));
        // The target is an ordinary empty directory in which a store could open, so the link is
        // the reason for the refusal. The target must stay empty, without document or lock.
        QVERIFY(QFile::link(root->filePath("real"), root->filePath("linked")));
        {
            auto t = make(false, root->filePath("linked"));
            verifyFailedQuietly(*t, textDirectory);
        }
        QCOMPARE(QDir(root->filePath("real")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

        // The document a link to another file.
        const QByteArray other = v1Document();
        // The linked file holds a document this store would accept, so its content cannot be what
        // gets it refused.
        root->write("other.json", other);
        QVERIFY(QFile::link(root->filePath("other.json"), root->filePath(docName)));
        auto t = make();
        verifyFailedQuietly(*t, textDirectory);
        QCOMPARE(root->read("other.json"), other);
    }

    // The link leads to the same bytes the store last wrote, so comparing contents would find
    // nothing wrong; the save has to look at the path itself. The target is checked too, because a
    // write through the link would land there.
    void documentLinkedWhileRunningStopsWrites()
    {
        auto t = make();
        const QByteArray bytes = fileBytes();
        root->write("other.json", bytes);
        QVERIFY(QFile::remove(root->filePath(docName)));
        QVERIFY(QFile::link(root->filePath("other.json"), root->filePath(docName)));
        // A failed save signals changed once, which lets a listener learn that the store has
        // become unhealthy. A refused value signals nothing.
        QSignalSpy changed(t.get(), &LocalTools::changed);
        QVERIFY(!t->setSetting("weather", "night"));
        verifyFailedQuietly(*t, textNotWritable);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(root->read("other.json"), bytes);
    }

    // The lock also works between two stores of one process. The second writes nothing, and the
    // holder is not disturbed: it can still save afterwards.
    void secondInstanceFindsTheLockHeld()
    {
        auto first = make();
        QVERIFY(first->healthy());
        const QByteArray bytes = fileBytes();
        auto second = make();
        verifyFailedQuietly(*second, textLock);
        QCOMPARE(fileBytes(), bytes);
        QVERIFY(first->setSetting("weather", "night"));
    }

    // Values are taken by type and not converted: text for an interval and a 1 for a boolean are
    // refused, although QVariant could convert both. A double is accepted when it is whole, so
    // 30.0 passes and 45.5 does not. Intervals may go up to 240, and 0 is too small.
    void setSetting_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("weather night") << QStringLiteral("weather") << QVariant("night") << true;
        QTest::newRow("sound on") << QStringLiteral("soundEnabled") << QVariant(true) << true;
        QTest::newRow("longest interval") << QStringLiteral("movementMinutes") << QVariant(240) << true;
        QTest::newRow("whole double") << QStringLiteral("waterMinutes") << QVariant(30.0) << true;
        QTest::newRow("breathing five") << QStringLiteral("breathingMinutes") << QVariant(5) << true;
        QTest::newRow("unknown key") << QStringLiteral("volume") << QVariant(3) << false;
        QTest::newRow("interval zero") << QStringLiteral("waterMinutes") << QVariant(0) << false;
        QTest::newRow("interval 241") << QStringLiteral("waterMinutes") << QVariant(241) << false;
        QTest::newRow("fractional interval") << QStringLiteral("waterMinutes") << QVariant(45.5) << false;
        QTest::newRow("interval as text") << QStringLiteral("waterMinutes") << QVariant("30") << false;
        // NaN compares false with every number, so a check that merely rejects values below or
        // above the limits would let it through.
        QTest::newRow("not a number") << QStringLiteral("waterMinutes") << QVariant(std::nan("")) << false;
        QTest::newRow("breathing four") << QStringLiteral("breathingMinutes") << QVariant(4) << false;
        QTest::newRow("pack in wrong case") << QStringLiteral("petAssetPack") << QVariant("h3") << false;
        QTest::newRow("boolean as number") << QStringLiteral("soundEnabled") << QVariant(1) << false;
        QTest::newRow("no value") << QStringLiteral("reduceMotion") << QVariant() << false;
    }
    void setSetting()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        auto t = make();
        const QByteArray before = fileBytes();
        const QString token = t->settingsToken();
        QSignalSpy changed(t.get(), &LocalTools::changed);
        QSignalSpy settingsChanged(t.get(), &LocalTools::settingsChanged);
        QCOMPARE(t->setSetting(key, value), accepted);
        QVERIFY(t->healthy());
        // A refused value leaves no trace: no write, no signal, no new token and no error text,
        // and the store stays healthy. A failed save is different, as it makes the store unhealthy
        // for good.
        if (!accepted) {
            QCOMPARE(fileBytes(), before);
            QCOMPARE(t->settingsToken(), token);
            QCOMPARE(changed.count() + settingsChanged.count(), 0);
            QCOMPARE(t->error(), QString());
            return;
        }
        QCOMPARE(settingsChanged.count(), 1);
        QVERIFY(changed.count() >= 1);
        // Both sides are turned into JSON values so that a 30 kept as an integer equals the 30.0
        // that was passed in.
        QCOMPARE(QJsonValue::fromVariant(t->settings().value(key)), QJsonValue::fromVariant(value));
        QCOMPARE(parse(fileBytes()).value("settings").toObject(), t->settingsObject());
        QCOMPARE(t->storeRevision(), sha256Hex(fileBytes()));
        QVERIFY(t->settingsToken() != token);
        // An edit does not raise the version; adopting imported preferences does.
        QCOMPARE(t->schemaVersion(), 1);
    }

    void setSettingWithCurrentValueWritesNothing_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("integer") << QVariant(45);
        // Equal to the stored 45 as a number, so it has to count as no change although the type of
        // the variant differs.
        QTest::newRow("whole double") << QVariant(45.0);
    }
    void setSettingWithCurrentValueWritesNothing()
    {
        QFETCH(QVariant, value);
        auto t = make();
        const QString token = t->settingsToken();
        // A foreign edit would be caught by any save; none may happen.
        root->write(docName, v1Document() + " ");
        QSignalSpy changed(t.get(), &LocalTools::changed);
        QSignalSpy settingsChanged(t.get(), &LocalTools::settingsChanged);
        // The answer is true although nothing is saved, since the wanted value is already in
        // place. The space added to the file above would have made a save fail and left the store
        // unhealthy.
        QVERIFY(t->setSetting("waterMinutes", value));
        QCOMPARE(changed.count() + settingsChanged.count(), 0);
        QCOMPARE(t->settingsToken(), token);
        QVERIFY(t->healthy());
    }

    void settingsDriveTheReminders()
    {
        auto t = make();
        QVERIFY(t->setSetting("waterMinutes", 20));
        QCOMPARE(t->reminders()->waterText(), QStringLiteral("20:00"));
        QVERIFY(t->setSetting("movementEnabled", false));
        QCOMPARE(t->reminders()->movementText(), QStringLiteral("已关闭"));
        // 20 minutes are 1200000 ms. The store was made without timers, so the scheduler's tick is
        // called by hand to make it look at the clock. With movement switched off, water is what
        // falls due.
        wall.advance(20 * 60000);
        t->reminders()->tick();
        QCOMPARE(t->reminders()->pendingKind(), QStringLiteral("water"));
    }

    void foreignEditStopsTheNextSave_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::newRow("edited") << false;
        QTest::newRow("deleted") << true;
    }
    void foreignEditStopsTheNextSave()
    {
        QFETCH(bool, remove);
        auto t = make();
        t->startBreathing();
        // The foreign text is itself a valid document. What stops the save is that it differs from
        // what the store last wrote, not that it is damaged.
        const QByteArray edited = QByteArray(v1Document()).replace("cloudy", "sunny");
        if (remove)
            QVERIFY(QFile::remove(root->filePath(docName)));
        else
            root->write(docName, edited);
        QVERIFY(!t->setSetting("weather", "night"));
        verifyFailedQuietly(*t, textModified);
        QVERIFY(!t->quiet());
        QCOMPARE(fileBytes(), remove ? QByteArray() : edited);
        // The file is missing exactly when this row removed it: the failed save does not write a
        // deleted document again.
        QVERIFY(!QFile::exists(root->filePath(docName)) == remove);
        // Memory keeps cloudy, neither the night that could not be saved nor the sunny of the
        // foreign edit.
        QCOMPARE(t->settings().value("weather").toString(), QStringLiteral("cloudy"));

        // Unhealthy is final: no operation writes or restarts anything.
        QVERIFY(!t->setSetting("weather", "snow"));
        t->startBreathing();
        t->setRemindersPaused(false);
        QVERIFY(t->reminders()->paused());
        QCOMPARE(t->breathingState(), QStringLiteral("idle"));
        // The current token and valid settings are passed, so the unhealthy state is what gets
        // this refused.
        QVERIFY(!t->adoptSettings(parse(importedSettingsJson), QString::fromLatin1(digest), t->settingsToken()));
        QCOMPARE(t->error(), textModified);
    }

    void failureDuringARunStopsTheTimer()
    {
        auto t = make(true);
        t->startBreathing();
        // Found by its object name, so renaming the timer in the store makes this return null.
        auto *timer = t->findChild<QTimer *>("breathingTimer");
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 50);
        root->write(docName, "{}");
        QVERIFY(!t->setSetting("soundEnabled", true));
        QVERIFY(!timer->isActive());
        QCOMPARE(t->breathing().value("state").toString(), QStringLiteral("idle"));
        QVERIFY(t->reminders()->paused());
    }

    // The length of an exercise must not change under it, so this one key is locked both while
    // running and while paused. After a reset the new length applies at once: 5 minutes, 300
    // seconds left.
    void breathingMinutesLockedDuringAnExercise()
    {
        auto t = make();
        t->startBreathing();
        breathClock = 110.0;
        t->pauseBreathing();
        QCOMPARE(t->breathingState(), QStringLiteral("paused"));
        QVERIFY(!t->setSetting("breathingMinutes", 5));
        t->resumeBreathing();
        QVERIFY(!t->setSetting("breathingMinutes", 5));
        QVERIFY(t->setSetting("weather", "night")); // other keys stay editable

        t->resetBreathing();
        QVERIFY(t->setSetting("breathingMinutes", 5));
        QCOMPARE(t->breathingState(), QStringLiteral("idle"));
        QCOMPARE(t->breathing().value("remaining").toDouble(), 300.0);
        QCOMPARE(t->breathing().value("minutes").toInt(), 5);
    }

    void breathingRunThroughTheStore()
    {
        // The timer is a real one, but the test does not enter the event loop, so it does not fire
        // in between; each step is a new clock value followed by a call. Starting at 100 with 180
        // seconds to go puts the end at 280.
        auto t = make(true);
        QSignalSpy changed(t.get(), &LocalTools::changed);
        t->startBreathing();
        QCOMPARE(changed.count(), 1);
        QVERIFY(t->quiet());
        QVERIFY(t->reminders()->paused());
        auto *timer = t->findChild<QTimer *>("breathingTimer");
        QVERIFY(timer->isActive());

        // One second into a cycle of eight. The time left is 280 - 101 = 179, the progress is 1/8
        // = 0.125, which is an angle of pi/4, and the expansion (1 - cos(pi/4)) / 2 comes to about
        // 0.146.
        breathClock = 101.0;
        QVariantMap v = t->breathing();
        QCOMPARE(v.value("state").toString(), QStringLiteral("running"));
        QCOMPARE(v.value("remaining").toDouble(), 179.0);
        QCOMPARE(v.value("remainingText").toString(), QStringLiteral("02:59"));
        QCOMPARE(v.value("elapsed").toDouble(), 1.0);
        QCOMPARE(v.value("inhaling").toBool(), true);
        QVERIFY(qAbs(v.value("expansion").toDouble() - (1 - std::cos(M_PI / 4)) / 2) < 1e-12);
        QCOMPARE(v.value("cycleProgress").toDouble(), 0.125);

        // The pet's pose follows the cycle: two seconds in is a quarter cycle.
        breathClock = 102.0;
        QCOMPARE(t->breathingFramePosition(12, 2, -1), 5.0);

        // Besides signalling, this tick makes 102 the latest time the exercise has seen, which the
        // next one falls short of.
        tick(*t);
        QCOMPARE(changed.count(), 2);
        breathClock = 101.0; // the clock steps back a second
        tick(*t);
        // A clock that runs backwards pauses the exercise instead of giving time back. What is
        // left is counted from the latest good reading: 280 - 102 = 178, not 179.
        QCOMPARE(t->breathingState(), QStringLiteral("paused"));
        QVERIFY(!timer->isActive());
        QCOMPARE(t->breathing().value("remaining").toDouble(), 178.0);

        breathClock = 500.0;
        // Time spent paused does not count. Resuming at 500 with 178 seconds left moves the end to
        // 678, so at 510 there are 168 to go.
        t->resumeBreathing();
        QCOMPARE(t->breathingState(), QStringLiteral("running"));
        QVERIFY(timer->isActive());
        breathClock = 510.0;
        QCOMPARE(t->breathing().value("remaining").toDouble(), 168.0);

        breathClock = 1000.0; // long past the deadline
        // Pausing after the end completes the exercise instead of leaving it paused with no time
        // left. Quiet mode and the held reminders last through the completed state, until
        // resetBreathing().
        t->pauseBreathing();
        QCOMPARE(t->breathingState(), QStringLiteral("completed"));
        QVERIFY(!timer->isActive());
        QVERIFY(t->quiet());
        QVERIFY(t->reminders()->paused());
        QCOMPARE(t->breathing().value("remainingText").toString(), QStringLiteral("00:00"));

        t->resetBreathing();
        QCOMPARE(t->breathingState(), QStringLiteral("idle"));
        QVERIFY(!t->quiet());
        QVERIFY(!t->reminders()->paused());
        QCOMPARE(t->breathing().value("remaining").toDouble(), 180.0);
    }

    void tickEndsTheRun()
    {
        auto t = make(true);
        t->startBreathing();
        // 100 + 180, exactly the end, which already counts as over. The end is signalled once; a
        // further tick on the completed exercise stays silent.
        breathClock = 280.0;
        QSignalSpy changed(t.get(), &LocalTools::changed);
        tick(*t);
        QCOMPARE(t->breathingState(), QStringLiteral("completed"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!t->findChild<QTimer *>("breathingTimer")->isActive());
        tick(*t);
        QCOMPARE(changed.count(), 1);

        // A completed exercise starts again from the full time.
        breathClock = 300.0;
        // No reset is needed in between. The new end is 300 + 180 = 480, so at 310 there are 170
        // seconds left.
        t->startBreathing();
        QCOMPARE(t->breathingState(), QStringLiteral("running"));
        breathClock = 310.0;
        QCOMPARE(t->breathing().value("remaining").toDouble(), 170.0);
    }

    void timersStayOffWhenNotAsked()
    {
        auto t = make(false);
        t->startBreathing();
        QCOMPARE(t->breathingState(), QStringLiteral("running"));
        // The flag governs the timer and not the exercise: the state is running, and the timer
        // exists but was not started.
        QVERIFY(!t->findChild<QTimer *>("breathingTimer")->isActive());
        breathClock = std::nan("");
        t->startBreathing(); // already running: ignored
        // Pausing has to work even when the clock gives NaN, whereas resuming needs a finite
        // reading from which to set a new end.
        t->pauseBreathing();
        QCOMPARE(t->breathingState(), QStringLiteral("paused"));
        t->resumeBreathing(); // a clock that is not finite refuses the resume
        QCOMPARE(t->breathingState(), QStringLiteral("paused"));
    }

    // Two things hold the reminders, quiet mode and the user's own pause, and they run again once
    // neither applies. presentBreathing(true) makes the store quiet without an exercise, so
    // lifting the user's pause in that state does not release them.
    void quietModeAndReminderPause()
    {
        auto t = make();
        ReminderScheduler *r = t->reminders();
        t->presentBreathing(true);
        QVERIFY(t->quiet());
        QVERIFY(r->paused());
        QSignalSpy changed(t.get(), &LocalTools::changed);
        t->setRemindersPaused(false);
        QCOMPARE(changed.count(), 1); // also when nothing changed
        QVERIFY(r->paused());

        t->presentBreathing(false);
        QVERIFY(!t->quiet());
        QVERIFY(!r->paused());

        t->setRemindersPaused(true);
        QVERIFY(t->remindersPaused());
        QVERIFY(r->paused());
        QVERIFY(!t->quiet()); // the user's pause is not quiet mode
        t->setRemindersPaused(false);
        QVERIFY(!r->paused());

        // updateQuiet applies the same rule without signalling.
        r->setPaused(true);
        changed.clear();
        // Pausing the scheduler directly went past the store. This call works the pause out anew
        // from quiet mode and the user's choice, both off here, and so lifts it.
        t->updateQuiet();
        QVERIFY(!r->paused());
        QCOMPARE(changed.count(), 0);
    }

    void adoptAndSwitchBack()
    {
        auto t = make();
        // Not the default weather, so that the file shows where weather comes from after an import
        // that carries none: the adopted settings keep storm.
        QVERIFY(t->setSetting("weather", "storm"));
        const QJsonObject imported = parse(importedSettingsJson);
        QSignalSpy settingsChanged(t.get(), &LocalTools::settingsChanged);
        const QString token = t->settingsToken();
        QVERIFY(t->adoptSettings(imported, QString::fromLatin1(digest), token));
        QCOMPARE(settingsChanged.count(), 1);
        QCOMPARE(t->schemaVersion(), 2);
        QVERIFY(t->canRestoreSettings());
        QVERIFY(t->settingsToken() != token);
        const QByteArray adoptedSettings = R"({"breathingMinutes":5,"movementEnabled":false,"movementMinutes":30,)"
                                           R"("petAssetPack":"OriginalVideo","reduceMotion":true,"soundEnabled":true,)"
                                           R"("waterEnabled":true,"waterMinutes":20,"weather":"storm"})";
        // The eight preferences from before the import. Storm is not among them, as weather takes
        // no part in switching back.
        const QByteArray rollbackSettings = R"({"breathingMinutes":3,"movementEnabled":true,"movementMinutes":60,)"
                                            R"("petAssetPack":"H3","reduceMotion":false,"soundEnabled":false,)"
                                            R"("waterEnabled":true,"waterMinutes":45})";
        QCOMPARE(fileBytes(), v2Document(rollbackPoint(rollbackSettings, digest), adoptedSettings));
        QCOMPARE(t->reminders()->waterText(), QStringLiteral("20:00"));
        QCOMPARE(t->breathing().value("remaining").toDouble(), 300.0);

        QVERIFY(!t->restoreSettings(token)); // the token of before the adopt is stale
        QVERIFY(t->setSetting("weather", "sunny"));
        // The weather edit changed the token again, so a fresh one is asked for. Switching back
        // restores the eight old values but keeps sunny, which was chosen after the import. The
        // version stays at 2, with {} in place of the used point.
        QVERIFY(t->restoreSettings(t->settingsToken()));
        QVERIFY(!t->canRestoreSettings());
        QCOMPARE(t->schemaVersion(), 2);
        QCOMPARE(fileBytes(), v2Document("{}", QByteArray(defaultSettingsJson).replace("cloudy", "sunny")));
        QVERIFY(!t->restoreSettings(t->settingsToken())); // nothing left to switch back to

        // Reopening keeps version 2 with its empty switch-back point.
        t.reset();
        // The reset above has to come first. An assignment alone would build the new store while
        // the old one still held the lock, and the new one would open unhealthy.
        t = make();
        QVERIFY(t->healthy());
        QCOMPARE(t->schemaVersion(), 2);
        QVERIFY(t->setSetting("weather", "rain"));
        QCOMPARE(parse(fileBytes()).value("schemaVersion").toInt(), 2);
    }

    // Unlike setSetting() with a current value, this does save, because there is a switch-back
    // point and a digest to record. The settings themselves stay the same, so the point holds the
    // same eight values as they do.
    void adoptingTheCurrentPreferencesStillSaves()
    {
        auto t = make();
        QJsonObject same = t->settingsObject();
        same.remove("weather");
        const QString token = t->settingsToken();
        QVERIFY(t->adoptSettings(same, QString::fromLatin1(digest), token));
        QVERIFY(t->settingsToken() != token);
        QCOMPARE(t->schemaVersion(), 2);
        QCOMPARE(fileBytes(), v2Document(rollbackPoint(QJsonDocument(same).toJson(QJsonDocument::Compact), digest)));
    }

    // Each row gives one reason to refuse and leaves the rest in order. The newline after the
    // digest is a real character here, as the digest is passed as a string and does not go through
    // the JSON parser.
    void adoptRefusals_data()
    {
        QTest::addColumn<QByteArray>("imported");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<bool>("staleToken");
        QTest::addColumn<bool>("running");
        const QString sha = QString::fromLatin1(digest);
        QTest::newRow("stale token") << importedSettingsJson << sha << true << false;
        QTest::newRow("during an exercise") << importedSettingsJson << sha << false << true;
        QTest::newRow("upper-case digest") << importedSettingsJson << sha.toUpper() << false << false;
        QTest::newRow("digest with a final newline") << importedSettingsJson << sha + "\n" << false << false;
        QTest::newRow("short digest") << importedSettingsJson << sha.left(63) << false << false;
        QTest::newRow("carries weather") << defaultSettingsJson << sha << false << false;
        QTest::newRow("missing a key")
            << QByteArray(importedSettingsJson).replace(R"("soundEnabled":true,)", "") << sha << false << false;
        QTest::newRow("breathing four")
            << QByteArray(importedSettingsJson).replace(R"("breathingMinutes":5)", R"("breathingMinutes":4)") << sha
            << false << false;
    }
    void adoptRefusals()
    {
        QFETCH(QByteArray, imported);
        QFETCH(QString, sha);
        QFETCH(bool, staleToken);
        QFETCH(bool, running);
        auto t = make();
        // Taken before the optional edit, which gives the store a new token and makes this one
        // stale. The file is read and the signals are watched after that setup, so that the checks
        // measure the refused call alone.
        const QString token = t->settingsToken();
        if (staleToken)
            QVERIFY(t->setSetting("weather", "night"));
        if (running)
            t->startBreathing();
        const QByteArray before = fileBytes();
        QSignalSpy changed(t.get(), &LocalTools::changed);
        QVERIFY(!t->adoptSettings(parse(imported), sha, token));
        QCOMPARE(fileBytes(), before);
        QCOMPARE(changed.count(), 0);
        QVERIFY(t->healthy());
        QCOMPARE(t->error(), QString());
        QVERIFY(!t->canRestoreSettings());
    }

    void restoreRefusedDuringAnExercise()
    {
        auto t = make();
        QVERIFY(t->adoptSettings(parse(importedSettingsJson), QString::fromLatin1(digest), t->settingsToken()));
        t->startBreathing();
        breathClock = 105.0;
        // A paused exercise still counts as one in progress. The refused call keeps the
        // switch-back point, so the chance to go back is not lost.
        t->pauseBreathing();
        QVERIFY(!t->restoreSettings(t->settingsToken()));
        QVERIFY(t->canRestoreSettings());
    }

    // These checks work on a parsed object, so spacing and key order play no part here, unlike
    // when a store opens a file.
    void localDocumentCheck_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("profileID");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("version 1") << v1Document() << profile << true;
        QTest::newRow("version 2 empty point") << v2Document("{}") << profile << true;
        QTest::newRow("version 2 with point") << v2Document(rollbackPoint(importedSettingsJson, digest)) << profile
                                              << true;
        QTest::newRow("other owner") << v1Document() << QStringLiteral("2c5ea4c0-4067-11e9-8bad-9b1deb4d3b7d") << false;
        // The same UUID in another spelling, here and in the next row. The owner is compared as
        // text, so neither counts as the same profile.
        QTest::newRow("owner in upper case") << v1Document() << profile.toUpper() << false;
        QTest::newRow("owner in braces") << v1Document() << "{" + profile + "}" << false;
        QTest::newRow("version 1 with point")
            << QByteArray(v2Document("{}")).replace(R"("schemaVersion":2)", R"("schemaVersion":1)") << profile << false;
        QTest::newRow("version 2 without point")
            << QByteArray(v1Document()).replace(R"("schemaVersion":1)", R"("schemaVersion":2)") << profile << false;
        QTest::newRow("fractional version")
            << QByteArray(v1Document()).replace(R"("schemaVersion":1)", R"("schemaVersion":1.5)") << profile << false;
        QTest::newRow("other product") << QByteArray(v1Document()).replace("pet-tamsel", "pet-other") << profile
                                       << false;
        QTest::newRow("point not an object") << v2Document("[]") << profile << false;
        QTest::newRow("digest with newline") << v2Document(rollbackPoint(importedSettingsJson, digest + "\\n"))
                                             << profile << false;
        QTest::newRow("invalid settings") << QByteArray(v1Document()).replace("H3", "H4") << profile << false;
    }
    void localDocumentCheck()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, profileID);
        QFETCH(bool, accepted);
        const QJsonObject doc = parse(document);
        // A slip in a row's text would parse to an empty object and be refused for the wrong
        // reason; this catches it.
        QVERIFY(!doc.isEmpty());
        QCOMPARE(LocalTools::validateLocalDocument(doc, profileID, pet), accepted);
        // Export is the check against the document's own identity, then the settings alone.
        const QJsonObject backup = LocalTools::backupDocumentFromLocal(doc);
        // The export is not told a profile and goes by the one in the document. Rows that ask for
        // another profile are left out, because their document is valid by itself.
        if (profileID == profile) {
            QCOMPARE(!backup.isEmpty(), accepted);
            if (accepted)
                QCOMPARE(backup, (QJsonObject{{"schemaVersion", 1}, {"settings", doc.value("settings")}}));
        }
    }

    // A backup has exactly two keys, its version and the full nine settings. Its version is its
    // own and stays at 1, even when the backup was taken from a version 2 document.
    void backupDocumentCheck_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("settings") << R"({"schemaVersion":1,"settings":)" + defaultSettingsJson + "}" << true;
        QTest::newRow("version 2") << R"({"schemaVersion":2,"settings":)" + defaultSettingsJson + "}" << false;
        QTest::newRow("version as text") << R"({"schemaVersion":"1","settings":)" + defaultSettingsJson + "}" << false;
        QTest::newRow("imported settings only") << R"({"schemaVersion":1,"settings":)" + importedSettingsJson + "}"
                                                << false;
        QTest::newRow("extra key") << R"({"rollback":{},"schemaVersion":1,"settings":)" + defaultSettingsJson + "}"
                                   << false;
    }
    void backupDocumentCheck()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, accepted);
        const QJsonObject backup = parse(document);
        QCOMPARE(LocalTools::validateBackupDocument(backup), accepted);
        // A refused backup gives an empty object. An accepted one becomes a version 2 document
        // with {} as its point, since a backup brings nothing to switch back to.
        const QJsonObject local = LocalTools::localDocumentForBackup(backup, profile, pet);
        QCOMPARE(!local.isEmpty(), accepted);
        if (accepted)
            QCOMPARE(QJsonDocument(local).toJson(QJsonDocument::Compact), v2Document("{}"));
    }

    // A restored version 1 document comes back as version 2 and opens as the store's own.
    void backupRoundTripOpens()
    {
        QByteArray rollback;
        {
            // The block closes this store, so that the lock is free when the restored document is
            // opened below.
            auto t = make();
            QVERIFY(t->setSetting("soundEnabled", true));
            rollback = fileBytes();
        }
        const QJsonObject backup = LocalTools::backupDocumentFromLocal(parse(rollback));
        QVERIFY(!LocalTools::localDocumentForBackup(backup, profile, "not-a-uuid").size());
        const QJsonObject local = LocalTools::localDocumentForBackup(backup, profile, pet);
        QVERIFY(LocalTools::validateLocalDocument(local, profile, pet));
        // The compact form is needed: the same object written with indentation would be refused as
        // damaged.
        root->write(docName, QJsonDocument(local).toJson(QJsonDocument::Compact));
        auto t = make();
        QVERIFY2(t->healthy(), qPrintable(t->error()));
        QCOMPARE(t->schemaVersion(), 2);
        QVERIFY(!t->canRestoreSettings());
        QCOMPARE(t->settings().value("soundEnabled").toBool(), true);
    }

    // The two checks exclude each other: valid() asks for nine keys including weather,
    // validImportedSettings() for eight without it. No row is true in both columns.
    void settingsChecks_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("validImported");
        QTest::newRow("defaults") << defaultSettingsJson << true << false;
        QTest::newRow("imported eight") << importedSettingsJson << false << true;
        // The object is flat, so its one opening brace is all that gets replaced. The extra key
        // brings the count to nine, the number valid() wants, so counting keys without looking at
        // their names would not be enough.
        QTest::newRow("imported with extra key")
            << QByteArray(importedSettingsJson).replace("{", R"({"zoom":2,)") << false << false;
        QTest::newRow("breathing one") << QByteArray(defaultSettingsJson).replace(R"("breathingMinutes":3)",
                                                                                   R"("breathingMinutes":1)")
                                       << true << false;
        QTest::newRow("breathing six") << QByteArray(defaultSettingsJson).replace(R"("breathingMinutes":3)",
                                                                                   R"("breathingMinutes":6)")
                                       << false << false;
        // Null must not pass for false. Reading it with toBool() would give false and hide the
        // wrong type.
        QTest::newRow("boolean as null") << QByteArray(defaultSettingsJson).replace(R"("reduceMotion":false)",
                                                                                     R"("reduceMotion":null)")
                                         << false << false;
        QTest::newRow("weather in capitals") << QByteArray(defaultSettingsJson).replace("cloudy", "Cloudy") << false
                                             << false;
    }
    void settingsChecks()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, valid);
        QFETCH(bool, validImported);
        const QJsonObject object = parse(settings);
        QVERIFY(!object.isEmpty());
        QCOMPARE(LocalTools::valid(object), valid);
        QCOMPARE(LocalTools::validImportedSettings(object), validImported);
    }
};

QTEST_GUILESS_MAIN(LocalToolsTest)
#include "tst_local_tools.moc"
