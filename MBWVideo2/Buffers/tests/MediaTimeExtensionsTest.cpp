// The media clock and the clock-face label.
#include "MBWVideo2/Buffers/MediaTimeExtensions.h"

#include "Platform/Media/HostClock.h"

#include <gtest/gtest.h>

using mbw::MediaTimeExtensions;
using platform::MediaTime;

// Times are turned into clock-face labels, and the media clock is compared with the host clock.
// The label table runs from ordinary times through signs and non-numeric times to the largest
// value.
TEST(MediaTimeExtensions, ClockFaceLabels) {
    struct Case {
        MediaTime time;
        const char* label;
    };
    // Hours appear once there is at least one: 3723 s is 1 h, 2 min and 3 s, while 3599.9 s stays
    // at two parts. For -61, both -61 / 60 and its remainder are -1.
    const std::vector<Case> cases{
        {MediaTime::zero(), "00:00"},
        {MediaTime::make(599, 10), "00:59"},      // 59.9 s: truncated, not rounded
        {MediaTime::make(35999, 10), "59:59"},    // 3599.9 s
        {MediaTime::make(3600, 1), "01:00:00"},
        {MediaTime::make(3723, 1), "01:02:03"},
        {MediaTime::make(3723000, 1000), "01:02:03"},
        {MediaTime::make(360000, 1), "100:00:00"},
        {MediaTime::make(-61, 1), "-1:-1"},        // the remainder keeps the sign
        {MediaTime::invalid(), "00:00"},
        {MediaTime::indefinite(), "00:00"},
        {MediaTime::positiveInfinity(), "00:00"},
        {MediaTime::negativeInfinity(), "00:00"},
        // The largest time, as the double 2^63 seconds: no overflow in the parts.
        {MediaTime::make(INT64_MAX, 1), "2562047788015215:30:08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MediaTimeExtensions::hhmmssLabel(c.time).toStdString(), c.label);
    }
}

TEST(MediaTimeExtensions, NowIsTheHostClockInMilliseconds) {
    // Readings on either side bracket now(), so no tolerance is needed. Dividing drops the part
    // below a millisecond; a now() that rounded up could exceed the later reading.
    const std::int64_t before = platform::HostClock::nanoseconds() / 1'000'000;
    const MediaTime now = MediaTimeExtensions::now();
    const std::int64_t after = platform::HostClock::nanoseconds() / 1'000'000;
    EXPECT_EQ(now.timescale(), 1000);
    EXPECT_GE(now.value(), before);
    EXPECT_LE(now.value(), after);
}
