/*
 * Builds, drives and releases the pet's playback. A snapshot enters through setResources and a
 * pack choice through selectPack; both lead to installResources, which builds a new frame store
 * and player aside and then swaps them in. Signals from the local tools lead to applyPreferences
 * and driveQuiet, which bring the running player in line with the saved pack, sound, reduced
 * motion and quiet. Actions and preferences call checkResources first; it may release the player,
 * so m_player has to be tested after that call, not before.
 */
#include "TamselApplication.h"

#include "Catalog.h"
#include "Digest.h"
#include "SharedFrameStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QScopedValueRollback>
#include <QTimer>

#include <cmath>
#include <stdexcept>
#include <utility>

using PetPlayback::PetPlaybackController;
using PetPlayback::SharedFrameStore;
using TamselResources::ResourceSnapshot;

namespace {

const QString kIdle = QStringLiteral("idle");
const QString kPackSetting = QStringLiteral("petAssetPack");
const QString kTextCheckInstallation = QStringLiteral("塔森素材暂时无法读取，请检查安装文件。");
const QString kTextKeepCurrent = QStringLiteral("塔森素材暂时无法读取，继续保留当前可用素材。");

// An empty name, as read when the setting is missing, is not a known pack, so nothing is installed
// for it.
bool knownPack(const QString &pack)
{
    return pack == QLatin1String("H3") || pack == QLatin1String("OriginalVideo");
}

} // namespace

TamselApplication::TamselApplication(std::shared_ptr<ResourceSnapshot> snapshot, QString petInstanceID,
                                     LocalTools *localTools, QObject *parent,
                                     PetPlaybackController::MonotonicClock playerClock)
    : QObject(parent)
    , m_localTools(localTools)
    , m_petInstanceID(std::move(petInstanceID))
    , m_playerClock(std::move(playerClock))
{
    if (localTools) {
        connect(localTools, &LocalTools::settingsChanged, this, &TamselApplication::applyPreferences);
        connect(localTools, &LocalTools::changed, this, &TamselApplication::driveQuiet);
    }
    // The result is dropped: if the install fails, the object lives on without a player, and a
    // later setResources can still bring one in.
    setResources(std::move(snapshot));
}

TamselApplication::~TamselApplication()
{
    clearResources();
    // clearResources has already deleted both and set them to null. These deletes find something
    // only if a handler of the signals it emits installed again; otherwise they do nothing.
    delete std::exchange(m_player, nullptr);
    delete std::exchange(m_frameStore, nullptr);
}

QString TamselApplication::error() const
{
    // A failure met by this class hides the player's own error until an install or a clear empties
    // m_error.
    if (!m_error.isEmpty())
        return m_error;
    return m_player ? m_player->error() : QString();
}

bool TamselApplication::resourcesAvailable() const
{
    return m_snapshot && m_snapshot->valid();
}

QString TamselApplication::frameStoreIdentity(const QString &snapshotIdentity, const QString &pack)
{
    // The JSON array keeps the parts apart: identity "ab" with pack "c" and identity "a" with pack
    // "bc" would be the same text if simply joined, but give different arrays and so different
    // hashes.
    const QByteArray json = QJsonDocument(QJsonArray{QStringLiteral("tamsel-frame-store/v1"), snapshotIdentity, pack})
                                .toJson(QJsonDocument::Compact);
    return TamselResources::sha256Hex(json);
}

void TamselApplication::setOwnError(const QString &text)
{
    m_error = text;
    emit stateChanged();
}

bool TamselApplication::quiet() const
{
    return m_localTools && m_localTools->quiet();
}

// True only while the installed snapshot is valid. Otherwise whatever is still installed is
// released on the spot, so a mere check can delete the player and emit the change signals.
bool TamselApplication::checkResources()
{
    if (m_snapshot) {
        if (m_snapshot->valid())
            return true;
        clearResources();
        return false;
    }
    if (m_player || m_frameStore)
        clearResources();
    return false;
}

