/*
 * Checks how eight preferences from an old configuration file get into a LocalTools store and back
 * out again. Parsing and file reading are tested alone through static functions; the rest goes
 * through a PreferenceMigration object, where a prepare call opens a preview and confirm() with
 * that preview's id applies it. The source is read again at confirmation, so a preview depends on
 * the file, the current settings and the time staying valid. init() gives every test function and
 * data row a new root and store, while the directory for the native configuration and the two
 * clocks last for the whole run.
 */
#include "PreferenceMigration.h"

#include "FakeClock.h"
#include "LegacyFixtures.h"
#include "LocalTools.h"
#include "TempRoot.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

using namespace LegacyFixtures;

namespace {

const QString kProfile = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
const QString kPet = QStringLiteral("6f1c2a9e-3b4d-4c5e-8f70-112233445566");

// Names what the native fixture holds but the migration leaves behind. The counts are taken from
// the input: the row with 2000 shortcuts expects the same text with 2000 in place of 3.
const QString kNativeExcluded = QStringLiteral("桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 3 项、分组 2 组");
const QString kPreviewed = QStringLiteral("仅预览 8 项陪伴偏好；未支持的部分不会采用。");
const QString kAdopted = QStringLiteral("已采用 8 项陪伴偏好；其它旧资料未采用，原文件保留。");
const QString kRestored = QStringLiteral("已切回采用前的 8 项陪伴偏好。");
// Covers refusals found before the source is read again: time, preview id, settings and breathing.
// The next constant is for what shows up during or after that second read.
const QString kStale = QStringLiteral("预览已过期、设置已变化或正在呼吸练习，请重新预览。");
const QString kSourceChanged = QStringLiteral("旧源或当前设置已变化、读取失败或预览过期，未采用。");
const QString kChooseFile = QStringLiteral("请选择 8 MiB 内的普通塔森配置 JSON 文件。");
const QString kBadPreferences = QStringLiteral("旧陪伴偏好字段或桌宠缩放值无效。");
const QString kBadValues = QStringLiteral("旧陪伴偏好含未知字段、错误类型或不受支持的值。");
const QString kEnvelope = QStringLiteral("配置包格式、版本或元数据不受支持。");
const QString kNativeShape = QStringLiteral("仅支持旧 schema 1 本机配置；结构或版本不受支持。");

// The preferences() fixture has nine members, and petScale is the one that is checked but not
// adopted. Taking it out leaves the eight that a preview and an adoption must contain.
QJsonObject eight()
{
    QJsonObject settings = preferences();
    settings.remove(QStringLiteral("petScale"));
    return settings;
}

// The entries are bare numbers, not shortcut or group objects. That is enough because the parser
// is expected to count these lists without looking into them, as the accepted row with 2000 shows.
QJsonArray itemsOfCount(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(i);
    return list;
}

} // namespace

class PreferenceMigrationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void parse_data();
    void parse();
    void readFileRefusals_data();
    void readFileRefusals();
    void adoptThenSwitchBack();
    void confirmRefusals_data();
    void confirmRefusals();
    void prepareRefusals();
    void nativeFileAndChooser();

private:
    // The store takes its time from m_wall and the migration from m_clock. Moving m_clock past the
    // preview window therefore leaves the store's own time alone.
    std::unique_ptr<LocalTools> makeTools()
    {
        return std::make_unique<LocalTools>(m_root->filePath(QStringLiteral("store")), kProfile, kPet, m_wall.millis(),
                                            [] { return 50.0; }, false);
    }
    // The path is the same on each call, so a second call replaces the source that an open preview
    // was made from. The "edit" row relies on this.
    QString writeSource(const QByteArray &bytes) { return m_root->write(QStringLiteral("source/config.json"), bytes); }
    // The path is copied into the reader and the file is opened anew on each call. This lets
    // confirm() see an edit or removal that happened after prepare().
    static PreferenceMigration::Reader fileReader(const QString &path)
    {
        return [path](QString *error) { return PreferenceMigration::readFile(path, error); };
    }
    // Reads the saved file directly instead of asking LocalTools, so a check on it proves that the
    // data reached the disk. Bytes that do not parse give an empty object, which fails the later
    // comparison.
    QJsonObject storeFile() const
    {
        return QJsonDocument::fromJson(m_root->read(QStringLiteral("store/local-tools-v1.json"))).object();
    }

    // Members are destroyed in reverse order, so at the end m_tools goes before the clocks it
    // reads and the directory it saves to.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<TestSupport::TempRoot> m_dataHome;
    TestSupport::FakeClock m_wall;
    TestSupport::FakeClock m_clock{9000};
    std::unique_ptr<LocalTools> m_tools;
};

