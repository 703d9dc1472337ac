/*
 * Plays one pet's clips against a monotonic run clock. A timer samples that clock, turns elapsed
 * time into a frame number, asks the shared store for the atlas holding it and publishes the cut
 * picture through signals. A run begins in playAction, which resets the state and asks for the
 * first atlas; its clock starts in tick once a picture is shown and any requested sound is ready
 * or given up. Pauses, holds and hidden windows freeze the clock, while a failure or clear also
 * stops the timer. Signal receivers and the store may re-enter the controller, so a run counter
 * and an audio generation mark what has gone stale.
 */
#include "PetPlaybackController.h"

#include "AudioDeviceBinding.h"
#include "AudioOutputSource.h"
#include "SharedFrameStore.h"
#include "WindowLifecycleObserver.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QMediaPlayer>
#include <QQuickWindow>
#include <QUrl>

#include <array>
#include <cmath>
#include <stdexcept>

namespace PetPlayback {

namespace {

// Ticks sample the run clock and do not count frames, so a late tick skips frames and the clip
// keeps its speed.
constexpr int kTickMs = 8;
// 32 MiB; a buffer of exactly this size is still accepted.
constexpr qint64 kMaxAudioBytes = 33'554'432;
// Five seconds, counted from the creation of the player, not from the request to the store.
constexpr qint64 kAudioPreparationLimitNs = 5'000'000'000;

const QString kCleared = QStringLiteral("cleared");
const QString kLoading = QStringLiteral("loading");
const QString kPlaying = QStringLiteral("playing");
const QString kPaused = QStringLiteral("paused");
const QString kHeld = QStringLiteral("held");
const QString kError = QStringLiteral("error");

// Rounded to the nearest nanosecond, because truncating a product such as a fractional duration
// times 1e9 could fall one short.
qint64 durationNs(const Clip &clip)
{
    return std::llround(clip.duration * 1e9);
}

// A null window does not count, so an empty slot never keeps the pet playing.
bool windowCounts(const QWindow *window)
{
    return window && window->isExposed() && window->visibility() != QWindow::Minimized;
}

} // namespace

// State of the current run, its sound and the attached windows. The catalog is set once in the
// constructor, which is what keeps the clip pointer below valid.
struct PetPlaybackController::Private {
    Catalog catalog;
    QString instanceID;
    QString action;
    QString status = kCleared;
    QString error;
    QString audioWarning;
    // Elapsed run time is `accumulated`, plus the time since `runStart` while the clock is not
    // frozen.
    qint64 runStart = 0;
    qint64 accumulated = 0;
    // False while the first picture or the sound is still awaited; until then the elapsed time is
    // 0.
    bool started = false;
    bool frozen = false;
    QImage currentFrame;
    // Its alpha and the bounds of what shows, cut from the store with it.
    QImage currentAlpha;
    QRect currentOpaqueBounds;
    Presentation presentation;
    // Raised by playAction and clear. Code that emits a signal or calls the store compares it
    // afterwards to see whether its run was replaced meanwhile.
    quint64 runCounter = 0;
    // Raised by each resetAudio, so that replies from the store and queued player signals
    // belonging to earlier sound are dropped.
    quint64 audioGeneration = 0;
    // Moves with each new picture and also when clear empties the picture.
    quint64 frameSerial = 0;
    int displayedFrame = -1;
    // At 0 or above, this frame is shown instead of the one the clock gives; playAction and clear
    // set it back to -1.
    int heldFrame = -1;
    // The clip of `action` (null without one) and the index of the atlas whose wanted list was
    // last sent to the store in this run (-1 for none), so that a tick which shows the same
    // frame from the same atlas looks nothing up and sends nothing.
    const Clip *clip = nullptr;
    int wantedIndex = -1;
    // Set by clear and lifted by playAction. It starts false although the status starts as
    // cleared, so stop works before the first action and begins idle.
    bool cleared = false;
    bool userPaused = false;
    bool suspended = false;
    bool audioEnabled = false;
    // The bytes are still awaited from the store; `soundReady` follows later, when the player has
    // loaded them.
    bool waitingForSound = false;
    bool soundReady = false;
    qint64 audioPreparationStart = 0;
    float volume = 0.35f;
    // The current player has reported an error: its later status reports must not start it again.
    bool playerFailed = false;
    AudioOutputSourceFactory outputSourceFactory;
    // Owned here without Qt parents and always replaced or deleted together: the binding before
    // the player it drives, the player before the buffer it reads.
    std::unique_ptr<QBuffer> audioBuffer;
    std::unique_ptr<QMediaPlayer> mediaPlayer;
    std::unique_ptr<AudioDeviceBinding> audioBinding;
    // Held as QWindow: a window's own destruction still sends events while it is no QQuickWindow.
    std::array<QPointer<QWindow>, 3> windows;
    std::array<QMetaObject::Connection, 3> windowDestroyed;
    bool dashboardActive = false;
    // Set by attaching an additional or dashboard window and kept from then on, even if that slot
    // is emptied again.
    bool severalWindows = false;
    WindowLifecycleObserver observer;
    QElapsedTimer elapsed;
};

PetPlaybackController::PetPlaybackController(SharedFrameStore *store, const Catalog &catalog,
                                             const QString &instanceID, QObject *parent, MonotonicClock clock)
    : QObject(parent)
    , d(std::make_unique<Private>())
    , m_store(store)
    , m_clock(std::move(clock))
{
    // Registration is tested last, so a null store or a catalog without idle throws before
    // anything has been registered.
    if (!store || !catalog.clips.contains(QStringLiteral("idle")) || !store->registerInstance(instanceID))
        throw std::invalid_argument("Valid catalog, unique pet instance and live frame store required");
    d->catalog = catalog;
    d->instanceID = instanceID;
    d->elapsed.start();

    m_timer.setInterval(kTickMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PetPlaybackController::tick);
    // The key is ignored: tick asks the store for the frame it needs and changes nothing if that
    // one is still missing.
    connect(store, &SharedFrameStore::resourceReady, this, [this](const QString &) { tick(); });
    connect(store, &SharedFrameStore::resourceFailed, this, &PetPlaybackController::onResourceFailed);
    connect(store, &SharedFrameStore::audioReady, this, &PetPlaybackController::onAudioReady);
    connect(store, &SharedFrameStore::revoked, this, &PetPlaybackController::clear);
    connect(store, &QObject::destroyed, this, &PetPlaybackController::onStoreGone);
}

// Filters and connections go first so that no window event arrives during teardown; the sound
// request is cancelled before the instance is released.
PetPlaybackController::~PetPlaybackController()
{
    m_timer.stop();
    for (std::size_t i = 0; i < d->windows.size(); ++i) {
        if (d->windows[i])
            d->windows[i]->removeEventFilter(this);
        disconnect(d->windowDestroyed[i]);
    }
    d->observer.detach();
    resetAudio();
    if (m_store)
        m_store->releaseInstance(d->instanceID);
}

QString PetPlaybackController::instanceID() const { return d->instanceID; }
QString PetPlaybackController::action() const { return d->action; }
QString PetPlaybackController::status() const { return d->status; }
QString PetPlaybackController::error() const { return d->error; }
bool PetPlaybackController::audioEnabled() const { return d->audioEnabled; }
QVariantList PetPlaybackController::actions() const { return d->catalog.actions(); }
int PetPlaybackController::displayedFrame() const { return d->displayedFrame; }
bool PetPlaybackController::userPaused() const { return d->userPaused; }
bool PetPlaybackController::presentationSuspended() const { return d->suspended; }
QImage PetPlaybackController::currentFrame() const { return d->currentFrame; }

QRect PetPlaybackController::currentOpaqueBounds() const { return d->currentOpaqueBounds; }
QImage PetPlaybackController::currentAlpha() const { return d->currentAlpha; }
Presentation PetPlaybackController::presentation() const { return d->presentation; }
quint64 PetPlaybackController::frameSerial() const { return d->frameSerial; }
quint64 PetPlaybackController::playbackGeneration() const { return d->runCounter; }

bool PetPlaybackController::playing() const
{
    return !d->cleared && d->started && !d->userPaused && !d->suspended && d->status != kError;
}

bool PetPlaybackController::paused() const
{
    return d->userPaused || d->suspended;
}

// Also false once the sound has given a warning, so completeRun does not report a run that went on
// silently as successful.
bool PetPlaybackController::readyToStart() const
{
    return !d->cleared && d->error.isEmpty() && d->displayedFrame >= 0 && d->started && !d->waitingForSound
        && d->audioWarning.isEmpty() && (!hasMediaPlayer() || d->soundReady);
}

qint64 PetPlaybackController::now() const
{
    return m_clock ? m_clock() : d->elapsed.nsecsElapsed();
}

// A run that played 3 s, was paused for 10 s and resumed 2 s ago gives 3 + 2 = 5 s. A clock that
// steps back adds nothing instead of a negative span.
qint64 PetPlaybackController::elapsedRunNs() const
{
    if (!d->started)
        return 0;
    qint64 e = d->accumulated;
    if (!d->frozen)
        e += qMax<qint64>(0, now() - d->runStart);
    return e;
}

bool PetPlaybackController::storeLive() const
{
    return m_store && !m_store->isRevoked();
}

// Maps elapsed time to a frame. At 12 fps in a looping 2 s clip, 2.5 s wraps to 0.5 s and gives
// frame 6; a clip that does not loop stays on its last frame once past its end.
int PetPlaybackController::timeFrame(const Clip &clip) const
{
    qint64 e = elapsedRunNs();
    if (clip.loop) {
        const qint64 duration = durationNs(clip);
        // The guard also keeps a zero duration out of the modulo.
        e = duration < 2 ? 0 : e % duration;
    }
    const double f = std::trunc(clip.fps * double(e) / 1e9);
    // Written as a negation so that NaN is caught as well as negative values.
    if (!(f >= 0))
        return 0;
    // Limited while still a double, since converting a value beyond the range of int would be
    // undefined.
    return int(qMin<double>(f, clip.frameCount - 1));
}

// Starts a new run of a clip, even of the one already playing. False means nothing was changed;
// true means the run was begun, though it may already have failed.
bool PetPlaybackController::playAction(const QString &id)
{
    if (!storeLive() || !d->catalog.clips.contains(id))
        return false;
    // Raised before anything else, so callers further up the stack see at once that their run is
    // over.
    ++d->runCounter;
    // Must come before requestSound below, which sends the generation this call creates.
    resetAudio();
    d->heldFrame = -1;
    d->action = id;
    // Points into the catalog's own entry; a const lookup does not detach the container, so the
    // address holds.
    d->clip = &*std::as_const(d->catalog.clips).constFind(id);
    d->wantedIndex = -1;
    d->error.clear();
    d->audioWarning.clear();
    d->cleared = false;
    d->userPaused = false;
    d->status = kLoading;
    d->runStart = now();
    d->accumulated = 0;
    d->started = false;
    d->frozen = false;
    d->displayedFrame = -1;

    const Clip &clip = *d->clip;
    const quint64 run = d->runCounter;
    // Sends just the first atlas and leaves `wantedIndex` at -1, so the first tick sends its own
    // list, with the following atlas added.
    m_store->setWanted(d->instanceID, clip.atlases.mid(0, 1));
    // The store may refuse the first atlas at once (budget); that run has then already failed.
    if (run != d->runCounter || d->status == kError)
        return true;
    if (d->audioEnabled && !clip.audio.isEmpty())
        requestSound(clip.audio);
    // A previous failure or clear may have stopped the timer.
    m_timer.start();
    emit stateChanged();
    tick();
    return true;
}

// Returns to the idle clip rather than to nothing; after clear it has no effect.
void PetPlaybackController::stop()
{
    if (d->cleared)
        return;
    playAction(QStringLiteral("idle"));
}

void PetPlaybackController::pause()
{
    d->userPaused = true;
    updatePause();
}

void PetPlaybackController::resume()
{
    d->userPaused = false;
    updatePause();
}

// Kept apart from the user's pause, so a window coming back does not resume a pet the user has
// paused.
void PetPlaybackController::setSuspended(bool suspended)
{
    if (d->suspended == suspended)
        return;
    d->suspended = suspended;
    updatePause();
}

// Brings clock, player and status in line with the two pause flags. Time is banked when the clock
// freezes and a new start is taken when it thaws; a repeated pause finds `frozen` already equal
// and banks nothing twice. A run not yet started is left to tick, which reads the flags when it
// starts the clock.
void PetPlaybackController::updatePause()
{
    const bool p = d->userPaused || d->suspended;
    if (d->started && d->frozen != p) {
        if (p)
            d->accumulated += qMax<qint64>(0, now() - d->runStart);
        else
            d->runStart = now();
        d->frozen = p;
    }
    if (d->mediaPlayer) {
        if (p)
            d->mediaPlayer->pause();
        else if (d->started && d->soundReady)
            d->mediaPlayer->play();
    }
    // Without an action there is no run whose state could be reported.
    if (!d->cleared && d->status != kError && !d->action.isEmpty())
        d->status = p ? kPaused : (d->started ? kPlaying : kLoading);
    emit stateChanged();
    tick();
}

// Advances the run by one step: finish or pick a frame, keep the store's wanted list current, show
// the picture, then start the clock if it was waiting. Safe to call at any moment, since it
// returns when no live run exists.
void PetPlaybackController::tick()
{
    if (d->cleared || !storeLive() || d->action.isEmpty() || d->status == kError)
        return;
    checkAudioTimeout();
    // A receiver of the time-out's stateChanged may have cleared or failed the run.
    if (d->cleared || !storeLive() || d->action.isEmpty() || d->status == kError)
        return;

    const Clip &clip = *d->clip;
    const quint64 run = d->runCounter;
    int frame;
    if (d->heldFrame >= 0) {
        frame = d->heldFrame;
    } else {
        // The end is judged by time, not by frame: 24 frames at 12 fps show the last one from
        // about 1.917 s and finish at 2 s.
        if (!clip.loop && d->started && elapsedRunNs() >= durationNs(clip)) {
            completeRun();
            return;
        }
        frame = timeFrame(clip);
    }

    const int index = clip.atlasForFrame(frame);
    if (index < 0) {
        fail(QStringLiteral("Frame descriptor missing"));
        return;
    }
    const Atlas &atlas = clip.atlases.at(index);
    // Asks for the current atlas and the one after it, so the next is decoded ahead. With three
    // atlases in a loop, index 1 wants 1 and 2, and index 2 wants 2 and 0.
    if (index != d->wantedIndex) {
        QList<Atlas> wanted{atlas};
        if (clip.atlases.size() >= 2) {
            if (index + 1 < clip.atlases.size())
                wanted.append(clip.atlases.at(index + 1));
            else if (clip.loop)
                wanted.append(clip.atlases.first());
        }
        m_store->setWanted(d->instanceID, wanted);
        // A refusal reported synchronously by the store has been handled by the failure check.
        if (run != d->runCounter || d->status == kError || !storeLive())
            return;
        // Noted only after the store has taken the list without failing the run.
        d->wantedIndex = index;
    }

    const QString failure = m_store->failure(atlas);
    if (!failure.isEmpty()) {
        fail(failure);
        return;
    }

    if (frame != d->displayedFrame) {
        QImage alpha;
        QRect opaque;
        const QImage image = m_store->displayFrame(atlas, frame, d->catalog.frameSize, &alpha, &opaque);
        // A null image leaves the old picture and `displayedFrame` alone, so the next tick asks
        // again.
        if (!image.isNull()) {
            d->currentFrame = image;
            d->currentAlpha = alpha;
            d->currentOpaqueBounds = opaque;
            d->presentation = clip.presentation;
            d->displayedFrame = frame;
            ++d->frameSerial;
            emit frameChanged();
            // A receiver of frameChanged may have started another run, and the start step below
            // must not touch that one.
            if (run != d->runCounter || d->cleared || d->status == kError)
                return;
        }
    }

    // Loading time never counts: the clock starts at zero here, with the first picture shown and
    // the sound ready, absent or given up with a warning.
    if (!d->started && d->displayedFrame >= 0 && !d->waitingForSound
        && (!hasMediaPlayer() || d->soundReady || !d->audioWarning.isEmpty())) {
        d->runStart = now();
        d->accumulated = 0;
        d->started = true;
        d->frozen = false;
        // A pause made during loading takes effect now: the run starts frozen at zero.
        if (d->userPaused || d->suspended) {
            d->frozen = true;
            d->status = kPaused;
        } else {
            d->status = kPlaying;
        }
        // The sound starts in the same step as the clock.
        if (d->mediaPlayer && d->soundReady && !d->userPaused && !d->suspended)
            d->mediaPlayer->play();
        emit stateChanged();
    }
}

// Ends a clip that does not loop. Id, counter and clip are copied first, because receivers and
// stop replace the run they came from.
void PetPlaybackController::completeRun()
{
    const QString id = d->action;
    const quint64 run = d->runCounter;
    const Clip clip = d->catalog.clips.value(id);
    // Success needs the last frame to have been displayed: if ticks stalled and a 24-frame clip
    // went from frame 22 past its end, this is false.
    const bool successful = readyToStart() && !d->userPaused && !d->suspended
        && d->displayedFrame == clip.frameCount - 1;
    emit playbackCompleted(id, run, successful);
    // Idle follows unless a receiver has already begun a run of its own.
    if (d->runCounter == run)
        stop();
    // Sent after idle has started, so receivers get the finished id as the argument while action()
    // may already differ.
    emit actionFinished(id);
}

// Shows one fixed frame with the clock frozen. Moving to another frame of a clip already held
// keeps the run and changes just the number; otherwise a silent new run is started first.
bool PetPlaybackController::holdFrame(const QString &id, int frame)
{
    if (!storeLive() || !d->catalog.clips.contains(id))
        return false;
    if (frame < 0 || frame >= d->catalog.clips.value(id).frameCount)
        return false;
    // A failed run is only left by a new run, as after any other failure.
    if (id != d->action || d->heldFrame < 0 || d->status == kError) {
        // Sound is switched off around playAction so that the held picture requests none; the
        // user's setting is put back whatever the result.
        const bool audio = d->audioEnabled;
        d->audioEnabled = false;
        const bool ok = playAction(id);
        d->audioEnabled = audio;
        if (!ok)
            return false;
        resetAudio();
    }
    d->heldFrame = frame;
    d->userPaused = true;
    if (d->started && !d->frozen) {
        d->accumulated += qMax<qint64>(0, now() - d->runStart);
        d->frozen = true;
    }
    const bool statusChanged = d->status != kHeld;
    if (d->status != kError)
        d->status = kHeld;
    tick();
    // Bound properties (status, paused, playing) must learn of the hold.
    if (statusChanged)
        emit stateChanged();
    return true;
}

// Moves the clock and the sound to a position in a started run. Valid positions run from 0 up to
// but not including the duration, so a 2 s clip takes 0 to 1999. It works while paused too, as a
// frozen clock reads `accumulated` alone.
bool PetPlaybackController::seekTo(qint64 ms)
{
    if (d->cleared || d->heldFrame >= 0 || !d->started || !d->catalog.clips.contains(d->action))
        return false;
    const qint64 limit = std::llround(d->catalog.clips.value(d->action).duration * 1000.0);
    if (ms < 0 || ms >= limit)
        return false;
    d->runStart = now();
    d->accumulated = ms * 1'000'000;
    d->started = true;
    if (d->mediaPlayer)
        d->mediaPlayer->setPosition(ms);
    tick();
    return true;
}

// Ends the run in the error state, from which tick does nothing until playAction or clear. The
// last picture stays, and the frozen clock keeps the time of the failure.
void PetPlaybackController::fail(const QString &text)
{
    d->error = text;
    d->status = kError;
    if (d->started && !d->frozen) {
        d->accumulated += qMax<qint64>(0, now() - d->runStart);
        d->frozen = true;
    }
    m_timer.stop();
    resetAudio();
    emit stateChanged();
}

// Drops run, sound and picture and withdraws the wanted atlases. Both signals are sent last, when
// the state is already empty; playAction leads out of it again.
void PetPlaybackController::clear()
{
    ++d->runCounter;
    resetAudio();
    m_timer.stop();
    d->cleared = true;
    d->action.clear();
    d->clip = nullptr;
    d->wantedIndex = -1;
    d->status = kCleared;
    d->error.clear();
    d->currentFrame = QImage();
    d->currentAlpha = QImage();
    d->currentOpaqueBounds = QRect();
    d->displayedFrame = -1;
    d->heldFrame = -1;
    ++d->frameSerial;
    d->runStart = now();
    d->accumulated = 0;
    d->started = false;
    d->frozen = false;
    if (m_store)
        m_store->setWanted(d->instanceID, {});
    emit frameChanged();
    emit stateChanged();
}

void PetPlaybackController::onStoreGone()
{
    // Nulled first, so that clear makes no call into the store being destroyed.
    m_store = nullptr;
    clear();
}

void PetPlaybackController::onResourceFailed(const QString &key, const QString &error)
{
    if (d->cleared || !d->catalog.clips.contains(d->action))
        return;
    const Clip clip = d->catalog.clips.value(d->action);
    const int frame = d->heldFrame >= 0 ? d->heldFrame : timeFrame(clip);
    const int index = clip.atlasForFrame(frame);
    if (index < 0)
        return;
    // Only the atlas of the current frame fails the run. One fetched ahead may fail unnoticed
    // here; tick asks the store for its failure when the clip reaches it.
    if (clip.atlases.at(index).key() == key)
        fail(error);
}

// ---- Sound: the bytes come from the store, play from memory and start with the run clock.

bool PetPlaybackController::hasMediaPlayer() const
{
    return d->mediaPlayer != nullptr;
}

QMediaPlayer *PetPlaybackController::mediaPlayer() const
{
    return d->mediaPlayer.get();
}

// Gives up on a player that is slow to load. The warning and the removed player then let tick
// start the run without sound.
void PetPlaybackController::checkAudioTimeout()
{
    if (!d->mediaPlayer || d->soundReady || !d->audioWarning.isEmpty())
        return;
    if (now() - d->audioPreparationStart <= kAudioPreparationLimitNs)
        return;
    // Survives resetAudio, which leaves the warning alone.
    d->audioWarning = QStringLiteral("Audio preparation timed out");
    resetAudio();
    emit stateChanged();
}

void PetPlaybackController::releaseAudioObjects()
{
    // The player is stopped and parted from its buffer before either is destroyed.
    if (d->mediaPlayer) {
        d->mediaPlayer->stop();
        d->mediaPlayer->setSourceDevice(nullptr, QUrl());
    }
    d->audioBinding.reset();
    d->mediaPlayer.reset();
    d->audioBuffer.reset();
}

// Drops the present sound and any pending request. Raising the generation first makes replies
// already under way stale.
void PetPlaybackController::resetAudio()
{
    ++d->audioGeneration;
    if (m_store)
        m_store->cancelAudio(d->instanceID);
    releaseAudioObjects();
    d->waitingForSound = false;
    d->soundReady = false;
    d->playerFailed = false;
}

void PetPlaybackController::requestSound(const QString &audio)
{
    // Set before the call, because onAudioReady rejects a reply when nothing is awaited, even one
    // given within the call.
    d->waitingForSound = true;
    m_store->requestAudio(d->instanceID, audio, d->audioGeneration);
}

// Takes effect within a run: switching on requests the clip's sound, which onMediaStatus then
// joins to the picture; switching off removes the player.
void PetPlaybackController::setAudioEnabled(bool enabled)
{
    if (d->audioEnabled == enabled)
        return;
    d->audioEnabled = enabled;
    resetAudio();
    // A failed run stays silent: its sound would otherwise start under a stopped picture.
    if (enabled && d->heldFrame < 0 && !d->cleared && d->status != kError && storeLive()) {
        const QString audio = d->catalog.clips.value(d->action).audio;
        if (!audio.isEmpty())
            requestSound(audio);
    }
    emit stateChanged();
}

void PetPlaybackController::setVolume(float volume)
{
    // NaN becomes silence, since it would pass through comparisons unbounded. The value is kept
    // for players created later.
    d->volume = std::isnan(volume) ? 0.0f : qBound(0.0f, volume, 1.0f);
    if (d->audioBinding)
        d->audioBinding->setVolume(d->volume);
}

void PetPlaybackController::setAudioOutputSourceFactory(AudioOutputSourceFactory factory)
{
    d->outputSourceFactory = std::move(factory);
}

void PetPlaybackController::onAudioReady(const QString &instance, qulonglong generation, const QByteArray &bytes,
                                         const QString &error)
{
    // Accepts a reply just once and only for the current generation, so bytes for a clip already
    // left are ignored.
    if (instance != d->instanceID || generation != d->audioGeneration || d->cleared || !d->audioEnabled
        || !d->waitingForSound)
        return;
    d->waitingForSound = false;
    if (!error.isEmpty()) {
        d->audioWarning = error;
        tick();
        emit stateChanged();
        return;
    }
    prepareAudio(bytes, generation);
    tick();
}

// Builds buffer, player and device binding for the clip. Playback does not start here:
// onMediaStatus reports the sound ready, and a rejected buffer leaves a warning and no player.
void PetPlaybackController::prepareAudio(const QByteArray &bytes, quint64 generation)
{
    if (bytes.isEmpty() || bytes.size() > kMaxAudioBytes) {
        d->audioWarning = QStringLiteral("Audio buffer size invalid");
        return;
    }
    // Nothing is normally left here (a request always follows a reset), but a buffer must never go
    // while a player still reads from it.
    releaseAudioObjects();
    d->soundReady = false;
    d->playerFailed = false;
    const Clip clip = d->catalog.clips.value(d->action);

    d->audioBuffer = std::make_unique<QBuffer>();
    // The data must be set before opening, as QBuffer ignores setData while it is open.
    d->audioBuffer->setData(bytes);
    d->audioBuffer->open(QIODevice::ReadOnly);
    d->audioPreparationStart = now();
    d->mediaPlayer = std::make_unique<QMediaPlayer>();

    AudioOutputSource *source = d->outputSourceFactory ? d->outputSourceFactory() : nullptr;
    std::function<qint64()> bindingClock;
    // The injected clock counts nanoseconds and the binding is given milliseconds; without one the
    // function stays empty.
    if (m_clock)
        bindingClock = [clock = m_clock] { return clock() / 1'000'000; };
    d->audioBinding = std::make_unique<AudioDeviceBinding>(d->mediaPlayer.get(), d->instanceID, nullptr, source,
                                                           std::move(bindingClock));
    // Masked to 31 bits so that the narrowed value is never negative.
    d->audioBinding->generationSource = [this] { return int(d->audioGeneration & 0x7fffffffULL); };
    d->audioBinding->failureSink = [this](const QString &text) {
        d->audioWarning = text;
        emit stateChanged();
    };
    d->audioBinding->setVolume(d->volume);
    d->audioBinding->start(true);

    // Queued, because the handlers can lead to the player being deleted, which must not happen
    // inside its own signal. The captured generation drops events that arrive after a replacement.
    connect(d->mediaPlayer.get(), &QMediaPlayer::mediaStatusChanged, this,
            [this, generation](QMediaPlayer::MediaStatus status) { onMediaStatus(int(status), generation); },
            Qt::QueuedConnection);
    connect(d->mediaPlayer.get(), &QMediaPlayer::errorOccurred, this,
            [this, generation](QMediaPlayer::Error, const QString &text) { onMediaError(text, generation); },
            Qt::QueuedConnection);
    d->mediaPlayer->setLoops(clip.loop ? QMediaPlayer::Infinite : QMediaPlayer::Once);
    // Set after the connections, so that no status or error of this source is missed.
    d->mediaPlayer->setSourceDevice(d->audioBuffer.get(), QUrl(QStringLiteral("memory:///") + clip.audio));
}

void PetPlaybackController::onMediaStatus(int status, quint64 generation)
{
    if (generation != d->audioGeneration || !d->mediaPlayer || d->playerFailed)
        return;
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia)
        return;
    // Loaded and buffered may both be reported; the second must not seek again.
    if (d->soundReady)
        return;
    d->soundReady = true;
    if (d->started) {
        // Sound turned on part-way into a run joins it where the picture is.
        const Clip clip = d->catalog.clips.value(d->action);
        // In a 2 s loop that has run for 5.3 s, the sound joins at 1.3 s, set as 1300 ms.
        qint64 position = elapsedRunNs();
        if (clip.loop) {
            const qint64 duration = durationNs(clip);
            position = duration > 0 ? position % duration : 0;
        }
        d->mediaPlayer->setPosition(position / 1'000'000);
        if (!d->userPaused && !d->suspended)
            d->mediaPlayer->play();
    }
    tick();
}

