#pragma once
// The layout of a block of audio samples. A plain value.

#include <cstdint>

namespace platform {

// Raw value 0 is no format, so a zero-initialised AudioFormat is invalid.
enum class AudioSampleFormat : std::uint8_t {
    Float32Interleaved = 1, // 32-bit float in [-1, 1], channels interleaved frame by frame
    Int16Interleaved = 2,   // signed 16-bit, channels interleaved frame by frame
};

struct AudioFormat {
    int sampleRate = 0;   // frames per second
    int channelCount = 0; // samples per frame
    AudioSampleFormat sampleFormat{};

    bool isValid() const {
        return sampleRate > 0 && channelCount > 0 &&
               (sampleFormat == AudioSampleFormat::Float32Interleaved ||
                sampleFormat == AudioSampleFormat::Int16Interleaved);
    }
    // 4 or 2; 0 for an invalid format.
    int bytesPerSample() const {
        switch (sampleFormat) {
        case AudioSampleFormat::Float32Interleaved:
            return 4;
        case AudioSampleFormat::Int16Interleaved:
            return 2;
        }
        return 0;
    }
    int bytesPerFrame() const { return bytesPerSample() * channelCount; }

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

} // namespace platform
