#pragma once
// Capping a camera's frame rate at the rate a stream wants: the camera is set to the fastest frame duration it
// supports that is not faster than the wanted rate, as its minimum frame duration.

#include "Platform/Capture/CaptureSession.h"
#include "Platform/Media/MediaTime.h"

#include <optional>
#include <vector>

namespace platform {

// 1 / the rate truncated to a whole number (29.97 gives 1/29 s). A rate below 1, not a number or infinite counts
// as 1 frame per second; one above the largest 32-bit number counts as that number.
MediaTime frameDurationForRate(double framesPerSecond);

// The shortest duration among `ranges` that is not shorter than `wanted`: a discrete rate as it is, a continuous
// range at `wanted` itself when it lies inside, a stepwise one at the first step at or after `wanted`. Absent when
// every supported duration is shorter (the camera only runs faster than wanted) or `wanted` is not a number.
std::optional<MediaTime> chooseFrameDuration(const std::vector<FrameRateRange>& ranges, MediaTime wanted);

// The cap of one camera, remembered between calls so that a wanted rate that stays within 1 frame per second of
// the one last applied costs nothing. Not thread-safe: one owner.
class FrameRateCap {
public:
    enum class Outcome : std::uint8_t {
        Applied = 1,         // the device took a new minimum frame duration
        Unchanged = 2,       // within 1 frame per second of the rate last applied
        NoSuitableRange = 3, // the active format runs only faster than wanted: nothing set
        NoFormat = 4,        // the device has no active format (a microphone)
        Refused = 5,         // the device refused the setting; it is tried again next time
    };

    Outcome apply(CaptureDeviceInput& input, double wantedFramesPerSecond, CaptureError* error = nullptr);

    // The wanted duration last applied successfully; invalid before.
    MediaTime lastAppliedDuration() const { return lastApplied_; }
    // Forget it (a new device), so the next apply() sets the device again.
    void reset() { lastApplied_ = MediaTime(); }

private:
    MediaTime lastApplied_;
};

} // namespace platform