bool TamselApplication::setResources(std::shared_ptr<ResourceSnapshot> next)
{
    try {
        const bool running = m_snapshot && m_snapshot->valid();
        // The same content again counts as success and leaves the running player undisturbed; the
        // snapshot handed in is not adopted.
        if (running && next && next->valid() && next->identity() == m_snapshot->identity())
            return true;
        if (!next) {
            clearResources();
            return true;
        }
        if (!next->valid()) {
            setOwnError(kTextCheckInstallation);
            return false;
        }
        // With a live player its pack and pause carry over. Without one, or once the old snapshot
        // has become invalid, the pack comes from the saved setting and playback starts unpaused.
        const bool keep = running && m_player;
        const QString pack =
            keep ? m_pack : (m_localTools ? m_localTools->settingsObject().value(kPackSetting).toString() : QString());
        // A content update keeps a pause the user chose.
        const bool paused = keep && m_player->userPaused();
        return installResources(std::move(next), pack, paused);
    } catch (...) {
        setOwnError(kTextCheckInstallation);
        return false;
    }
}

// Returns true only after the swap. The early returns below leave the error text alone, while an
// exception sets it; neither replaces the running player.
bool TamselApplication::installResources(std::shared_ptr<ResourceSnapshot> next, const QString &pack, bool paused)
{
    if (!next || !next->valid() || !knownPack(pack))
        return false;

    // The new frame store and player are built completely before anything that runs now is
    // touched; on any failure they are dropped and the running pet carries on.
    std::unique_ptr<SharedFrameStore> store;
    // Declared after the store, so that an early return destroys the player first: it was given a
    // bare pointer to the store.
    std::unique_ptr<PetPlaybackController> player;
    PetPlayback::Clip idle;
    try {
        const PetPlayback::ReadResult manifest =
            next->read(pack, QStringLiteral("manifest.json"), kManifestMaxBytes);
        if (!manifest.ok())
            throw std::runtime_error("Resource catalog unavailable");
        const std::optional<PetPlayback::Catalog> catalog = PetPlayback::Catalog::parse(manifest.bytes, nullptr);
        if (!catalog)
            throw std::runtime_error("Resource catalog unavailable");
        const QString identity = next->identity();
        if (identity.isEmpty())
            throw std::invalid_argument("Resource identity required");

        store = std::make_unique<SharedFrameStore>(next->reader(pack), frameStoreIdentity(identity, pack), nullptr,
                                                   kFrameStoreBudget);
        player = std::make_unique<PetPlaybackController>(store.get(), *catalog, m_petInstanceID, nullptr,
                                                         m_playerClock);
        // The idle clip's frame numbers are needed after the swap, when the catalog is out of
        // scope, so the clip is copied out here.
        idle = catalog->clips.value(kIdle);
        player->setAudioEnabled(m_localTools
                                && m_localTools->settingsObject().value(QStringLiteral("soundEnabled")).toBool());
        // Windows attached before this player existed were remembered; one destroyed since then
        // reads as null and is skipped.
        if (m_farmWindow)
            player->attachWindow(m_farmWindow);
        if (m_desktopWindow)
            player->attachAdditionalWindow(m_desktopWindow);

        // Asked again because the snapshot may have been revoked during the reading and building
        // above. The pack is saved after this, so a failed build does not change the saved choice.
        if (!next->valid())
            return false;
        {
            // Saving can call applyPreferences through settingsChanged. At that moment the setting
            // already names the new pack while m_pack holds the old one, and without this flag a
            // second install would start inside this one.
            const QScopedValueRollback<bool> installing(m_installing, true);
            if (!m_localTools || !m_localTools->setSetting(kPackSetting, pack))
                return false;
        }
    } catch (...) {
        player.reset();
        store.reset();
        // On a pack change next is the running snapshot itself, and revoking it would stop the pet
        // that is meant to carry on. Only a newly offered snapshot is revoked.
        if (next != m_snapshot) {
            try {
                next->revoke();
            } catch (...) {
            }
        }
        setOwnError(kTextKeepCurrent);
        return false;
    }

    // Swap in, then release what ran before. What is released is read only now: saving the pack
    // setting above may already have cleared a stale installation.
    std::shared_ptr<ResourceSnapshot> oldSnapshot = std::exchange(m_snapshot, next);
    SharedFrameStore *oldStore = std::exchange(m_frameStore, store.release());
    PetPlaybackController *oldPlayer = std::exchange(m_player, player.release());
    m_pack = pack;
    m_error.clear();
    if (oldPlayer) {
        // Disconnected before it is cleared, so that signals from the outgoing player are not
        // passed on as news of the new one.
        disconnect(oldPlayer, nullptr, this, nullptr);
        oldPlayer->clear();
    }
    if (oldStore)
        oldStore->revoke();
    // After a pack change both pointers name the same snapshot, which the new store still reads
    // from.
    if (oldSnapshot && oldSnapshot != next)
        oldSnapshot->revoke();
    // The player goes before the store it was built on.
    delete oldPlayer;
    delete oldStore;

    m_driving = false;
    m_quietWasActive = false;
    m_idleHeld = false;
    m_idleFrameCount = idle.frameCount;
    // A negative rest frame becomes 0, so -1 holds the first frame; the peak is passed on as the
    // catalog gives it.
    m_idleRestFrame = qMax(0, idle.breathRestFrame);
    m_idlePeakFrame = idle.breathPeakFrame;

    PetPlaybackController *const current = m_player;
    connect(current, &PetPlaybackController::stateChanged, this, &TamselApplication::stateChanged);
    // Put off to the next turn of the event loop: applyPreferences may install another pack and
    // delete the very player that is emitting this signal.
    connect(current, &PetPlaybackController::actionFinished, this, [this](const QString &) {
        QTimer::singleShot(0, this, &TamselApplication::applyPreferences);
    });
    current->playAction(kIdle);
    applyPreferences();
    // applyPreferences may have replaced or released the player, so the pause is applied only if
    // this one is still installed.
    if (paused && m_player == current)
        current->pause();

    emit packChanged();
    emit stateChanged();
    emit resourcesChanged();
    return true;
}

