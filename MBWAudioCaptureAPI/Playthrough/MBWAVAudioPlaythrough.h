#pragma once
// The playthrough engine behind the application-audio preview: the sound arriving at one or more sources (audio
// devices, or capture devices of the audio server) plays through to one output device, and on request every
// captured buffer goes to an audio tap and into a per-source input level.
//
// Threads: start, stop, the target, the volume and source changes come from the main thread (any thread is safe).
// The tap and the level computation run on the serial queue "com.mossbrookware.samples", one buffer at a time, in
// capture order.

#include "MBWShared2/Utils/MBWError.h"

#include "Platform/Capture/CaptureDevice.h"
#include "Platform/Media/AudioBuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mbw {

namespace stash {
class AudioDevice;
}

class MBWAVAudioPlaythrough {
public:
    // The source's device UID and the buffer; none for a stretch the server delivered without samples (a hole).
    using AudioTap = std::function<void(const QString& sourceUID, const std::optional<platform::AudioBuffer>& buffer)>;

    virtual ~MBWAVAudioPlaythrough() = default;

    // False with `error` set when it cannot start; also when it already runs (stop first).
    virtual bool startPlaythrough(MBWError* error) = 0;
    // Once it returns the tap is not called any more (until the next start); it waits for buffers already handed
    // to the sample queue, so the tap must not wait for a thread that may be stopping the engine.
    virtual void stopPlaythrough() = 0;
    virtual void addSourceAudioDevice(const std::shared_ptr<stash::AudioDevice>& device) = 0;
    virtual void addSourceAudioDevice(const std::shared_ptr<stash::AudioDevice>& device, bool autoReconfigure) = 0;
    virtual void addSourceCaptureDevice(const platform::CaptureDevicePtr& device) = 0;
    virtual void removeAudioDevice(const std::shared_ptr<stash::AudioDevice>& device) = 0;
    virtual void removeSourceCaptureDevice(const platform::CaptureDevicePtr& device) = 0;
    virtual void removeAllAudioDevices() = 0;
    // Whether the device is among the sources (not the target).
    virtual bool isPreviewingDevice(const std::shared_ptr<stash::AudioDevice>& device) const = 0;
    virtual bool isPreviewingCaptureDevice(const platform::CaptureDevicePtr& device) const = 0;
    virtual bool reconfigureSessionInputs(MBWError* error) = 0;
    // 0 to 100 by device UID; NaN while levels are off, 0 for a UID without a level.
    virtual float inputLevelForDeviceID(const QString& uid) const = 0;
    virtual std::shared_ptr<stash::AudioDevice> userSpecifiedTargetAudioDevice() const = 0;
    virtual void setUserSpecifiedTargetAudioDevice(const std::shared_ptr<stash::AudioDevice>& device) = 0;
    virtual bool isPlaythroughRunning() const = 0;
    virtual bool calculateInputLevels() const = 0;
    virtual void setCalculateInputLevels(bool calculate) = 0;
    // The playing stream's volume, 0 to 1; 0 while stopped, where setting it does nothing.
    virtual double volume() const = 0;
    virtual void setVolume(double volume) = 0;

    // Called for every captured buffer while a tap or levels were asked for at start. A new one set while running
    // and delivering nothing yet is first called after the next start. Once this returns the old tap is not
    // called any more (a call running on the sample queue has ended).
    virtual void setAudioTap(AudioTap tap) = 0;
};

} // namespace mbw
