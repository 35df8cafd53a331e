#include "Platform/Media/AudioBuffer.h"

#include "Platform/Media/tests/MediaTimePrinting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

TEST(AudioBufferTest, FloatSamplesRoundTrip) {
    std::vector<float> samples = {0.0f, 0.25f, -0.5f, 1.0f, -1.0f, 0.125f}; // 3 stereo frames
    const AudioBuffer buffer = AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::make(5000, 1000));
    EXPECT_EQ(buffer.format(), (AudioFormat{48000, 2, AudioSampleFormat::Float32Interleaved}));
    EXPECT_EQ(buffer.frameCount(), 3);
    EXPECT_EQ(buffer.presentationTime(), MediaTime::make(5, 1));
    EXPECT_EQ(buffer.duration(), MediaTime::make(3, 48000));
    EXPECT_EQ(buffer.bytes().size(), samples.size() * sizeof(float));
    const std::vector<float> expected = samples;
    // The buffer holds its own copy: the caller may reuse its memory at once.
    samples.assign(samples.size(), 9.0f);
    EXPECT_EQ(buffer.toFloat(), expected);
}

TEST(AudioBufferTest, Int16ReadsAsFloat) {
    const std::vector<std::int16_t> samples = {0, 16384, -16384, -32768, 32767, 1};
    const AudioBuffer buffer = AudioBuffer::fromInt16(44100, 1, samples, MediaTime::zero());
    EXPECT_EQ(buffer.format().sampleFormat, AudioSampleFormat::Int16Interleaved);
    EXPECT_EQ(buffer.frameCount(), 6);
    EXPECT_EQ(buffer.toFloat(),
              (std::vector<float>{0.0f, 0.5f, -0.5f, -1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f}));
}

TEST(AudioBufferTest, FromBytesMatchesTypedSamples) {
    const std::vector<std::int16_t> samples = {100, -200, 300, -400};
    std::vector<std::byte> raw(samples.size() * sizeof(std::int16_t));
    std::memcpy(raw.data(), samples.data(), raw.size());
    const AudioFormat format{48000, 2, AudioSampleFormat::Int16Interleaved};
    const AudioBuffer fromBytes = AudioBuffer::fromBytes(format, raw, MediaTime::make(1, 10));
    EXPECT_EQ(fromBytes, AudioBuffer::fromInt16(48000, 2, samples, MediaTime::make(1, 10)));
    EXPECT_EQ(fromBytes.frameCount(), 2);
}

TEST(AudioBufferTest, RejectsMalformedInput) {
    const std::vector<float> three = {0.1f, 0.2f, 0.3f};
    const std::vector<std::byte> oddBytes(3);
    EXPECT_THROW(AudioBuffer::fromFloat32(0, 1, three, MediaTime::zero()), std::invalid_argument);
    EXPECT_THROW(AudioBuffer::fromFloat32(-48000, 1, three, MediaTime::zero()), std::invalid_argument);
    EXPECT_THROW(AudioBuffer::fromFloat32(48000, 0, three, MediaTime::zero()), std::invalid_argument);
    EXPECT_THROW(AudioBuffer::fromFloat32(48000, 2, three, MediaTime::zero()), std::invalid_argument);
    EXPECT_THROW(AudioBuffer::fromBytes({48000, 1, AudioSampleFormat::Int16Interleaved}, oddBytes, MediaTime::zero()),
                 std::invalid_argument);
    EXPECT_THROW(AudioBuffer::fromBytes({48000, 1, AudioSampleFormat{}}, {}, MediaTime::zero()),
                 std::invalid_argument);
}

TEST(AudioBufferTest, CopiesShareOneImmutableBlock) {
    const std::vector<float> samples(1024, 0.5f);
    const AudioBuffer buffer = AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::make(7, 1));
    const AudioBuffer copy = buffer;
    EXPECT_EQ(copy.bytes().data(), buffer.bytes().data());
    EXPECT_EQ(copy, buffer);

    // Equality is by content and time, not by block.
    EXPECT_EQ(AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::make(7000, 1000)), buffer);
    EXPECT_NE(AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::make(8, 1)), buffer);
    std::vector<float> changed = samples;
    changed.back() = 0.25f;
    EXPECT_NE(AudioBuffer::fromFloat32(48000, 2, changed, MediaTime::make(7, 1)), buffer);
    EXPECT_NE(AudioBuffer::fromFloat32(44100, 2, samples, MediaTime::make(7, 1)), buffer);
}

TEST(AudioBufferTest, EmptyBuffer) {
    const AudioBuffer empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.format().isValid());
    EXPECT_FALSE(empty.duration().isValid());
    EXPECT_TRUE(empty.bytes().empty());
    EXPECT_TRUE(empty.toFloat().empty());
    EXPECT_EQ(empty, AudioBuffer());

    const AudioBuffer noFrames = AudioBuffer::fromFloat32(48000, 2, {}, MediaTime::zero());
    EXPECT_TRUE(noFrames.isEmpty());
    EXPECT_EQ(noFrames.duration(), MediaTime::zero());
}

} // namespace
} // namespace platform
