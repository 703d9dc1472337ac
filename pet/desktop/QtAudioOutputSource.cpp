/*
 * Polls for changes in the audio outputs: a timer runs the probe, reduces its snapshot to device
 * ids and emits outputsChanged when they differ from the last ones. The getters run the probe
 * afresh, so their answer can be newer than the last signal.
 */
#include "QtAudioOutputSource.h"

#include <QMediaDevices>

namespace PetPlayback {

QtAudioOutputSource::QtAudioOutputSource(QObject *parent, Probe probe)
    : AudioOutputSource(parent), m_probe(probe ? std::move(probe) : Probe(&QtAudioOutputSource::probeQt)),
      m_pollTimer(this)
{
    // Baseline for the first tick, so devices already present at construction are not announced as
    // a change.
    m_last = fingerprintOf(m_probe());
    m_pollTimer.setObjectName(QStringLiteral("pollTimer"));
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &QtAudioOutputSource::poll);
    m_pollTimer.start();
}

QList<AudioOutputDevice> QtAudioOutputSource::outputs() const { return m_probe().outputs; }

AudioOutputDevice QtAudioOutputSource::defaultOutput() const { return m_probe().defaultOutput; }

void QtAudioOutputSource::poll()
{
    Fingerprint now = fingerprintOf(m_probe());
    if (now == m_last)
        return;
    // Stored before the emit, so a slot that calls poll() again compares with the new state.
    m_last = std::move(now);
    emit outputsChanged();
}

QtAudioOutputSource::Fingerprint QtAudioOutputSource::fingerprintOf(const Snapshot &snapshot)
{
    Fingerprint fingerprint;
    for (const AudioOutputDevice &device : snapshot.outputs)
        fingerprint.ids.append(device.id);
    // With outputs A and B unchanged, a default moving from A to B still alters the fingerprint.
    fingerprint.defaultId = snapshot.defaultOutput.id;
    return fingerprint;
}

QtAudioOutputSource::Snapshot QtAudioOutputSource::probeQt()
{
    Snapshot snapshot;
    const QList<QAudioDevice> devices = QMediaDevices::audioOutputs();
    for (const QAudioDevice &device : devices)
        snapshot.outputs.append(AudioOutputDevice::fromQt(device));
    snapshot.defaultOutput = AudioOutputDevice::fromQt(QMediaDevices::defaultAudioOutput());
    return snapshot;
}

} // namespace PetPlayback
