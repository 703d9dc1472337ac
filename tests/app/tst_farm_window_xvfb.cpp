// Drives the real application under Xvfb: plot actions through real mouse clicks on the farm
// window, checked against the farm document on disk, plus screenshots of both windows; then the
// clipboard tab of the tools drawer, with xclip copying and reading the clipboard.
//
// Where to click: the test driver tells where each named control is on screen, and a click waits
// until a window of the application is what the pointer is over there. Each click is confirmed by
// the state it must change; a refused one by the state a later click changes, as the window
// handles clicks in the order they came.
//
// What is drawn: a property can change while the window shows nothing of it, so a change of each
// kind of control (a plot button, the drawer, a tab, a switch, a list entry) is also looked for in
// the window's pixels as the X server has them, at the control's place on screen: the colour the
// new state draws must cover it, where before the click it did not.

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

// Colours the farm window draws its states in.
const QColor kPanelBackground(QStringLiteral("#fffdf7")); // the drawer, the plot column card
const QColor kButton(QStringLiteral("#edf1e4"));
const QColor kDisabledButton(QStringLiteral("#f4f2e9"));
const QColor kHighlight(QStringLiteral("#5c7850")); // a chosen tab, a switched-on switch's track
const QColor kClipboardEntry(QStringLiteral("#f7f5ec"));