// m_pack keeps its last value, but a later setResources reads the pack from the settings, since
// nothing is running then.
void TamselApplication::clearResources()
{
    // Noted before the pointers are emptied, so that clearing twice signals once.
    const bool held = m_snapshot || m_player || m_frameStore;
    // Taken out first, so that anything the releases below signal finds nothing installed.
    std::shared_ptr<ResourceSnapshot> snapshot = std::exchange(m_snapshot, nullptr);
    PetPlaybackController *player = std::exchange(m_player, nullptr);
    SharedFrameStore *store = std::exchange(m_frameStore, nullptr);
    if (snapshot)
        snapshot->revoke();
    if (player) {
        disconnect(player, nullptr, this, nullptr);
        player->clear();
    }
    if (store)
        store->revoke();
    delete player;
    delete store;
    snapshot.reset();

    m_error.clear();
    m_driving = false;
    m_quietWasActive = false;
    m_idleHeld = false;
    if (held) {
        emit packChanged();
        emit stateChanged();
        emit resourcesChanged();
    }
}

void TamselApplication::applyPreferences()
{
    try {
        if (!checkResources() || !m_player || m_installing || !m_localTools)
            return;
        const QJsonObject settings = m_localTools->settingsObject();
        const QString wanted = settings.value(kPackSetting).toString();
        // If the saved pack differs, selectPack installs it, and that install calls back here with
        // both names equal, which is when sound and quiet are applied.
        if (wanted == m_pack) {
            m_player->setAudioEnabled(settings.value(QStringLiteral("soundEnabled")).toBool());
            driveQuiet();
        } else {
            selectPack(wanted);
        }
    } catch (...) {
        setOwnError(kTextKeepCurrent);
    }
}

