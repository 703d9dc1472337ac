// The backup section of the local tools panel over a real backup controller, session and stores,
// offscreen, with file choosers the test answers: its texts, the confirmation's summary, focus and
// keys, that every way of closing drops the preview, and the section without a controller.

#include "BackupProfile.h"
#include "InterfaceTypes.h"
#include "QmlDiagnosticWatch.h"
#include "QuickItemClick.h"
#include "QuickItemSearch.h"
#include "TempRoot.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <memory>

using BackupFixtures::Profile;
using TestSupport::findItem;

namespace {

// The real local tools panel, opened on its settings tab, in a window of the farm's size.
const char kHost[] = R"(
import QtQuick
import QtQuick.Controls
import "qrc:/tamsel"
ApplicationWindow {
    width: 1120
    height: 820
    visible: true
    LocalPanel { objectName: "localPanel" }
}
)";

// The closing paragraph that both full summary comparisons below expect, whatever the preview
// holds.
const QString kSummaryEnd = QStringLiteral(
    "确认后塔森退出；请重新打开，启动时完成恢复。恢复前的数据会另存一份供切回；已有切回快照将被替换。");

} // namespace

class BackupPanelQml : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<Profile> m_profile;
    std::unique_ptr<TamselBackup::Controller> m_controller;
    std::unique_ptr<TamselApp::QmlDiagnosticWatch> m_log;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Belongs to the engine as its root object, so it is valid from load() until cleanup() resets
    // the engine.
    QQuickWindow *m_window = nullptr;
    QString m_backup;
    // The answer of both file choosers. It is read when a chooser is called, so a test sets it
    // before clicking the button that asks.
    QString m_chosen;

    // Climbs to the topmost item before searching, so that buttons inside an open popup, which
    // sits in the window's overlay, are found as well as those of the panel.
    QQuickItem *named(const char *name) const
    {
        QQuickItem *top = m_window->contentItem();
        while (top->parentItem())
            top = top->parentItem();
        return findItem(top, QString::fromLatin1(name));
    }

    // A missing item gives a text such as "<missing backupExport>", so the comparison fails with
    // the name in its output instead of crashing on a null pointer.
    QString text(const char *name) const
    {
        QQuickItem *item = named(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }

    // A popup of Qt Quick Controls is a plain object and not an item, so it is looked up among the
    // window's children, where named() would not see it.
    QObject *confirmation() const { return m_window->findChild<QObject *>(QStringLiteral("backupConfirmation")); }

    void click(const char *name)
    {
        QQuickItem *item = named(name);
        QVERIFY2(item, name);
        // Scroll the settings tab so the button is on screen.
        QQuickItem *flick = item->parentItem();
        // Finds the nearest scrolling ancestor. An item without one is clicked where it stands.
        while (flick && !flick->inherits("QQuickFlickable"))
            flick = flick->parentItem();
        if (flick) {
            // Layouts place their children while polishing, so a position read earlier could be
            // out of date and scroll to the wrong place.
            QVERIFY(QQuickTest::qWaitForItemPolished(item->parentItem()));
            const qreal top = item->mapToItem(flick, QPointF(0, 0)).y();
            // The item's offset in the viewport plus the current scroll gives its place in the
            // content, and 40 pixels stay free above it. Scrolled to 100 with the item at 500, the
            // new value is 560; at 0 with the item at 20 the result would be -20 and is held at 0.
            flick->setProperty("contentY", qMax<qreal>(0, flick->property("contentY").toReal() + top - 40));
        }
        QVERIFY2(TestSupport::clickItem(m_window, item), name);
    }

    // Builds the engine and window for one test and returns with the panel fully open. It needs
    // the profile and controller that init() made, and the context properties must be set before
    // the QML is loaded, since bindings read them at once.
    void load(bool withController)
    {
        // Started before the engine, so that warnings from loading count too; cleanup() looks at
        // them.
        m_log = std::make_unique<TamselApp::QmlDiagnosticWatch>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        QQmlContext *context = m_engine->rootContext();
        // These names are defined as null because an undefined name in a binding raises a
        // ReferenceError, which would be logged as a warning.
        for (const char *name : { "farmStore", "tamselApp", "farmMigration", "roomSettings", "clipboardHistory",
                                  "desktopPet", "desktopInput", "preferenceMigration", "farmResources",
                                  "resourceUpdates", "socialSession", "softwareController", "shortcutStore",
                                  "shortcutMigration" })
            context->setContextProperty(QString::fromLatin1(name), QVariant::fromValue<QObject *>(nullptr));
        context->setContextProperty(QStringLiteral("localTools"), m_profile->tools.get());
        context->setContextProperty(QStringLiteral("scheduleStore"), m_profile->schedule.get());
        // Without a controller the name still exists and holds null, which is the state
        // withoutController() checks.
        context->setContextProperty(QStringLiteral("backupController"),
                                    QVariant::fromValue<QObject *>(withController ? m_controller.get() : nullptr));
        m_engine->loadData(QByteArray(kHost));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QObject *panel = m_window->findChild<QObject *>(QStringLiteral("localPanel"));
        QVERIFY(panel);
        QMetaObject::invokeMethod(panel, "open");
        // The property turns true only once the opening transition has ended, so later clicks do
        // not meet a moving panel.
        QTRY_VERIFY(panel->property("opened").toBool());
    }

    // Leaves the confirmation open with a preview in the controller, the state from which the
    // tests confirm or cancel.
    void openPreview(const char *button)
    {
        m_chosen = m_backup;
        click(button);
        QTRY_VERIFY(confirmation()->property("opened").toBool());
        QVERIFY(!m_controller->preview().isEmpty());
    }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // The window of each test goes away with its engine; by default the last one closing could
        // ask the application to quit between tests.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        TamselApp::registerInterfaceTypes();
    }

    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        m_profile = std::make_unique<Profile>(m_root->filePath(QStringLiteral("profile")));
        QVERIFY(m_profile->fill());
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("out"))));
        m_backup = m_root->filePath(QStringLiteral("out/backup.json"));
        QVERIFY(m_profile->exportTo(m_backup));
        // Loosened after the export, so the profile has moved on from the backup that the tests
        // offer for restoring.
        QVERIFY(m_profile->farm->loosen(1));
        m_controller = m_profile->makeController();
        // Captures the fixture and not the path, so one function serves both choosers for the
        // whole test and no file dialog opens.
        const auto chooser = [this](const QString &, const QString &, const QString &) { return m_chosen; };
        m_controller->setChoosers(chooser, chooser);
    }

    void cleanup()
    {
        // The log is null if the test never reached load().
        QVERIFY2(!m_log || !m_log->seen(), "the panel logged a QML warning");
        // The QML holds raw pointers to the controller and the stores, so the engine goes first.
        // The controller goes before the profile that made it, and the folder with the files goes
        // last.
        m_engine.reset();
        m_log.reset();
        m_controller.reset();
        m_profile.reset();
        m_root.reset();
    }

    void textsAndAvailability()
    {
        load(true);
        QCOMPARE(text("backupExport"), QStringLiteral("导出备份…"));
        QCOMPARE(text("backupRestore"), QStringLiteral("恢复此档案的备份…"));
        QCOMPARE(text("backupCopy"), QStringLiteral("复制备份到当前档案…"));
        QCOMPARE(text("backupPrevious"), QStringLiteral("切回上次恢复前的数据"));
        QVERIFY(!named("backupUnavailable")->isVisible());
        QVERIFY(named("backupRestore")->isEnabled());
        QVERIFY(!named("backupPrevious")->isEnabled()); // no snapshot from an earlier restore

        // Export to the chosen file: the message says so.
        m_chosen = m_root->filePath(QStringLiteral("out/chosen.json"));
        click("backupExport");
        QTRY_COMPARE(text("backupMessage"),
                     QStringLiteral("本地备份已保存。文件目标需在恢复后重新选择；未包含剪贴板、凭据或系统授权。"));
        QVERIFY(QFileInfo::exists(m_chosen));

        // A breathing exercise makes every button wait.
        m_profile->tools->startBreathing();
        m_profile->ready = false;
        m_profile->farm->refresh();
        for (const char *name : { "backupExport", "backupRestore", "backupCopy", "backupPrevious" })
            QTRY_VERIFY2(!named(name)->isEnabled(), name);
    }

    void summaryAndConfirm()
    {
        // Puts a snapshot in place before loading. Without it the switch-back button would be
        // disabled from the start, and the last check of this test would prove nothing about it.
        QVERIFY(QFile::copy(m_backup, m_profile->session->previousPath()));
        load(true);
        openPreview("backupRestore");
        QObject *dialog = confirmation();
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("恢复本地备份"));
        // The coin amounts come from the controller's own preview, while the shortcut and group
        // counts are fixed by what the fixture fills in.
        const QVariantMap p = m_controller->preview();
        const QString expected = QStringLiteral("来源：backup.json\n当前 %1 金币 → 备份 %2 金币。\n"
                                                "1 个快捷方式，0 个分组，其中 0 个本机目标需重新选择。\n"
                                                "将恢复备份中的日程。\n延续当前档案和宠物身份。\n")
                                     .arg(p.value("currentCoins").toInt())
                                     .arg(p.value("coins").toInt())
            + kSummaryEnd;
        QCOMPARE(text("backupSummary"), expected);
        QCOMPARE(text("backupCancel"), QStringLiteral("取消"));
        QCOMPARE(text("backupConfirm"), QStringLiteral("确认并退出"));
        // Cancel holds the focus on opening, so a hasty Return drops the restore instead of
        // confirming it.
        QTRY_VERIFY(named("backupCancel")->hasActiveFocus());

        // Created before the click so that a signal sent during it is counted. The request is only
        // recorded, which lets the test go on to inspect the panel.
        QSignalSpy restarts(m_controller.get(), &TamselBackup::Controller::restartRequested);
        click("backupConfirm");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(restarts.size(), 1);
        QVERIFY(m_controller->restoreQueued());
        QCOMPARE(text("backupMessage"), QStringLiteral("恢复计划已保存。塔森将退出，下次启动应用这份备份。"));
        for (const char *name : { "backupExport", "backupRestore", "backupCopy", "backupPrevious" })
            QTRY_VERIFY2(!named(name)->isEnabled(), name);
    }

    void copyTitleAndMissingNumbers()
    {
        load(true);
        openPreview("backupCopy");
        QCOMPARE(confirmation()->property("title").toString(), QStringLiteral("复制到当前档案"));
        QVERIFY(text("backupSummary").contains(QStringLiteral("\n保留当前档案和宠物身份，重新生成快捷方式与分组标识。\n")));

        QVariant summary;
        // Only an id and a source are given, so this shows the fallbacks: absent numbers read as 0
        // and an absent schedule means the current one is kept.
        const QVariant bare = QVariantMap { { "id", "x" }, { "source", "s" } };
        // The call passes and returns QVariant, as QML functions without declared types require.
        // If it fails, the summary stays empty and the comparison below catches it.
        QMetaObject::invokeMethod(named("backupPanel"), "summaryText", Q_RETURN_ARG(QVariant, summary),
                                  Q_ARG(QVariant, bare));
        QCOMPARE(summary.toString(), QStringLiteral("来源：s\n当前 0 金币 → 备份 0 金币。\n"
                                                    "0 个快捷方式，0 个分组，其中 0 个本机目标需重新选择。\n"
                                                    "此备份没有日程，保留当前日程。\n延续当前档案和宠物身份。\n")
                                         + kSummaryEnd);
    }

    // Each value selects a branch in everyCloseCancels(). A new row needs its own branch there,
    // because an unknown value ends in the last one, which hides the section.
    void everyCloseCancels_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "button";
        QTest::newRow("return on the focused cancel") << "return";
        QTest::newRow("enter on the focused cancel") << "enter";
        QTest::newRow("escape") << "escape";
        QTest::newRow("local tools panel closed") << "panel";
        QTest::newRow("section hidden") << "hidden";
    }

    void everyCloseCancels()
    {
        QFETCH(QString, how);
        load(true);
        openPreview("backupRestore");
        QObject *dialog = confirmation();
        // The Return and Enter rows depend on this wait, since the key press goes to whichever
        // item has the focus.
        QTRY_VERIFY(named("backupCancel")->hasActiveFocus());
        if (how == QLatin1String("button"))
            click("backupCancel");
        else if (how == QLatin1String("return"))
            QTest::keyClick(m_window, Qt::Key_Return);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(m_window, Qt::Key_Enter);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(m_window, Qt::Key_Escape);
        else if (how == QLatin1String("panel"))
            QMetaObject::invokeMethod(m_window->findChild<QObject *>(QStringLiteral("localPanel")), "close");
        else
            named("backupPanel")->setVisible(false);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Checked apart from the dialog's visibility, because a closed dialog could still leave a
        // preview behind in the controller.
        QTRY_VERIFY(m_controller->preview().isEmpty());
        QVERIFY(!m_controller->restoreQueued());
        // Nothing may be left on disk either, as a pending file is what the next start would
        // apply.
        QVERIFY(!QFileInfo::exists(m_profile->session->pendingPath()));
    }

    // With a null controller the section shows its notice and hides the rest; cleanup() also
    // proves that the bindings handle the null without a warning.
    void withoutController()
    {
        load(false);
        QVERIFY(named("backupUnavailable")->isVisible());
        QCOMPARE(text("backupUnavailable"), QStringLiteral("本地备份暂不可用。"));
        QVERIFY(!named("backupRestore")->isVisible());
        QVERIFY(!named("backupMessage")->isVisible());
    }
};

int main(int argc, char **argv)
{
    // Made before the test object and destroyed after it, since the windows and timed waits need a
    // running application.
    QApplication app(argc, argv);
    BackupPanelQml test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup_panel_qml.moc"
