#pragma once
// A block of audio frames with its format and presentation time on the host clock. A plain value: the samples
// are an immutable block shared by every copy, so handing a buffer to another thread copies no samples.

#include "Platform/Media/AudioFormat.h"
#include "Platform/Media/MediaTime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform {

class AudioBuffer {
public:
    // The empty buffer: no frames, invalid format and time.
    AudioBuffer() = default;

    // Copies interleaved samples into a new buffer. Throws std::invalid_argument when the rate or channel count is
    // outside AudioFormat's bounds (1 ... kMaxSampleRate, 1 ... kMaxChannelCount) or the sample count is not a
    // whole number of frames.
    static AudioBuffer fromFloat32(int sampleRate, int channelCount, std::span<const float> interleaved,
                                   MediaTime presentationTime);
    static AudioBuffer fromInt16(int sampleRate, int channelCount, std::span<const std::int16_t> interleaved,
                                 MediaTime presentationTime);
    // Copies raw interleaved samples laid out as `format` says (native byte order). Throws std::invalid_argument
    // for an invalid format (AudioFormat::isValid) or a byte count that is not a whole number of frames.
    static AudioBuffer fromBytes(const AudioFormat& format, std::span<const std::byte> bytes,
                                 MediaTime presentationTime);

    const AudioFormat& format() const { return format_; }
    std::int64_t frameCount() const { return frameCount_; }
    MediaTime presentationTime() const { return presentationTime_; }
    // frameCount at the sample rate as timescale; invalid for the empty buffer.
    MediaTime duration() const;
    bool isEmpty() const { return frameCount_ == 0; }

    // The samples as stored, frameCount * bytesPerFrame bytes.
    std::span<const std::byte> bytes() const;
    // Every sample as float, interleaved; 16-bit samples are scaled by 1/32768 into [-1, 1).
    std::vector<float> toFloat() const;

    // Same format, time, frame count and sample bytes.
    friend bool operator==(const AudioBuffer& a, const AudioBuffer& b);

private:
    AudioBuffer(const AudioFormat& format, std::span<const std::byte> bytes, MediaTime presentationTime);

    std::shared_ptr<const std::vector<std::byte>> samples_;
    AudioFormat format_;
    std::int64_t frameCount_ = 0;
    MediaTime presentationTime_;
};

} // namespace platform
