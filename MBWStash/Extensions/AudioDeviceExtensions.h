#pragma once
// The audio device behind a capture device, and the analytics batch that describes the machine's audio set-up.

#include "MBWShared2/Analytics/GAMeasurement.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

namespace mbw::stash {

// The audio device that a capture device (a microphone) records from, or absent (see
// AudioDevice::uidForCaptureDeviceUniqueID).
std::shared_ptr<AudioDevice> mbwAudioDevice(const QString& captureDeviceUniqueID);

// Hits, in order: appAudioType ("MBW AC" with the capture driver's device, else "Not Installed"),
// inputDeviceCount, outputDeviceCount, one inputDeviceRecordingChannelCount per input device and one
// inputDevicePlaybackChannelCount per output device (the name the collector expects), all in the "feature_machine"
// category.
class AudioDeviceAnalytics final : public BatchOfQueries {
public:
    AudioDeviceAnalytics();
    std::vector<std::shared_ptr<const QueryRepresentable>> queries() const override { return queries_; }
    const std::vector<GAMeasurement::Request>& requests() const { return requests_; }

private:
    std::vector<GAMeasurement::Request> requests_;
    std::vector<std::shared_ptr<const QueryRepresentable>> queries_;
};

} // namespace mbw::stash
