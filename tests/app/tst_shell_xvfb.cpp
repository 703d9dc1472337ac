#include "ShellProcess.h"

#include <QRect>
#include <QtTest>

// The real executable on an X server (run under xvfb-run): window geometry as the window system
// sees it, and a second start turned away with its dialog answered like a user would.
class ShellXvfbTest : public QObject {
    Q_OBJECT

    // Runs xdotool and returns its standard output; empty when it failed or timed out.
    static QByteArray xdotool(const QStringList &arguments, int timeoutMs = 20000)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), arguments);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
    }

    // The window system shows the title followed by the application's display name.
    static QByteArray findWindow(const QString &title)
    {
        const QByteArray ids = xdotool({ "search", "--sync", "--onlyvisible", "--name", "^" + title });
        return ids.split('\n').value(0).trimmed();
    }

    static QRect geometry(const QByteArray &window)
    {
        QMap<QByteArray, int> values;
        for (const QByteArray &line : xdotool({ "getwindowgeometry", "--shell", QString::fromLatin1(window) }).split('\n')) {
            const QList<QByteArray> pair = line.split('=');
            if (pair.size() == 2)
                values.insert(pair[0], pair[1].toInt());
        }
        return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server: run under xvfb-run");
    }

    void farmAndPetWindowsThenSecondStartTurnedAway()
    {
        ShellSandbox box(QStringLiteral("xcb"));
        QProcess first;
        box.start(first, {});
        QVERIFY(first.waitForStarted());

        // No window manager: no frame margins, the available area is the whole 1440x900 screen.
        const QByteArray farm = findWindow(QStringLiteral("塔森 · 农场"));
        QVERIFY2(!farm.isEmpty(), first.readAllStandardError().constData());
        QTRY_COMPARE_WITH_TIMEOUT(geometry(farm), QRect(12, 12, 1120, 820), 10000);

        const QByteArray pet = findWindow(QStringLiteral("塔森桌宠 · Qt 内测"));
        QVERIFY2(!pet.isEmpty(), first.readAllStandardError().constData());
        const QRect petRect = geometry(pet);
        QCOMPARE(petRect.size(), QSize(320, 320));
        QVERIFY(QRect(0, 0, 1440, 900).contains(petRect));

        QVERIFY(ShellSandbox::waitUntilSettled(box.storageRoot(), { "backup-coordinator.lock", "farm-v1.json" }));
        const QMap<QString, QByteArray> before = ShellSandbox::files(box.storageRoot());

        QProcess second;
        box.start(second, {});
        QVERIFY(second.waitForStarted());
        QVERIFY(!findWindow(QStringLiteral("本地恢复未完成")).isEmpty());
        xdotool({ "key", "Return" });
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 22);
        QCOMPARE(second.readAllStandardError(), QByteArray("Backup recovery stopped: another backup session is active\n"));
        QCOMPARE(ShellSandbox::files(box.storageRoot()), before);

        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(ShellXvfbTest)
#include "tst_shell_xvfb.moc"
