/*
 * Checks how AudioBuffer is built from float, 16-bit or raw byte samples and read back as floats,
 * and how AudioFormat derives frame and byte sizes. Samples come from local vectors, and the
 * expected frame counts and durations follow from the sample count, channel count and rate.
 * Malformed input is expected to throw std::invalid_argument instead of giving a shortened or
 * empty buffer. The two table tests trace each row, so a failure names the case that broke.
 * Buffers compare by content and time, which lets one way of building a buffer be checked against
 * another.
 */
#include "Platform/Media/AudioBuffer.h"

#include "Platform/Media/tests/MediaTimePrinting.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

TEST(AudioBufferTest, FloatSamplesRoundTrip) {
    std::vector<float> samples = {0.0f, 0.25f, -0.5f, 1.0f, -1.0f, 0.125f}; // 3 stereo frames
    // Six samples over two channels give 3 frames, so the duration below is 3/48000 s. The time
    // 5000/1000 is compared with 5/1 because == on MediaTime is numeric and ignores the timescale.
    const AudioBuffer buffer = AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::make(5000, 1000));
    EXPECT_EQ(buffer.format(), (AudioFormat{48000, 2, AudioSampleFormat::Float32Interleaved}));
    EXPECT_EQ(buffer.frameCount(), 3);
    EXPECT_EQ(buffer.presentationTime(), MediaTime::make(5, 1));
    EXPECT_EQ(buffer.duration(), MediaTime::make(3, 48000));
    EXPECT_EQ(buffer.bytes().size(), samples.size() * sizeof(float));
    // Copied before the source is overwritten below; comparing with `samples` itself would expect
    // the 9.0 values.
    const std::vector<float> expected = samples;
    // The buffer holds its own copy: the caller may reuse its memory at once.
    samples.assign(samples.size(), 9.0f);
    EXPECT_EQ(buffer.toFloat(), expected);
}

TEST(AudioBufferTest, Int16ReadsAsFloat) {
    // Samples are scaled by 1/32768: 16384 becomes 0.5 and -32768 exactly -1.0, while 32767 stays
    // just below 1.0. These quotients are exact in a float, so the vectors can be compared without
    // a tolerance.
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
    // Copying the memory keeps the machine's own byte order, the same order the typed factory
    // sees. The 8 bytes at 4 bytes per stereo frame give the 2 frames expected below.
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
    // Rate and channel count are fine here, but three samples leave the second stereo frame half
    // filled. A partial frame is refused, not dropped or padded.
    EXPECT_THROW(AudioBuffer::fromFloat32(48000, 2, three, MediaTime::zero()), std::invalid_argument);
    // The same rule in bytes: a mono 16-bit frame takes 2 bytes, so 3 bytes are one and a half
    // frames.
    EXPECT_THROW(AudioBuffer::fromBytes({48000, 1, AudioSampleFormat::Int16Interleaved}, oddBytes, MediaTime::zero()),
                 std::invalid_argument);
    // The byte span is empty, so no size can be at fault: the value-initialised sample format
    // alone must cause the throw.
    EXPECT_THROW(AudioBuffer::fromBytes({48000, 1, AudioSampleFormat{}}, {}, MediaTime::zero()),
                 std::invalid_argument);
}

