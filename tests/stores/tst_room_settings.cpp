// The room settings store over "room-local-v1.json": first start, loading, refusals, apply and
// the fallback atmosphere of an unhealthy store.
#include "RoomSettings.h"

#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString profile = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
const QString pet = QStringLiteral("6f1c2a9e-3b4d-4c5e-8f70-112233445566");
// Well-formed like the other two, so a document carrying it is refused for the mismatch and not
// for its form.
const QString otherProfile = QStringLiteral("0c9a3a52-8d0e-4a55-9e6b-0a1b2c3d4e5f");
const QString docName = QStringLiteral("room-local-v1.json");

// These texts are compared whole, so a change of wording in the store must be repeated here. They
// also tell the tests which check refused: directory or identity, lock, reading, content, or the
// comparison before a save.
const QString textDirectory = QStringLiteral("农场氛围目录或身份无效，保留原手动背景。");
const QString textLock = QStringLiteral("另一实例正在使用农场氛围设置。");
const QString textUnreadable = QStringLiteral("氛围设置无法读取，原文件已保留。");
const QString textDamaged = QStringLiteral("氛围设置损坏或身份不符，原文件已保留。");
const QString textModified = QStringLiteral("氛围设置已被外部修改，未覆盖。");

// Builds the exact bytes the store writes: keys in alphabetical order and no spaces, also inside
// settings. The order matters because tests compare files byte by byte. Settings and version are
// inserted raw, so version 1 gives a number while "1" with its quotes gives a text.
QByteArray roomDocument(const QByteArray &settings = R"({"mode":"manual","motion":"standard","phase":"day"})",
                        const QString &profileID = profile, const QByteArray &version = "1",
                        const QByteArray &scope = "device-local")
{
    return R"({"petInstanceID":")" + pet.toUtf8() + R"(","product":"pet-tamsel","profileID":")"
           + profileID.toUtf8() + R"(","schemaVersion":)" + version + R"(,"scope":")" + scope
           + R"(","settings":)" + settings + "}";
}

// The store's revision is expected to be this lower-case hex digest of the whole file, so any
// changed byte gives another revision.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Each test prepares files below a temporary root, opens a store there with make() and compares
// its state, its atmosphere and the bytes on disk. The constructor does the loading and takes the
// lock, so files meant to be loaded must be written before make(), and outside edits are simulated
// after it. Refusal tests end in verifyFallback() and then check that the file was left alone.
class RoomSettingsTest : public QObject {
    Q_OBJECT

private:
    // Replaced before every test function and data row, so no document or lock carries over from
    // one to the next.
    std::unique_ptr<TestSupport::TempRoot> root;

    // An empty dir stands for the root itself. The store is returned by pointer so that a test can
    // close it early with reset().
    std::unique_ptr<RoomSettings> make(const QString &dir = QString(), const QString &profileID = profile,
                                       const QString &petID = pet)
    {
        return std::make_unique<RoomSettings>(dir.isEmpty() ? root->path() : dir, profileID, petID);
    }
    QByteArray fileBytes() const { return root->read(docName); }

    // An unhealthy store answers with a still manual scene and refuses every change.
    static void verifyFallback(RoomSettings &store, const QString &message)
    {
        // A failed check in here leaves only this helper. The calling test carries on with its
        // next line.
        QVERIFY(!store.healthy());
        QCOMPARE(store.error(), message);
        // "night" as manual weather gives a sunny sky with night light. Manual mode ignores the
        // hour, so the current time is good enough here.
        const QVariantMap a = store.atmosphere(QStringLiteral("night"), QDateTime::currentDateTime());
        QCOMPARE(a.value("mode").toString(), QStringLiteral("manual"));
        // This tells the fallback from the defaults, which are manual too but have motion
        // "standard".
        QCOMPARE(a.value("motion").toString(), QStringLiteral("off"));
        QCOMPARE(a.value("weather").toString(), QStringLiteral("sunny"));
        QCOMPARE(a.value("phase").toString(), QStringLiteral("night"));
        // The three values are valid, so only the state of the store can cause the refusal.
        // Callers compare the file afterwards, which also shows that this attempt wrote nothing.
        QVERIFY(!store.apply(QStringLiteral("fixed"), QStringLiteral("dusk"), QStringLiteral("light")));
    }

private slots:
    // Qt Test calls this before each test function and each data row.
    void init()
    {
        root = std::make_unique<TestSupport::TempRoot>();
        QVERIFY(root->isValid());
    }

