/*
 * Drives the import of an older release's farm end to end: reading the old bytes from a settings
 * file or a chosen JSON file, previewing them, confirming the adoption and switching back. Each
 * test function starts from an empty settings folder, a fresh root directory and a new store, and
 * the migration runs on a fake clock so that expiry can be tested to the millisecond. Preview
 * comes first and yields an id, confirm spends that id, and a switch-back needs an earlier
 * adoption. Refusals are checked by their exact message and, where something could have been
 * written, by comparing bytes on disk before and after.
 */
#include "FarmMigration.h"

#include "DirectoryContents.h"
#include "FakeClock.h"
#include "FarmStore.h"
#include "LegacyFixtures.h"
#include "TempRoot.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>

#include <memory>

using namespace LegacyFixtures;

using TestSupport::directoryContents;

namespace {

const QString kProfile = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
const QString kPet = QStringLiteral("6f1c2a9e-3b4d-4c5e-8f70-112233445566");

// These texts are compared character for character, so a change of wording in the product has to
// be repeated here. This one means there is nothing to read, either no file or no farm key;
// kUnsupported means something is there but is refused.
const QString kNoNativeFarm = QStringLiteral("这台电脑没有可读取的旧塔森农场。");
const QString kUnsupported = QStringLiteral("旧农场格式或大小不支持，原存档未修改。");
const QString kChooseFile = QStringLiteral("请选择 16 KiB 内的普通 JSON 文件。");
const QString kPreviewed = QStringLiteral("请核对旧农场快照；采用只替换当前游客农场。");
const QString kAdopted = QStringLiteral("已采用旧农场快照；原旧版存档未修改。");
const QString kSwitchedBack = QStringLiteral("已切回采用前的农场；采用后的本机进度已舍弃。");
// Three different ends of a confirm: this one when the id, the time or the current farm no longer
// fits, kSourceChanged when reading the source again gives other bytes or none, and
// kExpiredWhileReading when time runs out during that second read.
const QString kStale = QStringLiteral("预览已过期或当前农场已变化，请重新预览。");
const QString kSourceChanged = QStringLiteral("旧源已变化或不可读，请重新预览；未采用。");
const QString kExpiredWhileReading = QStringLiteral("读取旧源期间预览已过期，请重新预览。");
const QString kRejected = QStringLiteral("旧农场无法通过检查，原文件和当前农场均未修改。");

// The reference farm has 120 coins and 4 plots, 2 of them planted; the preview checks below rely
// on these numbers.
const QByteArray kFarm = bytes(fourPlotFarm());

} // namespace

// Qt Test runs the private slots in declaration order, feeds a slot from its _data partner, and
// calls init() again before each data row. Rows therefore start from the same state whatever the
// previous one left on disk or did to the clock.
class FarmMigrationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void nativeSource_data();
    void nativeSource();
    void olderReleaseSettingsFile();
    void linksAreNeverFollowed_data();
    void linksAreNeverFollowed();
    void chosenFile_data();
    void chosenFile();
    void adoptThenSwitchBack();
    void confirmWindow_data();
    void confirmWindow();
    void previewRefusals();

private:
    QString settingsPath() const { return m_config->filePath(QStringLiteral("local.pet-tamsel.demo.ini")); }
    // The earlier release's settings file as QSettings writes it, holding `value` under the farm key.
    void writeSettings(const QVariant &value, const QByteArray &padding = {})
    {
        // Clearing first keeps keys of an earlier call out of the file. An invalid value leaves
        // the farm key out altogether, which differs from storing an empty byte array: the first
        // is reported as no farm, the second as unsupported.
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.clear();
        if (value.isValid())
            settings.setValue(QStringLiteral("desktopFarm.v1"), value);
        if (!padding.isEmpty())
            settings.setValue(QStringLiteral("padding"), padding);
        // Puts the file on disk before a reader that opens it by path looks at it.
        settings.sync();
    }
    // The store's file as raw bytes, so a test can tell that a refused confirm wrote nothing.
    QByteArray farmFile() const { return m_root->read(QStringLiteral("store/farm-v1.json")); }

    // Lives for the whole run, because the environment variable set in initTestCase() points at
    // it; init() empties it instead of replacing it. m_root is new for each test.
    std::unique_ptr<TestSupport::TempRoot> m_config;
    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Time for the store. The migration gets m_clock instead, so moving a preview towards expiry
    // does not move the store's time.
    TestSupport::FakeClock m_wall;
    TestSupport::FakeClock m_clock{9000};
    // Declared after m_root so that it is destroyed before it, the same order that init() follows
    // by hand.
    std::unique_ptr<FarmStore> m_store;
};

