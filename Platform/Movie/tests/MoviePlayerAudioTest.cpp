// The player's sound against the test audio server (scripts/test-services): what it plays is recorded from the
// monitor of the server's null sink.
#include "Platform/Movie/MoviePlayer.h"

#include "Platform/Movie/testing/PatternMovie.h"

#include <QTemporaryDir>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;

// Records what reaches the test sink, mono.
class SinkRecorder {
public:
    SinkRecorder() {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = kRate;
        spec.channels = 1;
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(20 * 1000, &spec));
        int error = 0;
        stream_ = pa_simple_new(nullptr, "movie player test", PA_STREAM_RECORD, "test_sink.monitor", "listen", &spec,
                                nullptr, &attributes, &error);
        if (!stream_)
            error_ = pa_strerror(error);
    }
    ~SinkRecorder() {
        if (stream_)
            pa_simple_free(stream_);
    }
    bool ok() const { return stream_ != nullptr; }
    const std::string& error() const { return error_; }

    // The root mean square of the next `duration` of sound.
    double rms(std::chrono::milliseconds duration) {
        std::vector<float> samples(std::size_t(kRate * duration.count() / 1000));
        int error = 0;
        if (pa_simple_read(stream_, samples.data(), samples.size() * sizeof(float), &error) < 0)
            return -1;
        double sum = 0;
        for (const float s : samples)
            sum += double(s) * double(s);
        return std::sqrt(sum / double(samples.size()));
    }

private:
    pa_simple* stream_ = nullptr;
    std::string error_;
};

TEST(MoviePlayerAudioTest, PlaysTheSoundOnlyWhilePlaying) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tone.mov");
    testing::writePatternMovie(path, testing::PatternMovieSpec{QSize(160, 120), 30, 150, true, 1000, 0.5});
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.ok()) << recorder.error();

    auto player = MoviePlayer::create(path);
    ASSERT_EQ(player->status(), MoviePlayerStatus::ReadyToPlay) << player->errorText();
    // The stream is opened by the decode thread as it starts.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!player->statistics().audioOutputOpen && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(player->statistics().audioOutputOpen);
    EXPECT_LT(recorder.rms(200ms), 0.01) << "sound before play";

    player->play();
    recorder.rms(300ms); // the server's latency
    EXPECT_GT(recorder.rms(400ms), 0.2) << "the tone (0.5 peak) is not heard while playing";

    player->pause();
    recorder.rms(100ms);
    EXPECT_LT(recorder.rms(300ms), 0.01) << "sound goes on after pause";

    player->seek(MediaTime::make(1, 1));
    player->play();
    recorder.rms(300ms);
    EXPECT_GT(recorder.rms(300ms), 0.2) << "no sound after a seek";
    EXPECT_GT(player->statistics().audioFramesPlayed, 0);

    player.reset();
    EXPECT_TRUE(MoviePlayer::waitForDecodeThreadsToEnd(10s));
}

} // namespace
} // namespace platform