// The variable has to be set before nativePath() is first asked for, or the tests would look at
// the real data directory of whoever runs them.
void PreferenceMigrationTest::initTestCase()
{
    m_dataHome = std::make_unique<TestSupport::TempRoot>();
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome->path()));
}

void PreferenceMigrationTest::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("store"))));
    m_tools = makeTools();
    QVERIFY(m_tools->healthy());
    // Weather is not one of the eight adopted preferences. Giving it a value here lets
    // adoptThenSwitchBack() check that an adoption leaves other settings as they were.
    QVERIFY(m_tools->setSetting(QStringLiteral("weather"), QStringLiteral("snow")));
    // The clock object outlives a test, and rows move it. After the "expire" row, for instance, it
    // stands at 129000, so each test starts again from 9000.
    m_clock.set(9000);
}

void PreferenceMigrationTest::parse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("excluded");
    QTest::addColumn<QString>("error");

    // An empty error marks a row that must be accepted. Refused rows also pass an empty format and
    // exclusion text, because parse() must not report either for a file it turns down.
    const auto row = [](const char *name, const QJsonObject &root, const QString &format, const QString &excluded,
                        const QString &error) { QTest::newRow(name) << bytes(root) << format << excluded << error; };
    const QString native = QStringLiteral("旧本机配置");
    const QString share = QStringLiteral("旧分享配置");
    // Inserting an undefined value into a QJsonObject removes the key, so this value is used to
    // take a member out of a fixture.
    const QJsonValue gone(QJsonValue::Undefined);

    row("native", nativeConfig(), native, kNativeExcluded, {});
    row("backup package", backupPackage(), QStringLiteral("旧个人备份"), kNativeExcluded, {});
    row("share package", sharePackage(), share, QStringLiteral("桌宠缩放；作息；快捷方式 3 项、分组 2 组"), {});
    {
        // With schedule and shortcuts both gone, only the pet scale is left to report. This shows
        // that the exclusion text lists what the file really contains, and that both parts are
        // optional in a share package.
        QJsonObject only = edited(sharePackage(), QStringLiteral("portable/schedule"), gone);
        row("share with preferences only", edited(only, QStringLiteral("portable/shortcuts"), gone), share,
            QStringLiteral("桌宠缩放"), {});
    }
    row("pet scale 1.4", edited(nativeConfig(), QStringLiteral("preferences/petScale"), 1.4), native, kNativeExcluded, {});
    // The scale is validated even though it is not adopted. A bad one refuses the whole file
    // instead of being dropped.
    row("pet scale 1.41", edited(nativeConfig(), QStringLiteral("preferences/petScale"), 1.41), {}, {}, kBadPreferences);
    row("no pet scale", edited(nativeConfig(), QStringLiteral("preferences/petScale"), gone), {}, {}, kBadPreferences);
    row("a tenth preference", edited(nativeConfig(), QStringLiteral("preferences/extra"), 1), {}, {}, kBadPreferences);
    {
        // One member goes and another comes, so the total is still nine and a check of the count
        // alone would pass. The refusal has to come from the names, hence kBadValues and not
        // kBadPreferences as in the row with a tenth member.
        QJsonObject weather = edited(nativeConfig(), QStringLiteral("preferences/soundEnabled"), gone);
        row("weather instead of a preference", edited(weather, QStringLiteral("preferences/weather"), QStringLiteral("rain")),
            {}, {}, kBadValues);
    }
    // The type is right and only the value is unsupported, so checking for a number is not enough.
    row("breathing 4 minutes", edited(nativeConfig(), QStringLiteral("preferences/breathingMinutes"), 4), {}, {}, kBadValues);
    row("backup with portable too", edited(backupPackage(), QStringLiteral("portable"), QJsonObject()), {}, {},
        QStringLiteral("配置包用途与内容不一致。"));
    // A fractional time is accepted here, while a version given as text is refused further down.
    // The envelope checks are not equally strict for each field.
    row("createdAt 1.5", edited(sharePackage(), QStringLiteral("createdAt"), 1.5), share,
        QStringLiteral("桌宠缩放；作息；快捷方式 3 项、分组 2 组"), {});
    row("createdAt below range", edited(sharePackage(), QStringLiteral("createdAt"), -63113904001.0), {}, {}, kEnvelope);
    row("braced package id", edited(sharePackage(), QStringLiteral("id"), QStringLiteral("{") + uuid(4) + QStringLiteral("}")),
        share, QStringLiteral("桌宠缩放；作息；快捷方式 3 项、分组 2 组"), {});
    row("braced revision", edited(nativeConfig(), QStringLiteral("revision"), QStringLiteral("{") + uuid(4) + QStringLiteral("}")),
        native, kNativeExcluded, {});
    row("nil revision", edited(nativeConfig(), QStringLiteral("revision"), QStringLiteral("00000000-0000-0000-0000-000000000000")),
        {}, {}, kNativeShape);
    row("version as text", edited(sharePackage(), QStringLiteral("version"), QStringLiteral("1")), {}, {}, kEnvelope);
    // These two rows fix the limit: 2000 entries pass and appear in the text, 2001 make the
    // structure unsupported.
    row("2000 shortcuts", edited(nativeConfig(), QStringLiteral("shortcuts"), itemsOfCount(2000)), native,
        QStringLiteral("桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 2000 项、分组 2 组"), {});
    row("2001 shortcuts", edited(nativeConfig(), QStringLiteral("shortcuts"), itemsOfCount(2001)), {}, {}, kNativeShape);
    row("201 groups", edited(nativeConfig(), QStringLiteral("groups"), itemsOfCount(201)), {}, {}, kNativeShape);
    row("schema 2", edited(nativeConfig(), QStringLiteral("schemaVersion"), 2), {}, {}, kNativeShape);
    row("no preferences", edited(nativeConfig(), QStringLiteral("preferences"), gone), {}, {},
        QStringLiteral("文件没有可采用的陪伴偏好；本入口不恢复其它资料。"));
    row("share with an unknown member", edited(sharePackage(), QStringLiteral("portable/device"), QJsonObject()), {}, {},
        QStringLiteral("分享配置含未知字段，请使用受支持的旧版本配置。"));
    // A null schedule counts as present with the wrong type. It is refused, unlike a schedule that
    // is left out altogether.
    row("share schedule null", edited(sharePackage(), QStringLiteral("portable/schedule"), QJsonValue::Null), {}, {},
        QStringLiteral("作息片段格式无效。"));
    row("share shortcuts without items", edited(sharePackage(), QStringLiteral("portable/shortcuts/items"), gone), {}, {},
        QStringLiteral("快捷方式片段格式无效。"));
    // The row helper can only write JSON objects, so inputs that are not objects are added as raw
    // bytes.
    QTest::newRow("empty") << QByteArray() << QString() << QString() << QStringLiteral("配置文件为空或超过 8 MiB。");
    QTest::newRow("array") << QByteArray("[1]") << QString() << QString() << QStringLiteral("配置不是有效的 JSON 对象。");
    {
        // This reader does not look for repeated names: the parser keeps the last one.
        QByteArray twice = bytes(nativeConfig());
        // The edit is made in the text because a QJsonObject cannot hold the same key twice. Both
        // values are booleans, so whichever the parser keeps is valid and the row checks only that
        // the file is accepted.
        twice.replace("\"accessoryLayoutV1\":true", "\"accessoryLayoutV1\":true,\"accessoryLayoutV1\":false");
        QTest::newRow("repeated name") << twice << native << kNativeExcluded << QString();
    }
}

