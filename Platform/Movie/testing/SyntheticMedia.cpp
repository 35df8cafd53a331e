/*
 * Builds test input by calculation alone, with no state kept between calls, so equal arguments
 * give equal pictures and sound. Callers join buffers into one tone by passing a running frame
 * position, and stamp them with hostTimeAfter().
 */
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace platform::testing {

VideoFrame solidFrame(int width, int height, Bgra color, MediaTime presentationTime, MediaTime duration) {
    auto buffer = PixelBuffer::make(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = color.b;
            row[4 * x + 1] = color.g;
            row[4 * x + 2] = color.r;
            row[4 * x + 3] = color.a;
        }
    }
    return VideoFrame(std::move(buffer), presentationTime, duration);
}

// Only the offset is rounded: 1024 ticks at 48000 are 21.33 ms and become 21. Counting ticks from
// the start, not from the last buffer, keeps the error from growing.
MediaTime hostTimeAfter(MediaTime start, std::int64_t ticks, int rate) {
    return start + MediaTime::make(ticks, rate).convertScale(1000, MediaTime::Rounding::TruncateWhenCoarser);
}

AudioBuffer toneBuffer(int sampleRate, int channelCount, AudioSampleFormat format, std::int64_t firstFrame,
                       int frameCount, double frequency, double amplitude, MediaTime presentationTime) {
    std::vector<float> samples(std::size_t(frameCount) * std::size_t(channelCount));
    for (int i = 0; i < frameCount; ++i) {
        // Time comes from the position in the whole tone, so the wave has no jump where buffers
        // meet.
        const double t = double(firstFrame + i) / sampleRate;
        const auto value = float(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
        for (int c = 0; c < channelCount; ++c)
            samples[std::size_t(i) * std::size_t(channelCount) + std::size_t(c)] = value;
    }
    if (format == AudioSampleFormat::Float32Interleaved)
        return AudioBuffer::fromFloat32(sampleRate, channelCount, samples, presentationTime);
    std::vector<std::int16_t> shorts(samples.size());
    // Amplitudes must stay within 1 to fit 16 bits; a sample of 0.5 becomes 16384.
    for (std::size_t i = 0; i < samples.size(); ++i)
        shorts[i] = std::int16_t(std::lround(samples[i] * 32767.0f));
    return AudioBuffer::fromInt16(sampleRate, channelCount, shorts, presentationTime);
}

} // namespace platform::testing
