// The backup panel of the real application under Xvfb, end to end: export, restore, the switch
// back and a copy from another profile, each confirmed by real clicks, each applied by the next
// start. The test driver says where each named control is and answers the file dialogs; the store
// files on disk confirm every step; screenshots of each stage are kept.

#include "TempRoot.h"
#include "TestDriverClient.h"
#include "XdoTool.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

const QString kFarmTitle = QStringLiteral("塔森 · 农场");
const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");
const QString kRoot = QStringLiteral("data/BrenholdTamsel/TamselQt/f1-guest");

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject farmOfPackage(const QJsonObject &package)
{
    return package.value("modules").toObject().value("farm").toObject().value("farm").toObject();
}

QJsonObject farmOfDocument(QJsonObject document)
{
    for (const char *key : { "schemaVersion", "product", "accountScope", "profileID", "petInstanceID", "adoption" })
        document.remove(QLatin1String(key));
    return document;
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class BackupXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;  // this profile's home
    TestSupport::TempRoot m_other; // another profile's home
    QProcess m_app;
    std::unique_ptr<TestDriverClient> m_driver;
    QString m_artifacts = QStringLiteral(TAMSEL_ARTIFACT_DIR);
    int m_shot = 0;
    QJsonObject m_exportedFarm;
    QJsonObject m_changedFarm;

    QString root(const TestSupport::TempRoot &home) const { return home.filePath(kRoot); }
    QString file(const QString &name) const { return root(m_home) + QLatin1Char('/') + name; }
    // The farm of the farm document: the document without its identity keys.
    QJsonObject farm() const { return farmOfDocument(readJson(file("farm-v1.json"))); }

    // A user whose home and data locations all lie in that home.
    static QProcessEnvironment environmentOf(const TestSupport::TempRoot &home)
    {
        for (const char *sub : { "runtime", "data", "config", "cache" })
            QDir().mkpath(home.filePath(QString::fromLatin1(sub)));
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert("TAMSEL_TEST_DRIVER", home.filePath("driver.socket"));
        return env;
    }

    // Starts the application in a home and waits until its farm window is up and answering.
    void start(const TestSupport::TempRoot &home)
    {
        m_app.setProcessEnvironment(environmentOf(home));
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(QStringLiteral(TAMSEL_EXECUTABLE), {});
        QVERIFY(m_app.waitForStarted());
        m_driver = std::make_unique<TestDriverClient>(home.filePath("driver.socket"));
        QVERIFY2(m_driver->connect(60000), "the test driver answers");
        const QString farmWindow = XdoTool::findWindow(kFarmTitle, 30000);
        QVERIFY2(!farmWindow.isEmpty(), "the farm window appears");
        // The pet stays on top of everything: keep it off the farm window.
        const QString pet = XdoTool::findWindow(kPetTitle, 2000);
        if (!pet.isEmpty())
            XdoTool::run("xdotool", { "windowmove", pet, "1200", "500" });
        QVERIFY(!m_driver->rect("localToolsButton").isNull());
    }

    // Waits for the application to quit by itself: it must exit 0.
    void expectExit()
    {
        QVERIFY2(m_app.waitForFinished(60000), "the application quits");
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        m_driver.reset();
    }

    void stop()
    {
        m_driver.reset();
        m_app.terminate();
        if (!m_app.waitForFinished(20000)) {
            m_app.kill();
            m_app.waitForFinished();
        }
    }

    void click(const char *name)
    {
        // A panel sliding in moves its controls: click once the place holds still.
        QRect r = m_driver->rect(QString::fromLatin1(name));
        for (int settled = 0; !r.isNull() && settled < 50; ++settled) {
            QThread::msleep(120);
            const QRect again = m_driver->rect(QString::fromLatin1(name));
            if (again == r)
                break;
            r = again;
        }
        QVERIFY2(!r.isNull(), name);
        XdoTool::run("xdotool", { "mousemove", QString::number(r.center().x()), QString::number(r.center().y()),
                                  "sleep", "0.15", "click", "1" });
    }

    void key(const QString &name) const { XdoTool::run("xdotool", { "key", name }); }

    void shoot(const QString &name)
    {
        QThread::msleep(400);
        const QString path = m_artifacts + QStringLiteral("/%1-%2.png").arg(++m_shot, 2, 10, QLatin1Char('0')).arg(name);
        XdoTool::run("import", { "-window", "root", path });
    }

    // Selects a plot and loosens it; the farm file shows it.
    void loosen(const char *plot)
    {
        const QJsonObject before = farm();
        click(plot);
        click("loosenButton");
        QTRY_VERIFY_WITH_TIMEOUT(farm() != before, 20000);
    }

    void openBackupPanel()
    {
        click("localToolsButton");
        QVERIFY(!m_driver->rect("backupPanel").isNull());
    }

    // Opens the confirmation with a file chosen for one of the three buttons.
    void preview(const char *button, const QString &chosen)
    {
        if (!chosen.isEmpty())
            QVERIFY(m_driver->choose(chosen));
        click(button);
        QTRY_VERIFY_WITH_TIMEOUT(!m_driver->text("backupSummary").isEmpty(), 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs under xvfb-run");
        QVERIFY(!QStandardPaths::findExecutable("xdotool").isEmpty());
        QVERIFY(QDir().mkpath(m_artifacts));
        start(m_home);
    }

    void cleanupTestCase() { stop(); }

    void exportAfterLoosening()
    {
        loosen("plot0");
        openBackupPanel();
        const QString path = m_home.filePath("塔森本地备份.json");
        QVERIFY(m_driver->choose(path));
        click("backupExport");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 20000);
        shoot("exported");
        QCOMPARE(modeOf(path), mode_t(0600));
        const QJsonObject package = readJson(path);
        QCOMPARE(package.keys().size(), 9);
        m_exportedFarm = farmOfPackage(package);
        QCOMPARE(m_exportedFarm, farm());
        QCOMPARE(m_driver->text("backupMessage"),
                 QStringLiteral("本地备份已保存。文件目标需在恢复后重新选择；未包含剪贴板、凭据或系统授权。"));
    }

    void previewShowsTheSummary()
    {
        key("Escape"); // the panel steps aside for the farm
        loosen("plot1");
        m_changedFarm = farm();
        openBackupPanel();
        preview("backupRestore", m_home.filePath("塔森本地备份.json"));
        shoot("restore-preview");
        QCOMPARE(m_driver->property("backupConfirmation", "title"), QStringLiteral("恢复本地备份"));
        const QStringList lines = m_driver->text("backupSummary").split('\n');
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.at(0), QStringLiteral("来源：塔森本地备份.json"));
        QCOMPARE(lines.at(1), QStringLiteral("当前 0 金币 → 备份 0 金币。"));
        QCOMPARE(lines.at(2), QStringLiteral("0 个快捷方式，0 个分组，其中 0 个本机目标需重新选择。"));
        QCOMPARE(lines.at(4), QStringLiteral("延续当前档案和宠物身份。"));
    }

    void confirmQuitsWithTheIntent()
    {
        click("backupConfirm");
        expectExit();
        QCOMPARE(readJson(file("backup-pending-v1.json")).value("mode").toString(), QStringLiteral("restore"));
        QCOMPARE(farm(), m_changedFarm); // the running process applied nothing
    }

    void nextStartApplies()
    {
        start(m_home);
        QCOMPARE(farm(), m_exportedFarm);
        QVERIFY(!QFileInfo::exists(file("backup-pending-v1.json")));
        QCOMPARE(farmOfPackage(readJson(file("backup-previous-v1.json"))), m_changedFarm);
        shoot("restored");
    }

    void switchBackToTheSnapshot()
    {
        openBackupPanel();
        preview("backupPrevious", QString());
        QVERIFY(m_driver->text("backupSummary").startsWith(QStringLiteral("来源：本次恢复前的本地快照\n")));
        shoot("previous-preview");
        click("backupConfirm");
        expectExit();
        start(m_home);
        QCOMPARE(farm(), m_changedFarm);
        stop();
    }

    // Another home's profile, with a website and a folder shortcut, exported from its own panel.
    void copyFromAnotherProfile()
    {
        QVERIFY(QDir().mkpath(root(m_other)));
        QProcess setup;
        setup.setProcessEnvironment(environmentOf(m_other)); // the device key depends on the user
        setup.start(QStringLiteral(RESTORE_RUNNER), { "setup", root(m_other), "restore", m_other.filePath("unused.json") });
        QVERIFY(setup.waitForFinished(60000));
        QCOMPARE(setup.exitCode(), 0);
        start(m_other);
        openBackupPanel();
        const QString otherExport = m_home.filePath("other.json");
        QVERIFY(m_driver->choose(otherExport));
        click("backupExport");
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(otherExport), qPrintable(m_driver->text("backupMessage")), 20000);
        shoot("other-exported");
        stop();
        const QJsonObject otherPackage = readJson(otherExport);
        const QJsonArray otherItems =
            readJson(root(m_other) + "/shortcuts-local-v1.json").value("items").toArray();
        int native = 0;
        for (const QJsonValue &item : otherItems)
            native += item.toObject().value("kind").toString() != QLatin1String("website");
        QVERIFY(native > 0 && native < otherItems.size());

        start(m_home);
        const QString profileID = readJson(file("farm-v1.json")).value("profileID").toString();
        openBackupPanel();
        QVERIFY(m_driver->choose(otherExport));
        click("backupRestore");
        QTRY_COMPARE_WITH_TIMEOUT(m_driver->text("backupMessage"),
                                  QStringLiteral("这份备份属于另一个游客档案。请选择“复制到当前档案”，当前身份会保留。"), 20000);
        shoot("other-refused");
        preview("backupCopy", otherExport);
        QCOMPARE(m_driver->property("backupConfirmation", "title"), QStringLiteral("复制到当前档案"));
        QVERIFY(m_driver->text("backupSummary")
                    .contains(QStringLiteral("%1 个快捷方式，0 个分组，其中 %2 个本机目标需重新选择。")
                                  .arg(otherItems.size())
                                  .arg(native)));
        shoot("copy-preview");
        click("backupConfirm");
        expectExit();
        QCOMPARE(readJson(file("backup-pending-v1.json")).value("mode").toString(), QStringLiteral("copy"));

        start(m_home);
        shoot("copied");
        const QJsonObject farmDocument = readJson(file("farm-v1.json"));
        QCOMPARE(farmOfDocument(farmDocument), farmOfPackage(otherPackage));
        QCOMPARE(farmDocument.value("profileID").toString(), profileID);
        const QJsonObject shortcuts = readJson(file("shortcuts-local-v1.json"));
        QCOMPARE(shortcuts.value("profile").toString(), profileID);
        const QJsonArray items = shortcuts.value("items").toArray();
        QCOMPARE(items.size(), otherItems.size());
        for (int i = 0; i < items.size(); ++i) {
            const QJsonObject item = items.at(i).toObject();
            QVERIFY(item.value("id").toString() != otherItems.at(i).toObject().value("id").toString());
            QCOMPARE(item.value("binding").toObject(), QJsonObject());
            if (item.value("kind").toString() != QLatin1String("website"))
                QCOMPARE(item.value("target").toString(), QString());
        }
    }
};

QTEST_GUILESS_MAIN(BackupXvfb)
#include "tst_backup_xvfb.moc"
