// Brings the data of an earlier release into the real application under Xvfb, with real clicks at
// the places the test driver reports and the file dialogs answered through it: this computer's
// legacy farm and preference file, and a share file's shortcuts appended twice (the second time
// every group clashes). Each confirmation first answers the keyboard: Return on the focused "取消",
// and Escape, close it and adopt nothing. A source edited between preview and confirm is refused. After a restart
// everything is still there, and the farm and the preferences switch back. The sources keep their
// bytes and nothing appears beside them.

#include "DirectoryContents.h"
#include "DrivenApplication.h"
#include "LegacyFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace LegacyFixtures;

using TestSupport::directoryContents;

namespace {

// The import leaves the pet's scale out, as its confirmation says, so the fixture without that key
// is what the store should hold afterwards.
QJsonObject eightPreferences()
{
    QJsonObject settings = preferences();
    settings.remove(QStringLiteral("petScale"));
    return settings;
}

// Lower-case hex, the form in which the stores record the digest of an adopted source.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}


} // namespace

// The slots run in the order they are declared and build on each other: they share one home folder
// and one application, and each starts from the data and the open panels the one before it left. A
// later slot run alone would lack the adoption or the open panel it relies on.
class ImportXvfb : public QObject {
    Q_OBJECT

private:
    // Declared before the application, so the folder is destroyed after it.
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    // The exact bytes of the sources. They are written out once, hashed for comparison with the
    // recorded digests, and the configuration and share file are compared with them again at the
    // end.
    QByteArray m_legacyFarm = bytes(fourPlotFarm());
    QByteArray m_configuration = bytes(nativeConfig());
    QByteArray m_share = bytes(sharePackage());
    // The settings folder as it was before the application first ran.
    QMap<QString, QByteArray> m_configBefore;
    // The farm, and below it the settings, as the first start wrote them. The switch-back at the
    // end must lead to these again.
    QJsonObject m_farmBefore;
    QJsonObject m_settingsBefore;
    // The items of the first import, kept to show that the second one leaves them alone.
    QJsonArray m_firstCopy;

    QString settingsFile() const { return m_home.filePath(QStringLiteral("config/local.pet-tamsel.demo.ini")); }
    QString configurationFile() const
    {
        return m_home.filePath(QStringLiteral("data/pet-tamsel/configuration-v1.json"));
    }

