/*
 * Feeds readings to an AudioLevelBallistics at times set by a virtual clock, then checks the held
 * value, the bounds, the lit flag, the linear value and the log line. Most expected numbers follow
 * from two rules: a higher reading is taken at once, and a lower one lets the held value fall by
 * 30 dB a second. Each test gets a fresh fixture, so nothing carries over between tests.
 */
#include "MBWVideo2/Audio/AudioLevelBallistics.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using mbw::AudioLevel;
using mbw::AudioLevelBallistics;

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

class Ballistics : public ::testing::Test {
protected:
    // Declared before the ballistics, so it is constructed first and destroyed last.
    platform::VirtualClock clock{platform::Instant(std::chrono::hours(2))};
    AudioLevelBallistics ballistics;

    // Applies readings `milliseconds` apart.
    void feed(std::initializer_list<std::pair<int, float>> readings) {
        for (const auto& [milliseconds, db] : readings) {
            // Time moves before the reading is applied, so the first number of a pair is the gap
            // since the previous reading.
            clock.advance(std::chrono::milliseconds(milliseconds));
            ballistics.compute(db);
        }
    }
};

} // namespace

TEST_F(Ballistics, ANewObjectIsResetUnlitAndShowsNothing) {
    EXPECT_EQ(ballistics.linearValue(0, 1), 0.0f);
    EXPECT_FALSE(ballistics.isLit());
    EXPECT_EQ(ballistics.lastValueDB(), kMinusInfinity);
    // The bounds start the wrong way round, so that any finite reading lies below the low one and
    // above the peak.
    EXPECT_EQ(ballistics.lowestValue(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ballistics.peakValue(), kMinusInfinity);
    EXPECT_EQ(AudioLevel(), AudioLevel(kMinusInfinity, false));
}

TEST_F(Ballistics, ReadingsMoveTheHeldValueAndTheBounds) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> readings;
        float held;
        float low;
        float peak;
        bool lit;
        float linear; // NaN: not checked
    };
    const float unchecked = std::numeric_limits<float>::quiet_NaN();
    // Third row: half a second takes 15 dB off -10, giving -25, while the low bound follows the
    // reading to -60. Fourth: two seconds take 60 dB, so the held value and the low bound reach
    // -70, under the reading of -20. Fifth: five seconds lead to -160, and the next reading sets
    // the low bound to -30 but leaves the peak at -10.
    const Case cases[] = {
        {"one reading: all three equal", {{0, -20}}, -20, -20, -20, false, 0},
        {"instant attack", {{0, -40}, {10, -10}}, -10, -40, -10, true, 0.3162f},
        {"falls 30 dB a second", {{0, -10}, {500, -60}}, -25, -60, -10, true, unchecked},
        {"the fall may pass below the reading", {{0, -10}, {2000, -20}}, -70, -70, -10, false, unchecked},
        {"a low bound below -100 is re-seeded", {{0, -10}, {5000, -20}, {10, -30}}, -30, -30, -10, false, unchecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one object, so its bounds are cleared before each; the clock simply runs
        // on.
        ballistics.resetBounds();
        for (const auto& [ms, db] : c.readings) {
            clock.advance(std::chrono::milliseconds(ms));
            ballistics.compute(db);
        }
        EXPECT_NEAR(ballistics.lastValueDB(), c.held, 0.01);
        EXPECT_NEAR(ballistics.lowestValue(), c.low, 0.01);
        EXPECT_NEAR(ballistics.peakValue(), c.peak, 0.01);
        EXPECT_EQ(ballistics.isLit(), c.lit);
        // NaN is unequal even to itself, so the marker can only be found with isnan.
        if (!std::isnan(c.linear)) {
            EXPECT_NEAR(ballistics.linearValue(0, 1), c.linear, 0.001);
        }
    }
}

