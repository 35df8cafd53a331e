/*
 * Draws each frame's index as black and white bars, writes the frames with an optional tone
 * through MovieWriter, and reads the index back from a picture. Writer and reader share the bar
 * layout, so a change to one must be made in the other. Writing runs on a ManualQueue that the
 * calling thread drains itself, so the movie is complete, or an exception thrown, on return.
 */
#include "Platform/Movie/testing/PatternMovie.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Movie/MovieWriter.h"
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace platform::testing {

namespace {

constexpr int kAudioRate = 48000;
constexpr int kAudioBufferFrames = 1024;
const MediaTime kSessionStart = MediaTime::make(10'000, 1000);

// A hash of place and frame, not a random number, so the same movie comes out every time. The mask
// keeps 0 to 31.
std::uint8_t grain(int x, int y, int index) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(index) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return std::uint8_t(h & 0x1f);
}

VideoFrame patternFrame(const PatternMovieSpec& spec, int index, MediaTime time) {
    const int width = spec.size.width();
    const int height = spec.size.height();
    auto buffer = PixelBuffer::make(width, height);
    // Needs a width of at least 8. At 325 the bars are 40 wide and end at column 320; the last 5
    // columns get the background.
    const int barWidth = width / kPatternBits;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->scanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t b = 128, g = 128, r = 128;
            const int bar = x / barWidth;
            if (y < height / 2 && bar < kPatternBits) {
                // Index 5 is binary 101, so bars 0 and 2 are white. Eight bits repeat after 256
                // frames: frame 256 shows 0.
                const std::uint8_t level = ((index >> bar) & 1) ? 255 : 0;
                b = g = r = level;
            } else if (spec.texture) {
                const int moving = (x + y + 4 * index) & 0xff;
                // Cannot wrap: at most 127 from the gradient and 31 of grain make 158.
                b = std::uint8_t(moving / 2 + grain(x, y, index));
                g = std::uint8_t((x * 255 / width) / 2 + grain(y, x, index));
                r = std::uint8_t((y * 255 / height) / 2 + grain(x + 1, y, index));
            }
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 255;
        }
    }
    return VideoFrame(std::move(buffer), time, MediaTime::make(1, spec.framesPerSecond));
}

} // namespace

void writePatternMovie(const QString& path, const PatternMovieSpec& spec) {
    auto queue = std::make_shared<ManualQueue>("pattern movie");
    MovieWriterSettings settings;
    settings.path = path;
    settings.video.size = spec.size;
    if (spec.tone)
        settings.audioTracks.push_back(MovieAudioTrackSettings{2});
    settings.queue = queue;
    auto writer = MovieWriter::create(settings);
    writer->startSession(kSessionStart);
    std::int64_t audioPosition = 0;
    for (int i = 0; i < spec.frameCount; ++i) {
        if (writer->appendVideo(patternFrame(spec, i, hostTimeAfter(kSessionStart, i, spec.framesPerSecond)))
            != MovieWriter::AppendResult::Queued)
            throw std::runtime_error("a pattern frame was not taken");
        // Where the sound must reach by the end of picture i. At 30 per second the first gives
        // 1600, so two buffers go in (2048); the second gives 3200, so two more (4096). Working
        // from i + 1 each time keeps rounding from adding up.
        const std::int64_t until = std::int64_t(i + 1) * kAudioRate / spec.framesPerSecond;
        while (spec.tone && audioPosition < until) {
            const AudioBuffer buffer =
                toneBuffer(kAudioRate, 2, AudioSampleFormat::Float32Interleaved, audioPosition, kAudioBufferFrames,
                           spec.toneFrequency, spec.toneAmplitude,
                           hostTimeAfter(kSessionStart, audioPosition, kAudioRate));
            if (writer->appendAudio(0, buffer) != MovieWriter::AppendResult::Queued)
                throw std::runtime_error("a tone buffer was not taken");
            audioPosition += kAudioBufferFrames;
            queue->drain();
        }
        queue->drain();
    }
    bool finished = false;
    writer->finish([&] { finished = true; });
    // The completion callback runs within this drain; if it has not run by then, the movie counts
    // as failed.
    queue->drain();
    if (!finished || writer->status() != MovieWriterStatus::Completed)
        throw std::runtime_error("the pattern movie could not be written: " + writer->errorText());
}

int patternIndex(const VideoFrame& frame) {
    if (frame.isNull())
        return -1;
    const PixelBuffer& buffer = *frame.buffer();
    const int barWidth = buffer.width() / kPatternBits;
    const int y = buffer.height() / 4;
    int index = 0;
    for (int bar = 0; bar < kPatternBits; ++bar) {
        // Samples the middle of each bar, away from edges that lossy coding blurs: at width 320,
        // bar 2 is read at column 100.
        const std::uint8_t* pixel = buffer.scanLine(y) + 4 * (bar * barWidth + barWidth / 2);
        const int level = (pixel[0] + pixel[1] + pixel[2]) / 3;
        if (level > 192)
            index |= 1 << bar;
        else if (level > 64)
            return -1;
    }
    return index;
}

} // namespace platform::testing
