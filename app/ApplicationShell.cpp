#include "ApplicationShell.h"

#include "ApplicationIdentity.h"
#include "FarmWindowGeometry.h"
#include "LocalConfiguration.h"
#include "InterfaceTypes.h"
#include "OffscreenCheck.h"
#include "QATargets.h"
#include "QmlDiagnosticWatch.h"
#include "RecoveryNotice.h"
#include "SettingsWindowChrome.h"
#include "TextInputClipboard.h"

#include "BackupController.h"
#include "ClipboardHistory.h"
#include "FarmImages.h"
#include "FarmMigration.h"
#include "FarmResourceSlot.h"
#include "FarmStore.h"
#include "LocalTools.h"
#include "NativeTargets.h"
#include "PetPlaybackController.h"
#include "PreferenceMigration.h"
#include "PetSpriteItem.h"
#include "PetWindowNative.h"
#include "ProtectedSnapshot.h"
#include "ResourceGateway.h"
#include "ResourceUpdateController.h"
#include "RoomSettings.h"
#include "ScheduleStore.h"
#include "ProductIdentity.h"
#include "Session.h"
#include "ShortcutMigration.h"
#include "ShortcutStore.h"
#include "SocialClient.h"
#include "SoftwareUpdateController.h"
#include "StoreModules.h"
#include "TamselApplication.h"
#include "TamselDesktop.h"
#include "UpdateEndpoint.h"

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

#ifdef TAMSEL_TEST_SERVICES
#include "NextChosenPath.h"
#endif

namespace TamselApp {

namespace {

void publishNull(QQmlContext *context, const char *name)
{
    context->setContextProperty(QString::fromLatin1(name), QVariant::fromValue<QObject *>(nullptr));
}

} // namespace

ApplicationShell::SoftwareSlot::SoftwareSlot() = default;

ApplicationShell::SoftwareSlot::~SoftwareSlot()
{
    controller.reset(); // the pointer is null before the controller's destructor runs
}

ApplicationShell::ApplicationShell(StartupOptions options)
    : m_options(std::move(options))
    , m_softwareFactory(TamselSoftware::makeSoftwareDriver)
{
}

void ApplicationShell::setSoftwareDriverFactory(TamselSoftware::SoftwareDriverFactory factory)
{
    m_softwareFactory = std::move(factory);
}

void ApplicationShell::setInstallerWord(QByteArray word)
{
    m_installerWord = std::move(word);
}

// Members go in reverse order of declaration, which is the reverse of their creation; the tray
// and the engine (with both windows) go first. A run that ends without the quit notice (a test,
// an embedding) still takes the pet off its window before the engine destroys that window.
ApplicationShell::~ApplicationShell()
{
    if (m_desktop)
        m_desktop->detach();
}

// The start-up order; a component this build lacks is named in [brackets] at its place:
//  1. openStorage    storage root (a temporary one in check mode), device targets, the backup
//                    session with its coordinator lock, a pending restore
//  2. createStores   farm store, social client (not in check mode), bundled content snapshot, local
//                    tools, schedule, room settings, [farm import, preference import], clipboard
//                    history, shortcut store, shortcut import, backup controller, farm backdrops
//                    and application controller, resource update controller, desktop pet,
//                    software update (not in check mode)
//  3. loadInterface  the text inputs' clipboard, QML engine with every component published (the
//                    missing ones as null), farm window, pet window
//  4. setUpTray, then in check mode the offscreen check
int ApplicationShell::start()
{
    // Quitting on the last closed window: always in check mode, otherwise only without a tray.
    m_trayAvailable = !m_options.checkMode && QSystemTrayIcon::isSystemTrayAvailable();
    QGuiApplication::setQuitOnLastWindowClosed(!m_trayAvailable);

    if (const int code = openStorage())
        return code;
    if (const int code = createStores())
        return code;
    if (m_options.checkMode) // the check also judges what loading the interface logs
        m_qmlLog = std::make_unique<QmlDiagnosticWatch>();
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
    // The first handler on the quit notice: every later one already sees the flag.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_context.get(), [this] { m_quitting = true; });

    if (m_options.checkMode) {
        m_tempDir = std::make_unique<QTemporaryDir>();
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
    // A restore queued by the previous run is applied now, while no store has its file open.
    if (!m_session->ready() || !m_session->recoverPending({})) {
        reportRecoveryStopped(m_session->error(), m_options.checkMode);
        return ExitRecoveryStopped;
    }
    return StartupReady;
}

int ApplicationShell::createStores()
{
    m_farm = std::make_unique<FarmStore>(m_storageRoot, QString(), QString());
    if (!m_farm->healthy()) {
        reportStartupFailure(m_farm->error(), m_options.checkMode);
        return ExitFarmStore;
    }
    const QString profileID = m_farm->profileID();
    const QString petInstanceID = m_farm->petInstanceID();
    m_builtInResources = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("../Resources/") + QStringLiteral("EncryptedAssets"));

    if (!m_options.checkMode) {
        m_social = std::make_unique<PetSocial::SocialClient>(m_storageRoot + QStringLiteral("/social"), profileID,
                                                             petInstanceID, PetSocial::SocialClient::officialEndpoint());
        // Desktop events and shared activities stay off in this application.
        m_social->setPresentationAllowed(false);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_social.get(), &PetSocial::SocialClient::shutdown);
    }

