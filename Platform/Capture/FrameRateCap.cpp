#include "Platform/Capture/FrameRateCap.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {

MediaTime frameDurationForRate(double framesPerSecond) {
    // NaN and the infinities never reach a division or a truncation.
    if (!std::isfinite(framesPerSecond) || framesPerSecond < 1.0)
        return MediaTime::make(1, 1);
    constexpr double kLargest = double(std::numeric_limits<std::int32_t>::max());
    const std::int32_t whole = framesPerSecond >= kLargest ? std::numeric_limits<std::int32_t>::max()
                                                           : std::int32_t(framesPerSecond);
    return MediaTime::make(1, whole);
}

namespace {

// The first duration of `range` at or after `wanted`, absent when the whole range is shorter.
std::optional<MediaTime> candidate(const FrameRateRange& range, MediaTime wanted) {
    if (!range.minFrameDuration.isNumeric())
        return std::nullopt;
    const MediaTime slowest = range.maxFrameDuration.isNumeric() ? range.maxFrameDuration : range.minFrameDuration;
    if (range.minFrameDuration >= wanted)
        return range.minFrameDuration;
    if (slowest < wanted)
        return std::nullopt;
    // wanted lies strictly inside (min, slowest].
    if (!range.step.isNumeric() || range.step <= MediaTime::zero())
        return wanted;
    // Stepwise: min + k * step, the first at or after wanted. Worked in seconds: the grid comes from a driver
    // in whole fractions, and the answer is rounded back to the grid's time scale.
    const double stepSeconds = range.step.seconds();
    const double steps = std::ceil((wanted.seconds() - range.minFrameDuration.seconds()) / stepSeconds - 1e-9);
    const MediaTime onGrid = MediaTime::makeWithSeconds(range.minFrameDuration.seconds() + steps * stepSeconds,
                                                        std::max(range.step.timescale(),
                                                                 range.minFrameDuration.timescale()));
    return onGrid <= slowest ? onGrid : slowest;
}

} // namespace

std::optional<MediaTime> chooseFrameDuration(const std::vector<FrameRateRange>& ranges, MediaTime wanted) {
    if (!wanted.isNumeric())
        return std::nullopt;
    std::optional<MediaTime> best;
    for (const FrameRateRange& range : ranges) {
        const std::optional<MediaTime> duration = candidate(range, wanted);
        if (duration && (!best || *duration < *best))
            best = duration;
    }
    return best;
}

FrameRateCap::Outcome FrameRateCap::apply(CaptureDeviceInput& input, double wantedFramesPerSecond,
                                          CaptureError* error) {
    const MediaTime wanted = frameDurationForRate(wantedFramesPerSecond);
    if (lastApplied_.isNumeric()) {
        const double oldRate = 1.0 / lastApplied_.seconds();
        const double newRate = 1.0 / wanted.seconds();
        if (std::abs(oldRate - newRate) <= 1.0)
            return Outcome::Unchanged;
    }
    const std::optional<CaptureDeviceFormat> format = input.activeFormat();
    if (!format)
        return Outcome::NoFormat;
    const std::optional<MediaTime> chosen = chooseFrameDuration(format->frameRateRanges, wanted);
    if (!chosen)
        return Outcome::NoSuitableRange;
    CaptureError refusal;
    if (!input.setActiveMinFrameDuration(*chosen, &refusal)) {
        if (error)
            *error = refusal;
        return Outcome::Refused;
    }
    // Only now: a refused setting is tried again with the next wanted rate, however close.
    lastApplied_ = wanted;
    return Outcome::Applied;
}

} // namespace platform
