// The software panel over a fake controller, offscreen: texts and visibility follow the
// controller's properties, and clicks reach its invokables.

#include "InterfaceTypes.h"
#include "QmlDiagnosticWatch.h"
#include "QuickItemSearch.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <memory>

using TestSupport::findInWindow;

namespace {

class FakeSoftwareController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
    Q_PROPERTY(QString status MEMBER status NOTIFY changed)
    Q_PROPERTY(bool canInstall MEMBER canInstall NOTIFY changed)
    Q_PROPERTY(bool canShowUpdateWindow MEMBER canShowUpdateWindow NOTIFY changed)
public:
    explicit FakeSoftwareController(bool available) : m_available(available) {}
    bool available() const { return m_available; }
    bool busy = false;
    QString status = QStringLiteral("可手动检查软件更新。");
    bool canInstall = false;
    bool canShowUpdateWindow = false;
    QStringList calls;
    Q_INVOKABLE void check() { calls << QStringLiteral("check"); }
    Q_INVOKABLE void showUpdateWindow() { calls << QStringLiteral("showUpdateWindow"); }
    Q_INVOKABLE void install() { calls << QStringLiteral("install"); }
    Q_INVOKABLE void cancel() { calls << QStringLiteral("cancel"); }
    // The name must match a declared property: for any other name setProperty() only creates a
    // dynamic property and the member keeps its value. The explicit emit also notifies when the
    // new value equals the old one.
    void set(const char *name, const QVariant &value)
    {
        setProperty(name, value);
        emit changed();
    }
signals:
    void changed();

private:
    bool m_available;
};

// The window is visible from the start because load() waits for it to be exposed.
const char kHost[] = R"(
import QtQuick
import QtQuick.Controls
import "qrc:/tamsel"
ApplicationWindow {
    width: 640
    height: 480
    visible: true
    SoftwarePanel {}
}
)";

} // namespace

