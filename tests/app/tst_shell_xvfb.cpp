#include "ShellProcess.h"
#include "XdoTool.h"

#include <QRect>
#include <QtTest>

// The real executable on an X server: window geometry as the window system sees it, and a second
// start turned away with its dialog answered like a user would.
class ShellXvfbTest : public QObject {
    Q_OBJECT

    // Matched at the start: the window system shows the title followed by the application's
    // display name. xdotool's own search (even with --sync) gives up when a window it is looking at
    // vanishes mid-search, as the application's start-up windows do; the shared helper searches again.
    static QString findWindow(const QString &title, QProcess &owner)
    {
        return XdoTool::findWindow(QLatin1Char('^') + title, TestSupport::kStartLimitMs, &owner);
    }

    static QRect geometry(const QString &window)
    {
        const XdoTool::Geometry g = XdoTool::geometryOf(window);
        return QRect(g.x, g.y, g.width, g.height);
    }

    static void key(const QString &name) { XdoTool::run(QStringLiteral("xdotool"), { QStringLiteral("key"), name }); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server: run under with-window-manager.sh");
    }

    void damagedDocumentShowsItsLineInADialog_data();
    void damagedDocumentShowsItsLineInADialog();

    void farmAndPetWindowsThenSecondStartTurnedAway()
    {
        ShellSandbox box(QStringLiteral("xcb"));
        QProcess first;
        box.start(first, {});
        QVERIFY(first.waitForStarted());

        // No window manager: no frame margins, the available area is the whole 1440x900 screen.
        const QString farm = findWindow(QStringLiteral("塔森 · 农场"), first);
        QVERIFY2(!farm.isEmpty(), first.readAllStandardError().constData());
        QTRY_COMPARE_WITH_TIMEOUT(geometry(farm), QRect(12, 12, 1120, 820), 20000);

        const QString pet = findWindow(QStringLiteral("塔森桌宠 · Qt 内测"), first);
        QVERIFY2(!pet.isEmpty(), first.readAllStandardError().constData());
        const QRect petRect = geometry(pet);
        QCOMPARE(petRect.size(), QSize(320, 320));
        QVERIFY(QRect(0, 0, 1440, 900).contains(petRect));

        QVERIFY(box.waitUntilStarted(first));
        const QMap<QString, QByteArray> before = ShellSandbox::files(box.storageRoot());

        QProcess second;
        box.start(second, {});
        QVERIFY(second.waitForStarted());
        QVERIFY(!findWindow(QStringLiteral("本地恢复未完成"), second).isEmpty());
        key(QStringLiteral("Return"));
        QVERIFY(second.waitForFinished(TestSupport::kStartLimitMs));
        QCOMPARE(second.exitCode(), 22);
        QCOMPARE(second.readAllStandardError(), QByteArray("Backup recovery stopped: another backup session is active\n"));
        QCOMPARE(ShellSandbox::files(box.storageRoot()), before);

        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }
};

void ShellXvfbTest::damagedDocumentShowsItsLineInADialog_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("farm") << "farm-v1.json" << 3 << QByteArray("农场存档损坏，已保留原文件。\n");
    QTest::newRow("local tools") << "local-tools-v1.json" << 11
                                 << QByteArray("本地设置损坏或所属身份不符，原文件已保留。\n");
}

// Started from a menu, a start that stops must say why: the same line as on standard error, in a
// dialog the user dismisses, and the document stays as it was.
void ShellXvfbTest::damagedDocumentShowsItsLineInADialog()
{
    QFETCH(QString, document);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);
    ShellSandbox box(QStringLiteral("xcb"));
    QDir().mkpath(box.storageRoot());
    QFile file(box.storageRoot() + QLatin1Char('/') + document);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"schemaVersion\": 1,");
    file.close();
    const QMap<QString, QByteArray> before = ShellSandbox::files(box.storageRoot());

    QProcess process;
    box.start(process, {});
    QVERIFY(process.waitForStarted());
    // What it said so far, kept for the comparison below.
    QByteArray said;
    QVERIFY2(!findWindow(QStringLiteral("塔森无法启动"), process).isEmpty(),
             (said += process.readAllStandardError()).constData());
    QCOMPARE(process.state(), QProcess::Running); // the dialog waits for the user
    key(QStringLiteral("Return"));
    QVERIFY(process.waitForFinished(TestSupport::kStartLimitMs));
    QCOMPARE(process.exitCode(), exitCode);
    QCOMPARE(said + process.readAllStandardError(), line);
    QCOMPARE(ShellSandbox::files(box.storageRoot()).value(document), before.value(document));
}

QTEST_GUILESS_MAIN(ShellXvfbTest)
#include "tst_shell_xvfb.moc"
