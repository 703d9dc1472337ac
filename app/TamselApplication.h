#pragma once

#include "LocalTools.h"
#include "PetPlaybackController.h"
#include "ResourceSnapshot.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QQuickWindow;

namespace PetPlayback {
class SharedFrameStore;
}

// Turns a resource snapshot into a running pet, and is the one gate through which the user
// interface, the farm and content updates act on it: reads the chosen pack's catalog, makes one
// frame store and one player for it, keeps the pack choice in the local tools, applies the sound
// and reduced-motion preferences, holds the pet on its breathing pose while quiet, and drops
// everything once its snapshot is no longer valid. GUI thread only.
class TamselApplication : public QObject {
    Q_OBJECT
    Q_PROPERTY(PetPlayback::PetPlaybackController *player READ player NOTIFY packChanged)
    Q_PROPERTY(QString pack READ pack NOTIFY packChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool accountEnabled READ accountEnabled CONSTANT)
    Q_PROPERTY(bool resourcesAvailable READ resourcesAvailable NOTIFY resourcesChanged)

public:
    static constexpr qint64 kManifestMaxBytes = 262'144;
    static constexpr qint64 kFrameStoreBudget = 83'886'080;

    // playerClock is handed to every player it makes (monotonic ns); empty means the player's own.
    TamselApplication(std::shared_ptr<TamselResources::ResourceSnapshot> snapshot, QString petInstanceID,
                      LocalTools *localTools, QObject *parent = nullptr,
                      PetPlayback::PetPlaybackController::MonotonicClock playerClock = {});
    ~TamselApplication() override;

    PetPlayback::PetPlaybackController *player() const { return m_player; }
    PetPlayback::SharedFrameStore *frameStore() const { return m_frameStore; }
    std::shared_ptr<TamselResources::ResourceSnapshot> snapshot() const { return m_snapshot; }
    QString pack() const { return m_pack; }
    QString error() const;
    bool accountEnabled() const { return false; }
    bool resourcesAvailable() const;

    bool setResources(std::shared_ptr<TamselResources::ResourceSnapshot> next);
    void clearResources();
    bool checkResources();
    void attachWindow(QQuickWindow *window);
    void attachDesktopWindow(QQuickWindow *window);
    void applyPreferences();
    void driveQuiet();
    QJsonObject diagnostics() const;

    // The lower-case hex SHA-256 of the compact ["tamsel-frame-store/v1", identity, pack].
    static QString frameStoreIdentity(const QString &snapshotIdentity, const QString &pack);

signals:
    void packChanged();
    void stateChanged();
    void resourcesChanged();

public:
    Q_INVOKABLE bool selectPack(const QString &pack);
    Q_INVOKABLE bool playAction(const QString &id);
    Q_INVOKABLE void rest();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void playFarmAction(const QString &action);

private:
    bool installResources(std::shared_ptr<TamselResources::ResourceSnapshot> next, const QString &pack,
                          bool paused);
    bool quiet() const;
    void setOwnError(const QString &text);

    QPointer<LocalTools> m_localTools;
    bool m_driving = false;
    bool m_quietWasActive = false;
    bool m_idleHeld = false;
    bool m_installing = false;
    qint32 m_idleFrameCount = 1;
    qint32 m_idleRestFrame = 0;
    qint32 m_idlePeakFrame = -1;
    std::shared_ptr<TamselResources::ResourceSnapshot> m_snapshot;
    QString m_petInstanceID;
    QString m_pack;
    QString m_error;
    QPointer<QQuickWindow> m_farmWindow;
    QPointer<QQuickWindow> m_desktopWindow;
    PetPlayback::SharedFrameStore *m_frameStore = nullptr;
    PetPlayback::PetPlaybackController *m_player = nullptr;
    PetPlayback::PetPlaybackController::MonotonicClock m_playerClock;
};
