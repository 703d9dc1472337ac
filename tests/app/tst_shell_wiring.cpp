#include "ApplicationIdentity.h"
#include "ApplicationShell.h"
#include "QuickItemSearch.h"

#include "BackupController.h"
#include "BackupPrimitives.h"
#include "ClipboardHistory.h"
#include "FarmMigration.h"
#include "FarmResourceSlot.h"
#include "FarmStore.h"
#include "LegacyFixtures.h"
#include "PetPlaybackController.h"
#include "PetWindowNative.h"
#include "PortableConfiguration.h"
#include "ProtectedSnapshot.h"
#include "ResourceUpdateController.h"
#include "LocalTools.h"
#include "PreferenceMigration.h"
#include "ScheduleStore.h"
#include "Session.h"
#include "ShortcutMigration.h"
#include "ShortcutStore.h"
#include "SoftwareUpdateController.h"
#include "TamselApplication.h"
#include "TamselDesktop.h"

#include "TemporaryHome.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QCursor>
#include <QMenu>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

using TestSupport::findItem;

using namespace TamselApp;

namespace {

// Installs the shipped content the way a content update does: the application controller first,
// then, when it took it, the farm backdrops with the same snapshot.
bool installShippedContent(ApplicationShell &shell)
{
    std::shared_ptr<TamselResources::ResourceSnapshot> snapshot
        = TamselResources::ProtectedSnapshot::openBundled(QStringLiteral(TAMSEL_RESOURCES_DIR "/EncryptedAssets"));
    if (!shell.application()->setResources(snapshot))
        return false;
    shell.farmResources()->setSnapshot(snapshot);
    return !shell.farmResources()->imagePrefix().isEmpty();
}

// A software update driver whose cycle runs from check until cancel; it records both, and its end.
class RecordingDriver final : public TamselSoftware::SoftwareDriver {
public:
    explicit RecordingDriver(QStringList &events) : m_events(events) {}
    ~RecordingDriver() override { m_events << QStringLiteral("driver destroyed"); }
    bool busy() override { return m_running; }
    void check(const QUrl &) override
    {
        m_running = true;
        m_events << QStringLiteral("check");
    }
    void cancel() override
    {
        m_running = false;
        m_events << QStringLiteral("cancel");
    }
    bool canInstall() override { return false; }
    void install() override {}
    bool canShowWindow() override { return false; }
    void showWindow() override {}

private:
    QStringList &m_events;
    bool m_running = false;
};

QQuickItem *farmItem(ApplicationShell &shell, const char *name)
{
    return findItem(shell.farmWindow()->contentItem(), QString::fromLatin1(name));
}

// The runs of one test share their data: any plot still untouched will do.
bool loosenAPlot(FarmStore *farm)
{
    for (int plot = 0; plot < 9; ++plot) {
        if (farm->loosen(plot))
            return true;
    }
    return false;
}

QVariant publishedSoftwareController(ApplicationShell &shell)
{
    return qmlEngine(shell.farmWindow())->rootContext()->contextProperty(QStringLiteral("softwareController"));
}

} // namespace

