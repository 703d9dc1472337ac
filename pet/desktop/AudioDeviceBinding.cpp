/*
 * Follows the default audio output for a player by turning requests into at most one pending bind
 * with a due time. start() subscribes to the source and requests the first bind; later notices go
 * through request(), which arms the timer, and apply() then reads the devices and binds, detaches
 * or gives up. Volume and mute live in members, so they outlast any single output object. stop()
 * and the loss of the player are final, and a spent budget also ends rebinding.
 */
#include "AudioDeviceBinding.h"

#include "AudioOutputSource.h"
#include "DiagnosticClock.h"
#include "QtAudioOutputSource.h"

#include <QAudioOutput>
#include <QCryptographicHash>
#include <QMediaPlayer>

#include <algorithm>
#include <stdexcept>

namespace PetPlayback {

namespace {

const char kFailureText[] = "Audio route notification budget exhausted; output detached";
const char kCoverage[] = "Binding selection only; backend state is not audible output or audiovisual sync; no real "
                         "device switch is established by policy tests";

// Lets the binding hear of the player's end even though QMediaPlayer's destructor disconnects its
// own signals first: a child is destroyed after that, in QObject's destructor.
class PlayerSentinel : public QObject {
public:
    using QObject::QObject;
};

} // namespace

AudioDeviceBinding::AudioDeviceBinding(QMediaPlayer *player, const QString &ownerInstanceID, QObject *parent,
                                       AudioOutputSource *source, std::function<qint64()> monotonicMs)
    : QObject(parent), m_player(player), m_ownerInstanceID(ownerInstanceID), m_bindTimer(this),
      m_clock(std::move(monotonicMs))
{
    if (!player || ownerInstanceID.trimmed().isEmpty()) {
        delete source; // taken over even when refused, so it never leaks
        throw std::invalid_argument("Audio binding requires a player and local owner instance ID");
    }
    m_elapsed.start();
    // An injected clock may start at any value; subtracting its first reading makes nowMs() begin
    // near zero like the built-in timer, which keeps -1 free to mean "never bound" in
    // m_lastBindMs.
    if (m_clock)
        m_clockOrigin = m_clock();
    m_source = source ? source : new QtAudioOutputSource();
    m_source->setParent(this);

    m_bindTimer.setObjectName(QStringLiteral("bindTimer"));
    m_bindTimer.setSingleShot(true);
    m_bindTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_bindTimer, &QTimer::timeout, this, &AudioDeviceBinding::apply);

    // The player owns the sentinel as its child, so the sentinel dies with the player unless the
    // binding's destructor deletes it first.
    m_playerSentinel = new PlayerSentinel(player);
    connect(m_playerSentinel, &QObject::destroyed, this, &AudioDeviceBinding::onPlayerDestroyed);
}

AudioDeviceBinding::~AudioDeviceBinding()
{
    stop();
    // If the player outlives the binding, the helper is removed from it. Disconnecting first keeps
    // this deletion from being taken for the player's end.
    if (m_playerSentinel) {
        disconnect(m_playerSentinel, nullptr, this, nullptr);
        delete m_playerSentinel;
    }
}

qint64 AudioDeviceBinding::nowMs() const { return m_clock ? m_clock() - m_clockOrigin : m_elapsed.elapsed(); }

void AudioDeviceBinding::onPlayerDestroyed()
{
    // Cleared before stop() so that releaseOutput() makes no call on a player whose own destructor
    // has already run.
    m_player = nullptr;
    stop();
}

void AudioDeviceBinding::start(bool live)
{
    if (m_started)
        return;
    m_started = true;
    // With false, request() turns everything away, yet the start is used up: a later start(true)
    // does nothing.
    m_enabled = live;
    m_changeConnection = connect(m_source, &AudioOutputSource::outputsChanged, this, [this] {
        ++m_notifications;
        request(QStringLiteral("audioOutputsChanged"), false);
    });
    request(QStringLiteral("initial"), true);
}

