/*
 * Reads the monotonic clock and turns nanosecond readings into millisecond times, with now() using
 * the same conversion as readings supplied by callers.
 */
#include "Platform/Media/HostClock.h"

#include <time.h>

namespace platform {

namespace {
constexpr std::int32_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::int32_t kMillisecondsPerSecond = 1000;
} // namespace

std::int64_t HostClock::nanoseconds() {
    timespec ts{};
    // CLOCK_MONOTONIC cannot fail on Linux with a valid pointer.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

MediaTime HostClock::now() {
    return timeFromNanoseconds(nanoseconds());
}

MediaTime HostClock::timeFromNanoseconds(std::int64_t nanoseconds) {
    // 1,999,999 ns gives 1 tick, not 2; -1 ns gives -1 tick, not 0.
    return MediaTime::make(nanoseconds, kNanosecondsPerSecond)
        .convertScale(kMillisecondsPerSecond, MediaTime::Rounding::TruncateWhenCoarser);
}

} // namespace platform
