#pragma once

#include "SafeStatePredicates.h"
#include "SoftwareDriver.h"
#include "StartupOptions.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>

class ClipboardHistory;
class FarmResourceSlot;
class FarmMigration;
class FarmStore;
class LocalTools;
class PreferenceMigration;
class QMenu;
class QObject;
class QQmlApplicationEngine;
class QQuickWindow;
class QSystemTrayIcon;
class ResourceUpdateController;
class QTemporaryDir;
class RoomSettings;
class ScheduleStore;
class ShortcutMigration;
class ShortcutStore;
class TamselApplication;
class TamselDesktop;

namespace PetPlayback {
class PetSpriteItem;
}
namespace PetSocial {
class SocialClient;
}
namespace TamselBackup {
class Controller;
class Session;
}
namespace TamselResources {
class ResourceSnapshot;
}
namespace TamselUpdates {
class ResourceGateway;
}
namespace TamselShortcuts {
class NativeTargets;
}
namespace TamselSoftware {
class SoftwareUpdateController;
}

namespace TamselApp {

class QmlDiagnosticWatch;
class TextInputClipboard;

// Start-up exit codes; the offscreen check adds its own (OffscreenCheck.h).
enum StartupExitCode : int {
    StartupReady = 0,
    ExitUsage = 2,
    ExitFarmStore = 3,
    ExitNoRootObject = 6,
    ExitRootNotWindow = 7,
    ExitLocalTools = 11,
    ExitPetWindowMissing = 14,
    ExitNoNativeTargets = 21,
    ExitRecoveryStopped = 22,
};

// The whole application above the application object: it creates every store and controller over
// the storage root in the fixed start-up order, wires them together, loads the user interface, and
// destroys them in the reverse order (the members are declared in creation order for that).
// Components this build does not have yet are published to QML as null and do not block any
// safe-state test; each one's place in the order is marked where it joins.
class ApplicationShell {
public:
    explicit ApplicationShell(StartupOptions options);
    ~ApplicationShell();
    ApplicationShell(const ApplicationShell &) = delete;
    ApplicationShell &operator=(const ApplicationShell &) = delete;

    // Runs the start-up up to the event loop: StartupReady, or the exit code that ends the process.
    int start();

    // The software update driver factory; makeSoftwareDriver unless replaced before start().
    void setSoftwareDriverFactory(TamselSoftware::SoftwareDriverFactory factory);
    // What the installer said as it started this process, for the software update controller.
    void setInstallerWord(QByteArray word);

    bool checkMode() const { return m_options.checkMode; }
    bool quitting() const { return m_quitting; }
    // The engine has reported a QML warning, or (while the offscreen check runs) Qt logged one.
    bool qmlWarningsSeen() const;
    QString storageRoot() const { return m_storageRoot; }
    QQuickWindow *farmWindow() const { return m_farmWindow; }
    QQuickWindow *petWindow() const { return m_petWindow; }
    PetPlayback::PetSpriteItem *petSprite() const { return m_petSprite; }
    FarmStore *farmStore() const { return m_farm.get(); }
    LocalTools *localTools() const { return m_tools.get(); }
    ScheduleStore *scheduleStore() const { return m_schedule.get(); }
    RoomSettings *roomSettings() const { return m_room.get(); }
    ClipboardHistory *clipboardHistory() const { return m_clipboard.get(); }
    ShortcutStore *shortcutStore() const { return m_shortcuts.get(); }
    FarmMigration *farmImport() const { return m_farmImport.get(); }
    PreferenceMigration *preferenceImport() const { return m_preferenceImport.get(); }
    ShortcutMigration *shortcutImport() const { return m_shortcutImport.get(); }
    TamselBackup::Controller *backupController() const { return m_backup.get(); }
    FarmResourceSlot *farmResources() const { return m_farmResources.get(); }
    TamselApplication *application() const { return m_app.get(); }
    TamselDesktop *desktopPet() const { return m_desktop.get(); }
    ResourceUpdateController *resourceUpdates() const { return m_resourceUpdates.get(); }
    TamselBackup::Session *backupSession() const { return m_session.get(); }
    TamselSoftware::SoftwareUpdateController *softwareController() const { return m_software.controller.get(); }
    // Null in check mode.
    PetSocial::SocialClient *socialSession() const { return m_social.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }

