#pragma once

#include "GroupedProcess.h"
#include "TempRoot.h"
#include "TestDriverClient.h"
#include "XdoTool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <unistd.h>

// The real application (a test build) in a home of its own on the X server, driven as a user
// would drive it: real clicks and keys at the places its test driver reports, file dialogs
// answered through the driver, screenshots of the whole screen kept as artifacts. The helpers
// report failures to the running test function and return.
class DrivenApplication {
public:
    explicit DrivenApplication(QString artifacts) : m_artifacts(std::move(artifacts)) { QDir().mkpath(m_artifacts); }
    ~DrivenApplication() { stop(); }
    DrivenApplication(const DrivenApplication &) = delete;
    DrivenApplication &operator=(const DrivenApplication &) = delete;

    // A user whose home and data locations all lie in that home; the driver listens there too.
    static QProcessEnvironment environmentOf(const TestSupport::TempRoot &home)
    {
        for (const char *sub : {"runtime", "data", "config", "cache"})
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

    TestDriverClient &driver() { return *m_driver; }
    QProcess &process() { return m_process; }
    // The farm window, as the X tools name it.
    QString farmWindow() const { return m_farmWindow; }

    // Starts it in a home and waits until its farm window is up and its driver answers. Another
    // program than the build's own: a copy of it, as an installation holds it.
    void start(const TestSupport::TempRoot &home, const QString &program = QStringLiteral(TAMSEL_EXECUTABLE))
    {
        m_process.setProcessEnvironment(environmentOf(home));
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program, {});
        QVERIFY(m_process.waitForStarted());
        m_driver = std::make_unique<TestDriverClient>(home.filePath("driver.socket"));
        QVERIFY2(m_driver->connect(TestSupport::kStartLimitMs), "the test driver answers");
        m_farmWindow = XdoTool::findWindow(QStringLiteral("塔森 · 农场"), TestSupport::kStartLimitMs, &m_process);
        QVERIFY2(!m_farmWindow.isEmpty(), "the farm window appears");
        // The pet stays on top of everything: keep it off the farm window.
        const QString pet = XdoTool::findWindow(QStringLiteral("塔森桌宠 · Qt 内测"), 20000, &m_process);
        if (!pet.isEmpty())
            XdoTool::run("xdotool", {"windowmove", pet, "1200", "500"});
        QVERIFY(!m_driver->rect("localToolsButton").isNull());
    }

    // Waits for it to quit by itself: it must exit 0.
    void expectExit()
    {
        QVERIFY2(m_process.waitForFinished(60000), "the application quits");
        QCOMPARE(m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_process.exitCode(), 0);
        m_driver.reset();
    }

    // Asks it to quit, and then ends whatever of it is left: a program that runs it (strace), what
    // it started.
    void stop()
    {
        m_driver.reset();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.signalGroup(SIGTERM);
            m_process.waitForFinished(20000);
        }
        m_process.end();
    }

    void click(const QString &name)
    {
        const QRect r = m_driver->settledRect(name);
        QVERIFY2(!r.isNull(), qPrintable(name));
        clickAt(r.center());
    }

    // A click (left unless told) at that point of the screen, once the pointer there is over a
    // window of the application (of its process group, which a program running it such as strace
    // leads): that window is shown there and takes input there, and no other program's window
    // covers the point, so the press goes to the application however slowly its window came up.
    void clickAt(const QPoint &point, int button = 1)
    {
        XdoTool::run("xdotool", {"mousemove", QString::number(point.x()), QString::number(point.y())});
        QStringList under;
        const auto ours = [&] {
            under = XdoTool::windowsUnderPointer();
            for (const QString &window : std::as_const(under)) {
                const pid_t owner = pid_t(XdoTool::run("xdotool", {"getwindowpid", window}).toLongLong());
                if (owner > 0 && ::getpgid(owner) == pid_t(m_process.processId()))
                    return true;
            }
            return false;
        };
        QVERIFY2(QTest::qWaitFor(ours, TestSupport::kHelperLimitMs),
                 qPrintable(QStringLiteral("a window of the application is under the pointer at %1,%2, not \"%3\"")
                                .arg(point.x())
                                .arg(point.y())
                                .arg(under.isEmpty() ? QString() : XdoTool::run("xdotool", {"getwindowname", under.last()}))));
        XdoTool::run("xdotool", {"click", QString::number(button)});
    }

    // Opens "日常陪伴" on its "剪贴板" tab and switches the clipboard history's recording on.
    void startRecordingClipboard()
    {
        click(QStringLiteral("localToolsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(m_driver->property(QStringLiteral("localPanel"), QStringLiteral("opened")),
                                  QStringLiteral("true"), 20000);
        // "剪贴板", the last of three tabs of equal width.
        const QRect tabs = m_driver->settledRect(QStringLiteral("localTabs"));
        QVERIFY(!tabs.isNull());
        clickAt(QPoint(tabs.x() + tabs.width() * 5 / 6, tabs.center().y()));
        click(QStringLiteral("clipboardRecordSwitch"));
        QTRY_COMPARE_WITH_TIMEOUT(m_driver->property(QStringLiteral("clipboardRecordSwitch"), QStringLiteral("checked")),
                                  QStringLiteral("true"), 20000);
    }

    void key(const QString &name) const { XdoTool::run("xdotool", {"key", name}); }

    void shoot(const QString &name)
    {
        QThread::msleep(400);
        const QString path = m_artifacts + QStringLiteral("/%1-%2.png").arg(++m_shot, 2, 10, QLatin1Char('0')).arg(name);
        XdoTool::run("import", {"-window", "root", path});
    }

private:
    QString m_artifacts;
    int m_shot = 0;
    QString m_farmWindow;
    TestSupport::GroupedProcess m_process;
    std::unique_ptr<TestDriverClient> m_driver;
};
