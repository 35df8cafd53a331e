#pragma once
// The capturer of one whole display, for every screen input of it: a capture session whose input is the display
// (platform::ScreenCaptureInput) and whose video output hands the frames to publisherForStream() on the capturer's
// queue. The display is grabbed at the rate its input wants (1 / the rate truncated to whole frames per second; a
// rate below 1 or not finite counts as 1), with the pointer drawn, and late frames are dropped.
//
// Made by make(): nothing for an input without a screen (and nothing is asked then), nothing while the screen
// recording permission is not granted (the user is asked at most once per process), and nothing when no screen
// input can be made for the display. The capturer follows the input it was made for in the store's states and
// applies that input's rate; other inputs of the same display reuse it unchanged.
//
// A display switched off or unplugged for a while interrupts the session (deviceLost() meanwhile); the publisher
// stays open, so layers keep the last frame, and frames come again by themselves once the display is back.
//
// Threads: made and destroyed on the main thread; store states reach it on the main queue. Grabs and frames run on
// its queue "com.mossbrookware.klaxon.screen".

#include "MBWVideo2/Capture/Devices/AVFAbstractPublishableCapturer.h"
#include "MBWVideo2/Capture/Devices/AVFDeviceCapturer.h"
#include "MBWVideo2/Capture/Devices/ScreenRecordingPermission.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"

#include "Platform/WindowCapture/ScreenCaptureInput.h"

#include <memory>
#include <mutex>

namespace mbw {

class ScreenCapturer final : public AVFAbstractPublishableCapturer {
public:
    static constexpr const char* kQueueLabel = "com.mossbrookware.klaxon.screen";

    // The state type is the application's; `queue` is where grabs and frames run (null: a new serial queue).
    template <StreamStateTruth State>
    static std::shared_ptr<ScreenCapturer> make(const platform::Publisher<State>& provider,
                                                std::shared_ptr<AVFScreenStream> stream,
                                                std::shared_ptr<platform::DispatchQueue> queue = nullptr) {
        auto capturer = makeCapturing(stream, std::move(queue));
        if (capturer) {
            capturer->follow(detail::latestVersions(provider,
                                                    std::make_shared<detail::CurrentDeviceStream>(std::move(stream))));
        }
        return capturer;
    }

    ~ScreenCapturer() override;

    // The input the capturer was made for; never replaced.
    const std::shared_ptr<AVFScreenStream>& stream() const { return stream_; }
    // The session's input.
    const std::shared_ptr<platform::ScreenCaptureInput>& screenInput() const { return screenInput_; }

    // A newer version of the input: applies its rate. Values that are not screen inputs are ignored. Main thread.
    void streamChanged(const std::shared_ptr<BaseStreamImpl>& latest);

    // A new video output for a session that has none: native format, late frames dropped.
    void addApplicableOutputToSession() override;

protected:
    QString captureDescription() const override;

private:
    ScreenCapturer(std::shared_ptr<AVFScreenStream> stream, std::shared_ptr<platform::DispatchQueue> queue);

    // Everything but the store subscription: the checks, the input and the running session.
    static std::shared_ptr<ScreenCapturer> makeCapturing(const std::shared_ptr<AVFScreenStream>& stream,
                                                         std::shared_ptr<platform::DispatchQueue> queue);
    void follow(const platform::Publisher<std::shared_ptr<BaseStreamImpl>>& latestVersions);
    void applyRate(double framesPerSecond);

    const std::shared_ptr<AVFScreenStream> stream_;
    std::shared_ptr<platform::ScreenCaptureInput> screenInput_;
    std::weak_ptr<ScreenCapturer> self_;
};

} // namespace mbw
