#pragma once
// The host clock: CLOCK_MONOTONIC, the clock that platform::RealScheduler runs on. Every presentation time of
// captured, rendered and recorded media is a reading of this clock.

#include "Platform/Media/MediaTime.h"

#include <cstdint>

namespace platform {

class HostClock {
public:
    // Nanoseconds since an unspecified start (boot). Never goes back. Thread-safe.
    static std::int64_t nanoseconds();

    // The current host time at timescale 1000 (milliseconds), rounded toward zero. Thread-safe.
    static MediaTime now();

    // A host-clock reading in nanoseconds (e.g. a capture timestamp taken on CLOCK_MONOTONIC) as a time at
    // timescale 1000, rounded as now() rounds.
    static MediaTime timeFromNanoseconds(std::int64_t nanoseconds);
};

} // namespace platform