    if (!m_options.checkMode)
        m_snapshot = TamselResources::ProtectedSnapshot::openBundled(m_builtInResources);

    m_tools = std::make_unique<LocalTools>(m_storageRoot, profileID, petInstanceID, nullptr, nullptr, true);
    if (!m_tools->healthy()) {
        reportStartupFailure(m_tools->error(), m_options.checkMode);
        return ExitLocalTools;
    }

    m_schedule = std::make_unique<ScheduleStore>(m_storageRoot, profileID, petInstanceID);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_schedule.get(), &ScheduleStore::invalidate);
    m_room = std::make_unique<RoomSettings>(m_storageRoot, profileID, petInstanceID);

    // The farm import has no quit handler: its preview simply goes with it.
    m_farmImport = std::make_unique<FarmMigration>(m_farm.get(), nullptr);
    m_preferenceImport = std::make_unique<PreferenceMigration>(m_tools.get(), nullptr);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_preferenceImport.get(), &PreferenceMigration::cancel);

    // Check mode reads and writes no clipboard: recording still toggles, nothing is captured.
    int clipboardOwnerHangMs = X11ClipboardReader::OwnerHangMs;
#ifdef TAMSEL_TEST_SERVICES
    // Test builds: a test of an owner that hangs halfway through a transfer brings the bound on
    // letting go of it within its reach.
    if (const int ms = qEnvironmentVariableIntValue("TAMSEL_TEST_CLIPBOARD_HANG_MS"); ms > 0)
        clipboardOwnerHangMs = ms;
#endif
    m_clipboard = std::make_unique<ClipboardHistory>(
        m_options.checkMode ? nullptr : makeClipboardBackend(clipboardOwnerHangMs), true);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_clipboard.get(), &ClipboardHistory::invalidate);

    // An unhealthy shortcut store does not stop the start; it says why through its own message.
    ShortcutStore::Chooser chooseTarget;
#ifdef TAMSEL_TEST_SERVICES
    // Test builds: the test driver may answer the next target dialog.
    chooseTarget = [](const QString &kind) {
        const std::optional<QString> chosen = NextChosenPath::take();
        return chosen ? *chosen : ShortcutStore::chooseWithDialog(kind);
    };
