#include "SoftwareUpdateWindow.h"
#include "UpdateItems.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace TamselSoftware;

// The update window as the user meets it, offscreen: each prompt's buttons answer exactly that
// prompt, and the window never makes the application modal, so the restart-safe test (no modal
// widget, no modal window) keeps holding while it shows.
class SoftwareUpdateWindowTest : public QObject {
    Q_OBJECT

    std::shared_ptr<SoftwareUpdateWindow> m_window;

    QQuickItem *item(const char *name) const
    {
        return m_window->window() ? m_window->window()->findChild<QQuickItem *>(QLatin1String(name))
                                  : nullptr;
    }

    bool click(const char *name) const
    {
        QQuickItem *button = item(name);
        if (!button || !button->isVisible())
            return false;
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(m_window->window(), Qt::LeftButton, {}, centre.toPoint());
        return true;
    }

    static bool restartSafeWindowState()
    {
        return QApplication::activeModalWidget() == nullptr && QGuiApplication::modalWindow() == nullptr;
    }

private slots:
    void init()
    {
        m_window = std::make_shared<SoftwareUpdateWindow>(
            QUrl::fromLocalFile(QStringLiteral(TAMSEL_QML_DIR "/SoftwareUpdateWindow.qml")));
    }
    void cleanup() { m_window.reset(); }

    void choicesFromTheButtons_data()
    {
        QTest::addColumn<bool>("readyStep");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<int>("choice");
        QTest::newRow("update found: install") << false << QByteArray("softwareUpdateInstall") << 1;
        QTest::newRow("update found: later") << false << QByteArray("softwareUpdateLater") << 2;
        QTest::newRow("ready to install: install") << true << QByteArray("softwareUpdateInstall") << 1;
        QTest::newRow("ready to install: later") << true << QByteArray("softwareUpdateLater") << 2;
    }

    void choicesFromTheButtons()
    {
        QFETCH(bool, readyStep);
        QFETCH(QByteArray, button);
        QFETCH(int, choice);

        QList<int> answers;
        const ChoiceReply reply = [&answers](UpdateChoice c) { answers << int(c); };
        auto offered = TestSupport::allowedUpdateItem();
        offered->notes = QStringLiteral("更稳的桌宠。");
        m_window->showUpdateFound(offered, UpdateState {}, readyStep ? ChoiceReply([](UpdateChoice) {}) : reply);
        if (readyStep)
            m_window->showReadyToInstallAndRelaunch(reply);
        QVERIFY(m_window->window());
        QCOMPARE(m_window->window()->objectName(), QStringLiteral("softwareUpdateWindow"));
        QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
        QCOMPARE(m_window->window()->modality(), Qt::NonModal);
        QVERIFY(restartSafeWindowState());
        QVERIFY(!item("softwareUpdateSkip"));
        if (!readyStep)
            QCOMPARE(item("softwareUpdateNotes")->property("text").toString(), QStringLiteral("更稳的桌宠。"));

        QVERIFY(click(button.constData()));
        QCOMPARE(answers, QList<int>({ choice }));
        QVERIFY(restartSafeWindowState());
        // The prompt is answered: its buttons are gone and a second click answers nothing.
        QTRY_VERIFY(!item("softwareUpdateInstall")->isVisible());
        QVERIFY(!click(button.constData()));
        QCOMPARE(answers.size(), 1);
    }

    void cancelProgressAndAcknowledgements()
    {
        int cancelled = 0;
        m_window->showUpdateFound(TestSupport::allowedUpdateItem(), UpdateState {}, [](UpdateChoice) {});
        m_window->showDownloadInitiated([&cancelled] { ++cancelled; });
        m_window->showDownloadDidReceiveExpectedContentLength(4096);
        m_window->showDownloadDidReceiveDataOfLength(1024);
        QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
        QCOMPARE(item("softwareUpdateProgress")->property("value").toDouble(), 0.25);
        QVERIFY(click("softwareUpdateCancel"));
        QCOMPARE(cancelled, 1);
        QVERIFY(!click("softwareUpdateCancel"));

        const struct {
            bool notFound;
            QString text;
        } cases[] = { { true, QStringLiteral("已是最新版本。") }, { false, QStringLiteral("更新包签名无效。") } };
        for (const auto &c : cases) {
            int acknowledged = 0;
            if (c.notFound)
                m_window->showUpdateNotFound({}, [&acknowledged] { ++acknowledged; });
            else
                m_window->showUpdaterError({ QStringLiteral("d"), 1, c.text }, [&acknowledged] { ++acknowledged; });
            QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
            QCOMPARE(item("softwareUpdateMessage")->property("text").toString(), c.text);
            QVERIFY(click("softwareUpdateOk"));
            QCOMPARE(acknowledged, 1);
            QTRY_VERIFY(!m_window->window()->isVisible());
        }
    }

    void focusRaisesAndDismissCloses()
    {
        m_window->showUserInitiatedUpdateCheck([] {});
        QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
        m_window->showUpdateInFocus();
        QVERIFY(m_window->window()->isVisible());
        m_window->dismissUpdateInstallation();
        QVERIFY(!m_window->window()->isVisible());
        QVERIFY(!m_window->canCancel());
    }

