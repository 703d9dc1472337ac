/*
 * Runs the real installer program on a plan file and checks the tree it leaves behind. A sleep
 * process stands for the application: the installer must wait until it ends, then move the staged
 * release into R/releases, point R/current at it and start it, or go back to the earlier release.
 * The releases are shell scripts that write to a marker file, so the tests can see which one
 * started and what it was told. The rows of outcomes_data cover success, refusal, rollback and
 * failing syncs, the last by running the installer under strace. The plan format has its own test
 * at the end.
 */
#include "SoftwareInstaller.h"
#include "GroupedProcess.h"
#include "HangLimits.h"
#include "InstallOutcome.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

using TamselSoftware::InstallOutcome;
using TamselSoftware::InstallPlan;
using TamselSoftware::SoftwareInstaller;

namespace {

// Each leaves what the installer told it in its environment, then its marker.
const QByteArray kNew = "#!/bin/sh\nprintf %s \"$TAMSEL_INSTALL_OUTCOME\" > \"$TAMSEL_TEST_MARKER.told\"\n"
                        "echo new >> \"$TAMSEL_TEST_MARKER\"\n";
// The marker is appended to, so a release started twice leaves two lines and no longer matches.
// The ".told" file is written before the marker; once the marker is there, the told word can be
// read.
const QByteArray kOld = "#!/bin/sh\nprintf %s \"$TAMSEL_INSTALL_OUTCOME\" > \"$TAMSEL_TEST_MARKER.told\"\n"
                        "echo old >> \"$TAMSEL_TEST_MARKER\"\n";
// Exits at once and leaves no marker, so an "old" marker in its row can come from the earlier
// release alone.
const QByteArray kBroken = "#!/bin/sh\nexit 127\n";

} // namespace