void FarmMigrationTest::initTestCase()
{
    m_config = std::make_unique<TestSupport::TempRoot>();
    // Sends the user-scope settings lookup into the temporary folder, away from the real settings
    // of whoever runs the tests.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void FarmMigrationTest::init()
{
    m_store.reset(); // before its directory goes
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("store"))));
    // The callback returns a constant, so whatever the store derives from it is the same on every
    // run.
    m_store = std::make_unique<FarmStore>(m_root->filePath(QStringLiteral("store")), kProfile, kPet, m_wall.millis(),
                                          [] { return 0.5; });
    QVERIFY(m_store->healthy());
    // confirmWindow() moves this clock forwards and backwards, so it is put back to its starting
    // value here.
    m_clock.set(9000);
    // QDir::System is needed for broken links, which Qt lists under that flag. The link row of
    // nativeSource() leaves a link into the previous root, which has just been replaced; unlisted,
    // it would stay at the settings path and spoil the next test.
    for (const QFileInfo &entry : QDir(m_config->path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                         | QDir::NoDotAndDotDot)) {
        // isDir() follows links, so a link to a directory also answers true. The isSymLink() test
        // sends it to the plain removal, which deletes the link and not what lies behind it.
        if (entry.isDir() && !entry.isSymLink())
            QVERIFY(QDir(entry.filePath()).removeRecursively());
        else
            QVERIFY(QFile::remove(entry.filePath()));
    }
}

// The farm limit is inclusive: 16384 bytes pass and 16385 do not. For the shapes without a stored
// farm the size has no bearing on the result.
void FarmMigrationTest::nativeSource_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("size"); // of the stored byte array
    QTest::addColumn<QString>("error");
    QTest::newRow("16384 bytes") << "bytes" << 16384 << QString();
    QTest::newRow("one byte") << "bytes" << 1 << QString();
    QTest::newRow("16385 bytes") << "bytes" << 16385 << kUnsupported;
    QTest::newRow("empty byte array") << "bytes" << 0 << kUnsupported;
    QTest::newRow("a text value") << "text" << 10 << kUnsupported;
    QTest::newRow("no such key") << "no key" << 0 << kNoNativeFarm;
    QTest::newRow("no settings file") << "no file" << 0 << kNoNativeFarm;
    // The farm itself is a valid 10 bytes here; 1048576 bytes of padding beside it push the whole
    // file over the limit, so the file size is judged apart from the farm size.
    QTest::newRow("settings file over 1 MiB") << "big" << 10 << kUnsupported;
    QTest::newRow("settings file is a link") << "link" << 10 << kUnsupported;
    QTest::newRow("settings file is a directory") << "directory" << 0 << kUnsupported;
}

