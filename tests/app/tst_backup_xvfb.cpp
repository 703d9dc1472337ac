// The backup panel of the real application under Xvfb, end to end: export, restore, the switch
// back, a copy from another profile and a restore whose intent may remain, each confirmed by real
// clicks, each applied by the next start. The test driver says where each named control is and
// answers the file dialogs; the store files on disk confirm every step; screenshots of each stage
// are kept.

#include "DrivenApplication.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

namespace {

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
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    QJsonObject m_exportedFarm;
    QJsonObject m_changedFarm;

    QString root(const TestSupport::TempRoot &home) const { return home.filePath(kRoot); }
    QString file(const QString &name) const { return root(m_home) + QLatin1Char('/') + name; }
    // The farm of the farm document: the document without its identity keys.
    QJsonObject farm() const { return farmOfDocument(readJson(file("farm-v1.json"))); }

    TestDriverClient &driver() { return m_app.driver(); }
    void start(const TestSupport::TempRoot &home) { m_app.start(home); }
    void expectExit() { m_app.expectExit(); }
    void stop() { m_app.stop(); }
    void click(const char *name) { m_app.click(QString::fromLatin1(name)); }
    void key(const QString &name) const { m_app.key(name); }
    void shoot(const QString &name) { m_app.shoot(name); }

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
        QTRY_COMPARE_WITH_TIMEOUT(driver().property("localPanel", "opened"), QStringLiteral("true"), 20000);
        QVERIFY(!driver().rect("backupPanel").isNull());
    }

    // The panel steps aside for the farm; its dimmed cover goes with it.
    void closePanel()
    {
        key("Escape");
        QTRY_COMPARE_WITH_TIMEOUT(driver().property("localPanel", "visible"), QStringLiteral("false"), 20000);
    }

    // Opens the confirmation with a file chosen for one of the three buttons.
    void preview(const char *button, const QString &chosen)
    {
        if (!chosen.isEmpty())
            QVERIFY(driver().choose(chosen));
        click(button);
        QTRY_VERIFY_WITH_TIMEOUT(!driver().text("backupSummary").isEmpty(), 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs under xvfb-run");
        QVERIFY(!QStandardPaths::findExecutable("xdotool").isEmpty());
        start(m_home);
    }

    void cleanupTestCase() { stop(); }

    void exportAfterLoosening()
    {
        loosen("plot0");
        openBackupPanel();
        const QString path = m_home.filePath("塔森本地备份.json");
        QVERIFY(driver().choose(path));
        click("backupExport");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 20000);
        shoot("exported");
        QCOMPARE(modeOf(path), mode_t(0600));
        const QJsonObject package = readJson(path);
        QCOMPARE(package.keys().size(), 9);
        m_exportedFarm = farmOfPackage(package);
        QCOMPARE(m_exportedFarm, farm());
        QCOMPARE(driver().text("backupMessage"),
                 QStringLiteral("本地备份已保存。文件目标需在恢复后重新选择；未包含剪贴板、凭据或系统授权。"));
    }

    void previewShowsTheSummary()
    {
        closePanel();
        loosen("plot1");
        m_changedFarm = farm();
        openBackupPanel();
        preview("backupRestore", m_home.filePath("塔森本地备份.json"));
        shoot("restore-preview");
        QCOMPARE(driver().property("backupConfirmation", "title"), QStringLiteral("恢复本地备份"));
        const QStringList lines = driver().text("backupSummary").split('\n');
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
        QVERIFY(driver().text("backupSummary").startsWith(QStringLiteral("来源：本次恢复前的本地快照\n")));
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
        setup.setProcessEnvironment(DrivenApplication::environmentOf(m_other)); // the device key depends on the user
        setup.start(QStringLiteral(RESTORE_RUNNER), { "setup", root(m_other), "restore", m_other.filePath("unused.json") });
        QVERIFY(setup.waitForFinished(60000));
        QCOMPARE(setup.exitCode(), 0);
        start(m_other);
        openBackupPanel();
        const QString otherExport = m_home.filePath("other.json");
        QVERIFY(driver().choose(otherExport));
        click("backupExport");
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(otherExport), qPrintable(driver().text("backupMessage")), 20000);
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
        QVERIFY(driver().choose(otherExport));
        click("backupRestore");
        QTRY_COMPARE_WITH_TIMEOUT(driver().text("backupMessage"),
                                  QStringLiteral("这份备份属于另一个游客档案。请选择“复制到当前档案”，当前身份会保留。"), 20000);
        shoot("other-refused");
        preview("backupCopy", otherExport);
        QCOMPARE(driver().property("backupConfirmation", "title"), QStringLiteral("复制到当前档案"));
        QVERIFY(driver().text("backupSummary")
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

    // The intent's directory sync fails and so does taking the intent back (Tamsel runs under
    // strace, which fails just those calls): the panel's text shows in a dialog, Tamsel quits only
    // once the user closes it, and the next start applies the restore the dialog spoke of.
    void uncertainIntentIsToldBeforeQuitting()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed");
        stop();
        const QString backup = m_home.filePath("塔森本地备份.json");
        const QString pending = file("backup-pending-v1.json");
        const QString trace = m_home.filePath("trace");
        // -D: the process started is Tamsel itself, which a stop reaches.
        const QString program = m_home.write(
            "tamsel-under-strace",
            "#!/bin/sh\nexec strace -D -f --seccomp-bpf -o '" + trace.toUtf8() + "' -P '" + root(m_home).toUtf8()
                + "' -P '" + pending.toUtf8()
                + "' -e trace=fsync,unlink,unlinkat -e inject=fsync,unlink,unlinkat:error=EIO '" TAMSEL_EXECUTABLE
                  "' \"$@\"\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_app.start(m_home, program);
        const QJsonObject before = farm();
        openBackupPanel();
        preview("backupRestore", backup);
        click("backupConfirm");

        const QString text = QStringLiteral("无法确认恢复计划是否已撤销。塔森将退出，下次启动可能仍会应用这份备份。");
        QVERIFY2(!XdoTool::findWindow(QStringLiteral("无法确认恢复状态"), TestSupport::kHelperLimitMs, &m_app.process())
                      .isEmpty(),
                 "the notice appears before Tamsel quits");
        shoot("uncertain-notice");
        // Still up and showing it, over the panel that says the same, its confirmation closed.
        QCOMPARE(driver().property("restoreUncertainNotice", "text"), text);
        QCOMPARE(driver().property("restoreUncertainNotice", "visible"), QStringLiteral("true"));
        QCOMPARE(driver().text("backupMessage"), text);
        QCOMPARE(driver().property("backupConfirmation", "opened"), QStringLiteral("false"));
        QVERIFY(QFileInfo::exists(pending));
        QCOMPARE(farm(), before);

        key("Return");
        expectExit();
        QVERIFY(m_home.read("trace").contains("(INJECTED)"));
        QVERIFY(QFileInfo::exists(pending));
        start(m_home);
        QCOMPARE(farm(), farmOfPackage(readJson(backup)));
        QVERIFY(!QFileInfo::exists(pending));
    }
};

QTEST_GUILESS_MAIN(BackupXvfb)
#include "tst_backup_xvfb.moc"
