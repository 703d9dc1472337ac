// Drives the real application under Xvfb through the shortcut controls with real mouse clicks and
// typing: a website added in the shortcuts panel, pinned and unpinned, then opened from the row
// under the farm through a logging stand-in for xdg-open. The document on disk confirms each step;
// screenshots of each stage are kept.
//
// Where to click: the test driver tells where each named control is on screen. The buttons of an
// entry and of the pinned row have no names of their own: they lie at fixed offsets in the named
// list and row.

#include "DrivenApplication.h"
#include "TempRoot.h"
#include "XdoTool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString kAddress = QStringLiteral("https://example.com/docs");

// "置顶" or "取消置顶", the third button of an entry (after "打开" and "编辑", 72 wide, 6 apart),
// below the entry's name (22 high) and target (18 high), 10 inside its edge.
constexpr int kPinButtonX = 10 + 72 + 6 + 72 + 6 + 30;
constexpr int kFirstEntryButtonsY = 10 + 22 + 6 + 18 + 6 + 19;

} // namespace

class ShortcutsXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};

    TestDriverClient &driver() { return m_app.driver(); }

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

    // The lines the stand-in logged: only those its newline ended.
    QStringList logged() const
    {
        QFile file(m_home.filePath(QStringLiteral("xdg-open.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeLast(); // what follows the last newline
        return lines;
    }

    void type(const QString &text) const
    {
        XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    QString opened(const QString &popup) { return driver().property(popup, QStringLiteral("opened")); }
    QString pinnedRowVisible() { return driver().property(QStringLiteral("pinnedShortcuts"), QStringLiteral("visible")); }

    void openPanel()
    {
        m_app.click(QStringLiteral("shortcutsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(opened(QStringLiteral("shortcutsPanel")), QStringLiteral("true"), 20000);
    }

    void clickFirstPin()
    {
        const QRect list = driver().settledRect(QStringLiteral("shortcutList"));
        QVERIFY(!list.isNull());
        m_app.clickAt(QPoint(list.x() + kPinButtonX, list.y() + kFirstEntryButtonsY));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        const QString script = m_home.write(
            QStringLiteral("bin/xdg-open"),
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(m_home.filePath(QStringLiteral("xdg-open.log"))).toUtf8());
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("PATH", QFile::encodeName(m_home.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
        m_app.start(m_home);
        QTRY_VERIFY_WITH_TIMEOUT(!documentPath().isEmpty(), 20000);
    }

    void cleanupTestCase() { m_app.stop(); }

    void addAWebsiteByHand()
    {
        QCOMPARE(pinnedRowVisible(), QStringLiteral("false"));
        m_app.shoot(QStringLiteral("farm"));
        openPanel();
        m_app.shoot(QStringLiteral("panel"));
        m_app.click(QStringLiteral("addShortcutButton"));
        // The name field has the focus; the kind box and then the address follow. The pin is on.
        QTRY_COMPARE_WITH_TIMEOUT(opened(QStringLiteral("shortcutEditor")), QStringLiteral("true"), 20000);
        type(QStringLiteral("Docs"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().text(QStringLiteral("shortcutName")), QStringLiteral("Docs"), 20000);
        m_app.key(QStringLiteral("Tab"));
        m_app.key(QStringLiteral("Tab"));
        type(QStringLiteral("  HTTPS://Example.COM/docs  "));
        QTRY_COMPARE_WITH_TIMEOUT(driver().text(QStringLiteral("shortcutWebsite")), QStringLiteral("  HTTPS://Example.COM/docs  "),
                                  20000);
        m_app.shoot(QStringLiteral("editor"));
        m_app.click(QStringLiteral("saveShortcutButton"));
        QTRY_COMPARE_WITH_TIMEOUT(items().size(), 1, 20000);
        const QJsonObject saved = items().at(0).toObject();
        QCOMPARE(saved.value(QLatin1String("kind")).toString(), QStringLiteral("website"));
        QCOMPARE(saved.value(QLatin1String("name")).toString(), QStringLiteral("Docs"));
        QCOMPARE(saved.value(QLatin1String("target")).toString(), kAddress);
        QVERIFY(saved.value(QLatin1String("pinned")).toBool());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(documentPath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QTRY_COMPARE_WITH_TIMEOUT(opened(QStringLiteral("shortcutEditor")), QStringLiteral("false"), 20000);
        m_app.shoot(QStringLiteral("saved"));
    }

    void unpinAndPinAgain()
    {
        clickFirstPin();
        QTRY_VERIFY_WITH_TIMEOUT(!firstPinned(), 20000);
        m_app.key(QStringLiteral("Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(opened(QStringLiteral("shortcutsPanel")), QStringLiteral("false"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(pinnedRowVisible(), QStringLiteral("false"), 20000);
        m_app.shoot(QStringLiteral("unpinned"));

        openPanel();
        m_app.shoot(QStringLiteral("panel-again"));
        clickFirstPin();
        QTRY_VERIFY_WITH_TIMEOUT(firstPinned(), 20000);
        m_app.key(QStringLiteral("Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(opened(QStringLiteral("shortcutsPanel")), QStringLiteral("false"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(pinnedRowVisible(), QStringLiteral("true"), 20000);
        m_app.shoot(QStringLiteral("pinned"));
    }

    void openFromThePinnedRow()
    {
        QVERIFY(logged().isEmpty());
        // The row's first button, at its left end.
        const QRect row = driver().settledRect(QStringLiteral("pinnedShortcuts"));
        QVERIFY(!row.isNull());
        m_app.clickAt(QPoint(row.x() + 30, row.center().y()));
        QTRY_COMPARE_WITH_TIMEOUT(logged(), QStringList{kAddress}, 20000);
        m_app.shoot(QStringLiteral("opened"));
    }
};

QTEST_GUILESS_MAIN(ShortcutsXvfb)
#include "tst_shortcuts_xvfb.moc"
