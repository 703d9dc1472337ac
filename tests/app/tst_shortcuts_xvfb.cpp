// Drives the real application under Xvfb through the shortcut controls with real mouse clicks and
// typing: a website added in the shortcuts panel, pinned and unpinned, then opened from the row
// under the farm through a logging stand-in for xdg-open. The document on disk confirms each step;
// screenshots of each stage are kept.
//
// Where to click: the farm window opens at 1120x820 with 24-pixel margins. The header flow runs
// right to left from the coin badge (116 wide) with the buttons "日常陪伴" and "快捷方式"; the
// shortcuts drawer is 460 wide at the right edge, its action row and first entry at fixed heights;
// the editor is centred. The pinned row sits just above the footer.

#include "TempRoot.h"
#include "XdoTool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

const QString kFarmTitle = QStringLiteral("塔森 · 农场");
const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");
const QString kAddress = QStringLiteral("https://example.com/docs");

constexpr int kWindowWidth = 1120;
constexpr int kWindowHeight = 820;
constexpr int kMargin = 24;
// The header: "快捷方式" left of the badge and of "日常陪伴" (72 to 90 wide, whatever the font).
constexpr int kShortcutsButtonX = kWindowWidth - kMargin - 116 - 8 - 90 - 8 - 30;
constexpr int kHeaderButtonY = kMargin + 30;
// The drawer and its rows.
constexpr int kDrawerLeft = kWindowWidth - 460;
constexpr int kAddButtonX = kDrawerLeft + 18 + 36;
constexpr int kActionRowY = 18 + 30 + 10 + 19;
constexpr int kFirstEntryButtonsY = 18 + 30 + 10 + 38 + 10 + 10 + 22 + 6 + 18 + 6 + 19;
constexpr int kPinButtonX = kDrawerLeft + 18 + 10 + 72 + 6 + 72 + 6 + 30;
// The pinned row: its first button, above the footer (38 high) and the column spacing.
constexpr int kPinnedRowY = kWindowHeight - kMargin - 38 - 12 - 19;
constexpr int kPinnedButtonX = kMargin + 30;
// The editor's "保存", bottom right of the centred dialog (420 wide) as it shows for a website.
constexpr int kSaveX = kWindowWidth / 2 + 210 - 12 - 36;
constexpr int kSaveY = 663;

} // namespace

class ShortcutsXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    QProcess m_app;
    QString m_farmWindow;
    XdoTool::Geometry m_farm;
    QString m_artifacts = QStringLiteral(TAMSEL_ARTIFACT_DIR);
    int m_shot = 0;

    QString documentPath() const
    {
        QDirIterator it(m_home.filePath(QStringLiteral("data")), {QStringLiteral("shortcuts-local-v1.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    QJsonArray items() const
    {
        QFile file(documentPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("items")).toArray();
    }

    bool firstPinned() const { return items().at(0).toObject().value(QLatin1String("pinned")).toBool(); }

    QStringList logged() const
    {
        QFile file(m_home.filePath(QStringLiteral("xdg-open.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void click(int x, int y) const { XdoTool::clickIn(m_farm, x, y); }

    void type(const QString &text) const
    {
        XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    // A picture of the whole screen (drawers and dialogs are inside the farm window).
    QImage shoot(const QString &name)
    {
        QThread::msleep(400);
        const QString path = m_artifacts + QStringLiteral("/%1-%2.png").arg(++m_shot, 2, 10, QLatin1Char('0')).arg(name);
        XdoTool::run(QStringLiteral("import"), {QStringLiteral("-window"), m_farmWindow, path});
        return QImage(path);
    }

    // The pinned row's first button is the only thing drawn in its band of the window.
    bool pinnedRowShown(const QImage &shot) const
    {
        return shot.pixelColor(kMargin + 4, kPinnedRowY).name() == QStringLiteral("#edf1e4");
    }

    // The drawer has slid in once its background reaches the window's bottom margin near its edge:
    // its controls stand within a few pixels of their place.
    static bool drawerShown(const QImage &shot)
    {
        return shot.pixelColor(kDrawerLeft + 20, kWindowHeight - 10).name() == QStringLiteral("#fffdf7");
    }

    // The editor is open once its background covers the window's upper middle.
    static bool editorShown(const QImage &shot)
    {
        return shot.pixelColor(kWindowWidth / 2, 200).name() == QStringLiteral("#fffdf7");
    }

    void key(const QString &name) const { XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("key"), name}); }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        QVERIFY(QDir().mkpath(m_artifacts));
        for (const char *sub : {"runtime", "data", "config", "cache", "bin"})
            QVERIFY(QDir().mkpath(m_home.filePath(QString::fromLatin1(sub))));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString script = m_home.write(
            QStringLiteral("bin/xdg-open"),
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(m_home.filePath(QStringLiteral("xdg-open.log"))).toUtf8());
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("PATH"), m_home.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(QStringLiteral(TAMSEL_EXECUTABLE), {});
        QVERIFY(m_app.waitForStarted());

        m_farmWindow = XdoTool::findWindow(kFarmTitle, TestSupport::kStartLimitMs, &m_app);
        QVERIFY2(!m_farmWindow.isEmpty(), "the farm window appears");
        m_farm = XdoTool::geometryOf(m_farmWindow);
        QCOMPARE(m_farm.width, kWindowWidth);
        QCOMPARE(m_farm.height, kWindowHeight);
        QTRY_VERIFY_WITH_TIMEOUT(!documentPath().isEmpty(), 20000);
        // The pet stays on top of everything: keep it off the farm window.
        const QString pet = XdoTool::findWindow(kPetTitle, 20000, &m_app);
        if (!pet.isEmpty())
            XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), pet, QString::number(m_farm.x + m_farm.width + 8),
                                                     QString::number(m_farm.y)});
        // The scene graph has drawn its first frame once the window's background shows.
        QTRY_VERIFY_WITH_TIMEOUT(shoot(QStringLiteral("start")).pixelColor(4, 4).name() == QStringLiteral("#f5f3ea"),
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

    void addAWebsiteByHand()
    {
        QVERIFY(!pinnedRowShown(shoot(QStringLiteral("farm"))));
        click(kShortcutsButtonX, kHeaderButtonY);
        QTRY_VERIFY_WITH_TIMEOUT(drawerShown(shoot(QStringLiteral("panel"))), 20000);
        click(kAddButtonX, kActionRowY);
        // The name field has the focus; the kind box and then the address follow. The pin is on.
        QTRY_VERIFY_WITH_TIMEOUT(editorShown(shoot(QStringLiteral("editor-open"))), 20000);
        type(QStringLiteral("Docs"));
        key(QStringLiteral("Tab"));
        key(QStringLiteral("Tab"));
        type(QStringLiteral("  HTTPS://Example.COM/docs  "));
        shoot(QStringLiteral("editor"));
        click(kSaveX, kSaveY);
        QTRY_COMPARE_WITH_TIMEOUT(items().size(), 1, 20000);
        const QJsonObject saved = items().at(0).toObject();
        QCOMPARE(saved.value(QLatin1String("kind")).toString(), QStringLiteral("website"));
        QCOMPARE(saved.value(QLatin1String("name")).toString(), QStringLiteral("Docs"));
        QCOMPARE(saved.value(QLatin1String("target")).toString(), kAddress);
        QVERIFY(saved.value(QLatin1String("pinned")).toBool());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(documentPath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        shoot(QStringLiteral("saved"));
    }

    void unpinAndPinAgain()
    {
        click(kPinButtonX, kFirstEntryButtonsY);
        QTRY_VERIFY_WITH_TIMEOUT(!firstPinned(), 20000);
        key(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!pinnedRowShown(shoot(QStringLiteral("unpinned"))), 20000);

        click(kShortcutsButtonX, kHeaderButtonY);
        QTRY_VERIFY_WITH_TIMEOUT(drawerShown(shoot(QStringLiteral("panel-again"))), 20000);
        click(kPinButtonX, kFirstEntryButtonsY);
        QTRY_VERIFY_WITH_TIMEOUT(firstPinned(), 20000);
        key(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(pinnedRowShown(shoot(QStringLiteral("pinned"))), 20000);
    }

    void openFromThePinnedRow()
    {
        QVERIFY(logged().isEmpty());
        click(kPinnedButtonX, kPinnedRowY);
        QTRY_COMPARE_WITH_TIMEOUT(logged(), QStringList{kAddress}, 20000);
        shoot(QStringLiteral("opened"));
    }
};

QTEST_GUILESS_MAIN(ShortcutsXvfb)
#include "tst_shortcuts_xvfb.moc"
