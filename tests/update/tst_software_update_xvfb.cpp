// The software update of the real application on an X server with a window manager (openbox),
// against the local update service on 127.0.0.1:443. The application runs from an updatable
// installation R made of the test build. In each prompt state of the update window (nothing newer,
// an error, an update found, an update ready to install) the window is closed by the window
// manager, and in a second cycle the pet is dragged while the prompt shows. Either way the cycle
// ends: the panel's "检查更新" comes back, the next check reaches the service, and nothing of the
// download is left. Screenshots land in Testing/artifacts.

#include "DrivenApplication.h"
#include "UpdateServiceFixture.h"
#include "X11Probe.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

namespace {

const QString kUpdateWindow = QStringLiteral("软件更新");
const QString kPetWindow = QStringLiteral("塔森桌宠 · Qt 内测");
const QString kInvalidated = QStringLiteral("授权或当前互动状态已变化，可重新检查软件更新。");
const QString kEnded = QStringLiteral("软件更新检查已结束。");
const QString kUnfinished = QStringLiteral("更新检查未完成，当前安装仍保留。");

// Releases the mouse button however the drag's test ends.
struct ButtonHeld {
    ~ButtonHeld() { XdoTool::run(QStringLiteral("xdotool"), { QStringLiteral("mouseup"), QStringLiteral("1") }); }
};

} // namespace

class SoftwareUpdateXvfb : public QObject, protected UpdateServiceFixture {
    Q_OBJECT

    TestSupport::TempRoot m_home;
    DrivenApplication m_app { QStringLiteral(TAMSEL_ARTIFACT_DIR) };
    int m_drags = 0;

    QString r(const QString &relative) const { return m_root->filePath(QStringLiteral("R/") + relative); }
    QString stateDirectory() const
    {
        return m_home.filePath(QStringLiteral("data/BrenholdTamsel/TamselQt/f1-guest/software-update"));
    }
    bool downloadGone() const
    {
        return !QFileInfo::exists(stateDirectory() + QStringLiteral("/staging"))
            && !QFileInfo::exists(stateDirectory() + QStringLiteral("/download.zip"));
    }
    QString text(const char *name) { return m_app.driver().text(QString::fromLatin1(name)); }

