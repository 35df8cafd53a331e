/*
 * Plays interleaved float samples through PulseAudio's blocking simple API. Opening checks the
 * format, turns the buffer times into bytes and connects; only a connected stream is wrapped in an
 * object, so writing, flushing and the destructor use it without a null check.
 */
#include "Platform/Movie/AudioPlayback.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>

namespace platform::movie {

namespace {

// The server's target buffer: more than the player writes ahead, so a write does not wait.
constexpr int kTargetMilliseconds = 300;
// Playback starts once this much is queued: a few milliseconds, since the player only writes what is due.
constexpr int kStartMilliseconds = 10;

} // namespace

struct AudioPlayback::Simple {
    pa_simple* stream = nullptr;
};

std::unique_ptr<AudioPlayback> AudioPlayback::open(const std::string& server, int sampleRate, int channelCount,
                                                   std::string& error) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = std::uint32_t(sampleRate);
    spec.channels = std::uint8_t(channelCount);
    // Must come before bytesFor is used: the conversion from time to bytes needs a valid spec.
    if (!pa_sample_spec_valid(&spec)) {
        error = "the audio format cannot be played";
        return nullptr;
    }
    const auto bytesFor = [&](int milliseconds) {
        return std::uint32_t(pa_usec_to_bytes(pa_usec_t(milliseconds) * PA_USEC_PER_MSEC, &spec));
    };
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    // At 48000 Hz stereo a frame is 8 bytes, so 300 ms is 14400 frames or 115200 bytes, and the 10
    // ms start threshold is 3840 bytes. The fields set to -1 leave the choice to the server.
    attributes.tlength = bytesFor(kTargetMilliseconds);
    attributes.prebuf = bytesFor(kStartMilliseconds);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    int code = 0;
    pa_simple* stream = pa_simple_new(server.empty() ? nullptr : server.c_str(), "Ovelta Vidmixer", PA_STREAM_PLAYBACK,
                                      nullptr, "Movie", &spec, nullptr, &attributes, &code);
    if (!stream) {
        error = pa_strerror(code);
        return nullptr;
    }
    auto* simple = new Simple{stream};
    return std::unique_ptr<AudioPlayback>(new AudioPlayback(simple, sampleRate, channelCount));
}

AudioPlayback::AudioPlayback(Simple* simple, int sampleRate, int channelCount)
    : simple_(simple), sampleRate_(sampleRate), channelCount_(channelCount) {}

AudioPlayback::~AudioPlayback() {
    // Frees without draining first, so sound still queued is not waited for.
    pa_simple_free(simple_->stream);
    delete simple_;
}

bool AudioPlayback::write(const float* interleaved, std::size_t frameCount) {
    int code = 0;
    // The library counts bytes, not frames: 480 stereo frames are 480 * 2 * 4 = 3840 bytes.
    return pa_simple_write(simple_->stream, interleaved, frameCount * std::size_t(channelCount_) * sizeof(float),
                           &code) >= 0;
}

void AudioPlayback::flush() {
    int code = 0;
    pa_simple_flush(simple_->stream, &code);
}

} // namespace platform::movie