#endif
    m_shortcuts = std::make_unique<ShortcutStore>(m_storageRoot, profileID, petInstanceID, m_targets,
                                                  ShortcutStore::Opener(), ShortcutStore::Clock(), chooseTarget);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_shortcuts.get(), &ShortcutStore::invalidate);

    m_shortcutImport = std::make_unique<ShortcutMigration>(m_shortcuts.get(), nullptr);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_shortcutImport.get(), &ShortcutMigration::cancel);

    // Captures and restores are judged by the shell's own view of the stores; the empty clock is
    // the controller's steady one.
    m_backup = std::make_unique<TamselBackup::Controller>(
        m_session.get(), TamselBackup::Owner { profileID, petInstanceID, m_targets->deviceKey() },
        [this] { return currentRevisions(); }, [this] { return backupSafeNow(); }, nullptr);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_backup.get(), &TamselBackup::Controller::cancel);
    TamselBackup::Controller *backup = m_backup.get();
    QObject::connect(m_farm.get(), &FarmStore::changed, backup, &TamselBackup::Controller::observeRevisions);
    QObject::connect(m_tools.get(), &LocalTools::changed, backup, &TamselBackup::Controller::observeRevisions);
    QObject::connect(m_shortcuts.get(), &ShortcutStore::changed, backup, &TamselBackup::Controller::observeRevisions);
    QObject::connect(m_schedule.get(), &ScheduleStore::changed, backup, &TamselBackup::Controller::observeRevisions);
    QObject::connect(m_schedule.get(), &ScheduleStore::draftChanged, backup,
                     &TamselBackup::Controller::observeRevisions);
    // A saved intent is applied by the next start, never by this process: quit the normal way, so
    // that every quit handler runs.
    QObject::connect(backup, &TamselBackup::Controller::restartRequested, qApp, &QCoreApplication::quit);
    // An intent that may remain is told first, and the quit waits for the user to close the notice.
    // Queued: the confirm that found it has returned and its dialog has closed by then.
    QObject::connect(
        backup, &TamselBackup::Controller::restoreUncertain, qApp,
        [checkMode = m_options.checkMode](const QString &text) {
            reportRestoreUncertain(text, checkMode);
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);

    m_farmResources = std::make_shared<FarmResourceSlot>();
    m_app = std::make_unique<TamselApplication>(m_snapshot, petInstanceID, m_tools.get());
    m_farmResources->setSnapshot(m_snapshot);

    m_resourceUpdates = std::make_unique<ResourceUpdateController>(
        m_app.get(), m_farmResources.get(), makeContentGateway(), updatesDirectory(), m_builtInResources);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_resourceUpdates.get(),
                     &ResourceUpdateController::shutdown);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_app.get(), [this] {
        m_app->clearResources();
        m_farmResources->setSnapshot({});
    });

    m_desktop = std::make_unique<TamselDesktop>(m_storageRoot, profileID, petInstanceID, !m_options.checkMode);
    m_resourceUpdates->contentUpdateSafe = [this] { return contentUpdateSafeNow(); };
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_desktop.get(), &TamselDesktop::detach);
    if (m_social)
        m_social->setLocalConfiguration([this] { return localConfiguration(); });
    QObject::connect(m_farm.get(), &FarmStore::actionCommitted, m_app.get(),
                     [app = m_app.get()](const QString &action, int) { app->playFarmAction(action); });

    if (!m_options.checkMode)
        createSoftwareUpdate();
    return StartupReady;
}

