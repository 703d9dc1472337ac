// The real application in a fresh home whose file system refuses every change of permissions, as
// FAT does (strace fails chmod, fchmod and fchmodat with EPERM on every path), under Xvfb, clicked
// through its test driver. It runs, writes its shortcut document and adds an entry from the
// shortcuts panel; a backup, a restore and the online account's files, which must be readable by
// the user alone, are refused with their texts and leave no file. Screenshots land in
// Testing/artifacts.

#include "DrivenApplication.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kRoot = QStringLiteral("data/BrenholdTamsel/TamselQt/f1-guest");

} // namespace

class ChmodRefusedXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    TestSupport::TempRoot m_other; // another profile, the source of a package to restore
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    QString m_package;

    TestDriverClient &driver() { return m_app.driver(); }
    QString file(const QString &name) const { return m_home.filePath(kRoot) + QLatin1Char('/') + name; }

    QJsonArray items() const
    {
        QFile document(file("shortcuts-local-v1.json"));
        if (!document.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(document.readAll()).object().value("items").toArray();
    }

    // Every file below a folder, hidden ones (a write's leftovers) included.
    static QStringList filesBelow(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

    void type(const QString &text) const { XdoTool::run("xdotool", {"type", "--delay", "30", text}); }

    // Closes the panel or drawer that is open: it steps aside for the farm.
    void close(const char *panel)
    {
        m_app.key("Escape");
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(panel, "visible"), QStringLiteral("false"), 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY(!QStandardPaths::findExecutable("xdotool").isEmpty());
        if (QStandardPaths::findExecutable("strace").isEmpty())
            QSKIP("strace is not installed");

        // A package of another profile, made where permissions work.
        m_package = m_other.filePath("other.json");
        QProcess setup;
        setup.setProcessEnvironment(DrivenApplication::environmentOf(m_other));
        setup.start(RESTORE_RUNNER, {"setup", m_other.filePath("root"), "copy", m_package});
        QVERIFY(setup.waitForFinished(TestSupport::kHelperLimitMs));
        QCOMPARE(setup.exitCode(), 0);

        const QString program = m_home.write(
            "tamsel-without-chmod",
            "#!/bin/sh\nexec strace -f --seccomp-bpf -o '" + m_home.filePath("trace").toUtf8()
                + "' -e trace=chmod,fchmod,fchmodat -e inject=chmod,fchmod,fchmodat:error=EPERM '" TAMSEL_EXECUTABLE
                  "' \"$@\"\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_app.start(m_home, program);
    }

    void cleanupTestCase() { m_app.stop(); }

    void shortcutsAreSaved()
    {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file("shortcuts-local-v1.json")), 20000);
        QVERIFY(m_home.read("trace").contains("(INJECTED)"));
        m_app.click("shortcutsButton");
        QTRY_COMPARE_WITH_TIMEOUT(driver().property("shortcutsPanel", "opened"), QStringLiteral("true"), 20000);
        QCOMPARE(driver().text("shortcutMessage"), QStringLiteral("已保存。"));

        // The name field has the focus; the kind box and then the address follow.
        m_app.click("addShortcutButton");
        QTRY_COMPARE_WITH_TIMEOUT(driver().property("shortcutEditor", "opened"), QStringLiteral("true"), 20000);
        type("Docs");
        m_app.key("Tab");
        m_app.key("Tab");
        type("https://example.com/docs");
        m_app.click("saveShortcutButton");
        QTRY_COMPARE_WITH_TIMEOUT(items().size(), 1, 20000);
        QCOMPARE(items().at(0).toObject().value("target").toString(), QStringLiteral("https://example.com/docs"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().property("shortcutEditor", "opened"), QStringLiteral("false"), 20000);
        QCOMPARE(driver().text("shortcutMessage"), QStringLiteral("已保存。"));
        m_app.shoot("shortcut-saved");
        close("shortcutsPanel");
    }

    void backupIsRefused()
    {
        m_app.click("localToolsButton");
        QTRY_COMPARE_WITH_TIMEOUT(driver().property("localPanel", "opened"), QStringLiteral("true"), 20000);
        const QString folder = m_home.filePath("exports");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(driver().choose(folder + QStringLiteral("/塔森本地备份.json")));
        m_app.click("backupExport");
        QTRY_COMPARE_WITH_TIMEOUT(driver().text("backupMessage"),
                                  QStringLiteral("备份未保存：backup file could not be saved"), 20000);
        m_app.shoot("backup-refused");
        QCOMPARE(filesBelow(folder), QStringList());
    }

    void restoreIsRefused()
    {
        QVERIFY(driver().choose(m_package));
        m_app.click("backupCopy");
        QTRY_VERIFY_WITH_TIMEOUT(!driver().text("backupSummary").isEmpty(), 20000);
        m_app.click("backupConfirm");
        QTRY_COMPARE_WITH_TIMEOUT(driver().text("backupMessage"),
                                  QStringLiteral("未安排恢复：cannot save restore intent"), 20000);
        m_app.shoot("restore-refused");
        QCOMPARE(m_app.process().state(), QProcess::Running);
        const QDir root(m_home.filePath(kRoot));
        QCOMPARE(root.entryList({"*backup-pending*"}, QDir::Files | QDir::Hidden), QStringList());
        close("localPanel");
    }

    void accountFilesAreRefused()
    {
        m_app.click("accountButton");
        QTRY_COMPARE_WITH_TIMEOUT(driver().text("accountStatus"),
                                  QStringLiteral("系统安全存储不可用，未保存登录凭据"), 20000);
        m_app.shoot("account-refused");
        QCOMPARE(filesBelow(file("social")), QStringList());
    }
};

QTEST_GUILESS_MAIN(ChmodRefusedXvfb)
#include "tst_chmod_refused_xvfb.moc"
