// Window inputs while the main thread is busy: three clocks of another program (xclock, redrawing every second) on
// the test X server, each captured by a window capturer at 30 frames per second through the real grabber, with
// every core the benchmark may use kept busy by a spinning thread. Two cases of 10 s: MainFree, the main thread
// running its event loop, and MainBusy, the main thread held in a loop of its own for the whole run (as when it lays
// out a large view, or a document's page is slow). Figures, over the three capturers: fps (frames delivered per
// second of each, the lowest of the three), longest_gap_ms (the longest time any of them went without a frame).
// Goal: 29 fps or more and no gap over 100 ms in both cases. Needs xclock (x11-apps):
//
//   scripts/build bench
//   scripts/test-services build/bench/bench/WindowCaptureBench
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "bench/SpinningCores.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClocks = 3;
constexpr auto kRun = 10s;

// A clock of another program, titled so that its window is found by title alone; ended with the benchmark.
class XClock {
public:
    explicit XClock(std::string title) : title_(std::move(title)) {
        std::vector<std::string> args = {"xclock", "-update", "1", "-title", title_, "-geometry", "320x320"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "xclock", nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~XClock() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    XClock(const XClock&) = delete;
    XClock& operator=(const XClock&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& title() const { return title_; }

private:
    std::string title_;
    pid_t pid_ = -1;
};

// Runs the main queue's work and Qt's events for `duration`.
void runEvents(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        platform::DispatchQueue::drainMain();
    }
}

struct Arrivals {
    std::mutex mutex;
    std::vector<Clock::time_point> at;
};

void captureWhile(benchmark::State& state, bool mainBusy) {
    std::vector<std::unique_ptr<XClock>> clocks;
    for (int i = 0; i < kClocks; ++i) {
        clocks.push_back(std::make_unique<XClock>("benchclock" + std::to_string(i)));
        if (!clocks.back()->started()) {
            state.SkipWithError("xclock did not start (x11-apps)");
            return;
        }
    }
    const auto finder = mbw::WindowFinder::shared();
    const auto deadline = Clock::now() + 20s;
    auto allListed = [&] {
        finder->updateWindowsList();
        for (const auto& clock : clocks) {
            const mbw::WindowDescriptor descriptor(std::nullopt, QString::fromStdString(clock->title()),
                                                   mbw::WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
            if (!finder->findPickedWindow(descriptor, nullptr))
                return false;
        }
        return true;
    };
    while (!allListed()) {
        if (Clock::now() > deadline) {
            state.SkipWithError("the clocks' windows never showed");
            return;
        }
        runEvents(100ms);
    }
    runEvents(500ms); // drawn once

    platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>> latest;
    std::vector<std::shared_ptr<mbw::WindowCapturer>> capturers;
    std::vector<std::unique_ptr<Arrivals>> arrivals;
    std::vector<platform::AnyCancellable> sinks;
    double fps = 0;
    double longestGapMs = 0;
    for (auto _ : state) {
        for (const auto& clock : clocks) {
            auto stream = std::make_shared<mbw::WindowStream>(
                QString::fromStdString(clock->title()),
                mbw::WindowDescriptor(std::nullopt, QString::fromStdString(clock->title()),
                                      mbw::WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
            stream->setWantedFps(30);
            stream->setHighlightWhenCapturing(false);
            capturers.push_back(mbw::WindowCapturer::create(latest, stream));
            arrivals.push_back(std::make_unique<Arrivals>());
            sinks.push_back(capturers.back()->publisherForStream().sink(
                [record = arrivals.back().get()](const platform::VideoFrame&) {
                    std::lock_guard lock(record->mutex);
                    record->at.push_back(Clock::now());
                }));
        }
        runEvents(1s); // found, at the full rate
        for (auto& record : arrivals) {
            std::lock_guard lock(record->mutex);
            record->at.clear();
        }
        const auto start = Clock::now();
        {
            bench::SpinningCores busy;
            if (mainBusy) {
                while (Clock::now() - start < kRun)
                    benchmark::DoNotOptimize(fps);
            } else {
                runEvents(std::chrono::duration_cast<std::chrono::milliseconds>(kRun));
            }
        }
        const auto end = Clock::now();
        fps = 1e9;
        for (auto& record : arrivals) {
            std::lock_guard lock(record->mutex);
            fps = std::min(fps, double(record->at.size()) / std::chrono::duration<double>(end - start).count());
            auto previous = start;
            for (const auto at : record->at) {
                longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(at - previous).count());
                previous = at;
            }
            longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(end - previous).count());
        }
        for (const auto& capturer : capturers)
            capturer->capturerBeingDestroyed();
        runEvents(200ms);
    }
    state.counters["fps"] = fps;
    state.counters["longest_gap_ms"] = longestGapMs;
    std::printf("%s: fps %.1f, longest_gap_ms %.0f\n", mainBusy ? "MainBusy" : "MainFree", fps, longestGapMs);
}

void MainFree(benchmark::State& state) { captureWhile(state, false); }
void MainBusy(benchmark::State& state) { captureWhile(state, true); }
BENCHMARK(MainFree)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(MainBusy)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

// Its own main: the grabber and the outlines need the application object on the display.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X server: scripts/test-services\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
