/*
 * Checks how MediaClock turns host time into item time and back, on a ten-second movie. The tests
 * pass in each host instant themselves, so nothing sleeps and results compare exactly.
 */
#include "Platform/Movie/MediaClock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Well past the movie's 10 s, so host time mistaken for item time shows up as a wrong answer.
const Instant kClockStart = Instant(100s);

TEST(MediaClockTest, RunsAtItsRateAndStaysWithinTheMovie) {
    struct Case {
        const char* name;
        double rate;
        Duration from;
        Duration after;
        Duration expected;
    };
    // Expected is from + rate * after, held within the movie: 9 s + 5 s would be 14 s, so 10 s.
    // Negative and NaN rates act as 0.
    const Case cases[] = {
        {"stopped", 0.0, 2s, 5s, 2s},
        {"normal", 1.0, 2s, 500ms, 2500ms},
        {"double", 2.0, 2s, 500ms, 3s},
        {"half", 0.5, 0s, 1s, 500ms},
        {"held at the end", 1.0, 9s, 5s, 10s},
        {"negative rate stops", -1.0, 3s, 1s, 3s},
        {"NaN rate stops", std::numeric_limits<double>::quiet_NaN(), 3s, 1s, 3s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaClock clock(10s);
        clock.jump(c.from, kClockStart);
        clock.setRate(c.rate, kClockStart);
        EXPECT_EQ(clock.itemAt(kClockStart + c.after), c.expected);
    }
}

TEST(MediaClockTest, ChangingTheRateKeepsThePositionReached) {
    MediaClock clock(10s);
    clock.setRate(1.0, kClockStart);
    clock.setRate(0.0, kClockStart + 3s);
    EXPECT_EQ(clock.itemAt(kClockStart + 60s), 3s);
    // The 57 s spent stopped add nothing: 3 s plus one second at double rate makes 5 s.
    clock.setRate(2.0, kClockStart + 60s);
    EXPECT_EQ(clock.itemAt(kClockStart + 61s), 5s);
}

TEST(MediaClockTest, JumpsAreHeldWithinTheMovie) {
    MediaClock clock(10s);
    clock.jump(-5s, kClockStart);
    EXPECT_EQ(clock.itemAt(kClockStart), 0s);
    clock.jump(Duration::max(), kClockStart);
    EXPECT_EQ(clock.itemAt(kClockStart), 10s);
}

TEST(MediaClockTest, TellsWhenAnItemTimeIsReached) {
    MediaClock clock(10s);
    EXPECT_EQ(clock.hostWhenReaching(5s, kClockStart), kNever) << "stopped";
    clock.setRate(2.0, kClockStart);
    EXPECT_EQ(clock.hostWhenReaching(5s, kClockStart), kClockStart + 2500ms);
    EXPECT_EQ(clock.hostWhenReaching(0s, kClockStart + 1s), kClockStart + 1s) << "already passed: now";
    EXPECT_EQ(clock.hostWhenReaching(11s, kClockStart), kNever) << "beyond the end";
    // The end itself can be reached: 10 s at double rate falls 5 s after the start.
    EXPECT_EQ(clock.itemAt(clock.hostWhenReaching(10s, kClockStart)), 10s);
}

} // namespace
} // namespace platform
