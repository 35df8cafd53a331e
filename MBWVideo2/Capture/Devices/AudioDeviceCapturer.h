#pragma once
// The capturer of a microphone input: its audio buffers through audioPublisherForStream(), and the input level of
// the loudest channel for the recording meter.

#include "MBWVideo2/Capture/Devices/AVFDeviceCapturer.h"

namespace mbw {

class AudioDeviceCapturer final : public AVFDeviceCapturer {
public:
    // Null (and a severe log line) when `stream` is not backed by a capture device. Otherwise a capturer, also
    // when its device could not be opened (it says so in the log and in lastError()). The state type is the
    // application's; `queue` is where buffers arrive (null: a new serial queue).
    template <StreamStateTruth State>
    static std::shared_ptr<AudioDeviceCapturer> make(const platform::Publisher<State>& provider,
                                                     std::shared_ptr<BaseStreamImpl> stream,
                                                     std::shared_ptr<platform::DispatchQueue> queue = nullptr) {
        if (!acceptsStream(stream))
            return nullptr;
        auto current = std::make_shared<detail::CurrentDeviceStream>(std::move(stream));
        std::shared_ptr<AudioDeviceCapturer> capturer(new AudioDeviceCapturer(current, std::move(queue)));
        capturer->start(capturer, detail::latestVersions(provider, current));
        return capturer;
    }

    // The level of the loudest channel of the latest buffer, in decibels: average power and peak. Absent without
    // a session; negative infinity before the first buffer or for silence. Any thread.
    std::optional<float> averagePowerLevelDB() const;
    std::optional<float> peakHoldLevelDB() const;

    // A new audio output for a session that has none.
    void addApplicableOutputToSession() override;

private:
    AudioDeviceCapturer(std::shared_ptr<detail::CurrentDeviceStream> stream,
                        std::shared_ptr<platform::DispatchQueue> queue)
        : AVFDeviceCapturer(std::move(stream), std::move(queue)) {}
};

} // namespace mbw
