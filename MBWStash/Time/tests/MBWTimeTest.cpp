/*
 * Drives the tick clock and the frame-rate smoothing with a virtual clock, so elapsed times are
 * exact.
 */
#include "MBWStash/Time/MBWTime.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

using namespace mbw::stash;

TEST(MBWTime, TicksFollowTheSchedulerClockAndFrameRatesConverge) {
    // A start above zero matters, since a stored time of 0 means "first call" to the frame-rate
    // functions.
    platform::VirtualClock clock{platform::Instant(std::chrono::hours(5))};
    const std::uint64_t start = mbw_useconds();
    EXPECT_EQ(MBW_USECONDS_TIMESCALE.load(), 1e9);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(mbw_time_difference_in_ms(mbw_useconds(), start), 1000u);

    std::uint64_t last = 0;
    EXPECT_EQ(calculateFramesPerSecond(nullptr, 0), 0.0);
    double rate = calculateFramesPerSecond(&last, 0);
    EXPECT_EQ(rate, 0.0) << "the first call";
    for (int frame = 0; frame < 200; ++frame) {
        clock.advance(std::chrono::microseconds(33333));
        rate = calculateFramesPerSecond(&last, rate);
    }
    // After 200 steps the starting rate of 0 weighs only 0.9^200, practically nothing.
    EXPECT_NEAR(rate, 30.0, 0.01);
}