// The run goes on without sound. The player is kept but marked failed, and `soundReady` is cleared
// so that a later resume does not play it.
void PetPlaybackController::onMediaError(const QString &text, quint64 generation)
{
    if (generation != d->audioGeneration)
        return;
    d->audioWarning = text;
    d->soundReady = false;
    d->playerFailed = true;
    tick();
    emit stateChanged();
}

// ---- Windows.

void PetPlaybackController::attachSlot(WindowSlot slot, QQuickWindow *window)
{
    const auto i = std::size_t(slot);
    if (d->windows[i])
        d->windows[i]->removeEventFilter(this);
    // Otherwise the old window's destruction would empty a slot that now holds another window.
    disconnect(d->windowDestroyed[i]);
    d->windowDestroyed[i] = {};
    if (slot == WindowSlot::Main)
        d->observer.detach();
    d->windows[i] = window;
    if (!window)
        return;
    window->installEventFilter(this);
    if (slot == WindowSlot::Main)
        d->observer.attach(window);
    d->windowDestroyed[i] = connect(window, &QObject::destroyed, this, [this, i] {
        d->windows[i] = nullptr;
        updateWindowSuspension();
    });
}

// With a single window nothing is recomputed here; its next show, hide, state or expose event does
// that.
void PetPlaybackController::attachWindow(QQuickWindow *window)
{
    attachSlot(WindowSlot::Main, window);
    if (d->severalWindows)
        updateWindowSuspension();
}

