#pragma once
// Frames and sound made up for tests and benchmarks of movie writing: solid pictures and sine tones with their
// host times, so that what comes back from a movie can be checked against what went in.

#include "Platform/Media/AudioBuffer.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/VideoFrame.h"

#include <cstdint>

namespace platform::testing {

struct Bgra {
    std::uint8_t b = 0, g = 0, r = 0, a = 255;
};

// A frame of one colour.
VideoFrame solidFrame(int width, int height, Bgra color, MediaTime presentationTime,
                      MediaTime duration = MediaTime::make(1, 30));

// The host time `ticks` / `rate` seconds after `start`, rounded to milliseconds as the host clock gives it.
MediaTime hostTimeAfter(MediaTime start, std::int64_t ticks, int rate);

// One buffer of a sine tone (or silence, when `amplitude` is 0), every channel the same. `firstFrame` is the
// buffer's place in the tone, so that consecutive buffers continue one wave.
AudioBuffer toneBuffer(int sampleRate, int channelCount, AudioSampleFormat format, std::int64_t firstFrame,
                       int frameCount, double frequency, double amplitude, MediaTime presentationTime);

} // namespace platform::testing