// Builds the settings file in the shape of the row, reads it with and without an error pointer,
// and compares the folder before and after. The shape "no file" matches no branch and so leaves
// the folder empty.
void FarmMigrationTest::nativeSource()
{
    QFETCH(QString, shape);
    QFETCH(int, size);
    QFETCH(QString, error);
    // The file this reader judges is the one Qt's user-scope settings would read.
    QCOMPARE(legacyTamselFarmSettingsPath(), settingsPath());

    // With size 0 this is empty but still makes a valid QVariant, so writeSettings() stores the
    // key with nothing in it.
    const QByteArray value(size, 'f');
    if (shape == QLatin1String("bytes") || shape == QLatin1String("big"))
        writeSettings(value, shape == QLatin1String("big") ? QByteArray(1048576, 'p') : QByteArray());
    else if (shape == QLatin1String("text"))
        writeSettings(QString::fromLatin1(value));
    else if (shape == QLatin1String("no key"))
        writeSettings(QVariant(), "x");
    else if (shape == QLatin1String("link")) {
        const QString real = m_root->filePath(QStringLiteral("elsewhere.ini"));
        {
            // The inner scope ends the QSettings object, whose destructor writes the file, before
            // the link to it is made and read.
            QSettings settings(real, QSettings::IniFormat);
            settings.setValue(QStringLiteral("desktopFarm.v1"), value);
        }
        QVERIFY(QFile::link(real, settingsPath()));
    } else if (shape == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(settingsPath()));
    }

    const QMap<QString, QByteArray> before = directoryContents(m_config->path());
    // A starting text that no result uses shows that the reader sets the error on success too,
    // where it must become empty.
    QString got = QStringLiteral("unset");
    const QByteArray read = readLegacyTamselFarm(&got);
    QCOMPARE(got, error);
    QCOMPARE(read, error.isEmpty() ? value : QByteArray());
    QCOMPARE(readLegacyTamselFarm(nullptr), read);
    // Only read: the same entries with the same bytes, no lock or temporary file beside them.
    QCOMPARE(directoryContents(m_config->path()), before);
}

// The settings file an older release left, as Qt wrote it (other values beside the farm, escapes,
// groups): the farm's bytes come out whole, through Qt's own reading of a private copy that is gone
// again afterwards.
void FarmMigrationTest::olderReleaseSettingsFile()
{
    QVERIFY(QFile::copy(QStringLiteral(LEGACY_FIXTURES) + QStringLiteral("/local.pet-tamsel.demo.ini"), settingsPath()));
    // Qt takes its temporary folder from TMPDIR on Unix. Pointing it at an empty folder makes a
    // private copy that was left behind show up in the listing.
    const QByteArray scratchBefore = qgetenv("TMPDIR");
    const TestSupport::TempRoot scratch;
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    QString error = QStringLiteral("unset");
    const QByteArray read = readLegacyTamselFarm(&error);
    const QStringList left = QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Restored before the first comparison, because a failing QCOMPARE returns from the function
    // at once and would leave later tests with a TMPDIR whose folder is gone.
    qputenv("TMPDIR", scratchBefore);
    QCOMPARE(error, QString());
    QCOMPARE(read, kFarm);
    QCOMPARE(left, QStringList());

    // The same file now goes through the migration object, which shows that the bytes read are
    // also accepted as a farm.
    FarmMigration migration(m_store.get(), m_clock.millis());
    QVERIFY(migration.previewNative());
    QCOMPARE(migration.preview().value(QStringLiteral("coins")).toInt(), 120);
    QCOMPARE(migration.preview().value(QStringLiteral("sourcePlots")).toInt(), 4);
}

// The first three rows place a link in the path before the read starts, at the file, its folder or
// one level higher. The last two start with a real path and exchange a part of it once the check
// has passed.
void FarmMigrationTest::linksAreNeverFollowed_data()
{
    QTest::addColumn<QString>("configHome"); // relative to the root; empty: the usual settings folder
    QTest::addColumn<QString>("swap");       // what the check-to-read hook replaces by a link
    QTest::newRow("the file is a link") << "linked-file" << QString();
    QTest::newRow("the settings folder is a link") << "config-link" << QString();
    QTest::newRow("a folder above it is a link") << "up-link/config" << QString();
    QTest::newRow("the file becomes a link after the check") << QString() << "file";
    QTest::newRow("the settings folder becomes a link after the check") << QString() << "folder";
}