// Picks one of three states: the breathing pose while quiet, a still idle frame under reduced
// motion, or a stop that ends an earlier hold. An action playing normally matches none of them and
// is left alone.
void TamselApplication::driveQuiet()
{
    // A call that arrives while an outer one is still driving the player returns at once.
    if (m_driving)
        return;
    try {
        if (!checkResources() || !m_player)
            return;
        const QScopedValueRollback<bool> driving(m_driving, true);
        const bool isQuiet = quiet();
        const bool reduce =
            m_localTools && m_localTools->settingsObject().value(QStringLiteral("reduceMotion")).toBool();
        const bool wasQuiet = m_quietWasActive;
        if (isQuiet) {
            // The position is cut down to a whole frame, so 4.9 shows frame 4. m_localTools cannot
            // be null here, because quiet() is false without it.
            const int frame = reduce ? m_idleRestFrame
                                     : int(std::trunc(m_localTools->breathingFramePosition(
                                         m_idleFrameCount, m_idleRestFrame, m_idlePeakFrame)));
            m_player->holdFrame(kIdle, frame);
        } else if (reduce && m_player->action() == kIdle) {
            m_player->holdFrame(kIdle, 0);
            m_idleHeld = true;
        } else if (m_quietWasActive || m_idleHeld) {
            // Reached once, when quiet or reduced motion has ended: both marks are cleared, so
            // later calls do not stop the player again.
            m_idleHeld = false;
            m_player->stop();
        }
        m_quietWasActive = isQuiet;
        // A pack change saved while quiet was refused; once quiet ends, the saved choice is
        // applied on the next turn of the event loop.
        if (wasQuiet && !isQuiet)
            QTimer::singleShot(0, this, &TamselApplication::applyPreferences);
    } catch (...) {
        setOwnError(kTextKeepCurrent);
    }
}

bool TamselApplication::selectPack(const QString &pack)
{
    try {
        if (!checkResources())
            return false;
        // Refused only while a player is held quiet; with none installed, a pack may still be
        // chosen.
        if (quiet() && m_player)
            return false;
        if (!knownPack(pack))
            return false;
        if (pack == m_pack && m_player)
            return true;
        // The running snapshot is used again, and a pack the user picks starts unpaused.
        return installResources(m_snapshot, pack, false);
    } catch (...) {
        setOwnError(kTextKeepCurrent);
        return false;
    }
}

bool TamselApplication::playAction(const QString &id)
{
    try {
        if (!checkResources() || !m_player || quiet())
            return false;
        // Left set, this would make the next driveQuiet under reduced motion take the new action
        // for the end of a hold and stop it.
        m_idleHeld = false;
        const bool started = m_player->playAction(id);
        // Going back to idle has to bring back the still frame if reduced motion is on.
        if (id == kIdle)
            applyPreferences();
        return started;
    } catch (...) {
        setOwnError(kTextKeepCurrent);
        return false;
    }
}

void TamselApplication::playFarmAction(const QString &action)
{
    try {
        if (!checkResources() || !m_player || quiet())
            return;
        // Other farm actions are ignored without an error.
        if (action == QLatin1String("loosen_soil") || action == QLatin1String("sow")
            || action == QLatin1String("water"))
            m_player->playAction(action);
    } catch (...) {
        setOwnError(kTextKeepCurrent);
    }
}

void TamselApplication::rest()
{
    try {
        if (!checkResources() || !m_player || quiet())
            return;
        m_player->stop();
        applyPreferences();
    } catch (...) {
        setOwnError(kTextKeepCurrent);
    }
}

void TamselApplication::togglePause()
{
    try {
        if (!checkResources() || !m_player || quiet())
            return;
        if (m_player->paused())
            m_player->resume();
        else
            m_player->pause();
    } catch (...) {
        setOwnError(kTextKeepCurrent);
    }
}

void TamselApplication::attachWindow(QQuickWindow *window)
{
    // Remembered even without a player, so that the next install can attach it.
    m_farmWindow = window;
    if (m_player)
        m_player->attachWindow(window);
}

void TamselApplication::attachDesktopWindow(QQuickWindow *window)
{
    m_desktopWindow = window;
    if (m_player)
        m_player->attachAdditionalWindow(window);
}

QJsonObject TamselApplication::diagnostics() const
{
    return QJsonObject{
        {QStringLiteral("product"), QStringLiteral("pet-tamsel")},
        {QStringLiteral("resourcesAvailable"), resourcesAvailable()},
        {QStringLiteral("pack"), m_pack},
        {QStringLiteral("error"), error()},
        {QStringLiteral("accountEnabled"), false},
        {QStringLiteral("player"), m_player ? m_player->diagnostics() : QJsonObject()},
        {QStringLiteral("store"), m_frameStore ? m_frameStore->statistics() : QJsonObject()},
    };
}
