/*
 * Reads the default scheduler's clock as unsigned ticks and derives millisecond differences and a
 * smoothed frame rate from them. The timescale stays 0 until mbw_useconds() first runs, so the
 * functions that divide by it make sure of that call beforehand.
 */
#include "MBWStash/Time/MBWTime.h"

#include "Platform/Dispatch/Scheduler.h"

namespace mbw::stash {

std::atomic<double> MBW_USECONDS_TIMESCALE{0.0};

std::uint64_t mbw_useconds() {
    if (MBW_USECONDS_TIMESCALE.load(std::memory_order_relaxed) == 0.0)
        MBW_USECONDS_TIMESCALE.store(1e9, std::memory_order_relaxed);
    const auto now = platform::Scheduler::defaultScheduler()->now().time_since_epoch().count();
    return std::uint64_t(now);
}

std::uint64_t mbw_time_difference_in_ms(std::uint64_t later, std::uint64_t earlier) {
    if (MBW_USECONDS_TIMESCALE.load() == 0.0)
        mbw_useconds();
    return std::uint64_t(double(later - earlier) / (MBW_USECONDS_TIMESCALE.load() / 1000.0));
}

double calculateFramesPerSecondWithWeighting(std::uint64_t* lastTime, double previousRate, double weight) {
    if (!lastTime)
        return 0;
    const std::uint64_t now = mbw_useconds();
    // Zero marks the first call: elapsed becomes 0, the answer is 0, and the next call has a start
    // time.
    if (*lastTime == 0)
        *lastTime = now;
    const double elapsed = double(now - *lastTime) / MBW_USECONDS_TIMESCALE.load();
    *lastTime = now;
    if (elapsed > 0)
        return (1 - weight) * (1 / elapsed) + previousRate * weight;
    return 0;
}

double calculateFramesPerSecond(std::uint64_t* lastTime, double previousRate) {
    // With a previous rate of 20 and 1/30 s elapsed this gives about 0.1 x 30 + 0.9 x 20 = 21.
    return calculateFramesPerSecondWithWeighting(lastTime, previousRate, double(0.9f));
}

} // namespace mbw::stash