// Another farm lies at the far end of every link: it is never what comes back.
void FarmMigrationTest::linksAreNeverFollowed()
{
    QFETCH(QString, configHome);
    QFETCH(QString, swap);
    const QString elsewhere = m_root->filePath(QStringLiteral("elsewhere"));
    const QString name = QStringLiteral("/local.pet-tamsel.demo.ini");
    // The real settings hold 120 coins and the farm behind the links 999, so bytes from either
    // side would be distinguishable.
    writeSettings(kFarm);
    {
        QVERIFY(QDir().mkpath(elsewhere + QStringLiteral("/config")));
        QSettings settings(elsewhere + QStringLiteral("/config") + name, QSettings::IniFormat);
        settings.setValue(QStringLiteral("desktopFarm.v1"), bytes(edited(fourPlotFarm(), QStringLiteral("coins"), 999)));
    }
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/config"), m_root->filePath(QStringLiteral("config-link"))));
    QVERIFY(QFile::link(elsewhere, m_root->filePath(QStringLiteral("up-link"))));
    // This folder is real and just the file in it is a link, unlike config-link, where the folder
    // is the link and the file is real.
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("linked-file"))));
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/config") + name, m_root->filePath(QStringLiteral("linked-file")) + name));

    const QString config = m_config->path();
    // Handed to the reader in every row, but does nothing when swap is empty. A QVERIFY that fails
    // in here leaves the lambda and not the test; the failure is still recorded.
    const auto swapIn = [&] {
        if (swap == QLatin1String("file")) {
            QVERIFY(QFile::remove(settingsPath()));
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/config") + name, settingsPath()));
        } else if (swap == QLatin1String("folder")) {
            // The real folder is moved aside and not deleted, since m_config still owns that path
            // and later tests need it.
            QVERIFY(QDir().rename(config, config + QStringLiteral("-moved")));
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/config"), config));
        }
    };
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    if (!configHome.isEmpty())
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root->filePath(configHome)));
    QString error = QStringLiteral("unset");
    const QByteArray read = readLegacyTamselFarm(&error, swapIn);
    // Put back ahead of the checks, so that a failed row cannot redirect the settings lookup of
    // the following ones.
    qputenv("XDG_CONFIG_HOME", configBefore);
    if (swap == QLatin1String("folder")) {
        // Removes the link that swapIn put at this path, which frees the name for the real folder
        // to return to.
        QVERIFY(QFile::remove(config));
        QVERIFY(QDir().rename(config + QStringLiteral("-moved"), config));
    }
    // A link is an error of its own: the reader must not fall back to the 120-coin farm or report
    // that no farm exists.
    QCOMPARE(error, kUnsupported);
    QCOMPARE(read, QByteArray());
}

// One message covers all refusals of a chosen file, whether it is missing, empty, too large, not a
// regular file or reached through a link.
void FarmMigrationTest::chosenFile_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("error");
    QTest::newRow("regular file") << "file" << QString();
    QTest::newRow("16384 bytes") << "full" << QString();
    QTest::newRow("empty") << "empty" << kChooseFile;
    QTest::newRow("16385 bytes") << "big" << kChooseFile;
    QTest::newRow("missing") << "missing" << kChooseFile;
    QTest::newRow("directory") << "directory" << kChooseFile;
    QTest::newRow("symbolic link") << "link" << kChooseFile;
    QTest::newRow("below a linked directory") << "linked directory" << kChooseFile;
}

void FarmMigrationTest::chosenFile()
{
    QFETCH(QString, shape);
    QFETCH(QString, error);
    QByteArray content = kFarm;
    QString path = m_root->write(QStringLiteral("old/farm.json"), content);
    if (shape == QLatin1String("full")) {
        // 16384 spaces are not a JSON document, yet the read succeeds: readFile() judges the file
        // and its size, and the content is checked later, when the preview is prepared.
        content = QByteArray(16384, ' ');
        path = m_root->write(QStringLiteral("old/full.json"), content);
    } else if (shape == QLatin1String("empty")) {
        path = m_root->write(QStringLiteral("old/empty.json"), QByteArray());
    } else if (shape == QLatin1String("big")) {
        path = m_root->write(QStringLiteral("old/big.json"), QByteArray(16385, ' '));
    } else if (shape == QLatin1String("missing")) {
        path = m_root->filePath(QStringLiteral("old/none.json"));
    } else if (shape == QLatin1String("directory")) {
        path = m_root->filePath(QStringLiteral("old"));
    } else if (shape == QLatin1String("link")) {
        QVERIFY(QFile::link(path, m_root->filePath(QStringLiteral("old/link.json"))));
        path = m_root->filePath(QStringLiteral("old/link.json"));
    } else if (shape == QLatin1String("linked directory")) {
        // The file at the end is regular and would pass by its direct path; the link is in its
        // parent folder, so testing the last path component alone would not catch it.
        QVERIFY(QFile::link(m_root->filePath(QStringLiteral("old")), m_root->filePath(QStringLiteral("alias"))));
        path = m_root->filePath(QStringLiteral("alias/farm.json"));
    }
    QString got = QStringLiteral("unset");
    const QByteArray read = FarmMigration::readFile(path, &got);
    QCOMPARE(got, error);
    QCOMPARE(read, error.isEmpty() ? content : QByteArray());
}