void PreferenceMigrationTest::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, format);
    QFETCH(QString, excluded);
    QFETCH(QString, error);

    QString gotFormat;
    QString gotExcluded;
    // Starting from a text that no row expects proves that a successful parse clears the error
    // instead of leaving the output alone.
    QString gotError = QStringLiteral("unset");
    const QJsonObject settings = PreferenceMigration::parse(input, &gotFormat, &gotExcluded, &gotError);
    QCOMPARE(gotError, error);
    QCOMPARE(gotFormat, format);
    QCOMPARE(gotExcluded, excluded);
    if (error.isEmpty()) {
        QCOMPARE(settings.size(), 8);
        // The store's own check is run on the result, so the parser and the store cannot drift
        // apart on which values are allowed.
        QVERIFY(LocalTools::validImportedSettings(settings));
    } else {
        QVERIFY(settings.isEmpty());
    }
    // Null outputs are allowed.
    QCOMPARE(PreferenceMigration::parse(input, nullptr, nullptr, nullptr), settings);
}

void PreferenceMigrationTest::readFileRefusals_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("error");
    QTest::newRow("regular file") << "file" << QString();
    QTest::newRow("empty file") << "empty" << kChooseFile;
    // The limit is 8 * 1024 * 1024 = 8388608 bytes, and the test writes 8388609.
    QTest::newRow("8 MiB + 1") << "big" << kChooseFile;
    QTest::newRow("missing") << "missing" << kChooseFile;
    QTest::newRow("directory") << "directory" << kChooseFile;
    // Both link rows end at the valid configuration file, so the link itself is the only reason to
    // refuse. A check of the last path component alone would miss the row with the linked
    // directory.
    QTest::newRow("symbolic link") << "link" << kChooseFile;
    QTest::newRow("below a linked directory") << "linked directory" << kChooseFile;
}