// Rates and channel counts at and beyond their bounds, for both sample formats. A format out of bounds is refused
// before any size is computed from it: a channel count of 2^30 once made the bytes per frame overflow to 0 and the
// frame count divide by it.
TEST(AudioBufferTest, RatesAndChannelCountsAreBounded) {
    // Read from AudioFormat, not written as numbers, so that the rows at the limit and one past it
    // move along if a limit changes.
    constexpr int kMaxRate = AudioFormat::kMaxSampleRate;
    constexpr int kMaxChannels = AudioFormat::kMaxChannelCount;
    struct Row {
        int sampleRate;
        int channelCount;
        bool valid;
    };
    // Valid rows include both ends of the allowed range, and invalid rows start right next to
    // them: rate 0 and kMaxRate + 1, channel count 0 and kMaxChannels + 1.
    const std::vector<Row> rows = {
        {48000, 1, true},
        {44100, 2, true},
        {1, 1, true},
        {kMaxRate, kMaxChannels, true},
        {0, 2, false},
        {-1, 2, false},
        {-48000, 2, false},
        {INT_MIN, 2, false},
        {kMaxRate + 1, 2, false},
        {INT_MAX, 2, false},
        {48000, 0, false},
        {48000, -1, false},
        {48000, INT_MIN, false},
        {48000, kMaxChannels + 1, false},
        {48000, 0x10000000, false}, // 4 x 2^28 bytes per frame: fits, but no device has such a frame
        {48000, 0x20000000, false}, // 4 x 2^29 overflows int
        {48000, 0x40000000, false}, // 4 x 2^30 wrapped to 0: division by zero
        {48000, INT_MAX, false},
    };
    for (const Row& row : rows) {
        for (const AudioSampleFormat sampleFormat :
             {AudioSampleFormat::Float32Interleaved, AudioSampleFormat::Int16Interleaved}) {
            SCOPED_TRACE(testing::Message() << row.sampleRate << " Hz, " << row.channelCount << " channels, format "
                                            << int(sampleFormat));
            const AudioFormat format{row.sampleRate, row.channelCount, sampleFormat};
            EXPECT_EQ(format.isValid(), row.valid);
            // Three frames when the channel count is sane, else a few samples and none.
            const std::size_t sampleCount = row.valid ? std::size_t(row.channelCount) * 3 : 4;
            // Only the number of samples matters. A refused row uses a fixed 4, since sizing a
            // vector from its channel count could ask for an enormous block: a negative count
            // turns huge when converted to std::size_t.
            const std::vector<float> floats(sampleCount, 0.5f);
            const std::vector<std::int16_t> shorts(sampleCount, 1);
            // Picks the factory that matches the sample format and passes the first `count`
            // samples, so the same vectors serve the full, single and empty inputs.
            const auto make = [&](std::size_t count) {
                if (sampleFormat == AudioSampleFormat::Float32Interleaved) {
                    return AudioBuffer::fromFloat32(row.sampleRate, row.channelCount,
                                                    std::span(floats).first(count), MediaTime::zero());
                }
                return AudioBuffer::fromInt16(row.sampleRate, row.channelCount, std::span(shorts).first(count),
                                              MediaTime::zero());
            };
            if (row.valid) {
                EXPECT_EQ(format.bytesPerFrame(), format.bytesPerSample() * row.channelCount);
                const AudioBuffer buffer = make(sampleCount);
                EXPECT_EQ(buffer.frameCount(), 3);
                EXPECT_EQ(buffer.duration(), MediaTime::make(3, row.sampleRate));
                // Rebuilding from the buffer's own bytes must give an equal buffer. Both use time
                // zero, so a difference can only come from the format or the samples.
                EXPECT_EQ(AudioBuffer::fromBytes(format, buffer.bytes(), MediaTime::zero()), buffer);
            } else {
                // An invalid format reports 0 bytes per frame, so code that divides by this value
                // has to check the format first.
                EXPECT_EQ(format.bytesPerFrame(), 0);
                // The empty input matters: zero samples are a whole number of frames for whatever
                // channel count, so only a check of the format itself can refuse it.
                for (const std::size_t count : {std::size_t(0), std::size_t(1), sampleCount}) {
                    SCOPED_TRACE(testing::Message() << count << " samples");
                    EXPECT_THROW(make(count), std::invalid_argument);
                }
                EXPECT_THROW(AudioBuffer::fromBytes(format, {}, MediaTime::zero()), std::invalid_argument);
                // Zero frames would need zero bytes in a valid format, yet an invalid one must
                // still throw.
                EXPECT_THROW(format.byteCount(0), std::invalid_argument);
            }
        }
    }
}