// Not being able to update is never a reason to stop: the application runs on without it.
void ApplicationShell::createSoftwareUpdate()
{
    try {
        TamselSoftware::SoftwareDriverOptions options;
        options.signingPublicKey = TamselResources::ProductIdentity::compiled().softwareKey();
        options.stateDirectory = m_storageRoot + QStringLiteral("/software-update");
        options.clientBuild = TamselSoftware::clientBuild();
        m_software.controller = std::make_unique<TamselSoftware::SoftwareUpdateController>(
            TamselSoftware::serviceOrigin(), std::move(options), [this] { return restartSafeNow(); }, nullptr,
            m_softwareFactory, std::function<qint64()>(), QString(), m_installerWord);
    } catch (...) {
        m_software.controller.reset();
        std::fputs("Software update configuration unavailable; local application continues.\n", stderr);
        std::fflush(stderr);
        return;
    }
    TamselSoftware::SoftwareUpdateController *software = m_software.controller.get();
    // Last on the quit notice, after the pet has left its window.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, software,
                     &TamselSoftware::SoftwareUpdateController::shutdown);
    const auto observe = [this] { observeSoftwareState(); };
    QObject::connect(m_tools.get(), &LocalTools::changed, software, observe);
    QObject::connect(m_resourceUpdates.get(), &ResourceUpdateController::changed, software, observe);
    QObject::connect(m_schedule.get(), &ScheduleStore::draftChanged, software, observe);
    QObject::connect(m_desktop.get(), &TamselDesktop::changed, software, observe);
    QObject::connect(m_desktop->input(), &PetWindowController::stateChanged, software, observe);
    QObject::connect(m_backup.get(), &TamselBackup::Controller::changed, software, observe);
    QObject::connect(m_farmImport.get(), &FarmMigration::changed, software, observe);
    QObject::connect(m_preferenceImport.get(), &PreferenceMigration::changed, software, observe);
    QObject::connect(m_shortcutImport.get(), &ShortcutMigration::changed, software, observe);
    QObject::connect(m_app.get(), &TamselApplication::stateChanged, software, observe);
}

void ApplicationShell::observeSoftwareState()
{
    if (TamselSoftware::SoftwareUpdateController *software = m_software.controller.get())
        software->observeState();
}

int ApplicationShell::loadInterface()
{
    registerInterfaceTypes();
    // Pastes read the history's clipboard: check mode has none, and pastes nothing.
    m_textInputClipboard = std::make_unique<TextInputClipboard>(
        [backend = m_clipboard->backend()](QClipboard::Mode mode, std::function<void(QString)> done) {
            if (backend)
                backend->readPasteAsync(mode, std::move(done));
            else
                done({});
        },
        QGuiApplication::clipboard()->supportsSelection());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("farmStore"), m_farm.get());
    context->setContextProperty(QStringLiteral("tamselApp"), m_app.get());
    context->setContextProperty(QStringLiteral("localTools"), m_tools.get());
    context->setContextProperty(QStringLiteral("farmMigration"), m_farmImport.get());
    context->setContextProperty(QStringLiteral("scheduleStore"), m_schedule.get());
    context->setContextProperty(QStringLiteral("roomSettings"), m_room.get());
    context->setContextProperty(QStringLiteral("clipboardHistory"), m_clipboard.get());
    context->setContextProperty(QStringLiteral("desktopPet"), m_desktop.get());
    context->setContextProperty(QStringLiteral("desktopInput"), m_desktop->input());
    context->setContextProperty(QStringLiteral("preferenceMigration"), m_preferenceImport.get());
    context->setContextProperty(QStringLiteral("backupController"), m_backup.get());
    context->setContextProperty(QStringLiteral("farmResources"), m_farmResources.get());
    context->setContextProperty(QStringLiteral("resourceUpdates"), m_resourceUpdates.get());
    if (m_social)
        context->setContextProperty(QStringLiteral("socialSession"), m_social.get());
    else
        publishNull(context, "socialSession");
    if (m_software.controller)
        context->setContextProperty(QStringLiteral("softwareController"), m_software.controller.get());
    else
        publishNull(context, "softwareController");
    m_engine->addImageProvider(QStringLiteral("farm"), new FarmImages(m_farmResources));
    context->setContextProperty(QStringLiteral("shortcutStore"), m_shortcuts.get());
    context->setContextProperty(QStringLiteral("shortcutMigration"), m_shortcutImport.get());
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
    keepContentsUnderPet(m_farmWindow);
    // Closed, the farm window lets its scene graph and graphics go (reopening builds them anew, as
    // at start), and once its render thread has freed them the pages go back to the system: the
    // pet alone keeps running all day.
    m_farmWindow->setPersistentGraphics(false);
    m_farmWindow->setPersistentSceneGraph(false);
    QObject::connect(m_farmWindow, &QWindow::visibleChanged, m_farmWindow, [this](bool visible) {
        if (!visible)
            QTimer::singleShot(1000, m_farmWindow, &returnFreedMemory);
    });
    placeFarmWindow(m_farmWindow);
    m_app->attachWindow(m_farmWindow);

    m_petWindow = m_farmWindow->findChild<QQuickWindow *>(QStringLiteral("desktopPetWindow"));
    m_petSprite = m_petWindow
        ? m_petWindow->findChild<PetPlayback::PetSpriteItem *>(QStringLiteral("desktopPetSprite"))
        : nullptr;
    if (!m_petWindow || !m_petSprite)
        return ExitPetWindowMissing;
    m_app->attachDesktopWindow(m_petWindow);
    // A Window that QML made the farm's transient applies its declared visibility in a call
    // queued when the farm window was shown during loading; run any such call now, or it would
    // hide the pet right after the desktop pet controller shows it.
    QCoreApplication::sendPostedEvents(m_petWindow, QEvent::MetaCall);
    if (holdsValidSnapshot())
        m_desktop->attach(m_petWindow, m_petSprite, !m_options.checkMode);
    QObject::connect(m_app.get(), &TamselApplication::resourcesChanged, m_desktop.get(), [this] { followResources(); });
    return StartupReady;
}

