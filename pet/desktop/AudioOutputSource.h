#pragma once

#include "AudioOutputDevice.h"

#include <QList>
#include <QObject>

namespace PetPlayback {

// Where the audio output binding learns which outputs exist and which one the system prefers.
class AudioOutputSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~AudioOutputSource() override = default;

    // Read fresh on every call.
    virtual QList<AudioOutputDevice> outputs() const = 0;
    virtual AudioOutputDevice defaultOutput() const = 0;

signals:
    // The list of outputs or the default output changed.
    void outputsChanged();
};

} // namespace PetPlayback
