#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QString>

namespace PetPlayback {

// One audio output as the binding sees it. Qt gives no way to make a QAudioDevice for a device that
// does not exist, so the identity is kept beside the Qt handle; a test source leaves `device` null.
struct AudioOutputDevice {
    QByteArray id;
    QString description;
    bool isOutput = true; // the device's mode is output
    QAudioDevice device; // the handle an output is made on; null means the backend's default

    // Qt's null device carries no ID.
    bool isNull() const { return id.isEmpty(); }

    // The same device: Qt's own rule, ID and mode.
    bool operator==(const AudioOutputDevice &other) const { return id == other.id && isOutput == other.isOutput; }

    static AudioOutputDevice fromQt(const QAudioDevice &device);
};

} // namespace PetPlayback