void AudioDeviceBinding::request(const QString &reason, bool immediate)
{
    if (!m_enabled || m_closed || m_degraded)
        return;
    const qint64 now = nowMs();
    // Only the first request of a burst sets the due time; later ones neither postpone it nor
    // bring it forward. After a bind at 0 ms, a notice at 100 ms gives max(250, 500), so it is due
    // at 500. A notice at 1000 ms is due at 1150, and another at 1100 leaves that unchanged.
    if (!m_pending) {
        m_pending = true;
        const qint64 target = now + (immediate ? 0 : kDebounceMs);
        m_dueAtMs = m_lastBindMs < 0 ? target : std::max(target, m_lastBindMs + kMinimumBindIntervalMs);
    }
    record(QStringLiteral("refresh.request"), reason);
    // Immediate skips the debounce but not the spacing: apply() checks the due time itself and
    // arms the timer if it is too early.
    if (immediate) {
        apply();
    } else if (m_pending && !m_bindTimer.isActive()) {
        m_bindTimer.start(int(std::max<qint64>(0, m_dueAtMs - now)));
    }
}

void AudioDeviceBinding::apply()
{
    if (m_closed || m_degraded || !m_player)
        return;
    const QList<AudioOutputDevice> outputs = m_source->outputs();
    const AudioOutputDevice preferred = m_source->defaultOutput();
    // The default must also appear in the output list, so a default that is no longer listed
    // counts as no device.
    const bool usable = !preferred.isNull() && preferred.isOutput && outputs.contains(preferred);
    if (!m_pending) {
        record(QStringLiteral("refresh.no-output"), QString());
        return;
    }
    const qint64 now = nowMs();
    // The request stays pending here, so the timer's next call tries again and reads the devices
    // afresh.
    if (now < m_dueAtMs) {
        const qint64 remaining = m_dueAtMs - now;
        m_bindTimer.start(int(remaining < 2 ? 1 : remaining));
        return;
    }
    m_pending = false;

    enum class Outcome { Fresh, Degraded, Detached } outcome;
    // Each bind counts, even one to the same device, while finding no device costs nothing. With a
    // limit of 32, the 32nd bind still succeeds and the 33rd attempt degrades.
    if (usable && m_bindings < kMaxBindings) {
        ++m_bindings;
        m_lastBindMs = now;
        m_bound = true;
        outcome = Outcome::Fresh;
    } else if (usable) {
        // Nothing resets this flag, so later requests return at once and the player stays without
        // an output from this binding.
        m_degraded = true;
        m_bound = false;
        outcome = Outcome::Degraded;
    } else if (m_bound) {
        m_bound = false;
        outcome = Outcome::Detached;
    } else {
        record(QStringLiteral("refresh.no-output"), QString());
        return;
    }

    // The output is reachable through output() and may have been changed directly, so its present
    // values are read back before it is re-pointed or deleted.
    if (m_output) {
        m_volume = m_output->volume();
        m_muted = m_output->isMuted();
    }
    // A new binding re-points the output the player already has. Replacing the output object
    // while a sound plays rebuilds the media pipeline's sink under it, which now and then fails
    // with a stream error and leaves the player silent; the device switch does not.
    if (outcome == Outcome::Fresh && m_output && m_player->audioOutput() == m_output) {
        // The budget and spacing were already charged above, so this path costs the same as making
        // a new output.
        m_output->setDevice(preferred.device);
        m_output->setVolume(m_volume);
        m_output->setMuted(m_muted);
        m_deviceIdSha256 = QString::fromLatin1(QCryptographicHash::hash(preferred.id, QCryptographicHash::Sha256).toHex());
        record(QStringLiteral("output.bound-fresh"), QString());
        return;
    }
    // Reached when the output must go, when none exists yet, or when the player has been given a
    // different output.
    releaseOutput();

    switch (outcome) {
    case Outcome::Fresh:
        m_output = new QAudioOutput(preferred.device, this);
        m_output->setVolume(m_volume);
        m_output->setMuted(m_muted);
        m_player->setAudioOutput(m_output);
        m_deviceIdSha256 = QString::fromLatin1(QCryptographicHash::hash(preferred.id, QCryptographicHash::Sha256).toHex());
        record(QStringLiteral("output.bound-fresh"), QString());
        break;
    case Outcome::Degraded:
        record(QStringLiteral("output.degraded-budget"), QString());
        // Called last, after the output is gone and the record is written, so the owner sees the
        // settled state.
        if (failureSink)
            failureSink(QString::fromLatin1(kFailureText));
        break;
    case Outcome::Detached:
        record(QStringLiteral("output.detached-no-device"), QString());
        break;
    }
}