    // A store document below the data location, parsed.
    QJsonObject document(const QString &name) const
    {
        // The search goes by file name through all subfolders, so the test does not depend on the
        // folder a store uses. The first match is taken, which requires that a name occurs only
        // once.
        QDirIterator it(m_home.filePath(QStringLiteral("data")), {name}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return {};
        QFile file(it.next());
        // A file that cannot be opened or does not parse gives an empty object, the same as a
        // missing one. Callers that poll simply try again.
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    QByteArray documentBytes(const QString &name) const
    {
        // Parsed and written again in compact form, so two results differ only when the content
        // does, not when the file is merely formatted differently.
        return QJsonDocument(document(name)).toJson(QJsonDocument::Compact);
    }
    QJsonObject farm() const { return document(QStringLiteral("farm-v1.json")); }
    QJsonObject tools() const { return document(QStringLiteral("local-tools-v1.json")); }
    QJsonArray shortcuts() const
    {
        // Without a document or an "items" entry this is an empty array, so the counts start from
        // 0.
        return document(QStringLiteral("shortcuts-local-v1.json")).value(QLatin1String("items")).toArray();
    }

    TestDriverClient &driver() { return m_app.driver(); }
    void click(const QString &name) { m_app.click(name); }
    // The driver reports property values as text, hence the comparison with "true" here and in the
    // waits below.
    bool opened(const QString &dialog) { return driver().property(dialog, QStringLiteral("opened")) == QLatin1String("true"); }
    bool enabled(const QString &item) { return driver().property(item, QStringLiteral("enabled")) == QLatin1String("true"); }

    // Starts the application and waits until its stores have written their files.
    void start()
    {
        m_app.start(m_home);
        // Existing documents satisfy this at once, so after a restart it does not show that the
        // stores have been opened again.
        QTRY_VERIFY_WITH_TIMEOUT(!farm().isEmpty() && !tools().isEmpty(), 20000);
    }

    // Opens a side panel and waits until it has slid all the way in, so its controls stay put.
    void openPanel(const QString &button, const QString &panel)
    {
        click(button);
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(panel, QStringLiteral("opened")), QStringLiteral("true"), 20000);
    }

    // Opens the preview behind a button and waits for its confirmation dialog.
    void preview(const QString &button, const QString &dialog)
    {
        // When the button asks for a file, the answer must have been handed to the driver before
        // this call.
        click(button);
        QTRY_VERIFY_WITH_TIMEOUT(opened(dialog), 20000);
    }

private slots:
    void initTestCase()
    {
        // The display and the tool that sends input are checked first, so a machine without them
        // fails with a clear cause rather than in a timeout.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("config"))));
        {
            // The farm as the earlier release left it in this computer's settings.
            QSettings settings(settingsFile(), QSettings::IniFormat);
            // The settings object writes its file at the latest when this block ends. That has to
            // happen before the folder is recorded and before the application reads it.
            settings.setValue(QStringLiteral("desktopFarm.v1"), m_legacyFarm);
            settings.setValue(QStringLiteral("window/visible"), true);
        }
        m_home.write(QStringLiteral("data/pet-tamsel/configuration-v1.json"), m_configuration);
        m_home.write(QStringLiteral("sources/share.json"), m_share);
        m_home.write(QStringLiteral("sources/farm.json"), m_legacyFarm);
        // Taken after the test's own writing and before the start, so anything the application
        // changes in this folder will show as a difference.
        m_configBefore = directoryContents(m_home.filePath(QStringLiteral("config")));
        start();
        // start() has waited for both documents, so these are real contents and not the empty
        // objects of missing files.
        m_farmBefore = farm();
        m_settingsBefore = tools().value(QLatin1String("settings")).toObject();
    }

    void cleanupTestCase() { m_app.stop(); }

    // Return on the focused "取消" and Escape close each confirmation; nothing is adopted.
    void keysCancelEveryConfirmation()
    {
        // Recorded before the first dialog opens. The same three are read again after nine
        // cancelled previews, three keys for each of three dialogs.
        const QByteArray farmNow = documentBytes(QStringLiteral("farm-v1.json"));
        const QByteArray toolsNow = documentBytes(QStringLiteral("local-tools-v1.json"));
        const QJsonArray shortcutsNow = shortcuts();
        const auto cancelByKeys = [&](const QString &button, const QString &dialog, const QString &cancel) {
            // Both the main and the keypad Enter key are tried, since Qt reports them as different
            // keys.
            for (const char *key : {"Return", "KP_Enter", "Escape"}) {
                // Only the shortcut import asks for a file here. The other two buttons preview
                // this computer's own data.
                if (button == QLatin1String("shortcutImportButton"))
                    QVERIFY(driver().choose(m_home.filePath(QStringLiteral("sources/share.json"))));
                preview(button, dialog);
                // The key acts on the focused item, so it is sent only once the cancel button
                // really has the focus.
                QTRY_COMPARE_WITH_TIMEOUT(driver().property(cancel, QStringLiteral("activeFocus")),
                                          QStringLiteral("true"), 20000);
                m_app.key(QString::fromLatin1(key));
                QTRY_VERIFY2_WITH_TIMEOUT(!opened(dialog), key, 20000);
            }
        };
        // A failed check inside the lambda leaves only the lambda, so the slot has to ask after
        // each round whether to go on.
        const auto stopped = [] { return QTest::currentTestFailed(); };
        openPanel(QStringLiteral("localToolsButton"), QStringLiteral("localPanel"));
        cancelByKeys(QStringLiteral("farmImportNative"), QStringLiteral("farmImportConfirmation"),
                     QStringLiteral("farmImportCancel"));
        if (stopped())
            return;
        cancelByKeys(QStringLiteral("preferenceNative"), QStringLiteral("preferenceConfirmation"),
                     QStringLiteral("preferenceCancel"));
        if (stopped())
            return;
        // With no confirmation open, Escape reaches the panel itself. It has to be gone before the
        // button of the next panel is clicked.
        m_app.key(QStringLiteral("Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(QStringLiteral("localPanel"), QStringLiteral("visible")),
                                  QStringLiteral("false"), 20000);
        openPanel(QStringLiteral("shortcutsButton"), QStringLiteral("shortcutsPanel"));
        cancelByKeys(QStringLiteral("shortcutImportButton"), QStringLiteral("shortcutImportDialog"),
                     QStringLiteral("shortcutImportCancel"));
        if (stopped())
            return;
        m_app.key(QStringLiteral("Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(QStringLiteral("shortcutsPanel"), QStringLiteral("visible")),
                                  QStringLiteral("false"), 20000);
        QCOMPARE(documentBytes(QStringLiteral("farm-v1.json")), farmNow);
        QCOMPARE(documentBytes(QStringLiteral("local-tools-v1.json")), toolsNow);
        QCOMPARE(shortcuts(), shortcutsNow);
    }

    void adoptTheFarm()
    {
        // The panel stays open at the end of this slot, and the next two slots use it without
        // opening it again.
        openPanel(QStringLiteral("localToolsButton"), QStringLiteral("localPanel"));
        preview(QStringLiteral("farmImportNative"), QStringLiteral("farmImportConfirmation"));
        const QString summary = driver().text(QStringLiteral("farmImportSummary"));
        QVERIFY2(summary.contains(QStringLiteral("来源：这台电脑上的旧塔森农场\n旧农场：120 金币，4 块地，2 块已播种。")),
                 qPrintable(summary));
        m_app.shoot(QStringLiteral("farm-preview"));
        click(QStringLiteral("farmImportConfirm"));
        // The click does not wait for the store, so the document on disk is polled until it has
        // the new form.
        QTRY_COMPARE_WITH_TIMEOUT(farm().value(QLatin1String("schemaVersion")).toInt(), 2, 20000);
        const QJsonObject adopted = farm();
        // The old farm had 4 plots and the adopted one has 9, while the 120 coins are carried over
        // unchanged.
        QCOMPARE(adopted.value(QLatin1String("plots")).toArray().size(), 9);
        QCOMPARE(adopted.value(QLatin1String("coins")).toInt(), 120);
        const QJsonObject adoption = adopted.value(QLatin1String("adoption")).toObject();
        // keys() returns the names sorted, so the expected list is in alphabetical order. An
        // additional or missing key fails the comparison.
        QCOMPARE(adoption.keys(), (QStringList{"adoptedAt", "before", "sourceSHA256"}));
        // The digest is of the bytes stored in the settings file, not of the farm converted from
        // them.
        QCOMPARE(adoption.value(QLatin1String("sourceSHA256")).toString(), sha256(m_legacyFarm));
        QTRY_COMPARE_WITH_TIMEOUT(driver().text(QStringLiteral("farmImportMessage")),
                                  QStringLiteral("已采用旧农场快照；原旧版存档未修改。"), 20000);
    }

    void adoptThePreferences()
    {
        preview(QStringLiteral("preferenceNative"), QStringLiteral("preferenceConfirmation"));
        const QString summary = driver().text(QStringLiteral("preferenceSummary"));
        QVERIFY2(summary.contains(QStringLiteral("明确排除：桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 3 项、分组 2 组。")),
                 qPrintable(summary));
        click(QStringLiteral("preferenceConfirm"));
        // An empty entry does not count as adopted: the snapshot for switching back must have
        // content.
        QTRY_VERIFY_WITH_TIMEOUT(tools().contains(QLatin1String("beforePreferenceImport"))
                                     && !tools().value(QLatin1String("beforePreferenceImport")).toObject().isEmpty(),
                                 20000);
        const QJsonObject adopted = tools();
        QCOMPARE(adopted.value(QLatin1String("beforePreferenceImport")).toObject().value(QLatin1String("sourceSHA256")).toString(),
                 sha256(m_configuration));
        QJsonObject expected = eightPreferences();
        // The weather setting is not among the imported preferences, so it must keep the value it
        // had before. The comparison covers the complete settings object, so nothing else may have
        // been added either.
        expected.insert(QStringLiteral("weather"), m_settingsBefore.value(QLatin1String("weather")));
        QCOMPARE(adopted.value(QLatin1String("settings")).toObject(), expected);
    }

    // Each source edited between preview and confirm: refused, nothing written.
    void editedSourcesAreRefused()
    {
        // This local copy hides the member function of the same name for the rest of the slot.
        const QByteArray tools = documentBytes(QStringLiteral("local-tools-v1.json"));
        preview(QStringLiteral("preferenceNative"), QStringLiteral("preferenceConfirmation"));
        // A single space after the end leaves the JSON with the same meaning but changes its
        // bytes. That alone must be enough for a refusal.
        m_home.write(QStringLiteral("data/pet-tamsel/configuration-v1.json"), m_configuration + ' ');
        click(QStringLiteral("preferenceConfirm"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().text(QStringLiteral("preferenceResult")),
                                  QStringLiteral("旧源或当前设置已变化、读取失败或预览过期，未采用。"), 20000);
        QCOMPARE(documentBytes(QStringLiteral("local-tools-v1.json")), tools);
        // Put back, because the last slot compares this file with its original bytes.
        m_home.write(QStringLiteral("data/pet-tamsel/configuration-v1.json"), m_configuration);

        const QByteArray farmNow = documentBytes(QStringLiteral("farm-v1.json"));
        // The farm is refused through the file chooser instead, so that the test can edit the
        // source while its preview is open.
        QVERIFY(driver().choose(m_home.filePath(QStringLiteral("sources/farm.json"))));
        preview(QStringLiteral("farmImportChoose"), QStringLiteral("farmImportConfirmation"));
        // Here the content really changes, from 120 coins to 121. The new file is valid in itself,
        // so it is refused only for differing from the one previewed.
        m_home.write(QStringLiteral("sources/farm.json"), bytes(edited(fourPlotFarm(), QStringLiteral("coins"), 121)));
        click(QStringLiteral("farmImportConfirm"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().text(QStringLiteral("farmImportMessage")),
                                  QStringLiteral("旧源已变化或不可读，请重新预览；未采用。"), 20000);
        // The farm adopted earlier is still there, down to its record of the adoption.
        QCOMPARE(documentBytes(QStringLiteral("farm-v1.json")), farmNow);
        // The panel steps aside; until it has, its shade takes the clicks meant for the farm window.
        m_app.key(QStringLiteral("Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(QStringLiteral("localPanel"), QStringLiteral("visible")),
                                  QStringLiteral("false"), 20000);
    }

    void appendTheShortcutsTwice()
    {
        openPanel(QStringLiteral("shortcutsButton"), QStringLiteral("shortcutsPanel"));
        QVERIFY(driver().choose(m_home.filePath(QStringLiteral("sources/share.json"))));
        preview(QStringLiteral("shortcutImportButton"), QStringLiteral("shortcutImportDialog"));
        click(QStringLiteral("shortcutImportConfirm"));
        // The store had no items before, so three means the whole package has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(shortcuts().size(), 3, 20000);
        m_firstCopy = shortcuts();

        // The second copy meets the groups of the first.
        QVERIFY(driver().choose(m_home.filePath(QStringLiteral("sources/share.json"))));
        preview(QStringLiteral("shortcutImportButton"), QStringLiteral("shortcutImportDialog"));
        // The groups of the first copy are now local ones, so even the first group of the list
        // gets the number 2 added to its name.
        QVERIFY2(driver().text(QStringLiteral("shortcutImportGroup0")).endsWith(QStringLiteral("（2）")),
                 qPrintable(driver().text(QStringLiteral("shortcutImportGroup0"))));
        // The second item points to something on a computer, so its line says that the target has
        // to be picked again.
        QVERIFY(driver().text(QStringLiteral("shortcutImportItem1")).contains(QStringLiteral("复制后通过选择器重新选择目标")));
        m_app.shoot(QStringLiteral("shortcut-preview"));
        click(QStringLiteral("shortcutImportConfirm"));
        QTRY_COMPARE_WITH_TIMEOUT(shortcuts().size(), 6, 20000);
        const QJsonArray items = shortcuts();
        // Appending leaves the first three in place and unchanged, field by field.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(items.at(i), m_firstCopy.at(i));
        for (int i = 3; i < 6; ++i) {
            const QJsonObject item = items.at(i).toObject();
            // A website keeps its address. The others must arrive without a target or a binding,
            // and value() gives the same empty result whether the key is empty or absent.
            if (item.value(QLatin1String("kind")).toString() != QLatin1String("website")) {
                QCOMPARE(item.value(QLatin1String("target")).toString(), QString());
                QCOMPARE(item.value(QLatin1String("binding")).toObject(), QJsonObject());
            }
        }
    }

    // After a restart the adopted data is still there, and the farm and the preferences switch back.
    void restartThenSwitchBack()
    {
        // Read while the application is still running, then compared with what is on disk after
        // the restart.
        const QJsonArray items = shortcuts();
        m_app.stop();
        start();
        QCOMPARE(shortcuts(), items);
        QCOMPARE(farm().value(QLatin1String("coins")).toInt(), 120);

        openPanel(QStringLiteral("localToolsButton"), QStringLiteral("localPanel"));
        // The button becomes enabled only once the new process has found the stored snapshot,
        // which shows that the way back survives a restart.
        QTRY_VERIFY_WITH_TIMEOUT(enabled(QStringLiteral("farmImportRestore")), 20000);
        preview(QStringLiteral("farmImportRestore"), QStringLiteral("farmImportConfirmation"));
        click(QStringLiteral("farmImportConfirm"));
        // An absent entry and an empty one both pass: either way no adoption is recorded any more.
        QTRY_COMPARE_WITH_TIMEOUT(farm().value(QLatin1String("adoption")).toObject(), QJsonObject(), 20000);
        // Plots and coins are compared one by one rather than as a whole document, so other fields
        // of the farm may differ from the first start.
        QCOMPARE(farm().value(QLatin1String("plots")), m_farmBefore.value(QLatin1String("plots")));
        QCOMPARE(farm().value(QLatin1String("coins")), m_farmBefore.value(QLatin1String("coins")));

        QTRY_VERIFY_WITH_TIMEOUT(enabled(QStringLiteral("preferenceRestore")), 20000);
        preview(QStringLiteral("preferenceRestore"), QStringLiteral("preferenceConfirmation"));
        click(QStringLiteral("preferenceConfirm"));
        // The complete settings are compared, so the preferences are back and the weather has not
        // changed along the way.
        QTRY_COMPARE_WITH_TIMEOUT(tools().value(QLatin1String("settings")).toObject(), m_settingsBefore, 20000);
        m_app.shoot(QStringLiteral("switched-back"));

        // Only read: the sources keep their bytes and the settings folder gained nothing.
        QCOMPARE(directoryContents(m_home.filePath(QStringLiteral("config"))), m_configBefore);
        QCOMPARE(m_home.read(QStringLiteral("data/pet-tamsel/configuration-v1.json")), m_configuration);
        QCOMPARE(m_home.read(QStringLiteral("sources/share.json")), m_share);
        // The listing must consist of this one name, so a backup, a lock file or a temporary copy
        // beside the source would fail here.
        QCOMPARE(QDir(m_home.filePath(QStringLiteral("data/pet-tamsel"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("configuration-v1.json")});
    }
};

// The test needs no GUI of its own, since the windows belong to the application it drives. An
// event loop is enough for the waiting.
QTEST_GUILESS_MAIN(ImportXvfb)
#include "tst_import_xvfb.moc"