// Byte sizes from frame counts, as the audio layers size their reads and ring buffers: exact where the size can
// exist, std::invalid_argument where it cannot, never a wrapped product.
TEST(AudioBufferTest, ByteCountOfFrames) {
    // 8, 128 and 2 bytes per frame.
    const AudioFormat stereo{48000, 2, AudioSampleFormat::Float32Interleaved};
    const AudioFormat widest{48000, AudioFormat::kMaxChannelCount, AudioSampleFormat::Float32Interleaved};
    const AudioFormat mono16{48000, 1, AudioSampleFormat::Int16Interleaved};
    // With a 64-bit ptrdiff_t this is 2^63 - 1. At 8 bytes per frame, 2^60 - 1 frames take 2^63 -
    // 8 bytes and fit, while 2^60 frames take 2^63 and do not. That product would still fit an
    // unsigned 64-bit size, so looking for wraparound alone would miss it.
    constexpr std::int64_t kLargest = PTRDIFF_MAX;
    struct Row {
        AudioFormat format;
        std::int64_t frames;
        std::optional<std::size_t> bytes; // none: std::invalid_argument
    };
    const std::vector<Row> rows = {
        {stereo, 0, 0},
        {stereo, 1, 8},
        {stereo, 48000, 384000},
        {widest, 1, 128},
        {widest, 384000, 49'152'000},
        {mono16, 3, 6},
        {stereo, -1, std::nullopt},
        {stereo, INT64_MIN, std::nullopt},
        {stereo, kLargest / 8, std::size_t(kLargest / 8 * 8)},
        {stereo, kLargest / 8 + 1, std::nullopt},       // beyond the largest object
        {widest, INT64_MAX, std::nullopt},             // 128 x 2^63 wraps 64 bits
        {widest, std::int64_t(1) << 57, std::nullopt}, // 2^64 exactly: wraps to 0
        {mono16, kLargest / 2, std::size_t(kLargest / 2 * 2)},
        {mono16, kLargest / 2 + 1, std::nullopt},
        {AudioFormat{48000, 0x40000000, AudioSampleFormat::Float32Interleaved}, 1, std::nullopt},
        {AudioFormat{0, 2, AudioSampleFormat::Float32Interleaved}, 1, std::nullopt},
        {AudioFormat{48000, 2, AudioSampleFormat{}}, 1, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.frames << " frames");
        if (row.bytes) {
            EXPECT_EQ(row.format.byteCount(row.frames), *row.bytes);
        } else {
            EXPECT_THROW(row.format.byteCount(row.frames), std::invalid_argument);
        }
    }
}

TEST(AudioBufferTest, CopiesShareOneImmutableBlock) {
    const std::vector<float> samples(1024, 0.5f);
    const AudioBuffer buffer = AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::make(7, 1));
    const AudioBuffer copy = buffer;
    // Equal data pointers show that the copy shares the samples; equal contents alone would also
    // hold for a deep copy.
    EXPECT_EQ(copy.bytes().data(), buffer.bytes().data());
    EXPECT_EQ(copy, buffer);

    // Equality is by content and time, not by block.
    EXPECT_EQ(AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::make(7000, 1000)), buffer);
    // From here each comparison changes one thing only: the time, then one sample, then the rate.
    // Each must be enough to make the buffers unequal.
    EXPECT_NE(AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::make(8, 1)), buffer);
    std::vector<float> changed = samples;
    // The last sample is the one changed, so a comparison that stops before the end of the block
    // would be caught.
    changed.back() = 0.25f;
    EXPECT_NE(AudioBuffer::fromFloat32(48000, 2, changed, MediaTime::make(7, 1)), buffer);
    EXPECT_NE(AudioBuffer::fromFloat32(44100, 2, samples, MediaTime::make(7, 1)), buffer);
}

// Two kinds of empty are kept apart. A default buffer has no valid format and therefore no valid
// duration, while a buffer built from no samples keeps its 48000 Hz stereo format and lasts
// exactly zero.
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
