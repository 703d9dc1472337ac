// Drives the real application under Xvfb: plot actions through real mouse clicks on the farm
// window, checked against the farm document on disk, plus screenshots of both windows; then the
// clipboard tab of the tools drawer, with xclip copying and reading the clipboard.
//
// Where to click: the farm window opens at 1120x820 and the plot column's upper part has fixed
// metrics (window margin 24, header 64, spacing 12, column margin 18, title 28, countdown 20 and a
// reserved progress row of 8, spacing 14 between 38-pixel controls), so its buttons sit at known
// offsets from the window's top-right corner, whatever the fonts. The window's own position and
// size come from the X server at run time. Every click is confirmed by the document it must change.

#include "TempRoot.h"
#include "XdoTool.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace {

// Offsets inside the farm window, in pixels.
constexpr int kMargin = 24;
constexpr int kPlotColumnWidth = 244;
constexpr int kPlotColumnTop = kMargin + 64 + 12;                  // below the header
constexpr int kFirstButtonTop = kPlotColumnTop + 18 + 28 + 14 + 20 + 14 + 8 + 14;
constexpr int kRowStep = 38 + 14;                                    // a control and the spacing
constexpr int kLoosenCentre = kFirstButtonTop + 19;
constexpr int kSowCentre = kFirstButtonTop + 2 * kRowStep + 19;     // below the crop choice
constexpr int kWaterCentre = kFirstButtonTop + 3 * kRowStep + 19;

// The tools drawer (440 wide at the right edge, margins 18, title 30 and tabs 40 high, spacing
// 12) and its clipboard tab: a 40-pixel switch row, a 20-pixel message line, then entries 96
// high, 8 apart, each with "复制" (72 wide) left of "删除" (72 wide, 10 from the entry's edge).
constexpr int kToolsButtonFromRight = kMargin + 116 + 8 + 36;       // left of the coin badge
constexpr int kHeaderCentre = kMargin + 32;
constexpr int kDrawerContentWidth = 440 - 2 * 18;
constexpr int kTabsCentre = 18 + 30 + 12 + 20;
constexpr int kTabPageTop = 18 + 30 + 12 + 40 + 12;
constexpr int kRecordSwitchCentre = kTabPageTop + 20;
constexpr int kFirstEntryTop = kTabPageTop + 40 + 8 + 20 + 8;
constexpr int kEntryStep = 96 + 8;
constexpr int kCopyFromRight = 18 + 10 + 72 + 8 + 36;
constexpr int kEntryButtonsCentre = 96 - 8 - 19;

const QString kFarmTitle = QStringLiteral("塔森 · 农场");
const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");

using XdoTool::findWindow;
using XdoTool::geometryOf;
using XdoTool::Geometry;

} // namespace

class FarmWindowXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    QProcess m_app;
    QString m_farmWindow;
    Geometry m_farm;
    QString m_artifacts = QStringLiteral(TAMSEL_ARTIFACT_DIR);

    static QString tool(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
    {
        return XdoTool::run(program, arguments, exitCode);
    }

    void clickInFarm(int x, int y) const { XdoTool::clickIn(m_farm, x, y); }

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

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty());
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(m_artifacts));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("runtime"))));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(QStringLiteral(TAMSEL_EXECUTABLE), {});
        QVERIFY(m_app.waitForStarted());

        m_farmWindow = findWindow(kFarmTitle, TestSupport::kStartLimitMs, &m_app);
        QVERIFY2(!m_farmWindow.isEmpty(), "the farm window appears");
        m_farm = geometryOf(m_farmWindow);
        QCOMPARE(m_farm.width, 1120);
        QCOMPARE(m_farm.height, 820);
        QTRY_VERIFY_WITH_TIMEOUT(!farmDocumentPath().isEmpty(), 20000);
        QVERIFY(plotIs(firstPlot(), false, QString(), false));
        // The scene graph has drawn its first frame once the window's background shows.
        QImage image;
        QTRY_VERIFY_WITH_TIMEOUT(screenshot(m_farmWindow, QStringLiteral("start.png"), &image)
                                     && image.pixelColor(4, 4).name() == QStringLiteral("#f5f3ea"),
                                 TestSupport::kStartLimitMs);
    }

    void cleanupTestCase()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(10000)) {
                m_app.kill();
                m_app.waitForFinished();
            }
        }
    }

    void plotActionsByClicks_data()
    {
        QTest::addColumn<int>("buttonY");
        QTest::addColumn<bool>("tilled");
        QTest::addColumn<QString>("crop");
        QTest::addColumn<bool>("watered");

        // Rows run in order against one farm; the first proves a disabled button writes nothing.
        QTest::newRow("sow before loosening is refused") << kSowCentre << false << QString() << false;
        QTest::newRow("loosen") << kLoosenCentre << true << QString() << false;
        QTest::newRow("water without a crop is refused") << kWaterCentre << true << QString() << false;
        QTest::newRow("sow the default radish") << kSowCentre << true << QStringLiteral("radish") << false;
        QTest::newRow("water") << kWaterCentre << true << QStringLiteral("radish") << true;
    }

    void plotActionsByClicks()
    {
        QFETCH(int, buttonY);
        QFETCH(bool, tilled);
        QFETCH(QString, crop);
        QFETCH(bool, watered);

        const QByteArray before = QJsonDocument(firstPlot()).toJson(QJsonDocument::Compact);
        const bool expectChange = !plotIs(firstPlot(), tilled, crop, watered);
        clickInFarm(m_farm.width - kMargin - kPlotColumnWidth / 2, buttonY);
        if (expectChange) {
            // On a loaded machine the first click can land before the window takes input; each of
            // these actions is refused when repeated, so one more click cannot apply it twice.
            if (!QTest::qWaitFor([&] { return plotIs(firstPlot(), tilled, crop, watered); }, 4000))
                clickInFarm(m_farm.width - kMargin - kPlotColumnWidth / 2, buttonY);
            QTRY_VERIFY2_WITH_TIMEOUT(plotIs(firstPlot(), tilled, crop, watered),
                                      QJsonDocument(firstPlot()).toJson(QJsonDocument::Compact).constData(), 20000);
        } else {
            QThread::msleep(700);
            QCOMPARE(QJsonDocument(firstPlot()).toJson(QJsonDocument::Compact), before);
        }
    }

    void petWindowScreenshot()
    {
        const QString pet = findWindow(kPetTitle, 5000);
        if (pet.isEmpty())
            QSKIP("the pet window is not shown: this run has no pet resources");
        const Geometry g = geometryOf(pet);
        QVERIFY(g.width == g.height && g.width >= 256 && g.width <= 448);
        QImage image;
        QVERIFY(screenshot(pet, QStringLiteral("pet-window.png"), &image));
        QCOMPARE(image.size(), QSize(g.width, g.height));
        // Without a compositor the transparent surround reads black; the pet's body does not.
        QVERIFY(image.pixelColor(g.width / 2, g.height / 2) != QColor(Qt::black));

        // The pet stays on top of everything: move it off the farm before the farm's own picture.
        tool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), pet,
                                         QString::number(m_farm.x + m_farm.width + 8), QString::number(m_farm.y)});
        QThread::msleep(300);
    }
    void farmWindowScreenshot()
    {
        QThread::msleep(500); // the last click's frame reaches the X server
        QImage image;
        QVERIFY(screenshot(m_farmWindow, QStringLiteral("farm-window.png"), &image));
        QCOMPARE(image.size(), QSize(m_farm.width, m_farm.height));
        QCOMPARE(image.pixelColor(4, 4).name(), QStringLiteral("#f5f3ea"));
        // The plot column card stands on the window background.
        QCOMPARE(image.pixelColor(m_farm.width - kMargin - kPlotColumnWidth / 2, kPlotColumnTop + 10).name(),
                 QStringLiteral("#fffdf7"));
    }

    // Recording is switched on by clicks; texts copied by another program show up, and an older
    // one copied back through its button is what the next program pastes.
    void clipboardHistoryByClicks()
    {
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty());
        const int drawerLeft = m_farm.width - 440;
        QImage image;
        // The drawer covers the window's bottom margin once open.
        const auto drawerOpen = [&] {
            return screenshot(m_farmWindow, QStringLiteral("clipboard-tab.png"), &image)
                && image.pixelColor(drawerLeft + 20, m_farm.height - 10).name() == QLatin1String("#fffdf7");
        };
        clickInFarm(m_farm.width - kToolsButtonFromRight, kHeaderCentre);
        if (!QTest::qWaitFor(drawerOpen, 3000))
            clickInFarm(m_farm.width - kToolsButtonFromRight, kHeaderCentre);
        QTRY_VERIFY_WITH_TIMEOUT(drawerOpen(), 20000);

        // The chosen tab and the switched-on switch each turn green left of their centres.
        const auto greenAt = [&](int x, int y) {
            return screenshot(m_farmWindow, QStringLiteral("clipboard-tab.png"), &image)
                && image.pixelColor(x, y).name() == QLatin1String("#5c7850");
        };
        const int tabX = drawerLeft + 18 + kDrawerContentWidth * 5 / 6;
        clickInFarm(tabX, kTabsCentre);
        QTRY_VERIFY_WITH_TIMEOUT(greenAt(tabX - 24, kTabsCentre - 10), 20000);
        clickInFarm(drawerLeft + 18 + 30, kRecordSwitchCentre);
        QTRY_VERIFY_WITH_TIMEOUT(greenAt(drawerLeft + 18 + 30 - 16, kRecordSwitchCentre), 20000);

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
        const auto entryShown = [&](int index) {
            return screenshot(m_farmWindow, QStringLiteral("clipboard-tab.png"), &image)
                && image.pixelColor(m_farm.width - 18 - 12, kFirstEntryTop + index * kEntryStep + 48).name()
                == QLatin1String("#f7f5ec");
        };
        copyElsewhere("Text A from another program");
        QTRY_VERIFY_WITH_TIMEOUT(entryShown(0), 20000);
        copyElsewhere("Text B from another program");
        QTRY_VERIFY_WITH_TIMEOUT(entryShown(1), 20000);

        // Newest first: A is the second entry.
        clickInFarm(m_farm.width - kCopyFromRight, kFirstEntryTop + kEntryStep + kEntryButtonsCentre);
        QByteArray pasted;
        QTRY_VERIFY_WITH_TIMEOUT((pasted = tool(QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"),
                                                                           QStringLiteral("clipboard") })
                                               .toUtf8())
                                     == "Text A from another program",
                                 20000);
        QThread::msleep(300);
        QVERIFY(screenshot(m_farmWindow, QStringLiteral("clipboard-tab.png"), &image));
        for (auto &xclip : owners) {
            if (xclip->state() != QProcess::NotRunning) {
                xclip->kill();
                xclip->waitForFinished();
            }
        }

        // A press outside puts the drawer away, for the panels after this.
        clickInFarm(kMargin + 60, m_farm.height / 2);
        QTRY_VERIFY_WITH_TIMEOUT(screenshot(m_farmWindow, QStringLiteral("clipboard-tab-closed.png"), &image)
                                     && image.pixelColor(drawerLeft + 20, m_farm.height - 10).name()
                                         != QLatin1String("#fffdf7"),
                                 20000);
    }

    // The footer's "软件更新" (left of the 72-pixel "退出", 10 pixels apart, both 38 high on the
    // bottom margin) opens the software panel, centred on the window. This installation cannot
    // update itself, which the panel says; its empty middle shows the panel's own background.
    void softwarePanelScreenshot()
    {
        QImage before;
        QVERIFY(screenshot(m_farmWindow, QStringLiteral("farm-window-before-software-panel.png"), &before));
        const QPoint middle(m_farm.width / 2, m_farm.height / 2 + 40);
        QVERIFY(before.pixelColor(middle).name() != QStringLiteral("#fffdf7"));
        clickInFarm(m_farm.width - kMargin - 72 - 10 - 16, m_farm.height - kMargin - 19);
        QImage image;
        QTRY_VERIFY_WITH_TIMEOUT(screenshot(m_farmWindow, QStringLiteral("software-panel.png"), &image)
                                     && image.pixelColor(middle).name() == QStringLiteral("#fffdf7"),
                                 20000);
    }

};

QTEST_GUILESS_MAIN(FarmWindowXvfb)
#include "tst_farm_window_xvfb.moc"
