// Drives the real application under Xvfb: plot actions through real mouse clicks on the farm
// window, checked against the farm document on disk, plus screenshots of both windows; then the
// clipboard tab of the tools drawer, with xclip copying and reading the clipboard.
//
// Where to click: the test driver tells where each named control is on screen, and a click waits
// until a window of the application is what the pointer is over there. Each click is confirmed by
// the state it must change; a refused one by the state a later click changes, as the window
// handles clicks in the order they came.

#include "DrivenApplication.h"
#include "TempRoot.h"
#include "XdoTool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

constexpr int kMargin = 24;
constexpr int kPlotColumnWidth = 244;
constexpr int kPlotColumnTop = kMargin + 64 + 12; // below the header

// An entry of the clipboard tab: 96 high, 8 apart, "复制" (72 wide) left of "删除" (72 wide, 10
// from the entry's edge), both 38 high and 8 above the entry's bottom.
constexpr int kEntryStep = 96 + 8;
constexpr int kCopyFromRight = 10 + 72 + 8 + 36;
constexpr int kEntryButtonsCentre = 96 - 8 - 19;

const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");

} // namespace

class FarmWindowXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    XdoTool::Geometry m_farm;
    QString m_artifacts = QStringLiteral(TAMSEL_ARTIFACT_DIR);

    TestDriverClient &driver() { return m_app.driver(); }

    static QString tool(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
    {
        return XdoTool::run(program, arguments, exitCode);
    }

    QString farmDocumentPath() const
    {
        QDirIterator it(m_home.path(), {QStringLiteral("farm-v1.json")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    QJsonObject firstPlot() const
    {
        QFile file(farmDocumentPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("plots")).toArray().at(0).toObject();
    }

    static bool plotIs(const QJsonObject &plot, bool tilled, const QString &crop, bool watered)
    {
        return plot.value(QLatin1String("tilled")).toBool() == tilled
            && plot.value(QLatin1String("crop")).toString() == crop
            && plot.value(QLatin1String("watered")).toBool() == watered;
    }

    bool screenshot(const QString &window, const QString &name, QImage *image) const
    {
        const QString path = m_artifacts + QLatin1Char('/') + name;
        int code = -1;
        tool(QStringLiteral("import"), {QStringLiteral("-window"), window, path}, &code);
        return code == 0 && image->load(path);
    }

    bool farmShot(const QString &name, QImage *image) const { return screenshot(m_app.farmWindow(), name, image); }

    // The named object's property as the application has it now.
    QString property(const QString &name, const QString &property) { return driver().property(name, property); }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty());
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(m_artifacts));
        m_app.start(m_home);
        if (QTest::currentTestFailed())
            return;
        m_farm = XdoTool::geometryOf(m_app.farmWindow());
        QCOMPARE(m_farm.width, 1120);
        QCOMPARE(m_farm.height, 820);
        QTRY_VERIFY_WITH_TIMEOUT(!farmDocumentPath().isEmpty(), 20000);
        QVERIFY(plotIs(firstPlot(), false, QString(), false));
        // The scene graph has drawn its first frame once the window's background shows.
        QImage image;
        QTRY_VERIFY_WITH_TIMEOUT(farmShot(QStringLiteral("start.png"), &image)
                                     && image.pixelColor(4, 4).name() == QStringLiteral("#f5f3ea"),
                                 TestSupport::kStartLimitMs);
    }

    void cleanupTestCase() { m_app.stop(); }

    void plotActionsByClicks_data()
    {
        QTest::addColumn<QStringList>("buttons"); // clicked in turn: all but the last are disabled
        QTest::addColumn<bool>("tilled");
        QTest::addColumn<QString>("crop");
        QTest::addColumn<bool>("watered");

        // Rows run in order against one farm; a disabled button's click must write nothing, which
        // the state after the next click shows.
        QTest::newRow("sow before loosening is refused, then loosen")
            << QStringList{QStringLiteral("sowButton"), QStringLiteral("loosenButton")} << true << QString() << false;
        QTest::newRow("water without a crop is refused, then sow the default radish")
            << QStringList{QStringLiteral("waterButton"), QStringLiteral("sowButton")} << true << QStringLiteral("radish")
            << false;
        QTest::newRow("water") << QStringList{QStringLiteral("waterButton")} << true << QStringLiteral("radish") << true;
    }

    void plotActionsByClicks()
    {
        QFETCH(QStringList, buttons);
        QFETCH(bool, tilled);
        QFETCH(QString, crop);
        QFETCH(bool, watered);

        const QString last = buttons.takeLast();
        for (const QString &refused : buttons) {
            QCOMPARE(property(refused, QStringLiteral("enabled")), QStringLiteral("false"));
            m_app.click(refused);
            if (QTest::currentTestFailed())
                return;
        }
        // The last button is enabled once the window shows the state the clicks before it left.
        QTRY_COMPARE_WITH_TIMEOUT(property(last, QStringLiteral("enabled")), QStringLiteral("true"), 20000);
        m_app.click(last);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(plotIs(firstPlot(), tilled, crop, watered),
                                  QJsonDocument(firstPlot()).toJson(QJsonDocument::Compact).constData(),
                                  TestSupport::kHelperLimitMs);
    }

    void petWindowScreenshot()
    {
        const QString pet = XdoTool::findWindow(kPetTitle, 20000);
        QVERIFY2(!pet.isEmpty(), "the pet window is shown beside the farm window");
        // The pet stands aside, partly off the screen, for the clicks: the picture wants it whole,
        // and then aside again.
        const XdoTool::Geometry aside = XdoTool::geometryOf(pet);
        QVERIFY(aside.width == aside.height && aside.width >= 256 && aside.width <= 448);
        const auto moveTo = [&](int x, int y) {
            tool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), pet, QString::number(x), QString::number(y)});
            return QTest::qWaitFor([&] {
                const XdoTool::Geometry g = XdoTool::geometryOf(pet);
                return g.x == x && g.y == y;
            }, 20000);
        };
        QVERIFY(moveTo(0, 0));
        // Without a compositor the transparent surround reads black; the pet's body, drawn again
        // where the window now stands, does not.
        QImage image;
        QTRY_VERIFY_WITH_TIMEOUT(screenshot(pet, QStringLiteral("pet-window.png"), &image)
                                     && image.pixelColor(aside.width / 2, aside.height / 2) != QColor(Qt::black),
                                 20000);
        QCOMPARE(image.size(), QSize(aside.width, aside.height));
        QVERIFY(moveTo(aside.x, aside.y));
    }

    void farmWindowScreenshot()
    {
        QImage image;
        // The window background, and the plot column card standing on it.
        QTRY_VERIFY_WITH_TIMEOUT(farmShot(QStringLiteral("farm-window.png"), &image)
                                     && image.pixelColor(4, 4).name() == QStringLiteral("#f5f3ea")
                                     && image.pixelColor(m_farm.width - kMargin - kPlotColumnWidth / 2, kPlotColumnTop + 10).name()
                                         == QStringLiteral("#fffdf7"),
                                 20000);
        QCOMPARE(image.size(), QSize(m_farm.width, m_farm.height));
    }

    // Recording is switched on by clicks; texts copied by another program show up, and an older
    // one copied back through its button is what the next program pastes.
    void clipboardHistoryByClicks()
    {
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty());
        m_app.click(QStringLiteral("localToolsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(property(QStringLiteral("localPanel"), QStringLiteral("opened")), QStringLiteral("true"),
                                  20000);
        // "剪贴板", the last of three tabs of equal width.
        const QRect tabs = driver().settledRect(QStringLiteral("localTabs"));
        QVERIFY(!tabs.isNull());
        m_app.clickAt(QPoint(tabs.x() + tabs.width() * 5 / 6, tabs.center().y()));
        m_app.click(QStringLiteral("clipboardRecordSwitch"));
        QTRY_COMPARE_WITH_TIMEOUT(property(QStringLiteral("clipboardRecordSwitch"), QStringLiteral("checked")),
                                  QStringLiteral("true"), 20000);
        QImage image;
        QVERIFY(farmShot(QStringLiteral("clipboard-tab.png"), &image));

        std::vector<std::unique_ptr<QProcess>> owners;
        const auto copyElsewhere = [&](const QByteArray &text) {
            auto xclip = std::make_unique<QProcess>();
            xclip->start(QStringLiteral("xclip"), { QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                    QStringLiteral("clipboard") });
            xclip->waitForStarted();
            xclip->write(text);
            xclip->closeWriteChannel();
            owners.push_back(std::move(xclip));
        };
        const auto entries = [&] { return property(QStringLiteral("clipboardList"), QStringLiteral("count")); };
        copyElsewhere("Text A from another program");
        QTRY_COMPARE_WITH_TIMEOUT(entries(), QStringLiteral("1"), 20000);
        copyElsewhere("Text B from another program");
        QTRY_COMPARE_WITH_TIMEOUT(entries(), QStringLiteral("2"), 20000);

        // Newest first: A is the second entry.
        const QRect list = driver().settledRect(QStringLiteral("clipboardList"));
        QVERIFY(!list.isNull());
        m_app.clickAt(QPoint(list.right() + 1 - kCopyFromRight, list.y() + kEntryStep + kEntryButtonsCentre));
        QByteArray pasted;
        QTRY_VERIFY_WITH_TIMEOUT((pasted = tool(QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"),
                                                                           QStringLiteral("clipboard") })
                                               .toUtf8())
                                     == "Text A from another program",
                                 20000);
        QVERIFY(farmShot(QStringLiteral("clipboard-tab-copied.png"), &image));
        for (auto &xclip : owners) {
            if (xclip->state() != QProcess::NotRunning) {
                xclip->kill();
                xclip->waitForFinished();
            }
        }

        // A press outside puts the drawer away, for the panels after this.
        m_app.clickAt(QPoint(m_farm.x + kMargin + 60, m_farm.y + m_farm.height / 2));
        QTRY_COMPARE_WITH_TIMEOUT(property(QStringLiteral("localPanel"), QStringLiteral("visible")), QStringLiteral("false"),
                                  20000);
        QVERIFY(farmShot(QStringLiteral("clipboard-tab-closed.png"), &image));
    }

    // The footer's "软件更新" opens the software panel, centred on the window. This installation
    // cannot update itself, which the panel says; its empty middle shows the panel's own background.
    void softwarePanelScreenshot()
    {
        QImage before;
        QVERIFY(farmShot(QStringLiteral("farm-window-before-software-panel.png"), &before));
        const QPoint middle(m_farm.width / 2, m_farm.height / 2 + 40);
        QVERIFY(before.pixelColor(middle).name() != QStringLiteral("#fffdf7"));
        m_app.click(QStringLiteral("softwareButton"));
        QTRY_COMPARE_WITH_TIMEOUT(property(QStringLiteral("softwarePanel"), QStringLiteral("opened")), QStringLiteral("true"),
                                  20000);
        QImage image;
        QTRY_VERIFY_WITH_TIMEOUT(farmShot(QStringLiteral("software-panel.png"), &image)
                                     && image.pixelColor(middle).name() == QStringLiteral("#fffdf7"),
                                 20000);
    }
};

QTEST_GUILESS_MAIN(FarmWindowXvfb)
#include "tst_farm_window_xvfb.moc"
