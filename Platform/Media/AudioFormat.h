#pragma once
// The layout of a block of audio samples. A plain value.

#include <cstddef>
#include <cstdint>

namespace platform {

// Raw value 0 is no format, so a zero-initialised AudioFormat is invalid.
enum class AudioSampleFormat : std::uint8_t {
    Float32Interleaved = 1, // 32-bit float in [-1, 1], channels interleaved frame by frame
    Int16Interleaved = 2,   // signed 16-bit, channels interleaved frame by frame
};

struct AudioFormat {
    // The audio server's own limits (PulseAudio: 32 channels, 8 x 48 kHz): a format outside them cannot come from
    // a device or be played to one, and the bounds keep every size below in range.
    static constexpr int kMaxChannelCount = 32;
    static constexpr int kMaxSampleRate = 384'000;

    int sampleRate = 0;   // frames per second, 1 ... kMaxSampleRate
    int channelCount = 0; // samples per frame, 1 ... kMaxChannelCount
    AudioSampleFormat sampleFormat{};

    bool isValid() const {
        return sampleRate > 0 && sampleRate <= kMaxSampleRate && channelCount > 0 &&
               channelCount <= kMaxChannelCount &&
               (sampleFormat == AudioSampleFormat::Float32Interleaved ||
                sampleFormat == AudioSampleFormat::Int16Interleaved);
    }
    // 4 or 2; 0 for an unknown sample format.
    int bytesPerSample() const {
        switch (sampleFormat) {
        case AudioSampleFormat::Float32Interleaved:
            return 4;
        case AudioSampleFormat::Int16Interleaved:
            return 2;
        }
        return 0;
    }
    // At most 4 * kMaxChannelCount; 0 for an invalid format (a channel count out of bounds would overflow).
    int bytesPerFrame() const { return isValid() ? bytesPerSample() * channelCount : 0; }

    // Bytes that `frameCount` frames take. Throws std::invalid_argument for an invalid format, a negative count,
    // or a size no buffer can have (above PTRDIFF_MAX).
    std::size_t byteCount(std::int64_t frameCount) const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

} // namespace platform
