/*
 * Copies a Qt device's identity and mode beside its handle; null gives an empty ID.
 */
#include "AudioOutputDevice.h"

namespace PetPlayback {

AudioOutputDevice AudioOutputDevice::fromQt(const QAudioDevice &device)
{
    if (device.isNull())
        return {};
    return {device.id(), device.description(), device.mode() == QAudioDevice::Output, device};
}

} // namespace PetPlayback
