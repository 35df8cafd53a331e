// A recording in a process of its own, for the tests of movies cut off by a kill. It records a video track and a
// mono sound track from synthetic sources, as fast as it can, and says on stdout how far it got:
//   MovieKillChild PATH started            creates and starts the movie, says "started", then waits
//   MovieKillChild PATH wrote SECONDS [LEAD]
//                                          writes SECONDS of movie, waits until all of it is encoded and handed
//                                          to the muxer, says "wrote T" (T: the end of the last frame), then waits;
//                                          with LEAD, the sound is handed over LEAD seconds ahead of the picture,
//                                          as a source ahead of the clock does
//   MovieKillChild PATH finish SECONDS     writes SECONDS of movie, says "finishing" and finishes it; with
//                                          MOVIE_KILL_AT_RENAME set it kills itself when the finished movie is
//                                          about to take the fragmented one's place
// It waits by reading stdin: the test ends it with SIGKILL, or by closing the pipe.
// The picture turns white at 1 s, and the tone starts there too, so the tests can check sound against picture.
#include "Platform/Movie/MovieWriter.h"
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

extern "C" int rename(const char* from, const char* to) {
    if (std::getenv("MOVIE_KILL_AT_RENAME"))
        ::raise(SIGKILL);
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return next(from, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
    if (std::getenv("MOVIE_KILL_AT_RENAME"))
        ::raise(SIGKILL);
    using Rename = int (*)(int, const char*, int, const char*, unsigned);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    return next(fromFolder, from, toFolder, to, flags);
}

namespace {

using namespace platform;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 30;
constexpr int kRate = 48000;
constexpr int kBuffer = 480;
const MediaTime kStart = MediaTime::make(7'000'000, 1000);

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void waitForTheEnd() {
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    std::_Exit(0);
}

void record(MovieWriter& writer, double seconds, double lead) {
    const int frames = int(seconds * kFps);
    const std::int64_t leadSamples = std::int64_t(lead * kRate);
    std::int64_t sample = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kFps;
        const testing::Bgra colour = t >= 1.0 ? testing::Bgra{255, 255, 255} : testing::Bgra{0, 0, 0};
        while (writer.appendVideo(testing::solidFrame(kWidth, kHeight, colour, testing::hostTimeAfter(kStart, i, kFps))) ==
               MovieWriter::AppendResult::Dropped)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::int64_t until = std::int64_t(i + 1) * kRate / kFps + leadSamples;
        for (; sample < until; sample += kBuffer) {
            const double amplitude = double(sample) / kRate >= 1.0 ? 0.5 : 0.0;
            while (writer.appendAudio(0, testing::toneBuffer(kRate, 1, AudioSampleFormat::Float32Interleaved, sample,
                                                             kBuffer, 440, amplitude,
                                                             testing::hostTimeAfter(kStart, sample, kRate))) ==
                   MovieWriter::AppendResult::Dropped)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Everything appended has been taken by the worker.
    while (writer.statistics().encodedVideoFrames < frames)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    MovieWriterSettings settings;
    settings.path = QString::fromLocal8Bit(argv[1]);
    settings.video.size = QSize(kWidth, kHeight);
    settings.audioTracks = {MovieAudioTrackSettings{1}};
    settings.videoQueueCapacity = 64;
    settings.audioQueueCapacity = 1024;
    auto writer = MovieWriter::create(settings);
    writer->startSession(kStart);
    const std::string mode = argv[2];
    const double seconds = argc > 3 ? std::atof(argv[3]) : 0;
    if (mode == "started") {
        say("started");
        waitForTheEnd();
    }
    record(*writer, seconds, mode == "wrote" && argc > 4 ? std::atof(argv[4]) : 0);
    if (mode == "wrote") {
        say("wrote " + std::to_string(double(int(seconds * kFps)) / kFps));
        waitForTheEnd();
    }
    say("finishing");
    std::promise<void> done;
    writer->finish([&] { done.set_value(); });
    done.get_future().wait();
    say(writer->status() == MovieWriterStatus::Completed ? "completed" : "failed");
    return 0;
}