void AudioDeviceBinding::releaseOutput()
{
    // The player must let go of the output before it is deleted; an output that someone else has
    // set on the player is left in place.
    if (m_player && m_output && m_player->audioOutput() == m_output)
        m_player->setAudioOutput(nullptr);
    delete m_output;
    m_output = nullptr;
    m_deviceIdSha256.clear();
}

void AudioDeviceBinding::stop()
{
    if (m_closed)
        return;
    m_bindTimer.stop();
    disconnect(m_changeConnection);
    // Never reset, so a stopped binding cannot be started again; request() and apply() both check
    // it.
    m_closed = true;
    m_pending = false;
    m_bound = false;
    releaseOutput();
    // Recorded after the release, so the entry shows bound as false. The destructor comes through
    // here too, so whatever generationSource captures must still be valid then.
    record(QStringLiteral("output.stopped"), QString());
}

void AudioDeviceBinding::setVolume(float volume)
{
    m_volume = std::clamp(volume, 0.0f, 1.0f);
    if (m_output)
        m_output->setVolume(m_volume);
}

void AudioDeviceBinding::record(const QString &event, const QString &reason)
{
    // The first 128 entries are kept, and later ones only raise the dropped count.
    if (m_events.size() >= kMaxEvents) {
        ++m_eventsDropped;
        return;
    }
    QJsonObject entry{
        {QStringLiteral("diagnosticNs"), DiagnosticClock::elapsedNs()},
        {QStringLiteral("elapsedMs"), nowMs()},
        {QStringLiteral("event"), event},
        {QStringLiteral("ownerInstanceID"), m_ownerInstanceID},
        {QStringLiteral("currentGeneration"), generationSource ? generationSource() : -1},
        {QStringLiteral("bound"), m_output != nullptr},
        {QStringLiteral("bindings"), m_bindings},
        {QStringLiteral("deviceIdSha256"), m_deviceIdSha256},
    };
    if (!reason.isEmpty())
        entry.insert(QStringLiteral("reason"), reason);
    m_events.append(entry);
}

QJsonObject AudioDeviceBinding::summary() const
{
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("pet-audio-device-binding/v2")},
        {QStringLiteral("enabled"), m_enabled},
        {QStringLiteral("ownerInstanceID"), m_ownerInstanceID},
        {QStringLiteral("bound"), m_output != nullptr},
        {QStringLiteral("closed"), m_closed},
        {QStringLiteral("pending"), m_pending},
        {QStringLiteral("degraded"), m_degraded},
        {QStringLiteral("deviceIdSha256"), m_deviceIdSha256},
        {QStringLiteral("bindings"), m_bindings},
        {QStringLiteral("notifications"), double(m_notifications)},
        {QStringLiteral("typedExerciseRequests"), double(m_typedExerciseRequests)},
        {QStringLiteral("maxBindings"), kMaxBindings},
        {QStringLiteral("debounceMs"), kDebounceMs},
        {QStringLiteral("minimumBindIntervalMs"), kMinimumBindIntervalMs},
        {QStringLiteral("automaticErrorRetries"), 0},
        {QStringLiteral("events"), m_events},
        {QStringLiteral("eventsDropped"), double(m_eventsDropped)},
        {QStringLiteral("coverage"), QString::fromLatin1(kCoverage)},
    };
}

} // namespace PetPlayback