void PreferenceMigrationTest::readFileRefusals()
{
    QFETCH(QString, shape);
    QFETCH(QString, error);
    // The valid file is written first in every row. The "file" row matches none of the branches
    // and simply keeps this path.
    QString path = writeSource(bytes(nativeConfig()));
    if (shape == QLatin1String("empty"))
        path = m_root->write(QStringLiteral("source/empty.json"), QByteArray());
    else if (shape == QLatin1String("big"))
        path = m_root->write(QStringLiteral("source/big.json"), QByteArray(8388609, ' '));
    else if (shape == QLatin1String("missing"))
        path = m_root->filePath(QStringLiteral("source/none.json"));
    else if (shape == QLatin1String("directory"))
        path = m_root->filePath(QStringLiteral("source"));
    else if (shape == QLatin1String("link")) {
        QVERIFY(QFile::link(path, m_root->filePath(QStringLiteral("source/link.json"))));
        path = m_root->filePath(QStringLiteral("source/link.json"));
    } else if (shape == QLatin1String("linked directory")) {
        QVERIFY(QFile::link(m_root->filePath(QStringLiteral("source")), m_root->filePath(QStringLiteral("alias"))));
        path = m_root->filePath(QStringLiteral("alias/config.json"));
    }
    QString got = QStringLiteral("unset");
    const QByteArray read = PreferenceMigration::readFile(path, &got);
    QCOMPARE(got, error);
    // Bytes must come back exactly when there is no error. This works because the accepted file is
    // not empty.
    QCOMPARE(read.isEmpty(), !error.isEmpty());
}