    // The functions handed to the controllers, over the live objects.
    QMap<QString, QString> currentRevisions() const;
    bool backupSafeNow() const;
    bool contentUpdateSafeNow() const;
    bool restartSafeNow() const;
    // This computer's portable configuration document, for the cloud configuration.
    QJsonObject localConfiguration() const;

private:
    int openStorage();
    int createStores();
    int loadInterface();
    void setUpTray();
    void showFarmWindow();
    void startOffscreenCheck();
    void followResources();
    void createSoftwareUpdate();
    void observeSoftwareState();
    bool holdsValidSnapshot() const;
    std::shared_ptr<TamselUpdates::ResourceGateway> makeContentGateway() const;
    QString updatesDirectory() const;

    ToolsActivity toolsActivity() const;
    PendingWork pendingWork() const;
    bool petDragging() const;

    StartupOptions m_options;
    bool m_trayAvailable = false;
    bool m_quitting = false;
    bool m_qmlWarningsSeen = false;

    // Context of the shell's own connections; gone before anything it refers to.
    std::unique_ptr<QObject> m_context;
    // Only in check mode, from before the interface loads until the check has decided.
    std::unique_ptr<QmlDiagnosticWatch> m_qmlLog;
    TamselSoftware::SoftwareDriverFactory m_softwareFactory;
    QByteArray m_installerWord;

    // The software update controller's slot: emptied before the controller goes, so a handler
    // that reads it while the controller is being destroyed finds nothing.
    struct SoftwareSlot {
        std::unique_ptr<TamselSoftware::SoftwareUpdateController> controller;
        SoftwareSlot();
        ~SoftwareSlot();
    };

    // Creation order. Destruction runs backwards, so the coordinator lock goes last.
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_storageRoot;
    std::shared_ptr<TamselShortcuts::NativeTargets> m_targets;
    std::unique_ptr<TamselBackup::Session> m_session;
    std::unique_ptr<FarmStore> m_farm;
    std::unique_ptr<PetSocial::SocialClient> m_social;
    QString m_builtInResources;
    // The software update controller is made last of the stores and controllers but held here, so
    // that it is destroyed after the snapshot and before the social client.
    SoftwareSlot m_software;
    std::shared_ptr<TamselResources::ResourceSnapshot> m_snapshot;
    std::unique_ptr<LocalTools> m_tools;
    std::unique_ptr<ScheduleStore> m_schedule;
    std::unique_ptr<RoomSettings> m_room;
    std::unique_ptr<FarmMigration> m_farmImport;
    std::unique_ptr<PreferenceMigration> m_preferenceImport;
    std::unique_ptr<ClipboardHistory> m_clipboard;
    std::unique_ptr<ShortcutStore> m_shortcuts;
    std::unique_ptr<ShortcutMigration> m_shortcutImport;
    std::unique_ptr<TamselBackup::Controller> m_backup;
    std::shared_ptr<FarmResourceSlot> m_farmResources;
    std::unique_ptr<TamselApplication> m_app;
    std::unique_ptr<ResourceUpdateController> m_resourceUpdates;
    std::unique_ptr<TamselDesktop> m_desktop;
    // Before the engine: the text inputs' pastes and clipboard questions.
    std::unique_ptr<TextInputClipboard> m_textInputClipboard;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_farmWindow = nullptr;
    QQuickWindow *m_petWindow = nullptr;
    PetPlayback::PetSpriteItem *m_petSprite = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_trayMenu;
};

} // namespace TamselApp
