/*
 * Checks the lookup that turns decibels into a meter position from 0 to 1. The wrapper is tried at
 * chosen points and along its whole range, and the table itself is checked for its step, its ends
 * and the minimum it refuses.
 */
#include "MBWAudioCaptureAPI/LevelMonitoring/MeterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using mbw::MeterTable;
using mbw::MeterTableWrapper;

namespace {

struct MeterCase {
    double decibels;
    double expected;
};

class MeterTableValues : public ::testing::TestWithParam<MeterCase> {};

TEST_P(MeterTableValues, MapsDecibelsOntoTheMeter) {
    MeterTableWrapper wrapper;
    EXPECT_NEAR(wrapper.valueAt(GetParam().decibels), GetParam().expected, 1e-3);
}

// -20 dB: entry 199 of 800, 10^(-0.99625) lifted by the -80 dB floor and taken to the power 1/1.5.
INSTANTIATE_TEST_SUITE_P(Wrapper, MeterTableValues,
                         ::testing::Values(MeterCase{-90.0, 0.0}, MeterCase{-80.0, 0.0}, MeterCase{-20.0, 0.2166},
                                           MeterCase{-6.0, 0.6354}, MeterCase{0.0, 1.0}, MeterCase{9.0, 1.0},
                                           MeterCase{-std::numeric_limits<double>::infinity(), 0.0},
                                           MeterCase{std::numeric_limits<double>::infinity(), 1.0},
                                           MeterCase{std::numeric_limits<double>::quiet_NaN(), 0.0}));

TEST(MeterTable, RisesWithLoudnessAcrossTheWholeRange) {
    MeterTableWrapper wrapper;
    double previous = -1.0;
    // The step of 0.05 dB is about half a table entry, so the sweep visits each entry and also
    // sees neighbours share a value, which is why equal values pass.
    for (double db = -80.0; db < 0.0; db += 0.05) {
        const double value = wrapper.valueAt(db);
        ASSERT_GE(value, previous) << db;
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 1.0);
        previous = value;
    }
    EXPECT_GT(previous, 0.99);
}

TEST(MeterTable, HoldsTheResolutionAndScaleOfItsMaking) {
    const auto table = MeterTable::make(-80.0f, 800, 1.5f);
    ASSERT_TRUE(table);
    // The 800 entries span 799 steps, about -0.1001 dB each. The scale is the inverse, about -9.99
    // entries per dB, so -20 dB gives 199.75 and lands in entry 199.
    EXPECT_FLOAT_EQ(table->decibelResolution(), -80.0f / 799.0f);
    EXPECT_FLOAT_EQ(table->scaleFactor(), 799.0f / -80.0f);
    ASSERT_EQ(table->table().size(), 800u);
    EXPECT_FLOAT_EQ(table->table().front(), 1.0f);
    EXPECT_NEAR(table->table().back(), 0.0f, 1e-6);
}

TEST(MeterTable, ANonNegativeMinimumMakesNoTable) {
    EXPECT_EQ(MeterTable::make(0.0f, 800, 1.5f), nullptr);
    EXPECT_EQ(MeterTable::make(10.0f, 800, 1.5f), nullptr);
}

} // namespace
