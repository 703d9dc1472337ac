#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

QT_BEGIN_NAMESPACE
class QAudioOutput;
class QMediaPlayer;
QT_END_NAMESPACE

namespace PetPlayback {

class AudioOutputSource;

// Keeps one media player on the system's current default audio output. Binds at start, re-binds
// after a change notice (debounced, and spaced from the previous binding), carries volume and mute
// over, gives up after a fixed number of bindings, and keeps a bounded log for diagnostics.
// GUI thread only.
class AudioDeviceBinding : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxBindings = 32;
    static constexpr int kDebounceMs = 150;
    static constexpr int kMinimumBindIntervalMs = 500;
    static constexpr int kMaxEvents = 128;

    // The player is not owned. The source (owned from here on) defaults to the polling Qt source; the
    // clock (milliseconds, monotonic) defaults to a steady timer. Throws std::invalid_argument when
    // the player is null or the owner ID is blank.
    AudioDeviceBinding(QMediaPlayer *player, const QString &ownerInstanceID, QObject *parent = nullptr,
                       AudioOutputSource *source = nullptr, std::function<qint64()> monotonicMs = {});
    ~AudioDeviceBinding() override;

    // Reports the owner's current audio generation in every record; empty reports -1.
    std::function<int()> generationSource;
    // Receives the text of a failure the owner should show.
    std::function<void(const QString &)> failureSink;

    // Effective once; the owner calls it with true after setting the two functions and the volume.
    void start(bool live);
    void request(const QString &reason, bool immediate);
    void apply();
    void stop();
    void record(const QString &event, const QString &reason);
    QJsonObject summary() const;

    // The volume (limited to [0, 1]) the next output gets; also set on the current output.
    void setVolume(float volume);
    float volume() const { return m_volume; }
    bool muted() const { return m_muted; }
    // The current output, owned by the binding; null when none is bound.
    QAudioOutput *output() const { return m_output; }

private:
    qint64 nowMs() const;
    void releaseOutput();
    void onPlayerDestroyed();

    QPointer<QMediaPlayer> m_player;
    QPointer<QObject> m_playerSentinel;
    QString m_ownerInstanceID;
    AudioOutputSource *m_source = nullptr;
    QTimer m_bindTimer;
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_clock;
    qint64 m_clockOrigin = 0;
    QMetaObject::Connection m_changeConnection;
    QAudioOutput *m_output = nullptr;
    bool m_pending = false;
    bool m_bound = false;
    bool m_closed = false;
    bool m_degraded = false;
    int m_bindings = 0;
    qint64 m_dueAtMs = 0;
    qint64 m_lastBindMs = -1;
    bool m_enabled = false;
    bool m_started = false;
    bool m_muted = false;
    float m_volume = 0.35f;
    quint64 m_notifications = 0;
    quint64 m_typedExerciseRequests = 0;
    quint64 m_eventsDropped = 0;
    QString m_deviceIdSha256;
    QJsonArray m_events;
};

} // namespace PetPlayback
