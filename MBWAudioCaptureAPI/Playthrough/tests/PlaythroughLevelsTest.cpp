// What a buffer reads as on the level meter, and the gain the engine divides out of the capture sink's monitor.
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using mbw::MBWAVAudioPlaythroughImpl;
using mbw::MeterTableWrapper;
using platform::AudioBuffer;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct LevelCase {
    const char* name;
    std::optional<std::vector<float>> samples; // stereo, interleaved; none: a hole
    float expected;
};

class BufferLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(BufferLevel, ReadsOnTheMeterAsExpected) {
    const LevelCase& c = GetParam();
    std::optional<AudioBuffer> buffer;
    if (c.samples)
        buffer = AudioBuffer::fromFloat32(48000, 2, *c.samples, platform::MediaTime());
    MeterTableWrapper table;
    const float level = MBWAVAudioPlaythroughImpl::inputLevelForBuffer(buffer, table);
    ASSERT_FALSE(std::isnan(level));
    EXPECT_NEAR(level, c.expected, 0.01);
}

// 0.01 full scale: mean square 1e-4, -40 dB, -31 dB after the offset.
INSTANTIATE_TEST_SUITE_P(
    Playthrough, BufferLevel,
    ::testing::Values(LevelCase{"hole", std::nullopt, 0.0f}, LevelCase{"empty", std::vector<float>{}, 0.0f},
                      LevelCase{"silence", std::vector<float>(960, 0.0f), 0.0f},
                      LevelCase{"fullScale", std::vector<float>(960, 1.0f), 100.0f},
                      LevelCase{"halfScale", std::vector<float>(960, 0.5f), 100.0f},
                      LevelCase{"quiet", std::vector<float>(960, 0.01f), 9.2836f},
                      LevelCase{"notANumber", std::vector<float>{0.5f, kNaN, 0.5f, 0.5f}, 0.0f},
                      LevelCase{"infinite", std::vector<float>{kInf, 0.0f}, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
