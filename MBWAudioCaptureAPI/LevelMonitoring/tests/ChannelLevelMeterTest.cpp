// Average power over what came since the last read; peak over the last second.
#include "MBWAudioCaptureAPI/LevelMonitoring/ChannelLevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using mbw::ChannelLevelMeter;

namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(ChannelLevelMeter, AveragesTheMeanSquareOfEverythingSinceTheLastRead) {
    ChannelLevelMeter meter;
    EXPECT_TRUE(meter.read(0).empty());
    // Left: 1.0 then 0.0 (mean square 0.5, -3.01 dB); right: 0.1 throughout (-20 dB).
    const std::vector<float> first{1.0f, 0.1f, 1.0f, 0.1f};
    const std::vector<float> second{0.0f, 0.1f, 0.0f, 0.1f};
    meter.add(first, 2, 0);
    meter.add(second, 2, 10 * kMs);
    auto readings = meter.read(20 * kMs);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_NEAR(readings[0].averagePowerLevel, -3.0103, 1e-3);
    EXPECT_NEAR(readings[1].averagePowerLevel, -20.0, 1e-3);
    EXPECT_NEAR(readings[0].peakHoldLevel, 0.0, 1e-6);

    // Nothing since: the last average stands (the server's next block may be seconds away), the peak still held.
    readings = meter.read(30 * kMs);
    EXPECT_NEAR(readings[0].averagePowerLevel, -3.0103, 1e-3);
    EXPECT_NEAR(readings[1].averagePowerLevel, -20.0, 1e-3);
    EXPECT_NEAR(readings[0].peakHoldLevel, 0.0, 1e-6);
}

// An audio server that delivers a block every 1.7 s: every tick between two blocks reads the last block's level,
// never silence; a source that stops for longer than the hold reads as silent, and comes back with its next block.
TEST(ChannelLevelMeter, KeepsTheLastAverageBetweenBlocksUntilTheHoldRunsOut) {
    ChannelLevelMeter meter;
    const std::vector<float> loud(1024, 0.5f); // -6.02 dB
    const std::int64_t tick = 1'000'000'000 / 15;
    std::int64_t now = 0;
    for (int block = 0; block < 4; ++block, now += 1700 * kMs) {
        meter.add(loud, 1, now);
        for (std::int64_t t = now; t < now + 1700 * kMs; t += tick)
            ASSERT_NEAR(meter.read(t)[0].averagePowerLevel, -6.0206, 1e-3) << "block " << block << " at " << t;
    }
    const std::int64_t lastBlock = now - 1700 * kMs;
    EXPECT_NEAR(meter.read(lastBlock + ChannelLevelMeter::kAverageHoldNanoseconds)[0].averagePowerLevel, -6.0206,
                1e-3);
    EXPECT_EQ(meter.read(lastBlock + ChannelLevelMeter::kAverageHoldNanoseconds + kMs)[0].averagePowerLevel,
              -std::numeric_limits<float>::infinity());
    meter.add(std::vector<float>(64, 0.1f), 1, now + 6000 * kMs);
    EXPECT_NEAR(meter.read(now + 6000 * kMs)[0].averagePowerLevel, -20.0, 1e-3);
}

TEST(ChannelLevelMeter, HoldsThePeakForOneSecond) {
    ChannelLevelMeter meter;
    meter.add(std::vector<float>{0.5f}, 1, 0);
    meter.add(std::vector<float>{0.1f}, 1, 500 * kMs);
    EXPECT_NEAR(meter.read(900 * kMs)[0].peakHoldLevel, -6.0206, 1e-3);
    EXPECT_NEAR(meter.read(1200 * kMs)[0].peakHoldLevel, -20.0, 1e-3);
    EXPECT_EQ(meter.read(1600 * kMs)[0].peakHoldLevel, -std::numeric_limits<float>::infinity());
}

// A playthrough feeds its meters whether or not a monitor reads them: what is kept must not grow with the time fed.
TEST(ChannelLevelMeter, KeepsOnlyASecondOfPeaksWhenNobodyReads) {
    ChannelLevelMeter meter;
    const std::vector<float> buffer(480 * 2, 0.25f);
    std::int64_t now = 0;
    for (int i = 0; i < 60 * 100; ++i, now += 10 * kMs)
        meter.add(buffer, 2, now);
    EXPECT_LE(meter.heldPeaks(), 2u * 101u);
    meter.add(std::vector<float>{0.5f, 0.5f}, 2, now);
    EXPECT_NEAR(meter.read(now)[0].peakHoldLevel, -6.0206, 1e-3);
    EXPECT_EQ(meter.read(now + 1100 * kMs)[0].peakHoldLevel, -std::numeric_limits<float>::infinity());
}

TEST(ChannelLevelMeter, LeavesOutSamplesThatAreNotNumbers) {
    ChannelLevelMeter meter;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    meter.add(std::vector<float>{nan, 0.5f, inf, 0.5f}, 1, 0);
    const auto readings = meter.read(0);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_NEAR(readings[0].averagePowerLevel, -6.0206, 1e-3);
    EXPECT_NEAR(readings[0].peakHoldLevel, -6.0206, 1e-3);
}

} // namespace