// Follows one import all the way: choose, preview, confirm, preview again, switch back, and then
// find nothing left to switch back to. The folder with the old file must hold the same bytes after
// the adoption and at the end.
void FarmMigrationTest::adoptThenSwitchBack()
{
    const QString path = m_root->write(QStringLiteral("old/farm.json"), kFarm);
    const QMap<QString, QByteArray> sourcesBefore = directoryContents(m_root->filePath(QStringLiteral("old")));
    // Changes the farm first, so the state that must come back later differs from that of a newly
    // made store.
    QVERIFY(m_store->loosen(0));
    const FarmStore::State before = m_store->state();
    FarmMigration migration(m_store.get(), m_clock.millis());
    // Holds although init() has emptied the settings folder, so it does not promise that a farm
    // will be found; previewNative() decides that.
    QVERIFY(migration.nativeAvailable());
    QString caption;
    migration.setChooser([&](const QString &c, const QString &) {
        caption = c;
        return path;
    });

    QVERIFY(migration.chooseFile());
    QCOMPARE(caption, QStringLiteral("选择旧塔森农场 JSON"));
    QCOMPARE(migration.message(), kPreviewed);
    QVariantMap preview = migration.preview();
    QCOMPARE(preview.value(QStringLiteral("kind")).toString(), QStringLiteral("adopt"));
    QCOMPARE(preview.value(QStringLiteral("source")).toString(), QStringLiteral("farm.json"));
    // The preview is tied to the store's revision at this moment; the "farm changed" row of
    // confirmWindow() shows a confirm being refused once the farm has moved on.
    QCOMPARE(preview.value(QStringLiteral("revision")).toString(), m_store->revision());
    // The hash is taken over the file's raw bytes, not over the parsed farm, so a change in
    // spacing alone would also give another hash.
    QCOMPARE(preview.value(QStringLiteral("sourceSHA256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(kFarm, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(preview.value(QStringLiteral("coins")).toInt(), 120);
    QCOMPARE(preview.value(QStringLiteral("sourcePlots")).toInt(), 4);
    QCOMPARE(preview.value(QStringLiteral("planted")).toInt(), 2);
    QCOMPARE(preview.value(QStringLiteral("replacesRollback")).toBool(), false);
    // Pins the whole map: a key added to the adopt preview has to be counted here.
    QCOMPARE(preview.size(), 14);

    QVERIFY(migration.confirm(preview.value(QStringLiteral("id")).toString()));
    QCOMPARE(migration.message(), kAdopted);
    QCOMPARE(migration.message(), m_store->status());
    QVERIFY(migration.preview().isEmpty());
    QCOMPARE(m_store->coins(), 120);
    QVERIFY(m_store->canRestore());
    const QJsonObject document = QJsonDocument::fromJson(farmFile()).object();
    QCOMPARE(document.value(QLatin1String("schemaVersion")).toInt(), 2);
    // keys() returns sorted names, so the expected list must stay in alphabetical order.
    QCOMPARE(document.value(QLatin1String("adoption")).toObject().keys(),
             (QStringList{"adoptedAt", "before", "sourceSHA256"}));
    QCOMPARE(directoryContents(m_root->filePath(QStringLiteral("old"))), sourcesBefore);

    // A second preview says it replaces the switch-back point.
    QVERIFY(migration.chooseFile());
    QCOMPARE(migration.preview().value(QStringLiteral("replacesRollback")).toBool(), true);

    // Replaces the adopt preview that is still open from the second chooseFile(). The new one has
    // four keys, with no source or hash, because nothing outside the store is read for it.
    QVERIFY(migration.prepareRestore());
    preview = migration.preview();
    QCOMPARE(preview.keys(), (QStringList{"currentCoins", "id", "kind", "revision"}));
    QCOMPARE(preview.value(QStringLiteral("currentCoins")).toInt(), 120);
    QCOMPARE(migration.message(), kPreviewed); // a switch-back preview keeps the message
    QVERIFY(migration.confirm(preview.value(QStringLiteral("id")).toString()));
    QCOMPARE(migration.message(), kSwitchedBack);
    // Compares the complete state and not just the coins, so the adoption must leave no trace in
    // it.
    QCOMPARE(m_store->state(), before);
    // The switch-back point is used up by the switch, which is why the next prepareRestore() is
    // refused.
    QVERIFY(!m_store->canRestore());

    QVERIFY(!migration.prepareRestore());
    QCOMPARE(migration.message(), QStringLiteral("没有可切回的采用前农场。"));
    QCOMPARE(directoryContents(m_root->filePath(QStringLiteral("old"))), sourcesBefore);
}

// A preview lasts 120000 ms, the last millisecond included. Adopt and restore previews share this
// limit, so both are tried at the boundary and 1 ms beyond it.
void FarmMigrationTest::confirmWindow_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("message"); // empty: adopted
    QTest::newRow("at once") << "nothing" << QString();
    QTest::newRow("exactly at expiry") << "to expiry" << QString();
    QTest::newRow("one millisecond after expiry") << "past expiry" << kStale;
    QTest::newRow("clock went back") << "clock back" << kStale;
    QTest::newRow("token of another preview") << "wrong id" << kStale;
    QTest::newRow("used twice") << "twice" << kStale;
    QTest::newRow("farm changed") << "loosen" << kStale;
    QTest::newRow("source edited") << "edit" << kSourceChanged;
    QTest::newRow("source removed") << "remove" << kSourceChanged;
    QTest::newRow("reader outlasts the window") << "slow" << kExpiredWhileReading;
    QTest::newRow("restore preview at expiry") << "restore at expiry" << QString();
    QTest::newRow("restore preview after expiry") << "restore past expiry" << kStale;
}

// Opens a preview, applies the one disturbance named by the row, then confirms and checks the
// message, the preview and the store's file.
void FarmMigrationTest::confirmWindow()
{
    QFETCH(QString, between);
    QFETCH(QString, message);
    const QString path = m_root->write(QStringLiteral("old/farm.json"), kFarm);
    FarmMigration migration(m_store.get(), m_clock.millis());
    const bool restoring = between.startsWith(QLatin1String("restore"));
    bool slow = false;
    if (restoring) {
        // A restore preview needs something to go back to, so a full adoption comes first. Its
        // confirm spends that preview, and prepareRestore() then opens the one under test.
        QVERIFY(migration.prepare([](QString *) { return kFarm; }, QStringLiteral("x")));
        QVERIFY(migration.confirm(migration.preview().value(QStringLiteral("id")).toString()));
        QVERIFY(migration.prepareRestore());
    } else {
        // The reader is kept and called again by confirm(), which is how an edited or removed
        // source is noticed. It must therefore stay callable after prepare() returns, and path is
        // captured by value.
        QVERIFY(migration.prepare(
            [&, path](QString *error) {
                // Still false during prepare(), so just the second read takes time. That confirm
                // starts at 119999 ms, inside the window, and the read ends at 120001 ms, outside
                // it; the expiry has to be tested again after reading.
                if (slow)
                    m_clock.advance(2);
                return FarmMigration::readFile(path, error);
            },
            QStringLiteral("farm.json")));
        if (between == QLatin1String("slow")) {
            m_clock.advance(119999);
            slow = true;
        }
    }
    QString id = migration.preview().value(QStringLiteral("id")).toString();
    // Matches by ending so that the adopt and restore rows share the same steps: "to expiry" and
    // "restore at expiry" both move 120000 ms, "past expiry" and "restore past expiry" 120001 ms.
    if (between.endsWith(QLatin1String("to expiry")) || between.endsWith(QLatin1String("at expiry")))
        m_clock.advance(120000);
    else if (between.endsWith(QLatin1String("past expiry")))
        m_clock.advance(120001);
    else if (between == QLatin1String("clock back"))
        m_clock.advance(-1);
    else if (between == QLatin1String("wrong id"))
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    else if (between == QLatin1String("twice"))
        QVERIFY(migration.confirm(id));
    else if (between == QLatin1String("loosen"))
        QVERIFY(m_store->loosen(8));
    else if (between == QLatin1String("edit"))
        m_root->write(QStringLiteral("old/farm.json"), bytes(edited(fourPlotFarm(), QStringLiteral("coins"), 121)));
    else if (between == QLatin1String("remove"))
        QVERIFY(QFile::remove(path));

    // Taken after the disturbance, because the "twice" and "loosen" rows change the store
    // themselves; the refused confirm alone must change nothing.
    const QByteArray storeBefore = farmFile();
    const bool ok = migration.confirm(id);
    // The preview is gone after any of these confirms, refused ones included, so even a wrong id
    // means previewing again.
    QVERIFY(migration.preview().isEmpty());
    if (message.isEmpty()) {
        QVERIFY(ok);
        QCOMPARE(migration.message(), restoring ? kSwitchedBack : kAdopted);
        // An adoption creates the switch-back point and a restore consumes it, hence the opposite
        // values.
        QCOMPARE(m_store->canRestore(), !restoring);
    } else {
        QVERIFY(!ok);
        QCOMPARE(migration.message(), message);
        QCOMPARE(farmFile(), storeBefore);
    }
}

// Takes one migration object through a series of refused previews and checks which message each
// leaves and that no earlier preview stays open.
void FarmMigrationTest::previewRefusals()
{
    FarmMigration migration(m_store.get(), m_clock.millis());

    QVERIFY(!migration.previewNative());
    QCOMPARE(migration.message(), kNoNativeFarm);
    // Written after the first attempt failed, so the second shows that the settings file is read
    // afresh each time.
    writeSettings(kFarm);
    QVERIFY(migration.previewNative());
    QCOMPARE(migration.preview().value(QStringLiteral("source")).toString(), QStringLiteral("这台电脑上的旧塔森农场"));

    // A cancelled dialog drops the open preview and says nothing.
    migration.setChooser([](const QString &, const QString &) { return QString(); });
    QVERIFY(!migration.chooseFile());
    QVERIFY(migration.preview().isEmpty());
    QCOMPARE(migration.message(), kPreviewed);

    // The file reads without trouble, but the farm in it has a version that is not accepted, so
    // the refusal comes from the content check. Emptying the same file below moves the refusal
    // back to the reading step, with its own message.
    const QString path = m_root->write(QStringLiteral("old/farm.json"), bytes(edited(fourPlotFarm(), QStringLiteral("version"), 3)));
    migration.setChooser([&](const QString &, const QString &) { return path; });
    QVERIFY(!migration.chooseFile());
    QCOMPARE(migration.message(), kRejected);
    m_root->write(QStringLiteral("old/farm.json"), QByteArray());
    QVERIFY(!migration.chooseFile());
    QCOMPARE(migration.message(), kChooseFile);
    QVERIFY(migration.preview().isEmpty());

    QVERIFY(!migration.prepareRestore());
    QCOMPARE(migration.message(), QStringLiteral("没有可切回的采用前农场。"));

    // The dialog's nested event loop may see the import destroyed: nothing touches it afterwards.
    auto *doomed = new FarmMigration(m_store.get(), m_clock.millis());
    doomed->setChooser([&](const QString &, const QString &) {
        delete doomed;
        return path;
    });
    QVERIFY(!doomed->chooseFile());
}

// Supplies main() with a Qt application object. The moc output is included below because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(FarmMigrationTest)
#include "tst_farm_migration.moc"
