/*
 * Builds immutable blocks of interleaved samples and reads them back as raw bytes or floats. Each
 * factory goes through the one private constructor, which checks the format, then the byte count,
 * and only then copies the samples, so a failed check leaves no buffer behind. Readers reach the
 * samples through bytes(), which also covers the default buffer that owns no storage.
 */
#include "Platform/Media/AudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform {

AudioBuffer::AudioBuffer(const AudioFormat& format, std::span<const std::byte> bytes, MediaTime presentationTime)
    : format_(format), presentationTime_(presentationTime) {
    // This must come first: bytesPerFrame() is 0 for an invalid format, and the remainder below
    // would divide by zero.
    if (!format.isValid()) {
        throw std::invalid_argument("AudioBuffer: invalid format");
    }
    if (bytes.size() % std::size_t(format.bytesPerFrame()) != 0) {
        throw std::invalid_argument("AudioBuffer: not a whole number of frames");
    }
    // Stereo 16-bit audio takes 4 bytes a frame, so 4800 bytes give 1200 frames. Empty input is
    // accepted and gives 0 frames.
    frameCount_ = std::int64_t(bytes.size() / std::size_t(format.bytesPerFrame()));
    samples_ = std::make_shared<const std::vector<std::byte>>(bytes.begin(), bytes.end());
}

AudioBuffer AudioBuffer::fromFloat32(int sampleRate, int channelCount, std::span<const float> interleaved,
                                     MediaTime presentationTime) {
    return AudioBuffer({sampleRate, channelCount, AudioSampleFormat::Float32Interleaved},
                       std::as_bytes(interleaved), presentationTime);
}

AudioBuffer AudioBuffer::fromInt16(int sampleRate, int channelCount, std::span<const std::int16_t> interleaved,
                                   MediaTime presentationTime) {
    return AudioBuffer({sampleRate, channelCount, AudioSampleFormat::Int16Interleaved}, std::as_bytes(interleaved),
                       presentationTime);
}

AudioBuffer AudioBuffer::fromBytes(const AudioFormat& format, std::span<const std::byte> bytes,
                                   MediaTime presentationTime) {
    return AudioBuffer(format, bytes, presentationTime);
}

MediaTime AudioBuffer::duration() const {
    if (!format_.isValid()) {
        return MediaTime::invalid();
    }
    // 480 frames at 48000 Hz become 480/48000, exactly 10 ms with no rounding.
    return MediaTime::make(frameCount_, format_.sampleRate);
}

std::span<const std::byte> AudioBuffer::bytes() const {
    if (!samples_) {
        return {};
    }
    return std::span<const std::byte>(*samples_);
}

std::vector<float> AudioBuffer::toFloat() const {
    const std::span<const std::byte> raw = bytes();
    std::vector<float> result;
    // The default buffer's sample format is 0, which matches neither case, so the result stays
    // empty.
    switch (format_.sampleFormat) {
    case AudioSampleFormat::Float32Interleaved:
        result.resize(raw.size() / sizeof(float));
        if (!result.empty()) {
            std::memcpy(result.data(), raw.data(), result.size() * sizeof(float));
        }
        break;
    case AudioSampleFormat::Int16Interleaved:
        result.resize(raw.size() / sizeof(std::int16_t));
        for (std::size_t i = 0; i < result.size(); ++i) {
            std::int16_t sample;
            // Copying through memcpy reads the sample from byte storage without an aligned or
            // typed pointer into it.
            std::memcpy(&sample, raw.data() + i * sizeof(sample), sizeof(sample));
            // -32768 maps to exactly -1, while 32767 maps to just under 1.
            result[i] = float(sample) / 32768.0f;
        }
        break;
    }
    return result;
}

bool operator==(const AudioBuffer& a, const AudioBuffer& b) {
    if (a.format_ != b.format_ || a.frameCount_ != b.frameCount_ || a.presentationTime_ != b.presentationTime_) {
        return false;
    }
    const auto x = a.bytes();
    const auto y = b.bytes();
    // Copies share one block, so equal pointers settle it without reading samples. Otherwise the
    // bytes decide, not float values: 0.0 and -0.0 differ, and identical NaNs match.
    return x.data() == y.data() || std::equal(x.begin(), x.end(), y.begin(), y.end());
}

} // namespace platform
