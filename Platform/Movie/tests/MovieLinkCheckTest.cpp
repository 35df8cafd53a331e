// The link check a sync makes while a movie is written, against the stop: the finished copy takes the movie's place
// (and the file written so far loses its name) while a check may be under way. A completed movie is never told as
// deleted. The moment is held by the test: the check's look at the file waits until the copy has taken the place.
// Its own program: the look at the file and the removal of a name are caught here for the whole process.
#include "Platform/Movie/MovieWriter.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Fstat = int (*)(int, struct stat*);

int realFstat(int fd, struct stat* info) {
    static const auto real = reinterpret_cast<Fstat>(::dlsym(RTLD_NEXT, "fstat"));
    return real(fd, info);
}

// Set by the sync seam on the sync's thread: the next look at a file there is the link check's.
thread_local bool nextLookIsTheCheck = false;

std::mutex hookGuard;
std::condition_variable nameRemoved;
// Run on the sync's thread at the link check's look at the file, before its answer.
std::function<void(int fd)> checkHook;

} // namespace

extern "C" int fstat(int fd, struct stat* info) noexcept {
    if (std::exchange(nextLookIsTheCheck, false)) {
        std::function<void(int)> hook;
        {
            std::lock_guard lock(hookGuard);
            hook = std::exchange(checkHook, nullptr);
        }
        if (hook)
            hook(fd);
    }
    return realFstat(fd, info);
}

// Every name removed wakes the hook, which looks again at the file it waits for.
extern "C" int unlink(const char* path) noexcept {
    static const auto real = reinterpret_cast<int (*)(const char*)>(::dlsym(RTLD_NEXT, "unlink"));
    const int result = real(path);
    {
        std::lock_guard lock(hookGuard);
    }
    nameRemoved.notify_all();
    return result;
}

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::hostTimeAfter;
using testing::solidFrame;
using testing::toneBuffer;

constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int kFps = 30;
const MediaTime kStart = MediaTime::make(3'000'000, 1000);
// Far above what the finishing takes on a quiet machine; only a fault waits this long.
constexpr auto kPatience = 120s;

// A stop while a sync's link check runs: the check looks at the file only once the finished copy has taken its
// place, so that the file it holds has no name left. The movie completes, playing at its path with every frame,
// and no failure is told.
TEST(MovieLinkCheckTest, AStopDuringTheLinkCheckCompletesTheMovie) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Recording.mov"));
    const auto worker = std::make_shared<ManualQueue>("movie worker");
    const auto syncs = std::make_shared<ManualQueue>("movie syncs");
    MovieWriterSettings settings;
    settings.path = path;
    settings.video.size = QSize(kWidth, kHeight);
    settings.audioTracks = {MovieAudioTrackSettings{1}};
    settings.queue = worker;
    settings.syncQueue = syncs;
    settings.syncFile = [](int) {
        nextLookIsTheCheck = true;
        return 0;
    };
    auto writer = MovieWriter::create(settings);
    std::vector<std::string> told;
    std::mutex toldGuard;
    writer->setFailureHandler([&](const std::string& reason) {
        std::lock_guard lock(toldGuard);
        told.push_back(reason);
    });
    writer->startSession(kStart);
    for (int i = 0; i < kFps; ++i) {
        writer->appendVideo(solidFrame(kWidth, kHeight, testing::Bgra{40, 80, 120}, hostTimeAfter(kStart, i, kFps)));
        const std::int64_t first = std::int64_t(i) * 1600;
        writer->appendAudio(0, toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, first, 1600, 440, 0.5,
                                          hostTimeAfter(kStart, first, 48000)));
        worker->drain();
    }

    // The check, on a thread of its own: it says it is looking, then waits until the file it holds has no name.
    std::mutex stepGuard;
    std::condition_variable stepped;
    bool looking = false;
    bool waitedInVain = false;
    {
        std::lock_guard lock(hookGuard);
        checkHook = [&](int fd) {
            {
                std::lock_guard step(stepGuard);
                looking = true;
            }
            stepped.notify_all();
            std::unique_lock lock(hookGuard);
            waitedInVain = !nameRemoved.wait_for(lock, kPatience, [fd] {
                struct stat info {};
                return realFstat(fd, &info) == 0 && info.st_nlink == 0;
            });
        };
    }
    std::thread sync([&] { syncs->drain(); });
    {
        std::unique_lock step(stepGuard);
        ASSERT_TRUE(stepped.wait_for(step, kPatience, [&] { return looking; })) << "no link check came";
    }
    bool completed = false;
    writer->finish([&] { completed = true; });
    // The finishing puts the copy in the movie's place, then waits for the sync under way.
    worker->drain();
    sync.join();
    syncs->drain();

    EXPECT_FALSE(waitedInVain) << "the finished copy never took the movie's place";
    EXPECT_TRUE(completed);
    EXPECT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();
    EXPECT_EQ(writer->failure(), MovieWriterFailure{});
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(writer->finishingError(), "");
    const testing::MovieInfo movie = testing::probeMovie(path);
    ASSERT_FALSE(movie.tracks.empty());
    EXPECT_EQ(movie.tracks[0].packetCount, kFps);
}

} // namespace
} // namespace platform
