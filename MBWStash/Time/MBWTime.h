#pragma once
// The audio model's clock: host-clock ticks, and frame-rate smoothing.
//
// The host clock is the default scheduler's clock (CLOCK_MONOTONIC in the program, a virtual clock in tests), in
// nanoseconds: MBW_USECONDS_TIMESCALE is 10^9 after the first read. Despite the name the unit is the tick.

#include <atomic>
#include <cstdint>

namespace mbw::stash {

extern std::atomic<double> MBW_USECONDS_TIMESCALE;

std::uint64_t mbw_useconds();
// (later - earlier) in whole milliseconds (an unsigned difference).
std::uint64_t mbw_time_difference_in_ms(std::uint64_t later, std::uint64_t earlier);
// A running frame rate: (1 - weight) x 1/elapsed + previous x weight; 0 for the first call and a null pointer.
double calculateFramesPerSecondWithWeighting(std::uint64_t* lastTime, double previousRate, double weight);
double calculateFramesPerSecond(std::uint64_t* lastTime, double previousRate);

} // namespace mbw::stash