TEST_F(Ballistics, SilenceIsTheFloorSoASilentMeterShowsEmptyNotFull) {
    // A silent source from the start: the meter stays at the bottom.
    feed({{0, kMinusInfinity}});
    EXPECT_FLOAT_EQ(ballistics.lastValueDB(), AudioLevelBallistics::kFloorDB);
    feed({{50, kMinusInfinity}});
    // At most the floor, not equal to it: the fall goes on below the floor, by up to 1.5 dB in
    // these 50 ms.
    EXPECT_LE(ballistics.lastValueDB(), AudioLevelBallistics::kFloorDB);
    EXPECT_LT(ballistics.linearValue(0, 1), 0.001f);
    EXPECT_FALSE(ballistics.isLit());

    // Silence after real readings: the held value falls as for any lower reading, it does not jump up.
    ballistics.resetBounds();
    feed({{0, -40}, {10, -10}, {100, kMinusInfinity}});
    // 100 ms take 3 dB off -10. The low bound takes the silent reading itself, counted as the
    // floor.
    EXPECT_NEAR(ballistics.lastValueDB(), -13.0f, 0.01);
    EXPECT_FLOAT_EQ(ballistics.lowestValue(), AudioLevelBallistics::kFloorDB);
    EXPECT_FLOAT_EQ(ballistics.peakValue(), -10.0f);
    EXPECT_LT(ballistics.linearValue(0, 1), 0.3f);
}

TEST_F(Ballistics, AReadingThatIsNotANumberIsDropped) {
    feed({{0, -40}, {10, -10}});
    const auto time = ballistics.lastValueTime();
    // The clock has to move first, or a dropped reading that still stored its time would go
    // unnoticed.
    clock.advance(std::chrono::milliseconds(100));
    ballistics.compute(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(ballistics.lastValueDB(), -10.0f);
    EXPECT_EQ(ballistics.lastValueTime(), time);
    EXPECT_TRUE(ballistics.isLit());
}

TEST_F(Ballistics, AnUnboundedReadingIsFullScaleNotSilence) {
    // Samples that overflowed read as plus infinity: the meter goes full and lit, then falls from full scale.
    feed({{0, -60}, {10, -30}, {10, std::numeric_limits<float>::infinity()}});
    EXPECT_FLOAT_EQ(ballistics.lastValueDB(), AudioLevelBallistics::kFullScaleDB);
    EXPECT_FLOAT_EQ(ballistics.peakValue(), AudioLevelBallistics::kFullScaleDB);
    EXPECT_FLOAT_EQ(ballistics.linearValue(0, 1), 1.0f);
    EXPECT_TRUE(ballistics.isLit());
    feed({{100, -60}});
    EXPECT_FLOAT_EQ(ballistics.lastValueDB(), -3.0f);
}

TEST_F(Ballistics, AResetReadingForgetsThePeak) {
    feed({{0, -5}});
    // No time has passed since -5, so without the reset flag the held value would not have fallen
    // at all.
    ballistics.compute(AudioLevel(-30, true));
    EXPECT_FLOAT_EQ(ballistics.peakValue(), -30.0f);
    EXPECT_FLOAT_EQ(ballistics.lowestValue(), -30.0f);
    EXPECT_FLOAT_EQ(ballistics.lastValueDB(), -30.0f);
}

TEST_F(Ballistics, LitIsPublishedOnlyWhenItChanges) {
    std::vector<bool> heard;
    auto subscription = ballistics.isLitPublisher().sink([&](bool lit) { heard.push_back(lit); });
    feed({{0, -40}, {10, -10}, {10, -10}, {10, -12}, {3000, -40}});
    // The first false is the current value, heard on subscribing. The step to -10 lights it, the
    // next two readings change nothing, and three seconds of falling put it out.
    EXPECT_EQ(heard, (std::vector<bool>{false, true, false}));
}

TEST_F(Ballistics, TheLogLineNamesTheObjectAndKeepsOutsideTextPlain) {
    EXPECT_NE(ballistics.logLine(-10).indexOf(": name: not set: Value: -10.000."), -1);
    // The name holds printf conversions, which must come out as plain characters.
    ballistics.setLoggingName(QString("mic %s %n"));
    EXPECT_NE(ballistics.logLine(-10).indexOf(": name: mic %s %n: "), -1);
    ballistics.setLog(true);
    feed({{0, -10}}); // writes the line; nothing in it is read as a format
}