bool ApplicationShell::holdsValidSnapshot() const
{
    const auto snapshot = m_app->snapshot();
    return snapshot && snapshot->valid();
}

// Losing the content brings the farm back (the pet cannot stand in for it) and takes the pet off
// the desktop; gaining it puts the pet up unless it is already there.
void ApplicationShell::followResources()
{
    if (!holdsValidSnapshot()) {
        if (!m_quitting && !m_options.checkMode && m_farmWindow && !m_farmWindow->isVisible())
            showFarmWindow();
        m_desktop->detach();
        return;
    }
    if (!m_desktop->available())
        m_desktop->attach(m_petWindow, m_petSprite, !m_options.checkMode);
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
    QObject::connect(m_trayMenu->addAction(QStringLiteral("显示桌宠")), &QAction::triggered, qApp,
                     [this] { m_desktop->setShown(true); });
    m_trayMenu->addSeparator();
    QObject::connect(m_trayMenu->addAction(QStringLiteral("退出")), &QAction::triggered, qApp,
                     &QCoreApplication::quit);
    m_tray->setContextMenu(m_trayMenu.get());
    QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, qApp,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             showFarmWindow();
                     });
    m_tray->setVisible(m_trayAvailable);
}

void ApplicationShell::startOffscreenCheck()
{
    QTimer::singleShot(150, Qt::PreciseTimer, m_context.get(), [this] {
        CheckSubjects subjects;
        subjects.qmlWarningsSeen = [this] { return qmlWarningsSeen(); };
        subjects.farm = m_farm.get();
        subjects.tools = m_tools.get();
        subjects.schedule = m_schedule.get();
        subjects.resourcesAbsent = [this] { return !holdsValidSnapshot(); };
        subjects.playerAbsent = [this] { return m_app->player() == nullptr; };
        subjects.imagePrefixEmpty = [this] { return m_farmResources->imagePrefix().isEmpty(); };
        subjects.desktopPetIdle = [this] { return !m_desktop->available() && !m_desktop->shown(); };
        subjects.diagnostics = [this] { return m_app->diagnostics(); };
        subjects.farmWindow = m_farmWindow;
        subjects.outputDirectory = m_options.checkOutputDirectory;
        const CheckOutcome outcome = runOffscreenCheck(subjects);
        m_qmlLog.reset();
        finishOffscreenCheck(outcome);
    });
}