void PetPlaybackController::attachAdditionalWindow(QQuickWindow *window)
{
    attachSlot(WindowSlot::Additional, window);
    d->severalWindows = true;
    updateWindowSuspension();
}

void PetPlaybackController::attachDashboardWindow(QQuickWindow *window)
{
    attachSlot(WindowSlot::Dashboard, window);
    d->severalWindows = true;
    updateWindowSuspension();
}

// An exposed dashboard keeps the pet playing only while it is marked active.
void PetPlaybackController::setDashboardActive(bool active)
{
    d->dashboardActive = active;
    updateWindowSuspension();
}

// With several windows the pet is suspended when none of them counts: a minimised main window and
// an exposed but inactive dashboard suspend it. With one window, that window decides alone.
void PetPlaybackController::updateWindowSuspension()
{
    const QWindow *main = d->windows[std::size_t(WindowSlot::Main)];
    bool suspended;
    if (d->severalWindows) {
        const QWindow *additional = d->windows[std::size_t(WindowSlot::Additional)];
        const QWindow *dashboard = d->windows[std::size_t(WindowSlot::Dashboard)];
        suspended = !(windowCounts(main) || windowCounts(additional) || (d->dashboardActive && windowCounts(dashboard)));
    } else {
        // Without a main window, a value given through setSuspended stays as it is.
        if (!main)
            return;
        suspended = !windowCounts(main);
    }
    if (suspended != d->suspended) {
        d->suspended = suspended;
        updatePause();
    }
}

