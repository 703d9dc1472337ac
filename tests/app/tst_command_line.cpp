#include <QProcess>
#include <QtTest>

// Runs the real executable: options are answered before anything else starts.
class CommandLineTest : public QObject {
    Q_OBJECT

    struct Run {
        int exitCode;
        QByteArray out;
        QByteArray err;
    };

    static Run run(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A runtime directory of its own keeps Qt's warning about a missing one off standard error.
        static QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TAMSEL_EXECUTABLE), arguments);
        if (!process.waitForFinished(30000))
            qFatal("tamsel did not finish");
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

private slots:
    void versionPrintsTheApplicationVersion()
    {
        const Run r = run({QStringLiteral("--version")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.trimmed().endsWith("0.2.1"), r.out.constData());
    }

    void helpListsBothCheckOptions()
    {
        const Run r = run({QStringLiteral("--help")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("--check-ui "));
        QVERIFY(r.out.contains("--check-ui-output <directory>"));
        QVERIFY(r.out.contains("(requires --check-ui)"));
    }

    void outputDirectoryWithoutCheckModeIsAUsageError()
    {
        const Run r = run({QStringLiteral("--check-ui-output"), QDir::tempPath()});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith("Usage: "), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    void unknownOptionIsRefusedByTheParser()
    {
        const Run r = run({QStringLiteral("--no-such-option")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("no-such-option"));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
