#include "Platform/Media/HostClock.h"

#include "Platform/Media/tests/MediaTimePrinting.h"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The steady clock (and so the schedulers) run on CLOCK_MONOTONIC: a host reading taken between two steady
// readings must fall between them, which a different clock (REALTIME, BOOTTIME after a suspend) would not.
TEST(HostClockTest, ReadsTheSameClockAsTheScheduler) {
    const std::int64_t before = steadyNanoseconds();
    const std::int64_t host = HostClock::nanoseconds();
    const std::int64_t after = steadyNanoseconds();
    EXPECT_LE(before, host);
    EXPECT_LE(host, after);
}

TEST(HostClockTest, NowIsTheClockInWholeMilliseconds) {
    const std::int64_t before = HostClock::nanoseconds();
    const MediaTime now = HostClock::now();
    const std::int64_t after = HostClock::nanoseconds();
    ASSERT_TRUE(now.isNumeric());
    EXPECT_EQ(now.timescale(), 1000);
    EXPECT_LE(before / 1'000'000, now.value());
    EXPECT_LE(now.value(), after / 1'000'000);
}

TEST(HostClockTest, NanosecondReadingsTruncateToMilliseconds) {
    struct Row {
        std::int64_t nanoseconds;
        std::int64_t milliseconds;
    };
    for (const Row& row : {Row{0, 0}, Row{999'999, 0}, Row{1'999'999, 1}, Row{2'000'000, 2},
                           Row{86'400'000'000'999'999, 86'400'000'000}}) {
        SCOPED_TRACE(row.nanoseconds);
        const MediaTime t = HostClock::timeFromNanoseconds(row.nanoseconds);
        EXPECT_EQ(t.timescale(), 1000);
        EXPECT_EQ(t.value(), row.milliseconds);
    }
}

} // namespace
} // namespace platform
