/*
 * Turns one display into a running capture session. makeCapturing() checks the screen, then the
 * permission, opens an input for the display, sets its rate and only then sets up the session
 * around it. Later versions of the stream arrive through follow() and streamChanged() on the main
 * queue, and both paths end in applyRate(). That one uses screenInput_ unchecked, so a capturer
 * without an input must never get out of makeCapturing().
 */
#include "MBWVideo2/Capture/Screen/ScreenCapturer.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Capture/FrameRateCap.h"

namespace mbw {

ScreenCapturer::ScreenCapturer(std::shared_ptr<AVFScreenStream> stream, std::shared_ptr<platform::DispatchQueue> queue)
    : AVFAbstractPublishableCapturer(kQueueLabel, false, std::move(queue)), stream_(std::move(stream)) {}

ScreenCapturer::~ScreenCapturer() {
    subscriptions().clear();
    V2Logging::capture()->debug("Bye");
}

std::shared_ptr<ScreenCapturer> ScreenCapturer::makeCapturing(const std::shared_ptr<AVFScreenStream>& stream,
                                                              std::shared_ptr<platform::DispatchQueue> queue) {
    if (!stream || !stream->screen()) {
        V2Logging::capture()->emergency("Stream does not contain a screen/displayID");
        return nullptr;
    }
    // Another program's pixels: nothing is made while the user has not allowed it.
    if (!ScreenRecordingPermission::allowsCapture())
        return nullptr;
    const std::uint32_t displayID = stream->screen()->displayID;
    // Plain new, because the constructor is private and std::make_shared could not call it.
    std::shared_ptr<ScreenCapturer> capturer(new ScreenCapturer(stream, std::move(queue)));
    // Set before make() calls follow(), whose sink copies it; an empty self_ there would make the
    // sink drop each state unseen.
    capturer->self_ = capturer;
    capturer->screenInput_ = platform::ScreenCaptureInput::make(displayID, capturer->sampleBufferQueue());
    if (!capturer->screenInput_) {
        V2Logging::capture()->warning("Could not create an AV input for display ID: {}", displayID);
        return nullptr;
    }
    capturer->applyRate(stream->wantedFps());
    capturer->setupSimpleSessionWithSingleInput(capturer->screenInput_);
    capturer->debugging()->setDebugLine(QStringLiteral("Screen"),
                                        QStringLiteral("Using screen with display: %1").arg(displayID));
    return capturer;
}

void ScreenCapturer::follow(const platform::Publisher<std::shared_ptr<BaseStreamImpl>>& latestVersions) {
    // Weakly: the subscription lives in the capturer, and must not keep it alive.
    latestVersions.receiveOn(platform::DispatchQueue::main())
        .sink([weak = self_](const std::shared_ptr<BaseStreamImpl>& latest) {
            if (const auto capturer = weak.lock())
                capturer->streamChanged(latest);
        })
        .store(subscriptions());
}

void ScreenCapturer::streamChanged(const std::shared_ptr<BaseStreamImpl>& latest) {
    // A null value and a stream of another kind both cast to null, and the rate applied last
    // stays.
    const auto screen = std::dynamic_pointer_cast<AVFScreenStream>(latest);
    if (!screen)
        return;
    applyRate(screen->wantedFps());
}

void ScreenCapturer::applyRate(double framesPerSecond) {
    platform::CaptureError error;
    // A failure is only logged: making the capturer goes on, and the next version of the stream
    // tries again.
    if (!screenInput_->setActiveMinFrameDuration(platform::frameDurationForRate(framesPerSecond), &error))
        V2Logging::capture()->warning("Could not set the frame rate of {}: {}", captureDescription(), error.message);
}

QString ScreenCapturer::captureDescription() const {
    return stream_->name() + QStringLiteral(" screen capturer");
}

void ScreenCapturer::addApplicableOutputToSession() {
    addVideoOutputDroppingLateFrames();
}

} // namespace mbw