    void firstStartWritesDefaults()
    {
        auto store = make();
        QVERIFY(store->healthy());
        QCOMPARE(store->error(), QString());
        // A missing document is a normal first start: the defaults are saved at once, not only at
        // the first apply().
        QCOMPARE(fileBytes(), roomDocument());
        QCOMPARE(store->storeRevision(), sha256Hex(fileBytes()));
        QCOMPARE(store->settings().value("mode").toString(), QStringLiteral("manual"));
        // The lock lies beside the document and exists while the store is open.
        QVERIFY(QFile::exists(root->filePath(docName + ".lock")));

        const QVariantMap a = store->atmosphere(QStringLiteral("rain"), QDateTime::currentDateTime());
        const QVariantMap expected{{"weather", "rain"}, {"phase", "day"},     {"daylight", 1.0},
                                   {"motion", "standard"}, {"mode", "manual"}, {"liveWeather", false}};
        // Comparing the whole map also catches a key too many or too few.
        QCOMPARE(a, expected);
    }

    void loadsItsOwnDocument()
    {
        // All three values differ from the defaults, so a store that ignored the file would be
        // noticed.
        const QByteArray doc = roomDocument(R"({"mode":"fixed","motion":"light","phase":"dusk"})");
        root->write(docName, doc);
        auto store = make();
        QVERIFY(store->healthy());
        QCOMPARE(store->storeRevision(), sha256Hex(doc));
        // Loading must not rewrite the document.
        QCOMPARE(fileBytes(), doc);
        const QVariantMap a = store->atmosphere(QStringLiteral("snow"), QDateTime::currentDateTime());
        QCOMPARE(a.value("weather").toString(), QStringLiteral("snow"));
        QCOMPARE(a.value("phase").toString(), QStringLiteral("dusk"));
        QCOMPARE(a.value("daylight").toDouble(), 0.4);
        QCOMPARE(a.value("motion").toString(), QStringLiteral("light"));
    }

    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // An empty file is not a first start. It counts as unreadable and is kept, where a missing
        // one gets the defaults.
        QTest::newRow("empty") << QByteArray() << textUnreadable;
        QByteArray tooLong = roomDocument();
        // Pads a good document with spaces to exactly 4097 bytes. The trailing spaces alone would
        // give the "damaged" text, as the newline row below shows, so the expected message proves
        // that the size is checked before the content.
        tooLong.append(QByteArray(4097 - tooLong.size(), ' '));
        QTest::newRow("4097 bytes") << tooLong << textUnreadable;
        QTest::newRow("not json") << QByteArray("{\"mode\":") << textDamaged;
        QTest::newRow("array") << QByteArray("[]") << textDamaged;
        QTest::newRow("schemaVersion 2") << roomDocument(R"({"mode":"manual","motion":"standard","phase":"day"})",
                                                         profile, "2")
                                         << textDamaged;
        // The right digit in the wrong type: the version must be a JSON number.
        QTest::newRow("schemaVersion as text")
            << roomDocument(R"({"mode":"manual","motion":"standard","phase":"day"})", profile, "\"1\"")
            << textDamaged;
        QTest::newRow("guest scope") << roomDocument(R"({"mode":"manual","motion":"standard","phase":"day"})",
                                                     profile, "1", "guest-local")
                                     << textDamaged;
        QTest::newRow("other profile")
            << roomDocument(R"({"mode":"manual","motion":"standard","phase":"day"})", otherProfile) << textDamaged;
        QTest::newRow("unknown mode") << roomDocument(R"({"mode":"live","motion":"standard","phase":"day"})")
                                      << textDamaged;
        QTest::newRow("extra settings key")
            << roomDocument(R"({"mode":"manual","motion":"standard","phase":"day","weather":"rain"})")
            << textDamaged;
        QByteArray extraKey = roomDocument();
        // Position 1 is just behind the opening brace, so the result is still correct JSON and
        // only the unknown key is wrong.
        extraKey.insert(1, R"("extra":1,)");
        QTest::newRow("extra envelope key") << extraKey << textDamaged;
        QByteArray spaced = roomDocument();
        // The JSON means the same with this space, but the bytes differ. A document is accepted
        // only in the exact form the store writes, so even a newline added by a text editor makes
        // it refused.
        spaced.insert(1, " ");
        QTest::newRow("other spacing") << spaced << textDamaged;
        QTest::newRow("trailing newline") << roomDocument() + "\n" << textDamaged;
    }
    void refusedDocuments()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        root->write(docName, bytes);
        auto store = make();
        verifyFallback(*store, message);
        // Checked after verifyFallback(), so the bytes have survived both the loading and an
        // attempted apply().
        QCOMPARE(fileBytes(), bytes);
    }

    // An empty directory column means the usable root, so the first three rows fail by identity
    // alone. The last two have good identities and fail by their path.
    void invalidIdentityOrDirectory_data()
    {
        QTest::addColumn<QString>("profileID");
        QTest::addColumn<QString>("petID");
        QTest::addColumn<QString>("directory");
        QTest::newRow("profile not a uuid") << "guest" << pet << QString();
        QTest::newRow("nil pet") << profile << "00000000-0000-0000-0000-000000000000" << QString();
        QTest::newRow("empty pet") << profile << "" << QString();
        // The parent is a regular file, so no directory can be created there.
        QTest::newRow("directory below a file") << profile << pet << "file/below";
        // The link leads to a real, usable directory. It is refused because a link is part of the
        // path.
        QTest::newRow("directory through a link") << profile << pet << "linked/room";
    }
    void invalidIdentityOrDirectory()
    {
        QFETCH(QString, profileID);
        QFETCH(QString, petID);
        QFETCH(QString, directory);
        // Every row gets the file, the directory and the link, including rows that use none of
        // them, so that the checks at the end fit all rows.
        root->write("file", "x");
        QVERIFY(QDir(root->path()).mkdir("real"));
        QVERIFY(QFile::link(root->filePath("real"), root->filePath("linked")));
        auto store = make(directory.isEmpty() ? root->path() : root->filePath(directory), profileID, petID);
        verifyFallback(*store, textDirectory);
        QVERIFY(!QFile::exists(root->filePath(docName)));
        // Had the store followed the link, "room" would have appeared in here.
        QVERIFY(QDir(root->filePath("real")).isEmpty());
    }

    void linkedDocumentIsRefused()
    {
        // The target is a perfectly good document, so the link is the only reason left for the
        // refusal.
        root->write("elsewhere.json", roomDocument());
        QVERIFY(QFile::link(root->filePath("elsewhere.json"), root->filePath(docName)));
        auto store = make();
        verifyFallback(*store, textDirectory);
        QCOMPARE(root->read("elsewhere.json"), roomDocument());
    }

    void secondInstanceFindsTheLockHeld()
    {
        auto first = make();
        QVERIFY(first->healthy());
        const QByteArray before = fileBytes();
        // The first store must still be alive here, as closing it would free the lock.
        auto second = make();
        verifyFallback(*second, textLock);
        QCOMPARE(fileBytes(), before);
        // The second store's failed opening and refused apply() must not disturb the holder of the
        // lock.
        QVERIFY(first->healthy());
    }

    // Result and writes are separate columns because applying the current values succeeds without
    // saving anything.
    void apply_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("writes");
        QTest::newRow("fixed dusk light") << "fixed" << "dusk" << "light" << true << true;
        QTest::newRow("daylight") << "daylight" << "day" << "off" << true << true;
        QTest::newRow("current values") << "manual" << "day" << "standard" << true << false;
        QTest::newRow("unknown mode") << "weather" << "day" << "standard" << false << false;
        QTest::newRow("mode upper case") << "Fixed" << "day" << "standard" << false << false;
        QTest::newRow("unknown motion") << "manual" << "day" << "" << false << false;
    }
    void apply()
    {
        QFETCH(QString, mode);
        QFETCH(QString, phase);
        QFETCH(QString, motion);
        QFETCH(bool, result);
        QFETCH(bool, writes);
        auto store = make();
        const QByteArray before = fileBytes();
        // Connected after make(), so only signals caused by apply() are counted.
        QSignalSpy changed(store.get(), &RoomSettings::changed);
        QCOMPARE(store->apply(mode, phase, motion), result);
        // Bad arguments are merely refused. Unlike a failed save, they do not make the store
        // unhealthy.
        QVERIFY(store->healthy());
        QCOMPARE(changed.count(), writes ? 1 : 0);
        if (writes) {
            // The document sorts its keys, so motion comes before phase here, while apply() takes
            // phase before motion.
            const QByteArray expected = roomDocument(
                QStringLiteral(R"({"mode":"%1","motion":"%2","phase":"%3"})").arg(mode, motion, phase).toUtf8());
            QCOMPARE(fileBytes(), expected);
            QCOMPARE(store->storeRevision(), sha256Hex(expected));
            QCOMPARE(store->settings().value("mode").toString(), mode);
            // What was saved opens again in a new store.
            store.reset();
            // The reset above is needed to release the lock. With the old store still open this
            // one would be unhealthy.
            auto reopened = make();
            QVERIFY(reopened->healthy());
            QCOMPARE(reopened->settings().value("motion").toString(), motion);
        } else {
            QCOMPARE(fileBytes(), before);
            QCOMPARE(store->settings().value("mode").toString(), QStringLiteral("manual"));
        }
    }

    void applyingCurrentValuesDoesNotTouchTheFile()
    {
        auto store = make();
        // An outside edit would stop any save; the unchanged apply must not even look.
        const QByteArray edited = roomDocument(R"({"mode":"fixed","motion":"off","phase":"night"})");
        root->write(docName, edited);
        // These are the values the store holds in memory from its first start. The comparison is
        // with them and not with the file, which now says fixed, off and night.
        QVERIFY(store->apply("manual", "day", "standard"));
        QVERIFY(store->healthy());
        QCOMPARE(fileBytes(), edited);
    }

    void outsideChangesStopTheNextSave_data()
    {
        QTest::addColumn<QByteArray>("replacement"); // empty: the file is deleted
        QTest::newRow("edited") << roomDocument(R"({"mode":"fixed","motion":"off","phase":"night"})");
        // The size alone is wrong enough: a file over the limit is reported as modified at a save,
        // not as unreadable as when loading.
        QTest::newRow("grown past the limit") << QByteArray(5000, ' ');
        QTest::newRow("deleted") << QByteArray();
    }
    void outsideChangesStopTheNextSave()
    {
        QFETCH(QByteArray, replacement);
        auto store = make();
        if (replacement.isEmpty())
            QVERIFY(QFile::remove(root->filePath(docName)));
        else
            root->write(docName, replacement);
        QSignalSpy changed(store.get(), &RoomSettings::changed);
        // The values are valid and differ from the current ones, so this call does reach the save,
        // where the store finds the file is no longer what it knows.
        QVERIFY(!store->apply("fixed", "dusk", "light"));
        // The signal also announces the turn to unhealthy, although nothing was saved. It is
        // counted before verifyFallback(), which calls apply() again.
        QCOMPARE(changed.count(), 1);
        verifyFallback(*store, textModified);
        QCOMPARE(fileBytes(), replacement);
        // For the deleted file the comparison above sees empty bytes, which an empty file would
        // give as well. This line makes sure the file was not created again.
        QCOMPARE(QFile::exists(root->filePath(docName)), !replacement.isEmpty());
    }

    void documentLinkedWhileRunningStopsWrites()
    {
        auto store = make();
        root->write("target.json", "keep");
        QVERIFY(QFile::remove(root->filePath(docName)));
        QVERIFY(QFile::link(root->filePath("target.json"), root->filePath(docName)));
        QVERIFY(!store->apply("fixed", "night", "off"));
        // The content differs as well, yet the message is not the one for outside edits: the link
        // is noticed first.
        verifyFallback(*store, QStringLiteral("氛围设置不可写，原文件已保留。"));
        // Writing through the link would have replaced this text.
        QCOMPARE(root->read("target.json"), QByteArray("keep"));
    }

    void daylightModeFollowsTheLocalHour()
    {
        auto store = make();
        // The phase given here is stored but does not decide the light in this mode.
        QVERIFY(store->apply("daylight", "day", "standard"));
        const QDate date(2026, 5, 20);
        // The light is worked out at each call from the time passed in, so one stored setting
        // gives night at 19:00 and dusk at 06:30. The chosen "rain" has no effect.
        const QVariantMap evening = store->atmosphere("rain", QDateTime(date, QTime(19, 0), Qt::LocalTime));
        QCOMPARE(evening.value("weather").toString(), QStringLiteral("sunny"));
        QCOMPARE(evening.value("phase").toString(), QStringLiteral("night"));
        QCOMPARE(evening.value("daylight").toDouble(), 0.0);
        const QVariantMap dawn = store->atmosphere("rain", QDateTime(date, QTime(6, 30), Qt::LocalTime));
        QCOMPARE(dawn.value("phase").toString(), QStringLiteral("dusk"));
        QCOMPARE(dawn.value("mode").toString(), QStringLiteral("daylight"));
    }
};

QTEST_GUILESS_MAIN(RoomSettingsTest)
#include "tst_room_settings.moc"