void PreferenceMigrationTest::adoptThenSwitchBack()
{
    const QByteArray source = bytes(nativeConfig());
    const QString path = writeSource(source);
    const QJsonObject before = m_tools->settingsObject();
    PreferenceMigration migration(m_tools.get(), m_clock.millis());

    QVERIFY(migration.prepare(fileReader(path), QStringLiteral("config.json")));
    QCOMPARE(migration.message(), kPreviewed);
    QVariantMap preview = migration.preview();
    // These eight are the keys of the preview map, which happen to match the number of
    // preferences. The seven lines below and the id used for confirm() cover them all.
    QCOMPARE(preview.size(), 8);
    QCOMPARE(preview.value(QStringLiteral("kind")).toString(), QStringLiteral("adopt"));
    QCOMPARE(preview.value(QStringLiteral("revision")).toString(), m_tools->settingsToken());
    QCOMPARE(preview.value(QStringLiteral("source")).toString(), QStringLiteral("config.json"));
    QCOMPARE(preview.value(QStringLiteral("format")).toString(), QStringLiteral("旧本机配置"));
    QCOMPARE(preview.value(QStringLiteral("excluded")).toString(), kNativeExcluded);
    QCOMPARE(preview.value(QStringLiteral("settings")).toMap(), eight().toVariantMap());
    QCOMPARE(preview.value(QStringLiteral("replacesRollback")).toBool(), false);

    // This is the last accepted millisecond: 9000 + 119999 = 128999. One more, as in the "expire"
    // row, is refused.
    m_clock.advance(119999);
    QVERIFY(migration.confirm(preview.value(QStringLiteral("id")).toString()));
    QCOMPARE(migration.message(), kAdopted);
    QVERIFY(migration.preview().isEmpty());
    QJsonObject expected = eight();
    // The adoption must replace the eight and keep the rest, so the store ends with nine settings.
    expected.insert(QStringLiteral("weather"), QStringLiteral("snow"));
    QCOMPARE(m_tools->settingsObject(), expected);
    // The switch-back point is saved with the hash of the exact source bytes, not of the parsed
    // settings.
    const QJsonObject rollback = storeFile().value(QLatin1String("beforePreferenceImport")).toObject();
    QCOMPARE(rollback.value(QLatin1String("sourceSHA256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(m_root->read(QStringLiteral("source/config.json")), source);

    // A second adoption says it replaces the switch-back point.
    QVERIFY(migration.prepare(fileReader(path), QStringLiteral("config.json")));
    QCOMPARE(migration.preview().value(QStringLiteral("replacesRollback")).toBool(), true);

    // No cancel is needed first: the switch-back preview takes the place of the open adoption
    // preview. That second adoption was not confirmed, so the saved point still holds the settings
    // from before the first one.
    QVERIFY(migration.prepareRestore());
    preview = migration.preview();
    // A QVariantMap returns its keys sorted. A switch-back has no source file, so source, format,
    // exclusions and settings are absent.
    QCOMPARE(preview.keys(), (QStringList{"id", "kind", "revision"}));
    QCOMPARE(migration.message(), QStringLiteral("仅预览 8 项陪伴偏好；未支持的部分不会采用。"));
    QVERIFY(migration.confirm(preview.value(QStringLiteral("id")).toString()));
    QCOMPARE(migration.message(), kRestored);
    QCOMPARE(m_tools->settingsObject(), before);
    // The point can be used once. After switching back there is nothing to return to, and the next
    // prepareRestore() is refused.
    QVERIFY(!m_tools->canRestoreSettings());

    QVERIFY(!migration.prepareRestore());
    QCOMPARE(migration.message(), QStringLiteral("没有可切回的偏好，或呼吸练习尚未结束。"));
}

void PreferenceMigrationTest::confirmRefusals_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("message");
    QTest::newRow("window over") << "expire" << kStale;
    QTest::newRow("clock went back") << "clock back" << kStale;
    QTest::newRow("token of another preview") << "wrong id" << kStale;
    QTest::newRow("setting changed") << "set" << kStale;
    QTest::newRow("breathing running") << "breathe" << kStale;
    QTest::newRow("source edited") << "edit" << kSourceChanged;
    QTest::newRow("source removed") << "remove" << kSourceChanged;
    QTest::newRow("reader outlasts the window") << "slow" << kSourceChanged;
}

void PreferenceMigrationTest::confirmRefusals()
{
    QFETCH(QString, between);
    QFETCH(QString, message);
    const QString path = writeSource(bytes(nativeConfig()));
    PreferenceMigration migration(m_tools.get(), m_clock.millis());
    bool slow = false;
    const PreferenceMigration::Reader read = fileReader(path);
    // The reader is stored and called again by confirm(). The slow flag is held by reference, so
    // setting it after prepare() delays only the second read.
    QVERIFY(migration.prepare(
        [&, read](QString *error) {
            if (slow)
                m_clock.advance(2);
            return read(error);
        },
        QStringLiteral("config.json")));
    QString id = migration.preview().value(QStringLiteral("id")).toString();
    if (between == QLatin1String("expire"))
        m_clock.advance(120000);
    else if (between == QLatin1String("clock back"))
        m_clock.advance(-1);
    else if (between == QLatin1String("wrong id"))
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    else if (between == QLatin1String("set"))
        QVERIFY(m_tools->setSetting(QStringLiteral("soundEnabled"),
                                    !m_tools->settingsObject().value(QLatin1String("soundEnabled")).toBool()));
    else if (between == QLatin1String("breathe"))
        m_tools->startBreathing();
    else if (between == QLatin1String("edit"))
        writeSource(bytes(nativeConfig()) + " ");
    else if (between == QLatin1String("remove"))
        QVERIFY(QFile::remove(path));
    else if (between == QLatin1String("slow")) {
        // 119998 ms have passed when confirm() starts, so the window is still open. The reader
        // adds 2 and reaches 120000, which means the time must be checked again after reading.
        m_clock.advance(119998);
        slow = true;
    }
    // Taken after the change, because the "set" row alters the store itself. The comparison below
    // then covers only what confirm() does.
    const QByteArray storeBefore = m_root->read(QStringLiteral("store/local-tools-v1.json"));
    QVERIFY(!migration.confirm(id));
    QCOMPARE(migration.message(), message);
    // Each refusal also drops the preview, even one caused by a wrong id, so a second try needs a
    // new prepare().
    QVERIFY(migration.preview().isEmpty());
    QCOMPARE(m_root->read(QStringLiteral("store/local-tools-v1.json")), storeBefore);
}

void PreferenceMigrationTest::prepareRefusals()
{
    const QString path = writeSource(bytes(nativeConfig()));
    PreferenceMigration migration(m_tools.get(), m_clock.millis());

    m_tools->startBreathing();
    QVERIFY(!migration.prepare(fileReader(path), QStringLiteral("config.json")));
    QCOMPARE(migration.message(), QStringLiteral("请先结束呼吸练习，并确保本地设置可用。"));
    QVERIFY(!migration.prepareRestore());
    // Nothing has been adopted yet, so this message would appear without the breathing exercise
    // too; it covers both causes.
    QCOMPARE(migration.message(), QStringLiteral("没有可切回的偏好，或呼吸练习尚未结束。"));
    // Without this the breathing check would refuse the next calls before their readers ran.
    m_tools->resetBreathing();

    QVERIFY(!migration.prepare([](QString *error) {
        *error = QStringLiteral("reader says no");
        return QByteArray();
    }, QStringLiteral("x")));
    QCOMPARE(migration.message(), QStringLiteral("reader says no"));

    // The reader changes a setting while prepare() is waiting for it. The settings must therefore
    // be compared before and after the read, or the preview would describe a state that is already
    // gone.
    QVERIFY(!migration.prepare(
        [&](QString *error) {
            m_tools->setSetting(QStringLiteral("waterMinutes"),
                                m_tools->settingsObject().value(QLatin1String("waterMinutes")).toInt() + 1);
            return PreferenceMigration::readFile(path, error);
        },
        QStringLiteral("x")));
    QCOMPARE(migration.message(), QStringLiteral("读取期间当前设置已变化，请重新预览。"));

    QVERIFY(migration.prepare(fileReader(path), QString(300, QLatin1Char('s'))));
    // The source label is cut from 300 characters to 256; a long name is not a reason to refuse.
    QCOMPARE(migration.preview().value(QStringLiteral("source")).toString().size(), 256);
    migration.cancel();
    QVERIFY(migration.preview().isEmpty());
    // Cancelling clears the preview but leaves the last message in place.
    QCOMPARE(migration.message(), kPreviewed);
}

void PreferenceMigrationTest::nativeFileAndChooser()
{
    QCOMPARE(PreferenceMigration::nativePath(), m_dataHome->filePath(QStringLiteral("pet-tamsel/configuration-v1.json")));
    PreferenceMigration migration(m_tools.get(), m_clock.millis());
    QVERIFY(migration.nativeAvailable());
    // The result is ignored because the file need not exist. The point is that previewNative()
    // then fails as it does for any unreadable choice.
    QFile::remove(PreferenceMigration::nativePath());
    QVERIFY(!migration.previewNative());
    QCOMPARE(migration.message(), kChooseFile);

    m_dataHome->write(QStringLiteral("pet-tamsel/configuration-v1.json"), bytes(backupPackage()));
    QVERIFY(migration.previewNative());
    // The label is fixed for the native location, while the format follows the content: a backup
    // package stored there is still reported as one.
    QCOMPARE(migration.preview().value(QStringLiteral("source")).toString(), QStringLiteral("这台电脑的旧塔森配置"));
    QCOMPARE(migration.preview().value(QStringLiteral("format")).toString(), QStringLiteral("旧个人备份"));

    QString caption;
    // An empty path is how the chooser reports that nothing was picked.
    migration.setChooser([&](const QString &c, const QString &) {
        caption = c;
        return QString();
    });
    QVERIFY(!migration.chooseFile());
    QCOMPARE(caption, QStringLiteral("选择旧塔森配置或备份"));
    QVERIFY(migration.preview().isEmpty()); // the dialog cancels the open preview

    const QString path = writeSource(bytes(sharePackage()));
    migration.setChooser([&](const QString &, const QString &) { return path; });
    QVERIFY(migration.chooseFile());
    // Only the file name is shown as the source, not the directory it was chosen from.
    QCOMPARE(migration.preview().value(QStringLiteral("source")).toString(), QStringLiteral("config.json"));
}

QTEST_MAIN(PreferenceMigrationTest)
#include "tst_preference_migration.moc"
