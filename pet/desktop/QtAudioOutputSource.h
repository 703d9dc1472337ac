#pragma once

#include "AudioOutputSource.h"

#include <QTimer>

#include <functional>

namespace PetPlayback {

// Follows QMediaDevices by polling, because Qt 6.4 never emits its own change signal on Linux.
// A change is reported when the ordered list of output IDs or the default output's ID differs
// from the previous poll.
class QtAudioOutputSource : public AudioOutputSource {
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 1000;

    struct Snapshot {
        QList<AudioOutputDevice> outputs;
        AudioOutputDevice defaultOutput;
    };
    using Probe = std::function<Snapshot()>;

    // An empty probe reads QMediaDevices. The first reading is taken here, so only later changes count.
    explicit QtAudioOutputSource(QObject *parent = nullptr, Probe probe = {});

    QList<AudioOutputDevice> outputs() const override;
    AudioOutputDevice defaultOutput() const override;

    // One poll: reads the probe and emits outputsChanged on a difference. The poll timer calls it.
    void poll();

private:
    struct Fingerprint {
        QList<QByteArray> ids;
        QByteArray defaultId;
        bool operator==(const Fingerprint &) const = default;
    };
    static Fingerprint fingerprintOf(const Snapshot &snapshot);
    static Snapshot probeQt();

    Probe m_probe;
    Fingerprint m_last;
    QTimer m_pollTimer;
};

} // namespace PetPlayback