    // However the window goes away, the engine hears an answer, once: closed, each prompt answers as
    // its own way out does (cancel, "以后再说", OK); dismissed, a not-found or failed cycle is
    // acknowledged, while a choice or cancellation stays with whoever dismissed it.
    void everyWayOutAnswers_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<QString>("answer");
        const struct {
            const char *prompt;
            const char *closed;
            const char *dismissed;
        } prompts[] = { { "checking", "cancelled", "" },    { "found", "choice 2", "" },
                        { "downloading", "cancelled", "" }, { "ready", "choice 2", "" },
                        { "notFound", "acknowledged", "acknowledged" }, { "error", "acknowledged", "acknowledged" } };
        for (const auto &p : prompts) {
            QTest::addRow("%s, closed", p.prompt) << QString::fromLatin1(p.prompt) << false << QString::fromLatin1(p.closed);
            QTest::addRow("%s, dismissed", p.prompt) << QString::fromLatin1(p.prompt) << true
                                                     << QString::fromLatin1(p.dismissed);
        }
    }

    void everyWayOutAnswers()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, dismissed);
        QFETCH(QString, answer);

        QStringList answers;
        const UpdateAction cancellation = [&answers] { answers << QStringLiteral("cancelled"); };
        const UpdateAction acknowledgement = [&answers] { answers << QStringLiteral("acknowledged"); };
        const ChoiceReply reply = [&answers](UpdateChoice c) { answers << QStringLiteral("choice %1").arg(int(c)); };
        if (prompt == QLatin1String("checking"))
            m_window->showUserInitiatedUpdateCheck(cancellation);
        else if (prompt == QLatin1String("found"))
            m_window->showUpdateFound(TestSupport::allowedUpdateItem(), UpdateState {}, reply);
        else if (prompt == QLatin1String("downloading"))
            m_window->showDownloadInitiated(cancellation);
        else if (prompt == QLatin1String("ready"))
            m_window->showReadyToInstallAndRelaunch(reply);
        else if (prompt == QLatin1String("notFound"))
            m_window->showUpdateNotFound({}, acknowledgement);
        else
            m_window->showUpdaterError({ QStringLiteral("d"), 1, QStringLiteral("无法读取软件更新源。") }, acknowledgement);
        QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
        QCOMPARE(m_window->stage(), prompt);

        if (dismissed)
            m_window->dismissUpdateInstallation();
        else
            QVERIFY(m_window->window()->close()); // as the window manager's close does
        QCOMPARE(answers, answer.isEmpty() ? QStringList() : QStringList { answer });
        QTRY_VERIFY(!m_window->window()->isVisible());
        QCOMPARE(m_window->stage(), QStringLiteral("idle"));
        QVERIFY(!m_window->canChoose() && !m_window->canCancel() && !m_window->canAcknowledge());

        // Nothing is left to answer twice, and nothing to bring back.
        m_window->showUpdateInFocus();
        QVERIFY(!m_window->window()->isVisible());
        m_window->dismissUpdateInstallation();
        QCOMPARE(answers.size(), answer.isEmpty() ? 0 : 1);
    }

    // A window that cannot be made answers each prompt at once, as a closed one does.
    void aWindowThatCannotShowAnswersAtOnce()
    {
        SoftwareUpdateWindow missing(QUrl::fromLocalFile(QStringLiteral(TAMSEL_QML_DIR "/NoSuchWindow.qml")));
        const auto expectWarnings = [] {
            QTest::ignoreMessage(QtWarningMsg, "QQmlComponent: Component is not ready");
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("software update window unavailable")));
        };
        QStringList answers;
        expectWarnings();
        missing.showUserInitiatedUpdateCheck([&answers] { answers << QStringLiteral("cancelled"); });
        expectWarnings();
        missing.showUpdateFound(TestSupport::allowedUpdateItem(), UpdateState {},
                                [&answers](UpdateChoice c) { answers << QStringLiteral("choice %1").arg(int(c)); });
        expectWarnings();
        missing.showUpdateNotFound({}, [&answers] { answers << QStringLiteral("acknowledged"); });
        QCOMPARE(answers, QStringList({ "cancelled", "choice 2", "acknowledged" }));
        QCOMPARE(missing.stage(), QStringLiteral("idle"));
    }

    // A step with nothing to answer stays going on when its window is closed, and the panel's
    // "显示更新窗口" brings the window back with it.
    void focusShowsAClosedWindowAgain()
    {
        m_window->showUpdateFound(TestSupport::allowedUpdateItem(), UpdateState {}, [](UpdateChoice) {});
        m_window->showDownloadDidStartExtractingUpdate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
        QVERIFY(m_window->window()->close());
        QTRY_VERIFY(!m_window->window()->isVisible());
        QCOMPARE(m_window->stage(), QStringLiteral("extracting"));

        m_window->showUpdateInFocus();
        QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
        QCOMPARE(item("softwareUpdateMessage")->property("text").toString(), QStringLiteral("正在校验并解压更新…"));
        QVERIFY(item("softwareUpdateProgress")->isVisible());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    SoftwareUpdateWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_software_update_window.moc"
