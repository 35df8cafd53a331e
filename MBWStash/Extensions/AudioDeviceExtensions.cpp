/*
 * Finds the audio device that a capture device records from by translating its id into a device
 * UID, and builds in one constructor an ordered batch of analytics hits that is a snapshot of the
 * audio set-up at that moment.
 */
#include "MBWStash/Extensions/AudioDeviceExtensions.h"

namespace mbw::stash {

std::shared_ptr<AudioDevice> mbwAudioDevice(const QString& captureDeviceUniqueID) {
    // The UID lookup decides the result: an id that leads to no known device gives null.
    return AudioDevice::deviceForCoreAudioUID(AudioDevice::uidForCaptureDeviceUniqueID(captureDeviceUniqueID));
}

AudioDeviceAnalytics::AudioDeviceAnalytics() {
    using Request = GAMeasurement::Request;
    const QString category = Request::feature_label("machine");
    requests_.push_back(Request::discreteFeature(category, "appAudioType",
                                                 AudioDevice::mbwAudioCaptureHALDevice() ? "MBW AC" : "Not Installed"));
    requests_.push_back(Request::metricFeature(category, "inputDeviceCount", std::int64_t(AudioDevice::inputDevices().size())));
    requests_.push_back(
        Request::metricFeature(category, "outputDeviceCount", std::int64_t(AudioDevice::outputDevices().size())));
    // The lists are read anew: a device may have come or gone since the counts above.
    for (const auto& device : AudioDevice::inputDevices())
        requests_.push_back(
            Request::metricFeature(category, "inputDeviceRecordingChannelCount", device->recordingChannelCount()));
    for (const auto& device : AudioDevice::outputDevices())
        requests_.push_back(
            Request::metricFeature(category, "inputDevicePlaybackChannelCount", device->playbackChannelCount()));
    // Copied only when requests_ is complete, so both lists hold the same hits in the same order.
    for (const auto& request : requests_)
        queries_.push_back(std::make_shared<Request>(request));
}

} // namespace mbw::stash
