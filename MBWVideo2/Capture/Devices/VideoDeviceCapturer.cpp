#include "MBWVideo2/Capture/Devices/VideoDeviceCapturer.h"

#include "MBWVideo2/Logging/V2Logging.h"

namespace mbw {

platform::MediaTime VideoDeviceCapturer::lastSetDuration() const {
    std::lock_guard lock(capMutex_);
    return cap_.lastAppliedDuration();
}

void VideoDeviceCapturer::setStream(std::shared_ptr<BaseStreamImpl> newStream) {
    AVFDeviceCapturer::setStream(std::move(newStream));
    updateMaxFrameRate();
}

bool VideoDeviceCapturer::reconnectAVFDeviceAsInputToSession() {
    if (!AVFDeviceCapturer::reconnectAVFDeviceAsInputToSession())
        return false;
    {
        // A new input: the camera has not been set yet, whatever the last one was set to.
        std::lock_guard lock(capMutex_);
        cap_.reset();
    }
    updateMaxFrameRate();
    return true;
}

void VideoDeviceCapturer::addApplicableOutputToSession() {
    addVideoOutputDroppingLateFrames();
}

void VideoDeviceCapturer::updateMaxFrameRate() {
    const auto camera = asVideoStream();
    const auto input = deviceInput();
    // Only a streaming camera is set: a pulled one would refuse every state until it is back.
    if (!camera || !input || !connected() || !session())
        return;
    const double wanted = camera->wantedFps();
    std::lock_guard lock(capMutex_);
    const platform::MediaTime before = cap_.lastAppliedDuration();
    platform::CaptureError error;
    switch (cap_.apply(*input, wanted, &error)) {
    case platform::FrameRateCap::Outcome::Applied:
        if (before.isNumeric()) {
            V2Logging::capture()->info("Setting fps, since existing: {:.1f} != {:.1f}", 1.0 / before.seconds(),
                                       1.0 / cap_.lastAppliedDuration().seconds());
        }
        break;
    case platform::FrameRateCap::Outcome::Refused: {
        // A block of its own: Clang 16 keeps the logger temporary of a log statement until the end of the
        // enclosing block, and would destroy it, never made, on the jump to a later case label.
        V2Logging::capture()->emergency("Failed to set FPS on {}. {}", input->device()->localizedName(),
                                        error.message);
        break;
    }
    case platform::FrameRateCap::Outcome::Unchanged:
    case platform::FrameRateCap::Outcome::NoSuitableRange:
    case platform::FrameRateCap::Outcome::NoFormat:
        break;
    }
}

} // namespace mbw