bool PetPlaybackController::eventFilter(QObject *watched, QEvent *event)
{
    bool ours = false;
    for (const auto &window : d->windows)
        ours = ours || (window && watched == window.data());
    if (ours) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Expose:
            // The filter sees the event before the window handles it, so the window's state is
            // read later from the event loop.
            QMetaObject::invokeMethod(this, &PetPlaybackController::updateWindowSuspension, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    // The base filter returns false, so the events are watched and still reach the window.
    return QObject::eventFilter(watched, event);
}

QJsonObject PetPlaybackController::diagnostics() const
{
    // A snapshot that changes nothing. Counters are given as double, JSON's number type here,
    // which is exact up to 2^53.
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("pet-playback-instance/v1")},
        {QStringLiteral("instanceID"), d->instanceID},
        {QStringLiteral("action"), d->action},
        {QStringLiteral("generation"), double(d->runCounter)},
        {QStringLiteral("status"), d->status},
        {QStringLiteral("frame"), d->displayedFrame},
        {QStringLiteral("frameSerial"), double(d->frameSerial)},
        {QStringLiteral("frameBytes"), double(d->currentFrame.sizeInBytes())},
        {QStringLiteral("elapsedNs"), double(elapsedRunNs())},
        {QStringLiteral("audioEnabled"), d->audioEnabled},
        {QStringLiteral("audioInMemory"), d->audioBuffer != nullptr},
        {QStringLiteral("audioWarning"), d->audioWarning},
        {QStringLiteral("audioGeneration"), double(d->audioGeneration)},
        {QStringLiteral("audioRoute"), d->audioBinding ? d->audioBinding->summary() : QJsonObject()},
        {QStringLiteral("lifecycle"), d->observer.summary()},
        {QStringLiteral("audioAcceptance"),
         QStringLiteral("Backend lifecycle only; physical audibility and AV timing require platform acceptance")},
    };
}

} // namespace PetPlayback
