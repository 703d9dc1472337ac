#include "ApplicationShell.h"

#include "FarmWindowGeometry.h"
#include "OffscreenCheck.h"
#include "QATargets.h"
#include "RecoveryNotice.h"
#include "SettingsWindowChrome.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "NativeTargets.h"
#include "PetPlaybackController.h"
#include "PetSpriteItem.h"
#include "ProtectedSnapshot.h"
#include "ReminderScheduler.h"
#include "ScheduleStore.h"
#include "Session.h"
#include "StoreModules.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace TamselApp {

namespace {

void printLine(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void registerQmlTypes()
{
    static const bool registered = [] {
        const char *uri = "Tamsel.Playback";
        qmlRegisterUncreatableType<ReminderScheduler>(uri, 1, 0, "ReminderScheduler",
                                                      QStringLiteral("Owned by the local guest session"));
        qmlRegisterUncreatableType<PetPlayback::PetPlaybackController>(
            uri, 1, 0, "PetPlaybackController", QStringLiteral("Owned by a Tamsel content session"));
        qmlRegisterType<PetPlayback::PetSpriteItem>(uri, 1, 0, "PetSprite");
        return true;
    }();
    Q_UNUSED(registered);
}

void publishNull(QQmlContext *context, const char *name)
{
    context->setContextProperty(QString::fromLatin1(name), QVariant::fromValue<QObject *>(nullptr));
}

} // namespace

ApplicationShell::ApplicationShell(StartupOptions options)
    : m_options(std::move(options))
{
}

// Members go in reverse order of declaration, which is the reverse of their creation; the tray
// and the engine (with both windows) go first.
ApplicationShell::~ApplicationShell() = default;

int ApplicationShell::start()
{
    // Quitting on the last closed window: always in check mode, otherwise only without a tray.
    m_trayAvailable = !m_options.checkMode && QSystemTrayIcon::isSystemTrayAvailable();
    QGuiApplication::setQuitOnLastWindowClosed(!m_trayAvailable);

    if (const int code = openStorage())
        return code;
    if (const int code = createStores())
        return code;
    if (const int code = loadInterface())
        return code;
    setUpTray();
    if (m_options.checkMode)
        startOffscreenCheck();
    return StartupReady;
}

int ApplicationShell::openStorage()
{
    m_context = std::make_unique<QObject>();
    m_tempDir = std::make_unique<QTemporaryDir>();
    // The first handler on the quit notice: every later one already sees the flag.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_context.get(), [this] { m_quitting = true; });

    if (m_options.checkMode) {
        if (!m_tempDir->isValid())
            return ExitUsage;
        m_storageRoot = m_tempDir->path();
        m_targets = std::make_shared<QATargets>();
    } else {
        m_storageRoot = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
            + QStringLiteral("/f1-guest");
        m_targets = TamselShortcuts::makeNativeTargets();
        if (!m_targets)
            return ExitNoNativeTargets;
    }

    // The coordinator lock is taken before any store opens its file, so a second instance stops
    // here without reading or writing a document.
    m_session = std::make_unique<TamselBackup::Session>(m_storageRoot, m_targets->deviceKey(),
                                                        TamselBackup::coreModules());
    if (!m_session->ready() || !completePendingRestore()) {
        reportRecoveryStopped(m_session->error(), m_options.checkMode);
        return ExitRecoveryStopped;
    }
    return StartupReady;
}

// True when there is nothing to recover. A restore journal left by an earlier run is never
// worked around: this build cannot complete it yet, so the start stops and the journal stays.
bool ApplicationShell::completePendingRestore()
{
    const QFileInfo journal(QDir(m_storageRoot).filePath(QString::fromLatin1(TamselBackup::Session::PendingName)));
    if (journal.exists() || journal.isSymLink())
        return m_session->fail(QStringLiteral("pending restore cannot be completed by this version"));
    return true;
}

int ApplicationShell::createStores()
{
    m_farm = std::make_unique<FarmStore>(m_storageRoot, QString(), QString());
    if (!m_farm->healthy()) {
        printLine(m_farm->error());
        return ExitFarmStore;
    }
    const QString profileID = m_farm->profileID();
    const QString petInstanceID = m_farm->petInstanceID();
    m_builtInResources = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("../Resources/") + QStringLiteral("EncryptedAssets"));

    // The social client joins here (outside check mode), with its quit connection.

    if (!m_options.checkMode)
        m_snapshot = TamselResources::ProtectedSnapshot::openBundled(m_builtInResources);

    m_tools = std::make_unique<LocalTools>(m_storageRoot, profileID, petInstanceID, nullptr, nullptr, true);
    if (!m_tools->healthy()) {
        printLine(m_tools->error());
        return ExitLocalTools;
    }

    m_schedule = std::make_unique<ScheduleStore>(m_storageRoot, profileID, petInstanceID);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_schedule.get(), &ScheduleStore::invalidate);

    // The rest of the stores and controllers join here in their order, each followed by its quit
    // connection: room settings, farm import, preference import (cancel), clipboard history
    // (invalidate), shortcut store (invalidate), shortcut import (cancel), backup controller
    // (cancel; given currentRevisions and backupSafeNow), farm resource slot, application
    // controller, resource update controller (shutdown; then the resource release), desktop pet
    // controller (detach), the content-update predicate, the software update controller.
    return StartupReady;
}