bool ApplicationShell::qmlWarningsSeen() const
{
    return m_qmlWarningsSeen || (m_qmlLog && m_qmlLog->seen());
}

ToolsActivity ApplicationShell::toolsActivity() const
{
    return { m_tools->healthy(), m_tools->breathingPresented(), m_tools->breathingState() };
}

PendingWork ApplicationShell::pendingWork() const
{
    PendingWork pending;
    pending.restoreQueued = m_backup->restoreQueued();
    pending.backupPreviewOpen = !m_backup->preview().isEmpty();
    pending.farmImportPreviewOpen = !m_farmImport->preview().isEmpty();
    pending.preferenceImportPreviewOpen = !m_preferenceImport->preview().isEmpty();
    pending.shortcutImportPreviewOpen = !m_shortcutImport->preview().isEmpty();
    return pending;
}

bool ApplicationShell::petDragging() const
{
    return m_desktop->input()->dragging();
}

QMap<QString, QString> ApplicationShell::currentRevisions() const
{
    RevisionSources sources;
    sources.farm = m_farm->revision();
    sources.preferences = m_tools->storeRevision();
    sources.shortcuts = m_shortcuts->revision();
    sources.schedule = QString::fromLatin1(m_schedule->revision().toHex());
    sources.scheduleHealthy = m_schedule->healthy();
    return TamselApp::currentRevisions(sources);
}

bool ApplicationShell::backupSafeNow() const
{
    BackupSafety state;
    state.farmHealthy = m_farm->healthy();
    state.toolsHealthy = m_tools->healthy();
    state.shortcutsHealthy = m_shortcuts->healthy();
    state.breathingState = m_tools->breathingState();
    state.scheduleHealthy = m_schedule->healthy();
    state.scheduleEditing = m_schedule->editing();
    return TamselApp::backupSafeNow(state);
}

QJsonObject ApplicationShell::localConfiguration() const
{
    return TamselApp::portableConfiguration(
        TamselApp::readLocalConfiguration(*m_tools, m_desktop->scale(), *m_schedule, *m_shortcuts));
}

// No gateway in check mode; a configured origin the gateway refuses leaves the built-in content
// running rather than stopping the start.
std::shared_ptr<TamselUpdates::ResourceGateway> ApplicationShell::makeContentGateway() const
{
    if (m_options.checkMode)
        return nullptr;
    using TamselUpdates::ResourceGateway;
    int deadlineMs = ResourceGateway::kDefaultLimitMs;
#ifdef TAMSEL_TEST_SERVICES
    // Test builds: a test that tells an aborted download from one left to its deadline moves the
    // deadline out of the way.
    if (const int ms = qEnvironmentVariableIntValue("TAMSEL_TEST_CONTENT_DEADLINE_MS"); ms > 0)
        deadlineMs = ms;
#endif
    try {
        return std::make_shared<ResourceGateway>(TamselUpdates::contentDeviceScope(),
                                                 ResourceGateway::configuredOrigin(),
                                                 ResourceGateway::kDefaultLimitMs, deadlineMs);
    } catch (const std::exception &) {
        std::fputs("Content update configuration unavailable; built-in content continues.\n", stderr);
        std::fflush(stderr);
        return nullptr;
    }
}

QString ApplicationShell::updatesDirectory() const
{
    if (m_options.checkMode)
        return QDir(m_tempDir->path()).canonicalPath();
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/updates");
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
    if (m_software.controller)
        state.softwareUpdateBusy = m_software.controller->busy();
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
    state.contentUpdateBusy = m_resourceUpdates->busy();
    if (const PetPlayback::PetPlaybackController *player = m_app->player())
        state.petAction = player->action();
    return TamselApp::restartSafeNow(state);
}

} // namespace TamselApp