// The installer program run as the application would run it, over a temporary installation R
// whose releases are shell scripts that leave a marker.
class SoftwareInstallerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString path(const QString &relative) const { return m_root->filePath(relative); }

    void program(const QString &relative, const QByteArray &script)
    {
        m_root->write(relative, script);
        // A script without the execute bit could not be started, and the installer would see a
        // failure the row did not intend.
        QFile::setPermissions(path(relative), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // symLinkTarget gives an absolute path even for a relative link, which is why the tests
    // compare it with path(...) and not with "releases/...".
    QString currentTarget() const { return QFile::symLinkTarget(path(QStringLiteral("R/current"))); }
    QString marker() const { return QString::fromLatin1(m_root->read(QStringLiteral("marker"))).trimmed(); }

private slots:
    // Runs before every row and replaces the root, so no row sees another's releases or marker. R
    // starts with 0.2.1-17 as current and 0.2.0-16 as an older release that a good install should
    // prune.
    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        program(QStringLiteral("R/releases/0.2.1-17/bin/tamsel"), kOld);
        program(QStringLiteral("R/releases/0.2.0-16/bin/tamsel"), kOld);
        QVERIFY(QFile::link(QStringLiteral("releases/0.2.1-17"), path(QStringLiteral("R/current"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("state"))));
    }

    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("newProgram");
        QTest::addColumn<bool>("linkInStaging");
        // With strace, -P limits the injection to calls on the given path, and "when=N" makes the
        // Nth matching fsync fail and lets the others through. "when=1" on R hits the sync after
        // the switch, "when=2" on R/releases the one after the prune.
        QTest::addColumn<QStringList>("injected"); // strace arguments; "@R" stands for R
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("detail");
        const QStringList none;
        QTest::newRow("installed") << kNew << false << none << "installed" << "0.2.2-18" << "new" << "";
        // The switch has happened by the time the program fails, so the outcome is "rolled-back".
        // Where the new program was never tried, it is "failed".
        QTest::newRow("new program fails: rolled back")
            << kBroken << false << none << "rolled-back" << "0.2.1-17" << "old" << "the new release did not start";
        QTest::newRow("staging refused: nothing switched")
            << kNew << true << none << "failed" << "0.2.1-17" << "old" << "not a plain file or directory";
        // The switch's rename went through but R's sync failed: "current" goes back, and the new
        // release, never tried, is not what starts.
        QTest::newRow("sync after the switch fails: switched back")
            << kNew << false << QStringList { "-P", "@R", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1" }
            << "failed" << "0.2.1-17" << "old" << "cannot sync";
        // After a good install only the clean-up fails: recorded, and the new release stays.
        QTest::newRow("prune's sync fails: still installed")
            << kNew << false
            << QStringList { "-P", "@R/releases", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2" }
            << "installed" << "0.2.2-18" << "new" << "prune: cannot sync";
    }

    void outcomes()
    {
        QFETCH(QByteArray, newProgram);
        QFETCH(bool, linkInStaging);
        QFETCH(QStringList, injected);
        QFETCH(QString, outcome);
        QFETCH(QString, current);
        QFETCH(QString, marker);
        QFETCH(QString, detail);
        // Only the injected rows need strace; the others run without it.
        if (!injected.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed");

        program(QStringLiteral("stage/bin/tamsel"), newProgram);
        // The same bytes are read back through R/current at the end, which shows that the staged
        // tree is what became current.
        m_root->write(QStringLiteral("stage/Resources/software-install.json"), "{\"build\":18,\"version\":\"0.2.2\"}");
        // The link sits inside the staged tree, so the refusal has to come from a look at its
        // contents.
        if (linkInStaging)
            QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), path(QStringLiteral("stage/Resources/link"))));

        // The "application" the installer waits for; it ends when the test ends it.
        QProcess application;
        application.start(QStringLiteral("sleep"), { QStringLiteral("3600") });
        QVERIFY(application.waitForStarted());
        InstallPlan plan;
        plan.root = path(QStringLiteral("R"));
        plan.staging = path(QStringLiteral("stage"));
        plan.release = QStringLiteral("0.2.2-18");
        plan.pid = application.processId();
        // A pid can be given to a later process, so the start time goes with it to tell the two
        // apart. It has to be read while the process still runs.
        plan.startTime = SoftwareInstaller::processStartTime(plan.pid);
        QVERIFY(!plan.startTime.isEmpty());
        plan.stateDirectory = path(QStringLiteral("state"));
        const QString planFile = m_root->write(QStringLiteral("state/install-plan.json"), plan.toJson());

        TestSupport::GroupedProcess installer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The installer hands its environment on to the release it starts, and the scripts find
        // their marker file through this variable.
        env.insert(QStringLiteral("TAMSEL_TEST_MARKER"), path(QStringLiteral("marker")));
        // A stale word is passed on to no release.
        env.insert(QLatin1String(InstallOutcome::EnvironmentName), QStringLiteral("stale"));
        installer.setProcessEnvironment(env);
        if (injected.isEmpty()) {
            installer.start(QStringLiteral(TAMSEL_SOFTWARE_INSTALL), { planFile });
        } else {
            // The rows are built before init() makes R, so its path can be filled in only now.
            injected.replaceInStrings(QStringLiteral("@R"), plan.root);
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")); // no leak check under ptrace
            // setProcessEnvironment took a copy of env above, so the added variable needs a second
            // call to reach the process.
            installer.setProcessEnvironment(env);
            // -f follows the processes the installer starts, and the trace itself is thrown away
            // since the injection is all that is wanted.
            installer.start(QStringLiteral("strace"), QStringList { "-f", "-o", "/dev/null" } + injected
                                                           + QStringList { TAMSEL_SOFTWARE_INSTALL, planFile });
        }
        QVERIFY(installer.waitForStarted());
        // Gives the installer time to do something wrong: it must still be waiting, and "current"
        // must not have moved while the application runs.
        QThread::msleep(200);
        QVERIFY(installer.state() == QProcess::Running); // still waiting for the application
        QCOMPARE(currentTarget(), path(QStringLiteral("R/releases/0.2.1-17")));
        application.terminate();
        // Waiting also reaps the child. Until then its pid would remain as a zombie.
        QVERIFY(application.waitForFinished(TestSupport::kHelperLimitMs));
        QVERIFY(installer.waitForFinished(TestSupport::kHelperLimitMs));
        // Both "failed" and "rolled-back" exit with 1; the recorded outcome tells them apart.
        QCOMPARE(installer.exitCode(), outcome == QLatin1String("installed") ? 0 : 1);

        QCOMPARE(currentTarget(), path(QStringLiteral("R/releases/") + current));
        // The started release writes its marker on its own time, perhaps after the installer has
        // ended, so the test polls. this-> is needed because the fetched column of the same name
        // hides the method.
        QTRY_COMPARE_WITH_TIMEOUT(this->marker(), marker, TestSupport::kHelperLimitMs);
        const QJsonObject recorded
            = QJsonDocument::fromJson(m_root->read(QStringLiteral("state/install-outcome.json"))).object();
        QCOMPARE(recorded.value(QStringLiteral("outcome")).toString(), outcome);
        // The earlier release started after a failure hears of it from the installer itself, as
        // recorded; the new release hears nothing.
        const QByteArray word = m_root->read(QStringLiteral("marker.told"));
        // For the new release the word must be empty although the installer itself was started
        // with "stale" in that variable.
        if (outcome == QLatin1String("installed")) {
            QCOMPARE(word, QByteArray());
        } else {
            const auto told = InstallOutcome::fromEnvironment(word, plan.root);
            QVERIFY2(told, word.constData());
            // Word and record must match byte for byte, so a release can rely on the word when
            // there is no record to read.
            QCOMPARE(told->toJson(), m_root->read(QStringLiteral("state/install-outcome.json")));
        }
        // Only the start is compared, as a path or system error may follow. An empty expected
        // detail matches anything, so such a row makes no demand here.
        QVERIFY2(recorded.value(QStringLiteral("detail")).toString().startsWith(detail),
                 qPrintable(recorded.value(QStringLiteral("detail")).toString()));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path(QStringLiteral("state/install-outcome.json"))).constData(), &st), 0);
        // The record is readable and writable by its owner and by nobody else.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("stage"))));
        QVERIFY(!QFileInfo::exists(planFile));
        QCOMPARE(m_root->read(QStringLiteral("R/releases/0.2.1-17/bin/tamsel")), kOld); // untouched
        // entryList sorts by name, so the lists can be compared as they are, and a leftover beside
        // the releases would show up as an extra entry.
        const QStringList releases = QDir(path(QStringLiteral("R/releases"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (outcome == QLatin1String("installed")) {
            // 0.2.0-16 is pruned and 0.2.1-17 stays as the release to go back to. The prune row
            // expects the same, though its sync fails.
            QCOMPARE(releases, QStringList({ "0.2.1-17", "0.2.2-18" })); // one previous release kept
            QCOMPARE(m_root->read(QStringLiteral("R/current/Resources/software-install.json")),
                     QByteArray("{\"build\":18,\"version\":\"0.2.2\"}"));
        } else {
            // Nothing pruned without a new release, and the one that failed is gone, so the same
            // build can be installed again.
            QCOMPARE(releases, QStringList({ "0.2.0-16", "0.2.1-17" }));
        }
    }

    void plans_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("relative root") << "root";
        QTest::newRow("release with a path") << "release";
        QTest::newRow("no pid") << "pid";
        QTest::newRow("extra key") << "extra";
    }

    void plans()
    {
        QFETCH(QString, change);
        InstallPlan plan { QStringLiteral("/r"), QStringLiteral("/s"), QStringLiteral("0.2.2-18"), 42,
                           QStringLiteral("1"), QStringLiteral("/d") };
        // The unchanged plan must survive the round trip first. The exception below is then due to
        // the one change the row makes.
        QCOMPARE(InstallPlan::fromJson(plan.toJson()).release, plan.release);
        QJsonObject o = QJsonDocument::fromJson(plan.toJson()).object();
        // Each branch breaks one rule: the root must be absolute, the release a bare name without
        // a path, the pid above zero, and no unknown key may be present.
        if (change == QLatin1String("root"))
            o.insert("root", "r");
        else if (change == QLatin1String("release"))
            o.insert("release", "../0.2.2-18");
        else if (change == QLatin1String("pid"))
            o.insert("pid", 0);
        else
            o.insert("skip", true);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, InstallPlan::fromJson(QJsonDocument(o).toJson()));
    }
};

QTEST_GUILESS_MAIN(SoftwareInstallerTest)
#include "tst_software_installer.moc"
