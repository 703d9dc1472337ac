/*
 * Starts the built executable as a child process with chosen arguments and checks its exit code,
 * standard output and standard error. The tests with a platform column run once with no display
 * settings and once with the offscreen platform, so an answer that depended on a display would
 * differ between the two rows. They all go through one helper that builds the child's environment
 * from scratch for what matters to Qt. The last test starts no process: it calls the early command
 * line reading directly and compares two of its results with a table.
 */
#include "StartupOptions.h"

#include <QProcess>
#include <QtTest>

// Runs the real executable: options are answered before anything else starts, with or without a
// display.
class CommandLineTest : public QObject {
    Q_OBJECT

    struct Run {
        // -1 stands for a process that crashed. The tests expect 0, 1 or 2, so a crash cannot pass
        // as an answer.
        int exitCode;
        QByteArray out;
        QByteArray err;
    };

    // `platform` empty: no platform chosen and no display at all, as on a plain terminal.
    static Run run(const QStringList &arguments, const QString &platform)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Taken out of the inherited environment so that the outcome does not depend on the
        // session the tests are started from.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
            env.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // A runtime directory of its own keeps Qt's warning about a missing one off standard error.
        static QTemporaryDir runtime;
        // Qt also warns when others have access to the runtime directory, and one such line would
        // fail the tests that want standard error empty.
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TAMSEL_EXECUTABLE), arguments);
        // Also false when the executable could not be started. QVERIFY returns without a value and
        // cannot be used in this function, so the whole test program is aborted instead.
        if (!process.waitForFinished(60000))
            qFatal("tamsel did not finish");
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Shared by the _data functions below, which Qt Test pairs with their tests by name. The null
    // string in the first row makes run() leave QT_QPA_PLATFORM unset.
    static void addPlatforms()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("no display") << QString();
        QTest::newRow("offscreen") << QStringLiteral("offscreen");
    }

private slots:
    void versionPrintsTheApplicationVersion_data() { addPlatforms(); }
    void versionPrintsTheApplicationVersion()
    {
        QFETCH(QString, platform);
        for (const QString &option : {QStringLiteral("--version"), QStringLiteral("-v")}) {
            const Run r = run({option}, platform);
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.out.trimmed(), QByteArray("TamselQt 0.2.1"));
            QCOMPARE(r.err, QByteArray());
        }
    }

    void helpListsBothCheckOptions_data() { addPlatforms(); }
    void helpListsBothCheckOptions()
    {
        QFETCH(QString, platform);
        for (const QString &option : {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("--help-all")}) {
            const Run r = run({option}, platform);
            QCOMPARE(r.exitCode, 0);
            // The trailing space matters: without it, the longer --check-ui-output would satisfy
            // this check by itself.
            QVERIFY(r.out.contains("--check-ui "));
            QVERIFY(r.out.contains("--check-ui-output <directory>"));
            QVERIFY(r.out.contains("(requires --check-ui)"));
            QCOMPARE(r.err, QByteArray());
        }
    }

    void outputDirectoryWithoutCheckModeIsAUsageError_data() { addPlatforms(); }
    void outputDirectoryWithoutCheckModeIsAUsageError()
    {
        QFETCH(QString, platform);
        const Run r = run({QStringLiteral("--check-ui-output"), QDir::tempPath()}, platform);
        // 2 is the program's own usage error; an option the parser does not know gives 1, as the
        // next test shows.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, QByteArray("Usage: TamselQt --check-ui [--check-ui-output directory]\n"));
        QVERIFY(r.out.isEmpty());
    }

    void unknownOptionIsRefusedByTheParser_data() { addPlatforms(); }
    void unknownOptionIsRefusedByTheParser()
    {
        QFETCH(QString, platform);
        const Run r = run({QStringLiteral("--no-such-option")}, platform);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("no-such-option"));
        // A complaint about the display would mean that the platform was started before the option
        // was looked at.
        QVERIFY(!r.err.contains("display"));
    }

    // The check mode needs no display: with no platform chosen it runs offscreen by itself.
    void checkModeRunsWithoutADisplay()
    {
        QTemporaryDir output;
        const Run r = run({QStringLiteral("--check-ui"), QStringLiteral("--check-ui-output"), output.path()}, QString());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(QFile::exists(output.filePath(QStringLiteral("farm-offscreen.png"))));
    }

    // What the raw arguments decide before any application object exists.
    void earlyReading_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // An input, like the arguments: whether a display is said to exist. The next two columns
        // are the expected results.
        QTest::addColumn<bool>("display");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("check");
        QTest::newRow("plain start") << QStringList() << false << false << false;
        QTest::newRow("check mode") << QStringList{"--check-ui"} << false << false << true;
        QTest::newRow("help") << QStringList{"--help"} << true << true << false;
        QTest::newRow("version beside check") << QStringList{"--check-ui", "--version"} << true << true << true;
        QTest::newRow("output without check") << QStringList{"--check-ui-output", "/x"} << true << true << false;
        QTest::newRow("output with check") << QStringList{"--check-ui", "--check-ui-output", "/x"} << false << false
                                           << true;
        // Refused by our parser, but maybe Qt's own argument: left to the normal start if it can run.
        QTest::newRow("unknown with a display") << QStringList{"-platform", "offscreen"} << true << false << false;
        QTest::newRow("unknown without a display") << QStringList{"--bogus"} << false << true << false;
        QTest::newRow("missing value") << QStringList{"--check-ui-output"} << false << true << false;
    }

    void earlyReading()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        // The rows leave out the program name, which comes first here as it does in argv.
        arguments.prepend(QStringLiteral("tamsel"));
        const TamselApp::EarlyCommandLine early = TamselApp::readCommandLineEarly(arguments, display);
        QTEST(early.answerWithoutDisplay, "answer");
        QTEST(early.checkMode, "check");
    }
};

// Creates no GUI application, so the test program itself runs without a display too.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
