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
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SoftwareUpdateWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_software_update_window.moc"