    // R/releases/0.2.1-17 holds the test build's program and shipped content (hard links where the
    // file system allows, copies otherwise) and the manifest that makes it updatable.
    void makeInstallation()
    {
        const QString release = r(QStringLiteral("releases/0.2.1-17"));
        const QDir build(QFileInfo(QStringLiteral(TAMSEL_EXECUTABLE)).absolutePath() + QStringLiteral("/.."));
        QStringList all { QStringLiteral("bin/tamsel") };
        QDirIterator it(build.filePath(QStringLiteral("Resources")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            all << build.relativeFilePath(it.next());
        for (const QString &file : all) {
            const QString from = build.filePath(file);
            const QString to = release + QLatin1Char('/') + file;
            QVERIFY(QDir().mkpath(QFileInfo(to).absolutePath()));
            if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
                QVERIFY2(QFile::copy(from, to), qPrintable(from));
        }
        m_root->write(QStringLiteral("R/releases/0.2.1-17/Resources/software-install.json"), manifest("0.2.1", 17));
        QVERIFY(QFile::link(QStringLiteral("releases/0.2.1-17"), r(QStringLiteral("current"))));
    }

    // The feed for one prompt state: a build older than this one (nothing newer), a signature that
    // does not verify (an error), or 0.2.2-18 with its archive.
    void publishFor(const QString &state)
    {
        if (state == QLatin1String("notFound")) {
            const QByteArray archive("not offered");
            publish(archive, { item(archive, QByteArray(64, '\0'),
                                    QStringLiteral("https://127.0.0.2/app/qt/macos/tamsel-qt-0.2.2.zip"), 16) });
            return;
        }
        publishRelease("#!/bin/sh\nexit 0\n");
        if (state == QLatin1String("error")) {
            const QString feed = QStringLiteral("app/qt/macos/appcast.xml");
            QJsonObject envelope = QJsonDocument::fromJson(m_site.read(feed)).object();
            envelope.insert(QStringLiteral("signature"), QString::fromLatin1(QByteArray(64, '\0').toBase64()));
            m_site.write(feed, QJsonDocument(envelope).toJson(QJsonDocument::Compact));
        }
    }

    // Checks through the panel; the service must hear the check.
    void checkReachesTheService()
    {
        m_server.clearLog();
        QTRY_COMPARE_WITH_TIMEOUT(text("checkSoftware"), QStringLiteral("检查更新"), 20000);
        m_app.click(QStringLiteral("checkSoftware"));
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestedPaths().contains(kFeedPath), 30000);
    }

    // Presses on the pet's body and moves it, holding the button until the panel says the cycle was
    // invalidated; then lets go.
    void dragPet()
    {
        const QString pet = XdoTool::findWindow(kPetWindow, 5000);
        QVERIFY(!pet.isEmpty());
        const XdoTool::Geometry g = XdoTool::geometryOf(pet);
        const int dx = ++m_drags % 2 ? -60 : 60; // to and fro, so the pet stays on the screen
        const QPoint centre(g.x + g.width / 2, g.y + g.height / 2);
        XdoTool::run(QStringLiteral("xdotool"),
                     { QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()) });
        // The pet lets presses through until its pointer poll finds the pointer on its pixels.
        QTRY_VERIFY_WITH_TIMEOUT(X11Probe::takesInputAt(pet.toUInt(), centre), 20000);
        ButtonHeld held;
        XdoTool::run(QStringLiteral("xdotool"),
                     { QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.2"),
                       QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(dx),
                       QStringLiteral("20") });
        QTRY_COMPARE_WITH_TIMEOUT(text("softwareStatus"), kInvalidated, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        if (X11Probe::windowManager() == QLatin1String("none"))
            QSKIP("a window manager closes the window: run under with-window-manager.sh");
        if (::geteuid() != 0)
            QSKIP("needs root: port 443");
        QString why;
        if (!m_server.start(m_site.path(), &why, TestSupport::LocalHttpsServer::Certificate::Trusted, true))
            QSKIP(qPrintable(why));
        trustServiceAndNewKey();
        if (QTest::currentTestFailed())
            return;

        m_root = std::make_unique<TestSupport::TempRoot>();
        makeInstallation();
        m_app.start(m_home, r(QStringLiteral("current/bin/tamsel")));
        if (QTest::currentTestFailed())
            return;
        m_app.click(QStringLiteral("softwareButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app.driver().rect(QStringLiteral("checkSoftware")).isNull(), 20000);
        QCOMPARE(text("softwareStatus"), QStringLiteral("可手动检查软件更新。"));
    }

    void cleanupTestCase() { m_app.stop(); }

    void everyWayOutEndsTheCycle_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dragged");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        const struct {
            const char *state;
            QString message;
            QString closedStatus;
        } prompts[] = {
            { "notFound", QStringLiteral("已是最新版本。"), kEnded },
            // A feed whose signature does not verify offers nothing the delegate may take.
            { "error", QStringLiteral("更新授权已变化或来源不适用于此客户端，请重新检查。"), kUnfinished },
            { "found", QStringLiteral("发现新版本 塔森 0.2.2。"), kEnded },               // as "以后再说"
            { "ready", QStringLiteral("塔森 0.2.2 已准备好，退出并安装？"), kUnfinished }, // as "以后再说"
        };
        for (const auto &p : prompts) {
            QTest::addRow("%s, closed by the window manager", p.state)
                << QString::fromLatin1(p.state) << false << p.message << p.closedStatus;
            QTest::addRow("%s, pet dragged", p.state) << QString::fromLatin1(p.state) << true << p.message << kInvalidated;
        }
    }

    void everyWayOutEndsTheCycle()
    {
        QFETCH(QString, state);
        QFETCH(bool, dragged);
        QFETCH(QString, message);
        QFETCH(QString, status);

        publishFor(state);
        checkReachesTheService();
        const QString window = XdoTool::findWindow(kUpdateWindow, 30000);
        QVERIFY2(!window.isEmpty(), "the update window shows");
        // Away from the pet, which stays above everything.
        XdoTool::run(QStringLiteral("xdotool"), { QStringLiteral("windowmove"), window, QStringLiteral("200"),
                                                  QStringLiteral("200") });
        if (state == QLatin1String("ready")) {
            QTRY_COMPARE_WITH_TIMEOUT(text("softwareUpdateMessage"), QStringLiteral("发现新版本 塔森 0.2.2。"), 30000);
            XdoTool::run(QStringLiteral("xdotool"), { QStringLiteral("windowraise"), window });
            m_app.click(QStringLiteral("softwareUpdateInstall"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(text("softwareUpdateMessage"), message, 60000);
        m_app.shoot(state + (dragged ? QStringLiteral("-drag") : QStringLiteral("-close")));

        if (dragged)
            dragPet();
        else
            X11Probe::requestClose(window.toUInt());
        if (QTest::currentTestFailed())
            return;

        QTRY_VERIFY_WITH_TIMEOUT(XdoTool::findWindow(kUpdateWindow, 200).isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_app.driver().property(QStringLiteral("checkSoftware"), QStringLiteral("enabled")),
                                  QStringLiteral("true"), 20000);
        QCOMPARE(text("checkSoftware"), QStringLiteral("检查更新"));
        QCOMPARE(text("softwareStatus"), status);
        // The cycle is over: nothing to show again.
        QCOMPARE(m_app.driver().property(QStringLiteral("showSoftwareUpdateWindow"), QStringLiteral("visible")),
                 QStringLiteral("false"));
        QTRY_VERIFY(downloadGone());
    }

    // After the last way out too, a check reaches the service.
    void theNextCheckReachesTheService()
    {
        publishFor(QStringLiteral("notFound"));
        checkReachesTheService();
        QTRY_COMPARE_WITH_TIMEOUT(text("softwareUpdateMessage"), QStringLiteral("已是最新版本。"), 30000);
        m_app.click(QStringLiteral("softwareUpdateOk"));
        QTRY_COMPARE_WITH_TIMEOUT(text("checkSoftware"), QStringLiteral("检查更新"), 20000);
        QVERIFY(downloadGone());
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // on the X server: the window manager is asked through it
    SoftwareUpdateXvfb test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_software_update_xvfb.moc"
