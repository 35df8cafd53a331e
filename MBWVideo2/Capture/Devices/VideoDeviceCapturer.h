#pragma once
// The capturer of a camera input: its frames through publisherForStream() in the camera's own format (late
// frames are dropped, never queued), with the camera's frame rate capped at the rate the input wants.
//
// The cap: the fastest frame duration the active format supports that is not faster than the wanted rate
// (truncated to whole frames per second; a rate below 1 or not finite counts as 1), set as the camera's minimum
// frame duration. It is set when the session is built and again whenever the wanted rate moves by more than 1
// frame per second from the rate last applied; a rate the camera refused is tried again with the next state.

#include "MBWVideo2/Capture/Devices/AVFDeviceCapturer.h"

#include "Platform/Capture/FrameRateCap.h"

namespace mbw {

class VideoDeviceCapturer final : public AVFDeviceCapturer {
public:
    // Null for a null stream. Otherwise a capturer, also when its camera could not be opened (it says so in the
    // log and in lastError()). The state type is the application's; `queue` is where frames arrive (null: a new
    // serial queue).
    template <StreamStateTruth State>
    static std::shared_ptr<VideoDeviceCapturer> make(const platform::Publisher<State>& provider,
                                                     std::shared_ptr<AVFVideoCaptureDeviceStream> stream,
                                                     std::shared_ptr<platform::DispatchQueue> queue = nullptr) {
        if (!acceptsStream(stream))
            return nullptr;
        auto current = std::make_shared<detail::CurrentDeviceStream>(std::move(stream));
        std::shared_ptr<VideoDeviceCapturer> capturer(new VideoDeviceCapturer(current, std::move(queue)));
        capturer->start(capturer, detail::latestVersions(provider, current));
        return capturer;
    }

    // The wanted frame duration last applied to the camera; invalid before.
    platform::MediaTime lastSetDuration() const;

    // Then applies the cap for the input's wanted rate (while connected and running).
    void setStream(std::shared_ptr<BaseStreamImpl> newStream) override;
    // Then, on success, applies the cap to the new device.
    bool reconnectAVFDeviceAsInputToSession() override;
    // A new video output for a session that has none: native format, late frames dropped.
    void addApplicableOutputToSession() override;

private:
    VideoDeviceCapturer(std::shared_ptr<detail::CurrentDeviceStream> stream,
                        std::shared_ptr<platform::DispatchQueue> queue)
        : AVFDeviceCapturer(std::move(stream), std::move(queue)) {}

    void updateMaxFrameRate();

    mutable std::mutex capMutex_;
    platform::FrameRateCap cap_;
};

} // namespace mbw