// Each test calls load(), which builds a new engine, window and opened panel, then looks items up
// by name and compares or clicks them. cleanup() checks for QML warnings and takes the engine
// down, so no state passes from one data row to the next.
class SoftwarePanelQml : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TamselApp::QmlDiagnosticWatch> m_log;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Both pointers refer to objects the engine created, so they are valid only from load() until
    // cleanup() resets the engine.
    QQuickWindow *m_window = nullptr;
    QObject *m_panel = nullptr;

    // Loads the panel with the context property set to the controller; undefined when absent.
    void load(std::optional<QObject *> controller)
    {
        // Made before the engine, so that warnings from loading the QML count as well.
        m_log = std::make_unique<TamselApp::QmlDiagnosticWatch>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        // Tells an empty optional from one holding a null pointer: the first leaves the name
        // undefined in QML, the second defines it as null.
        if (controller)
            m_engine->rootContext()->setContextProperty(QStringLiteral("softwareController"),
                                                        QVariant::fromValue(*controller));
        // Loaded after the context property is set, so the bindings find the controller at their
        // first evaluation.
        m_engine->loadData(QByteArray(kHost));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_panel = m_window->findChild<QObject *>(QStringLiteral("softwarePanel"));
        QVERIFY(m_panel);
        QMetaObject::invokeMethod(m_panel, "open");
        // Opening may take several event loop turns; lookups and clicks wait until it has
        // finished.
        QTRY_VERIFY(m_panel->property("opened").toBool());
    }

    QQuickItem *named(const char *name) const { return findInWindow(m_window, QString::fromLatin1(name)); }

    // A missing item, a hidden one and a visible but disabled one all count as not shown.
    // isVisible() also takes the item's ancestors into account.
    bool shown(const char *name) const
    {
        QQuickItem *item = named(name);
        return item && item->isVisible() && item->isEnabled();
    }

    void click(const char *name)
    {
        QQuickItem *item = named(name);
        QVERIFY(item);
        QVERIFY(QQuickTest::qWaitForItemPolished(item->parentItem())); // the column has placed it
        // The click needs window coordinates: an item of 100 by 40 whose corner lies at (20, 300)
        // in the scene is clicked at (70, 320).
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // The host window goes away after each row; that must not ask the application to quit
        // while rows are still to run.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        TamselApp::registerInterfaceTypes();
    }

    // Runs after every data row, failed ones included; m_log is null if the row never reached
    // load().
    void cleanup()
    {
        QVERIFY2(!m_log || !m_log->seen(), "the panel logged a QML warning");
        m_engine.reset();
        m_log.reset();
    }

    void withoutController_data()
    {
        QTest::addColumn<bool>("defined");
        QTest::newRow("undefined") << false;
        QTest::newRow("null") << true;
    }

    void withoutController()
    {
        QFETCH(bool, defined);
        // "undefined" passes no controller at all, "null" passes one that is a null pointer; the
        // panel must look the same for both.
        load(defined ? std::optional<QObject *>(nullptr) : std::nullopt);
        QCOMPARE(m_panel->property("title").toString(), QStringLiteral("软件更新"));
        QCOMPARE(named("softwareStatus")->property("text").toString(), QStringLiteral("当前安装暂不支持自动更新。"));
        QCOMPARE(named("checkSoftware")->property("text").toString(), QStringLiteral("检查更新"));
        QVERIFY(!named("checkSoftware")->isEnabled());
        // These buttons exist even without a controller and are merely invisible, so named() has
        // to find them.
        for (const char *hidden : { "showSoftwareUpdateWindow", "installSoftware", "cancelSoftware" })
            QVERIFY2(!named(hidden)->isVisible(), hidden);
    }

    void unavailableController()
    {
        FakeSoftwareController controller(false);
        // Set directly, without a notification, because nothing is bound to the controller before
        // load().
        controller.status = QStringLiteral("当前安装暂不支持自动更新。");
        load(&controller);
        QCOMPARE(named("softwareStatus")->property("text").toString(), controller.status);
        QVERIFY(!named("checkSoftware")->isEnabled());
    }

    // Each state of the controller: which buttons show, the check button's text, and that a click
    // on each shown button reaches its invokable.
    void followsTheController_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("canInstall");
        QTest::addColumn<bool>("canShow");
        QTest::addColumn<QString>("checkText");
        QTest::addColumn<QStringList>("clickable"); // shown and enabled, in panel order
        QTest::newRow("ready") << false << false << false << "检查更新" << QStringList { "checkSoftware" };
        QTest::newRow("busy") << true << false << false << "正在检查或准备…" << QStringList { "cancelSoftware" };
        QTest::newRow("window can be shown") << true << false << true << "正在检查或准备…"
                                             << QStringList { "showSoftwareUpdateWindow", "cancelSoftware" };
        QTest::newRow("install ready") << false << true << false << "检查更新"
                                       << QStringList { "checkSoftware", "installSoftware" };
    }

    void followsTheController()
    {
        QFETCH(bool, busy);
        QFETCH(bool, canInstall);
        QFETCH(bool, canShow);
        QFETCH(QString, checkText);
        QFETCH(QStringList, clickable);
        // Loaded with the idle defaults and changed only once the panel is open, so the checks
        // below cover updates through changed() and not just the first evaluation.
        FakeSoftwareController controller(true);
        load(&controller);
        QVERIFY(shown("checkSoftware"));
        controller.set("busy", busy);
        controller.set("canInstall", canInstall);
        controller.set("canShowUpdateWindow", canShow);
        controller.set("status", QStringLiteral("正在检查已签名的软件更新…"));
        QCOMPARE(named("softwareStatus")->property("text").toString(), QStringLiteral("正在检查已签名的软件更新…"));
        QCOMPARE(named("checkSoftware")->property("text").toString(), checkText);

        const QList<std::pair<const char *, const char *>> buttons = { { "checkSoftware", "check" },
                                                                        { "showSoftwareUpdateWindow", "showUpdateWindow" },
                                                                        { "installSoftware", "install" },
                                                                        { "cancelSoftware", "cancel" } };
        QStringList expectedCalls;
        // For "install ready", checkSoftware and installSoftware are clicked and the other two
        // skipped, which gives "check", "install". Clicks leave the fake's properties alone, so
        // the row's state holds for the whole loop.
        for (const auto &[button, call] : buttons) {
            const bool expected = clickable.contains(QString::fromLatin1(button));
            QCOMPARE(shown(button), expected);
            if (!expected)
                continue;
            click(button);
            expectedCalls << QString::fromLatin1(call);
        }
        // Comparing the whole list catches a lost click, a doubled one and one that reached the
        // wrong invokable.
        QCOMPARE(controller.calls, expectedCalls);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Declared after the application so that it is destroyed first, along with any engine and
    // window it still holds.
    SoftwarePanelQml test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_software_panel_qml.moc"