// Less than this share of a control's place in a colour: the control does not show it.
constexpr double kAbsent = 0.02;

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

    // The share of a place on screen that shows exactly this colour in a picture of the farm window.
    double shareOf(const QImage &picture, const QRect &onScreen, const QColor &colour) const
    {
        const QRect area = onScreen.translated(-m_farm.x, -m_farm.y) & picture.rect();
        if (area.isEmpty())
            return 0;
        const QRgb wanted = colour.rgb() & RGB_MASK;
        qint64 matching = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                matching += (picture.pixel(x, y) & RGB_MASK) == wanted;
        }
        return double(matching) / (qint64(area.width()) * area.height());
    }

    static QByteArray described(double share, const QRect &onScreen, const QColor &colour)
    {
        return QStringLiteral("%1 % of %2,%3 %4x%5 drawn in %6")
            .arg(share * 100, 0, 'f', 1)
            .arg(onScreen.x())
            .arg(onScreen.y())
            .arg(onScreen.width())
            .arg(onScreen.height())
            .arg(colour.name())
            .toUtf8();
    }

    // That the place on screen does not show the colour in the picture, taken before a click.
    void expectNotDrawn(const QImage &picture, const QRect &onScreen, const QColor &colour) const
    {
        const double share = shareOf(picture, onScreen, colour);
        QVERIFY2(share < kAbsent, ("before the click: " + described(share, onScreen, colour)).constData());
    }

    // Waits until the farm window shows at least that share of the place on screen in the colour,
    // however long drawing takes: the frame that shows a change comes after the property that
    // makes it. The last picture is kept as the named artifact and in *picture.
    void waitDrawn(const QString &name, const QRect &onScreen, const QColor &colour, double least, QImage *picture)
    {
        QVERIFY(!onScreen.isNull());
        double share = 0;
        const bool drawn = QTest::qWaitFor([&] {
            return farmShot(name, picture) && (share = shareOf(*picture, onScreen, colour)) >= least;
        }, TestSupport::kHelperLimitMs);
        QVERIFY2(drawn, ("never drawn, last seen in " + name.toUtf8() + ": " + described(share, onScreen, colour)).constData());
    }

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
        // The last button is enabled once the window shows the state the clicks before it left,
        // and is drawn so.
        QTRY_COMPARE_WITH_TIMEOUT(property(last, QStringLiteral("enabled")), QStringLiteral("true"), 20000);
        const QRect button = driver().settledRect(last);
        QImage image;
        waitDrawn(QStringLiteral("plot-%1-enabled.png").arg(last), button, kButton, 0.5, &image);
        if (QTest::currentTestFailed())
            return;
        m_app.click(last);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(plotIs(firstPlot(), tilled, crop, watered),
                                  QJsonDocument(firstPlot()).toJson(QJsonDocument::Compact).constData(),
                                  TestSupport::kHelperLimitMs);
        // Each action leaves its own button with nothing to do on this plot, and the window shows it.
        QTRY_COMPARE_WITH_TIMEOUT(property(last, QStringLiteral("enabled")), QStringLiteral("false"), 20000);
        waitDrawn(QStringLiteral("plot-%1-done.png").arg(last), button, kDisabledButton, 0.5, &image);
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
        QImage image;
        QVERIFY(farmShot(QStringLiteral("clipboard-before-drawer.png"), &image));
        // The drawer comes in over the window's bottom margin: its own margin below its contents
        // shows its background there.
        m_app.click(QStringLiteral("localToolsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(property(QStringLiteral("localPanel"), QStringLiteral("opened")), QStringLiteral("true"),
                                  20000);
        const QRect contents = driver().settledRect(QStringLiteral("localPanelContent"));
        QVERIFY(!contents.isNull());
        const QRect drawerMargin(contents.x(), contents.bottom() + 4, contents.width(), 10);
        expectNotDrawn(image, drawerMargin, kPanelBackground);
        waitDrawn(QStringLiteral("clipboard-drawer.png"), drawerMargin, kPanelBackground, 0.95, &image);
        if (QTest::currentTestFailed())
            return;

        // "剪贴板", the last of three tabs of equal width, turns green once chosen.
        const QRect tabs = driver().settledRect(QStringLiteral("localTabs"));
        QVERIFY(!tabs.isNull());
        const QRect clipboardTab(tabs.x() + tabs.width() * 2 / 3, tabs.y(), tabs.width() / 3, tabs.height());
        expectNotDrawn(image, clipboardTab, kHighlight);
        m_app.clickAt(clipboardTab.center());
        QTRY_COMPARE_WITH_TIMEOUT(property(QStringLiteral("localTabs"), QStringLiteral("currentIndex")), QStringLiteral("2"),
                                  20000);
        waitDrawn(QStringLiteral("clipboard-tab.png"), clipboardTab, kHighlight, 0.5, &image);
        if (QTest::currentTestFailed())
            return;

        // The switch's track (56 wide after a padding of 6) turns green left of its handle once
        // switched on.
        const QRect recordSwitch = driver().settledRect(QStringLiteral("clipboardRecordSwitch"));
        QVERIFY(!recordSwitch.isNull());
        const QRect track(recordSwitch.x(), recordSwitch.y(), 6 + 56, recordSwitch.height());
        QVERIFY(farmShot(QStringLiteral("clipboard-switch-off.png"), &image));
        expectNotDrawn(image, track, kHighlight);
        m_app.click(QStringLiteral("clipboardRecordSwitch"));
        QTRY_COMPARE_WITH_TIMEOUT(property(QStringLiteral("clipboardRecordSwitch"), QStringLiteral("checked")),
                                  QStringLiteral("true"), 20000);
        waitDrawn(QStringLiteral("clipboard-switch-on.png"), track, kHighlight, 0.1, &image);
        if (QTest::currentTestFailed())
            return;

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
        const QRect list = driver().settledRect(QStringLiteral("clipboardList"));
        QVERIFY(!list.isNull());
        // Each text copied elsewhere is drawn as one more entry.
        const QStringList texts{QStringLiteral("Text A from another program"), QStringLiteral("Text B from another program")};
        for (int index = 0; index < texts.size(); ++index) {
            const QRect entry(list.x(), list.y() + index * kEntryStep, list.width(), kEntryStep - 8);
            expectNotDrawn(image, entry, kClipboardEntry);
            copyElsewhere(texts.at(index).toUtf8());
            QTRY_COMPARE_WITH_TIMEOUT(entries(), QString::number(index + 1), 20000);
            waitDrawn(QStringLiteral("clipboard-entries-%1.png").arg(index + 1), entry, kClipboardEntry, 0.4, &image);
            if (QTest::currentTestFailed())
                return;
        }

        // Newest first: A is the second entry.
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

        // A press outside puts the drawer away, for the panels after this; what it covered shows
        // again, undimmed, such as the footer's "退出".
        const QRect quit = driver().settledRect(QStringLiteral("quitButton"));
        expectNotDrawn(image, quit, kButton);
        m_app.clickAt(QPoint(m_farm.x + kMargin + 60, m_farm.y + m_farm.height / 2));
        QTRY_COMPARE_WITH_TIMEOUT(property(QStringLiteral("localPanel"), QStringLiteral("visible")), QStringLiteral("false"),
                                  20000);
        waitDrawn(QStringLiteral("clipboard-drawer-closed.png"), quit, kButton, 0.5, &image);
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
