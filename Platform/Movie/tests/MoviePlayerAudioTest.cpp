// The player's sound against the test audio server (scripts/test-services): what it plays is recorded from the
// monitor of the server's null sink.
#include "Platform/Movie/MoviePlayer.h"

#include "Platform/Movie/testing/PatternMovie.h"

#include <QTemporaryDir>

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;

// Records what reaches the test sink, mono, with the server's own recorder in a process of its own (one client
// of the audio library per process: its internal pools use atomics the sanitizers cannot see).
class SinkRecorder {
public:
    SinkRecorder() {
        process_.start("parec", {"--device=test_sink.monitor", "--format=float32le", "--channels=1",
                                 QString("--rate=%1").arg(kRate), "--raw", "--latency-msec=20"});
        ok_ = process_.waitForStarted(60000) && process_.waitForReadyRead(60000);
    }
    ~SinkRecorder() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool ok() const { return ok_; }

    // Lets go of what was recorded so far.
    void catchUp() {
        process_.waitForReadyRead(50);
        process_.readAll();
    }

    // The root mean square of the next `duration` of sound; -1 when it does not come.
    double rms(std::chrono::milliseconds duration) {
        const qsizetype wanted = qsizetype(kRate * duration.count() / 1000) * qsizetype(sizeof(float));
        QByteArray bytes;
        while (bytes.size() < wanted) {
            if (process_.bytesAvailable() == 0 && !process_.waitForReadyRead(60000))
                return -1;
            bytes += process_.read(wanted - bytes.size());
        }
        std::vector<float> samples(std::size_t(wanted) / sizeof(float));
        std::memcpy(samples.data(), bytes.constData(), std::size_t(wanted));
        double sum = 0;
        for (const float s : samples)
            sum += double(s) * double(s);
        return std::sqrt(sum / double(samples.size()));
    }

private:
    QProcess process_;
    bool ok_ = false;
};

// The server's latency grows with the machine's load: listen in short windows (up to 5 s) until the tone is there.
bool toneStarts(SinkRecorder& recorder) {
    for (int window = 0; window < 50; ++window)
        if (recorder.rms(100ms) > 0.2)
            return true;
    return false;
}

TEST(MoviePlayerAudioTest, PlaysTheSoundOnlyWhilePlaying) {
#if defined(__SANITIZE_THREAD__)
    // Once the audio library's simple playback stream is open, ThreadSanitizer reports every lock-guarded access
    // of the process afterwards (the player's and the dispatch timer's alike) as a race: it loses track of the
    // locks. The player's threading is checked under it by the unit tests, which play without a server.
    GTEST_SKIP() << "ThreadSanitizer loses track of locks once the audio library's playback stream runs";
#endif
    QTemporaryDir folder;
    const QString path = folder.filePath("tone.mov");
    testing::writePatternMovie(path, testing::PatternMovieSpec{QSize(160, 120), 30, 150, true, 1000, 0.5});
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.ok());

    auto player = MoviePlayer::create(path);
    ASSERT_EQ(player->status(), MoviePlayerStatus::ReadyToPlay) << player->errorText();
    // The stream is opened by the decode thread as it starts.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!player->statistics().audioOutputOpen && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(player->statistics().audioOutputOpen);
    recorder.catchUp();
    EXPECT_LT(recorder.rms(200ms), 0.01) << "sound before play";

    recorder.catchUp();
    player->play();
    ASSERT_TRUE(toneStarts(recorder)) << "the tone (0.5 peak) is not heard while playing";
    EXPECT_GT(recorder.rms(400ms), 0.2) << "the tone (0.5 peak) is not heard while playing";

    player->pause();
    recorder.catchUp();
    recorder.rms(100ms);
    EXPECT_LT(recorder.rms(300ms), 0.01) << "sound goes on after pause";

    player->seek(MediaTime::make(1, 1));
    player->play();
    recorder.catchUp();
    ASSERT_TRUE(toneStarts(recorder)) << "no sound after a seek";
    EXPECT_GT(recorder.rms(300ms), 0.2) << "no sound after a seek";
    EXPECT_GT(player->statistics().audioFramesPlayed, 0);

    player.reset();
    EXPECT_TRUE(MoviePlayer::waitForDecodeThreadsToEnd(60s));
}

} // namespace
} // namespace platform