// The shell started in-process, in a normal (not check-mode) run whose data location is a
// temporary home, with the shipped content handed to the application controller as a content
// update would: what the shell wires is observed through the objects it acts on.
class ShellWiringTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_shell = std::make_unique<ApplicationShell>(StartupOptions {});
        QCOMPARE(m_shell->start(), int(StartupReady));
        QVERIFY(!m_shell->qmlWarningsSeen());
        QVERIFY(m_shell->storageRoot().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    }

    void cleanup()
    {
        m_shell.reset();
        m_driverEvents.clear();
    }

    void petFollowsTheContent()
    {
        TamselApplication *app = m_shell->application();
        TamselDesktop *desktop = m_shell->desktopPet();
        QVERIFY(!desktop->available()); // the snapshot beside the test binary does not exist
        QVERIFY(installShippedContent(*m_shell));
        QVERIFY(app->player());
        QVERIFY(desktop->available());
        QVERIFY(m_shell->petWindow()->isVisible());
        // The pet stands over the farm window: the X server keeps the farm's pixels it uncovers.
        QVERIFY(petWindowNativeRecord(m_shell->farmWindow()).keepsContents);

        // A committed farm action reaches the pet.
        QVERIFY(m_shell->farmStore()->loosen(0));
        QCOMPARE(app->player()->action(), QStringLiteral("loosen_soil"));
        QVERIFY(!m_shell->restartSafeNow()); // the pet is busy
        QVERIFY(m_shell->contentUpdateSafeNow());

        // Losing the content brings a hidden farm window back and takes the pet off the desktop.
        m_shell->farmWindow()->hide();
        app->clearResources();
        QVERIFY(m_shell->farmWindow()->isVisible());
        QVERIFY(!desktop->available());
        QVERIFY(!m_shell->petWindow()->isVisible());
        QVERIFY(m_shell->restartSafeNow()); // no player: nothing to wait for

        QVERIFY(installShippedContent(*m_shell));
        QVERIFY(desktop->available());
    }

    // No tray exists headless: the icon is made but never shown, and its menu still works.
    void trayMenuAndClick()
    {
        QSystemTrayIcon *tray = m_shell->trayIcon();
        QVERIFY(tray);
        QVERIFY(!tray->isVisible());
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        QCOMPARE(tray->toolTip(), QStringLiteral("塔森"));
        const QList<QAction *> actions = tray->contextMenu()->actions();
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[0]->text(), QStringLiteral("打开塔森农场"));
        QCOMPARE(actions[1]->text(), QStringLiteral("显示桌宠"));
        QVERIFY(actions[2]->isSeparator());
        QCOMPARE(actions[3]->text(), QStringLiteral("退出"));

        QQuickWindow *farm = m_shell->farmWindow();
        farm->hide();
        actions[0]->trigger();
        QVERIFY(farm->isVisible());

        QVERIFY(installShippedContent(*m_shell));
        QVERIFY(m_shell->desktopPet()->setShown(false));
        actions[1]->trigger();
        QVERIFY(m_shell->desktopPet()->shown());

        // Only a single click brings the farm back.
        farm->hide();
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        emit tray->activated(QSystemTrayIcon::Context);
        QVERIFY(!farm->isVisible());
        emit tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(farm->isVisible());
    }

    // Published to the interface, off at start, and reading the application's clipboard.
    void clipboardHistoryOverTheClipboard()
    {
        ClipboardHistory *history = m_shell->clipboardHistory();
        QVERIFY(history);
        QCOMPARE(qmlEngine(m_shell->farmWindow())->rootContext()->contextProperty(QStringLiteral("clipboardHistory"))
                     .value<QObject *>(),
                 history);
        QVERIFY(!history->enabled());
        QVERIFY(!history->polling());

        QGuiApplication::clipboard()->setText(QStringLiteral("copied before"));
        history->setEnabled(true);
        QVERIFY(history->polling());
        QGuiApplication::clipboard()->setText(QStringLiteral("copied after"));
        history->poll();
        QCOMPARE(history->entries().size(), 1);
        QGuiApplication::clipboard()->setText(QStringLiteral("copied last"));
        history->poll();
        QVERIFY(history->copy(history->entries().last().toMap().value(QStringLiteral("id")).toString()));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied after"));
    }

    // Check mode touches no clipboard: recording toggles, nothing is captured or written.
    void checkModeHasNoClipboard()
    {
        m_shell.reset();
        StartupOptions options;
        options.checkMode = true;
        ApplicationShell shell(options);
        QCOMPARE(shell.start(), int(StartupReady));
        ClipboardHistory *history = shell.clipboardHistory();
        QVERIFY(history);
        history->setEnabled(true);
        QVERIFY(history->enabled());
        QGuiApplication::clipboard()->setText(QStringLiteral("not for the check"));
        history->poll();
        QVERIFY(history->entries().isEmpty());
        QVERIFY(!history->copy(QString()));
        QVERIFY(history->message().isEmpty());
        history->setEnabled(false);
        QVERIFY(!history->enabled());
        // The backup panel has its controller over the check's temporary profile.
        QVERIFY(shell.backupController());
        QVERIFY(shell.backupController()->available());
    }

    // Without a gateway nothing is checked, and the cache base lies in the run's own temporary
    // directory, which goes with the run.
    void checkModeChecksNoContentUpdates()
    {
        m_shell.reset();
        StartupOptions options;
        options.checkMode = true;
        auto shell = std::make_unique<ApplicationShell>(options);
        QCOMPARE(shell->start(), int(StartupReady));
        ResourceUpdateController *updates = shell->resourceUpdates();
        QVERIFY(updates);
        QVERIFY(!updates->available());
        QCOMPARE(updates->status(), QStringLiteral("本次运行不检查素材更新。"));
        updates->check();
        QVERIFY(!updates->busy());
        QTest::qWait(50); // the start's restore turn passes without a job
        QVERIFY(!updates->busy());
        const QString temporary = QDir(shell->storageRoot()).canonicalPath();
        QVERIFY2(updates->cacheBase().startsWith(temporary + QLatin1Char('/')), qPrintable(updates->cacheBase()));
        QVERIFY(!QFileInfo::exists(updates->cacheBase()));
        shell.reset();
        QVERIFY(!QFileInfo::exists(temporary));
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/updates")));
    }

    // A running content job holds a restart back; once it ends the restart may go.
    void restartWaitsForTheContentJob()
    {
        ResourceUpdateController *updates = m_shell->resourceUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(!updates->busy(), 60000); // the start's restore
        QVERIFY(m_shell->restartSafeNow());
        updates->invalidate(); // restores again, on the worker
        QVERIFY(updates->busy());
        QVERIFY(!m_shell->restartSafeNow());
        QTRY_VERIFY_WITH_TIMEOUT(!updates->busy(), 60000);
        QVERIFY(m_shell->restartSafeNow());
    }

    // Each quit handler finds the ones before it done and the ones after it not yet run.
    void quitHandlersRunInOrder()
    {
        TamselApplication *app = m_shell->application();
        QVERIFY(installShippedContent(*m_shell));
        QVERIFY(m_shell->desktopPet()->available());
        QVERIFY(m_shell->contentUpdateSafeNow());
        m_shell->farmWindow()->hide();

        QStringList events;
        QObject observer;
        connect(m_shell->scheduleStore(), &ScheduleStore::changed, &observer, [&] {
            if (m_shell->scheduleStore()->healthy())
                return;
            QVERIFY(m_shell->quitting());
            QVERIFY(!m_shell->contentUpdateSafeNow());
            QVERIFY(app->player());
            events << "schedule invalidated";
        });
        ClipboardHistory *history = m_shell->clipboardHistory();
        history->setEnabled(true);
        connect(history, &ClipboardHistory::changed, &observer, [&] {
            if (history->live())
                return;
            QVERIFY(!m_shell->scheduleStore()->healthy());
            QVERIFY(m_shell->shortcutStore()->active());
            QVERIFY(app->player());
            events << "clipboard history ended";
        });
        connect(app, &TamselApplication::resourcesChanged, &observer, [&] {
            QVERIFY(!history->live());
            // The content updates stopped first: invalidating them now changes nothing.
            const QString status = m_shell->resourceUpdates()->status();
            m_shell->resourceUpdates()->invalidate();
            QCOMPARE(m_shell->resourceUpdates()->status(), status);
            events << "resources released";
        });
        connect(m_shell->farmResources(), &FarmResourceSlot::changed, &observer, [&] {
            QVERIFY(!app->player());
            events << "farm backdrops emptied";
        });

        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();

        events.removeDuplicates();
        QCOMPARE(events, QStringList({ "schedule invalidated", "clipboard history ended", "resources released",
                                       "farm backdrops emptied" }));
        // After the quit notice recording cannot be switched on again.
        history->setEnabled(true);
        QVERIFY(!history->enabled());
        QVERIFY(!history->polling());
        QVERIFY(!m_shell->desktopPet()->available());
        QVERIFY(!m_shell->farmWindow()->isVisible()); // not brought back while quitting
        QVERIFY(m_shell->farmResources()->imagePrefix().isEmpty());
    }

    // This build's factory makes no driver: the panel is there and says so.
    void softwareUpdateWithoutDriver()
    {
        TamselSoftware::SoftwareUpdateController *software = m_shell->softwareController();
        QVERIFY(software);
        QVERIFY(!software->available());
        QCOMPARE(software->status(), QStringLiteral("当前安装暂不支持自动更新。"));
        QCOMPARE(publishedSoftwareController(*m_shell).value<QObject *>(), software);
        QVERIFY(farmItem(*m_shell, "softwareButton")->isVisible());
        QCOMPARE(farmItem(*m_shell, "softwareButton")->property("text").toString(), QStringLiteral("软件更新"));
    }

    void softwareCycleEndsWhenUnsafe_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("breathing starts") << "breathing";
        QTest::newRow("pet dragged") << "drag";
        QTest::newRow("pet plays an action") << "action";
    }

    // Whatever makes a restart unsafe reaches a running cycle at once through the state watch.
    void softwareCycleEndsWhenUnsafe()
    {
        QFETCH(QString, source);
        QStringList &events = m_driverEvents;
        restartWith([&](auto, auto, auto) { return std::make_unique<RecordingDriver>(events); });
        TamselSoftware::SoftwareUpdateController *software = m_shell->softwareController();
        QVERIFY(software && software->available());
        QVERIFY(installShippedContent(*m_shell));
        QVERIFY(m_shell->restartSafeNow());
        software->check();
        QVERIFY(software->busy());
        QVERIFY(!m_shell->contentUpdateSafeNow()); // content waits while the software update runs

        if (source == QLatin1String("breathing")) {
            m_shell->localTools()->startBreathing();
        } else if (source == QLatin1String("drag")) {
            PetWindowController *input = m_shell->desktopPet()->input();
            input->setPointer([] { return QCursor::pos(); }, [] { return true; });
            input->setDragging(true);
            QVERIFY(input->dragging());
        } else {
            const QString action = m_shell->application()->player()->actions().last().toMap()
                                       .value(QStringLiteral("id")).toString();
            QVERIFY(m_shell->application()->playAction(action));
        }
        QCOMPARE(events, QStringList({ "check", "cancel" }));
        QCOMPARE(software->status(), QStringLiteral("授权或当前互动状态已变化，可重新检查软件更新。"));
    }

    // The software update stops last on quitting, after the pet has left its window.
    void softwareUpdateStopsAfterDetach()
    {
        QStringList &events = m_driverEvents;
        restartWith([&](auto, auto, auto) { return std::make_unique<RecordingDriver>(events); });
        QVERIFY(installShippedContent(*m_shell));
        QObject observer;
        connect(m_shell->desktopPet(), &TamselDesktop::changed, &observer, [&] {
            if (!m_shell->desktopPet()->available())
                events << QStringLiteral("detached");
        });
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        events.removeDuplicates();
        QCOMPARE(events, QStringList({ "detached", "cancel", "driver destroyed" }));
        QVERIFY(!m_shell->softwareController()->available());
    }

    // A controller that cannot be configured costs the update panel's controller, nothing more.
    void softwareConfigurationFailure()
    {
        QTemporaryFile captured;
        QVERIFY(captured.open());
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        dup2(captured.handle(), STDERR_FILENO);
        restartWith([](auto, auto, auto) -> std::unique_ptr<TamselSoftware::SoftwareDriver> {
            throw std::runtime_error("no driver today");
        });
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        ::close(saved);
        QFile written(captured.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = QString::fromLocal8Bit(written.readAll());
        QVERIFY2(text.split(QLatin1Char('\n')).contains(
                     QStringLiteral("Software update configuration unavailable; local application continues.")),
                 qPrintable(text));
        QVERIFY(!m_shell->softwareController());
        const QVariant published = publishedSoftwareController(*m_shell);
        QVERIFY(published.isValid() && published.value<QObject *>() == nullptr);
        QVERIFY(!farmItem(*m_shell, "softwareButton"));
        QVERIFY(m_shell->contentUpdateSafeNow());
    }

    void shortcutStoreJoinsTheShell()
    {
        ShortcutStore *store = m_shell->shortcutStore();
        QVERIFY(store);
        QVERIFY(store->healthy());
        QCOMPARE(store->profileID(), m_shell->farmStore()->profileID());
        QCOMPARE(store->petInstanceID(), m_shell->farmStore()->petInstanceID());
        QCOMPARE(QFileInfo(store->filePath()).absolutePath(), m_shell->storageRoot());
        QCOMPARE(qmlEngine(m_shell->farmWindow())->rootContext()->contextProperty(QStringLiteral("shortcutStore")),
                 QVariant::fromValue<QObject *>(store));

        QFile file(store->filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        QCOMPARE(m_shell->currentRevisions().value(QStringLiteral("shortcuts")), digest);
        QVERIFY(m_shell->backupSafeNow());
        // The cloud configuration of a fresh computer passes the portable check.
        const QJsonObject portable = m_shell->localConfiguration();
        QVERIFY(PetSocial::validPortableConfiguration(portable));
        QCOMPARE(portable.value("preferences").toObject().value("petScale").toDouble(),
                 m_shell->desktopPet()->scale() / 100.0);

        // A failed store blocks backups and leaves no cloud document; its revision stays that of the file.
        store->fail(QStringLiteral("快捷方式文件已被修改，保存已停止。"));
        QVERIFY(!m_shell->backupSafeNow());
        QVERIFY(m_shell->localConfiguration().isEmpty());
        QCOMPARE(m_shell->currentRevisions().value(QStringLiteral("shortcuts")), digest);

        // Quitting stops it for good; the lock is kept until the shell goes.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        QVERIFY(!store->active());
        QVERIFY(QFileInfo::exists(store->filePath() + QStringLiteral(".lock")));
    }

    // The three importers: published, each one's preview is pending work, and quitting drops the
    // preference and shortcut previews; the farm import has no quit handler.
    void importersJoinTheShell()
    {
        FarmMigration *farm = m_shell->farmImport();
        PreferenceMigration *preferences = m_shell->preferenceImport();
        ShortcutMigration *shortcuts = m_shell->shortcutImport();
        QVERIFY(farm && preferences && shortcuts);
        QQmlContext *context = qmlEngine(m_shell->farmWindow())->rootContext();
        QCOMPARE(context->contextProperty(QStringLiteral("farmMigration")), QVariant::fromValue<QObject *>(farm));
        QCOMPARE(context->contextProperty(QStringLiteral("preferenceMigration")), QVariant::fromValue<QObject *>(preferences));
        QCOMPARE(context->contextProperty(QStringLiteral("shortcutMigration")), QVariant::fromValue<QObject *>(shortcuts));
        QVERIFY(shortcuts->available());
        QVERIFY(m_shell->contentUpdateSafeNow());

        const QByteArray share = LegacyFixtures::bytes(LegacyFixtures::sharePackage());
        const QByteArray oldFarm = LegacyFixtures::bytes(LegacyFixtures::fourPlotFarm());
        QVERIFY(farm->prepare([oldFarm](QString *) { return oldFarm; }, QStringLiteral("farm.json")));
        QVERIFY(!m_shell->contentUpdateSafeNow());
        QVERIFY(!m_shell->restartSafeNow());
        farm->cancel();
        QVERIFY(m_shell->contentUpdateSafeNow());
        QVERIFY(shortcuts->prepare([share] { return share; }, QStringLiteral("share.json")));
        QVERIFY(!m_shell->contentUpdateSafeNow());
        shortcuts->cancel();
        QVERIFY(m_shell->contentUpdateSafeNow());
        QVERIFY(preferences->prepare([share](QString *) { return share; }, QStringLiteral("share.json")));
        QVERIFY(!m_shell->contentUpdateSafeNow());
        QVERIFY(!m_shell->restartSafeNow());

        QVERIFY(shortcuts->prepare([share] { return share; }, QStringLiteral("share.json")));
        QVERIFY(farm->prepare([oldFarm](QString *) { return oldFarm; }, QStringLiteral("farm.json")));
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        QVERIFY(preferences->preview().isEmpty());
        QVERIFY(shortcuts->preview().isEmpty());
        QVERIFY(!farm->preview().isEmpty());
    }

    // The check runs with all three importers in place, over its temporary data.
    void checkModeHasTheImporters()
    {
        m_shell.reset();
        StartupOptions options;
        options.checkMode = true;
        ApplicationShell shell(options);
        QCOMPARE(shell.start(), int(StartupReady));
        QVERIFY(shell.farmImport() && shell.preferenceImport() && shell.shortcutImport());
        QQmlContext *context = qmlEngine(shell.farmWindow())->rootContext();
        QCOMPARE(context->contextProperty(QStringLiteral("farmMigration")),
                 QVariant::fromValue<QObject *>(shell.farmImport()));
        const QByteArray oldFarm = LegacyFixtures::bytes(LegacyFixtures::fourPlotFarm());
        QVERIFY(shell.farmImport()->prepare([oldFarm](QString *) { return oldFarm; }, QStringLiteral("farm.json")));
    }

    // The backup controller: published, fed by every store's change signals, its preview and a
    // queued restore are pending work, and a confirmed restore quits through the normal quit path.
    void backupControllerJoinsTheShell()
    {
        TamselBackup::Controller *backup = m_shell->backupController();
        QVERIFY(backup);
        QCOMPARE(qmlEngine(m_shell->farmWindow())->rootContext()->contextProperty(QStringLiteral("backupController")),
                 QVariant::fromValue<QObject *>(backup));
        QVERIFY(backup->available());
        QVERIFY(!backup->hasPrevious());
        QTemporaryDir out;
        const QString file = QDir(out.path()).canonicalPath() + QStringLiteral("/backup.json");
        QVERIFY(backup->exportTo(file));
        const auto reader = [file] { return TamselBackup::readFile(file, TamselBackup::Controller::sourceLimit); };
        FarmStore *farm = m_shell->farmStore();
        QVERIFY(loosenAPlot(farm));

        QVERIFY(backup->prepare(reader, QStringLiteral("backup.json"), QStringLiteral("restore")));
        QVERIFY(m_shell->backupSafeNow());
        QVERIFY(!m_shell->contentUpdateSafeNow());
        QVERIFY(!m_shell->restartSafeNow());
        farm->refresh(); // the farm's every-second refresh leaves the file as it is
        QVERIFY(!backup->preview().isEmpty());
        QVERIFY(loosenAPlot(farm));
        QVERIFY(backup->preview().isEmpty());
        QCOMPARE(backup->message(), QStringLiteral("本地数据或编辑状态已改变，请重新预览。"));
        QVERIFY(m_shell->contentUpdateSafeNow());

        // An edit of the schedule drops the preview and blocks a new one until it ends.
        QVERIFY(backup->prepare(reader, QStringLiteral("backup.json"), QStringLiteral("restore")));
        m_shell->scheduleStore()->beginEditing();
        QVERIFY(backup->preview().isEmpty());
        QVERIFY(!backup->available());
        m_shell->scheduleStore()->cancelEditing();
        QVERIFY(backup->available());

        // The shortcut and local tools stores feed the watch as well.
        QVERIFY(backup->prepare(reader, QStringLiteral("backup.json"), QStringLiteral("restore")));
        QVERIFY(m_shell->shortcutStore()->saveGroup(QString(), QStringLiteral("Work")));
        QVERIFY(backup->preview().isEmpty());
        QVERIFY(backup->prepare(reader, QStringLiteral("backup.json"), QStringLiteral("restore")));
        QVERIFY(m_shell->localTools()->setSetting(QStringLiteral("waterMinutes"), 33));
        QVERIFY(backup->preview().isEmpty());

        // Confirming queues the restore and quits the normal way: every quit handler runs.
        QVERIFY(backup->prepare(reader, QStringLiteral("backup.json"), QStringLiteral("restore")));
        const QString token = backup->preview().value(QStringLiteral("id")).toString();
        QSignalSpy restarts(backup, &TamselBackup::Controller::restartRequested);
        bool confirmed = false;
        bool pendingBeforeQuit = false;
        QTimer::singleShot(0, qApp, [&] {
            confirmed = backup->confirm(token);
            pendingBeforeQuit = !m_shell->contentUpdateSafeNow() && !m_shell->quitting();
        });
        qApp->exec();
        QVERIFY(confirmed);
        QVERIFY(pendingBeforeQuit);
        QCOMPARE(restarts.size(), 1);
        QVERIFY(m_shell->quitting());
        QVERIFY(!m_shell->scheduleStore()->healthy());
        QVERIFY(!m_shell->shortcutStore()->active());
        QVERIFY(backup->restoreQueued());
        QVERIFY(!m_shell->restartSafeNow());
        // The intent waits for the next start; this process wrote no store file.
        QVERIFY(QFileInfo::exists(m_shell->backupSession()->pendingPath()));
        QCOMPARE(TamselBackup::digest(TamselBackup::readFile(m_shell->storageRoot() + "/farm-v1.json", 16384)),
                 farm->revision());
    }

    // Quit handler 8 drops an open preview.
    void quittingDropsTheBackupPreview()
    {
        TamselBackup::Controller *backup = m_shell->backupController();
        QTemporaryDir out;
        const QString file = QDir(out.path()).canonicalPath() + QStringLiteral("/backup.json");
        QVERIFY(backup->exportTo(file));
        QVERIFY(backup->prepare([file] { return TamselBackup::readFile(file, 8388608); }, QStringLiteral("b"),
                                QStringLiteral("copy")));
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        QVERIFY(backup->preview().isEmpty());
        QVERIFY(!backup->restoreQueued());
        QVERIFY(!QFileInfo::exists(m_shell->backupSession()->pendingPath()));
    }

private:
    // Replaces the shell that init() started by one with this software driver factory.
    void restartWith(TamselSoftware::SoftwareDriverFactory factory)
    {
        m_shell.reset();
        m_shell = std::make_unique<ApplicationShell>(StartupOptions {});
        m_shell->setSoftwareDriverFactory(std::move(factory));
        QCOMPARE(m_shell->start(), int(StartupReady));
        QVERIFY(!m_shell->qmlWarningsSeen());
    }

    QStringList m_driverEvents; // outlives the shell, whose driver reports into it
    std::unique_ptr<ApplicationShell> m_shell;
};

int main(int argc, char **argv)
{
    TemporaryHome home;
    QApplication app(argc, argv);
    applyApplicationIdentity();
    ShellWiringTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shell_wiring.moc"
