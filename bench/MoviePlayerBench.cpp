// Playing a 1920x1080 H.264 movie at 30 fps: the CPU the player spends per frame to decode it and convert it to
// BGRA, on one decoding thread. Goal: well inside real time, under 10 ms per frame on one core.
//
//   taskset -c 0 build/bench/bench/MoviePlayerBench
//
// The movie (textured, changing every frame) is written at start with the movie writer. The player runs on a
// virtual clock moved one frame at a time, and every frame is taken, as the renderer takes them. Counter:
// cpu_ms_per_frame (all CPU time of the process over the frames played).
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Movie/MoviePlayer.h"
#include "Platform/Movie/testing/PatternMovie.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using platform::MediaTime;

constexpr int kFps = 30;
constexpr int kFrames = 120;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

const QString& moviePath() {
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath("bench.mov");
        platform::testing::PatternMovieSpec spec;
        spec.size = QSize(1920, 1080);
        spec.framesPerSecond = kFps;
        spec.frameCount = kFrames;
        spec.texture = true;
        platform::testing::writePatternMovie(file, spec);
        return file;
    }();
    return path;
}

void PlayMovie1080p30(benchmark::State& state) {
    const QString& path = moviePath();
    double cpu = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto scheduler = std::make_shared<platform::VirtualScheduler>();
        platform::MoviePlayer::Options options;
        options.scheduler = scheduler;
        options.callbackQueue = std::make_shared<platform::ManualQueue>();
        options.decoderThreads = 1;
        options.playAudio = false;
        auto player = platform::MoviePlayer::create(path, options);
        if (player->status() != platform::MoviePlayerStatus::ReadyToPlay)
            throw std::runtime_error(player->errorText());
        player->play();
        const double start = processCpuSeconds();
        for (int k = 0; k < kFrames; ++k) {
            scheduler->advanceTo(platform::Instant(std::chrono::nanoseconds(std::int64_t(k) * 1'000'000'000 / kFps)));
            const MediaTime host = MediaTime::make(scheduler->now().time_since_epoch().count(), 1'000'000'000);
            if (!player->waitForFrame(host, 10s))
                throw std::runtime_error("the player did not decode in time");
            benchmark::DoNotOptimize(player->frameForHostTime(host));
        }
        cpu += processCpuSeconds() - start;
        frames += kFrames;
        player.reset();
        platform::MoviePlayer::waitForDecodeThreadsToEnd(10s);
    }
    state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000 / double(frames) : 0;
}
BENCHMARK(PlayMovie1080p30)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