int ApplicationShell::loadInterface()
{
    registerQmlTypes();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("farmStore"), m_farm.get());
    publishNull(context, "tamselApp");
    context->setContextProperty(QStringLiteral("localTools"), m_tools.get());
    publishNull(context, "farmMigration");
    context->setContextProperty(QStringLiteral("scheduleStore"), m_schedule.get());
    publishNull(context, "roomSettings");
    publishNull(context, "clipboardHistory");
    publishNull(context, "desktopPet");
    publishNull(context, "desktopInput");
    publishNull(context, "preferenceMigration");
    publishNull(context, "backupController");
    publishNull(context, "farmResources");
    publishNull(context, "resourceUpdates");
    publishNull(context, "socialSession");
    publishNull(context, "softwareController");
    publishNull(context, "shortcutStore");
    publishNull(context, "shortcutMigration");
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, m_context.get(),
                     [this](const QList<QQmlError> &) { m_qmlWarningsSeen = true; });
    m_engine->load(QUrl(QStringLiteral("qrc:/tamsel/Main.qml")));

    const QList<QObject *> roots = m_engine->rootObjects();
    if (roots.isEmpty())
        return ExitNoRootObject;
    m_farmWindow = qobject_cast<QQuickWindow *>(roots.first());
    if (!m_farmWindow)
        return ExitRootNotWindow;
    installSettingsWindowChrome(m_farmWindow);
    placeFarmWindow(m_farmWindow);

    m_petWindow = m_farmWindow->findChild<QQuickWindow *>(QStringLiteral("desktopPetWindow"));
    m_petSprite = m_petWindow
        ? m_petWindow->findChild<PetPlayback::PetSpriteItem *>(QStringLiteral("desktopPetSprite"))
        : nullptr;
    if (!m_petWindow || !m_petSprite)
        return ExitPetWindowMissing;
    return StartupReady;
}

void ApplicationShell::showFarmWindow()
{
    if (!m_farmWindow)
        return;
    m_farmWindow->showNormal();
    m_farmWindow->raise();
    m_farmWindow->requestActivate();
}

void ApplicationShell::setUpTray()
{
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_trayMenu = std::make_unique<QMenu>();
    m_tray->setIcon(QGuiApplication::windowIcon());
    m_tray->setToolTip(QStringLiteral("塔森"));
    QObject::connect(m_trayMenu->addAction(QStringLiteral("打开塔森农场")), &QAction::triggered, qApp,
                     [this] { showFarmWindow(); });
    QAction *showPet = m_trayMenu->addAction(QStringLiteral("显示桌宠"));
    Q_UNUSED(showPet); // shows the pet once the desktop pet controller exists
    m_trayMenu->addSeparator();
    QObject::connect(m_trayMenu->addAction(QStringLiteral("退出")), &QAction::triggered, qApp,
                     &QCoreApplication::quit);
    m_tray->setContextMenu(m_trayMenu.get());
    QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, qApp,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             showFarmWindow();
                     });
    m_tray->setVisible(m_trayAvailable && !m_options.checkMode);
}

void ApplicationShell::startOffscreenCheck()
{
    QTimer::singleShot(150, Qt::PreciseTimer, m_context.get(), [this] {
        CheckSubjects subjects;
        subjects.qmlWarningsSeen = &m_qmlWarningsSeen;
        subjects.farm = m_farm.get();
        subjects.tools = m_tools.get();
        subjects.schedule = m_schedule.get();
        subjects.farmWindow = m_farmWindow;
        subjects.outputDirectory = m_options.checkOutputDirectory;
        finishOffscreenCheck(runOffscreenCheck(subjects));
    });
}

ToolsActivity ApplicationShell::toolsActivity() const
{
    return { m_tools->healthy(), m_tools->breathingPresented(), m_tools->breathingState() };
}

PendingWork ApplicationShell::pendingWork() const
{
    return {}; // no backup controller and no importers in this build
}

bool ApplicationShell::petDragging() const
{
    return false; // no desktop pet controller in this build
}

QMap<QString, QString> ApplicationShell::currentRevisions() const
{
    RevisionSources sources;
    sources.farm = m_farm->revision();
    sources.preferences = m_tools->storeRevision();
    sources.schedule = QString::fromLatin1(m_schedule->revision().toHex());
    sources.scheduleHealthy = m_schedule->healthy();
    return TamselApp::currentRevisions(sources);
}

bool ApplicationShell::backupSafeNow() const
{
    BackupSafety state;
    state.farmHealthy = m_farm->healthy();
    state.toolsHealthy = m_tools->healthy();
    state.breathingState = m_tools->breathingState();
    state.scheduleHealthy = m_schedule->healthy();
    state.scheduleEditing = m_schedule->editing();
    return TamselApp::backupSafeNow(state);
}

bool ApplicationShell::contentUpdateSafeNow() const
{
    ContentUpdateSafety state;
    state.quitting = m_quitting;
    state.tools = toolsActivity();
    state.petDragging = petDragging();
    state.pending = pendingWork();
    state.scheduleEditing = m_schedule->editing();
    state.modalActive = QApplication::activeModalWidget() != nullptr;
    return TamselApp::contentUpdateSafeNow(state);
}

bool ApplicationShell::restartSafeNow() const
{
    RestartSafety state;
    state.quitting = m_quitting;
    state.farmHealthy = m_farm->healthy();
    state.tools = toolsActivity();
    state.scheduleHealthy = m_schedule->healthy();
    state.scheduleEditing = m_schedule->editing();
    state.modalActive = QApplication::activeModalWidget() != nullptr;
    state.petDragging = petDragging();
    state.backupLockHeld = m_session->lockHeld();
    state.backupSessionHealthy = m_session->usable();
    state.pending = pendingWork();
    return TamselApp::restartSafeNow(state);
}

} // namespace TamselApp
