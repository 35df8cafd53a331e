// The movie writer as a recording meets it at its edges: several sources appending at once while it finishes,
// finishing twice, times far off or out of order, sources of odd formats, frame sizes at the limits and a disk
// that fills. Whatever happens, the writer must not hang, must not report a failed movie as written, and must
// never touch a file it did not make.
#include "Platform/Movie/MovieWriter.h"

#include "Platform/Movie/MovieFinishing.h"

#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Movie/testing/FileSizeLimit.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::Bgra;
using testing::hostTimeAfter;
using testing::solidFrame;
using testing::toneBuffer;

class MovieWriterContractTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;
    static constexpr int kFps = 30;
    static inline const MediaTime kStart = MediaTime::make(9'000'000, 1000);
    // Long enough for any of these small movies under a sanitizer on a loaded machine; a hang fails instead.
    static constexpr auto kPatience = 60s;

    QString moviePath(const QString& name = "Recording.mov") const { return folder_.filePath(name); }

    MovieWriterSettings settings(std::vector<int> audioChannels, QSize size = QSize(kWidth, kHeight)) const {
        MovieWriterSettings s;
        s.path = moviePath();
        s.video.size = size;
        for (const int channels : audioChannels)
            s.audioTracks.push_back(MovieAudioTrackSettings{channels});
        return s;
    }

    // Finishes on the writer's worker and waits for the completion, a bounded time.
    static MovieWriterStatus finishAndWait(MovieWriter& writer) {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        writer.finish([done] { done->set_value(); });
        if (future.wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "finish did not complete";
            return MovieWriterStatus::Unknown;
        }
        return writer.status();
    }

    static VideoFrame frame(int index, QSize size = QSize(kWidth, kHeight)) {
        return solidFrame(size.width(), size.height(), Bgra{std::uint8_t(index * 8), 64, 128},
                          hostTimeAfter(kStart, index, kFps));
    }
    // 10 ms of 48 kHz tone, buffer `index` of its source.
    static AudioBuffer sound(int index, int channels) {
        return toneBuffer(48000, channels, AudioSampleFormat::Float32Interleaved, index * 480, 480, 440, 0.5,
                          hostTimeAfter(kStart, index * 480, 48000));
    }

    // The descriptors of this process open on the movie at `path` (other tests' files may close meanwhile); -1 when
    // there is no file there.
    static int openOn(const QString& path) {
        struct stat movie {};
        if (::stat(QFile::encodeName(path).constData(), &movie) != 0)
            return -1;
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0 && info.st_dev == movie.st_dev && info.st_ino == movie.st_ino)
                ++count;
        }
        return count;
    }

    QTemporaryDir folder_;
};

// A second finish is not the first one's echo: its caller waits for the movie too, so its completion runs once the
// movie is done, after the first one's.
TEST_F(MovieWriterContractTest, EveryFinishCompletesOnceTheMovieIsDone) {
    auto queue = std::make_shared<ManualQueue>("finish twice");
    MovieWriterSettings s = settings({1});
    s.queue = queue;
    auto writer = MovieWriter::create(s);
    writer->startSession(kStart);
    writer->appendVideo(frame(0));
    writer->appendAudio(0, sound(0, 1));
    std::vector<std::pair<int, MovieWriterStatus>> completions;
    writer->finish([&] { completions.emplace_back(1, writer->status()); });
    writer->finish([&] { completions.emplace_back(2, writer->status()); });
    EXPECT_TRUE(completions.empty());
    queue->drain();
    EXPECT_EQ(completions, (std::vector<std::pair<int, MovieWriterStatus>>{{1, MovieWriterStatus::Completed},
                                                                           {2, MovieWriterStatus::Completed}}));
    // Later still, once completed: at once on the worker.
    writer->finish([&] { completions.emplace_back(3, writer->status()); });
    queue->drain();
    EXPECT_EQ(completions.size(), 3u);
    EXPECT_EQ(testing::probeMovie(moviePath()).tracks.size(), 2u);
}

// Video and two audio sources append from their own threads while the owner finishes part-way through. Every
// append either is refused (NotWriting once finish was called) or ends up in the movie: nothing accepted is lost,
// nothing is written twice, and nothing is appended after the movie was closed.
TEST_F(MovieWriterContractTest, AppendsFromSeveralThreadsWhileFinishRuns) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QFile::remove(moviePath());
        MovieWriterSettings s = settings({1, 2});
        s.videoQueueCapacity = 4;
        s.audioQueueCapacity = 16;
        auto writer = MovieWriter::create(s);
        writer->startSession(kStart);
        std::atomic<bool> go{false};
        std::atomic<int> unexpected{0};
        std::atomic<int> feedersDone{0};
        const auto run = [&](auto append) {
            return std::thread([&, append] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // Until the writer refuses, as a live source goes on until its owner stops it (or 300 buffers).
                for (int i = 0; i < 300; ++i) {
                    try {
                        append(i);
                    } catch (const MovieError& error) {
                        if (error.kind() != MovieError::Kind::NotWriting)
                            ++unexpected;
                        break;
                    }
                    std::this_thread::yield();
                }
                ++feedersDone;
            });
        };
        std::vector<std::thread> feeders;
        feeders.push_back(run([&](int i) { writer->appendVideo(frame(i)); }));
        feeders.push_back(run([&](int i) { writer->appendAudio(0, sound(i, 1)); }));
        feeders.push_back(run([&](int i) { writer->appendAudio(1, sound(i, 2)); }));
        go.store(true);
        // Let some of it through, then finish in the middle of the appends.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (writer->statistics().encodedVideoFrames < 2 + round * 4 && feedersDone.load() == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const MovieWriterStatus status = finishAndWait(*writer);
        for (auto& feeder : feeders)
            feeder.join();
        ASSERT_EQ(status, MovieWriterStatus::Completed) << writer->errorText();
        EXPECT_EQ(unexpected.load(), 0);

        const MovieWriter::Statistics statistics = writer->statistics();
        EXPECT_EQ(statistics.encodedVideoFrames, statistics.video.queued);
        const testing::MovieInfo info = testing::probeMovie(moviePath());
        ASSERT_EQ(info.tracks.size(), 3u);
        // Finished before the first frame: the one black frame.
        EXPECT_EQ(info.tracks[0].packetCount, std::max<std::int64_t>(1, statistics.video.queued));
    }
}

// A recording stopped before its first frame still has its tracks in order, the video track first: it holds one
// black frame then, and a track that got no sound is silent.
TEST_F(MovieWriterContractTest, AMovieWithoutFramesKeepsItsVideoTrackFirst) {
    for (const bool withSound : {false, true}) {
        SCOPED_TRACE(withSound ? "with sound" : "without anything");
        QFile::remove(moviePath());
        auto queue = std::make_shared<ManualQueue>("no frames");
        MovieWriterSettings s = settings({1, 2});
        s.queue = queue;
        auto writer = MovieWriter::create(s);
        writer->startSession(kStart);
        for (int i = 0; withSound && i < 10; ++i)
            writer->appendAudio(1, sound(i, 2));
        writer->finish({});
        queue->drain();
        ASSERT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();
        const testing::MovieInfo info = testing::probeMovie(moviePath());
        ASSERT_EQ(info.tracks.size(), 3u);
        EXPECT_EQ(info.tracks[0].codec, "h264");
        EXPECT_EQ(info.tracks[0].packetCount, 1);
        EXPECT_EQ(info.tracks[1].channelCount, 1);
        EXPECT_EQ(info.tracks[2].channelCount, 2);
        const auto pictures = testing::decodePictures(moviePath());
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_NEAR(pictures[0].y, 16, 2);
    }
}

// An empty buffer holds nothing to write; a source that hands one over (say when it stops) must not end the
// recording.
TEST_F(MovieWriterContractTest, AnEmptyAudioBufferAddsNothing) {
    auto writer = MovieWriter::create(settings({1, 2}));
    writer->startSession(kStart);
    writer->appendVideo(frame(0));
    writer->appendAudio(0, sound(0, 1));
    EXPECT_NO_THROW(writer->appendAudio(0, AudioBuffer()));
    EXPECT_NO_THROW(writer->appendAudio(1, AudioBuffer::fromFloat32(48000, 2, {}, kStart)));
    EXPECT_EQ(writer->status(), MovieWriterStatus::Writing);
    writer->appendAudio(0, sound(1, 1));
    writer->appendVideo(frame(1));
    ASSERT_EQ(finishAndWait(*writer), MovieWriterStatus::Completed) << writer->errorText();
    EXPECT_EQ(testing::probeMovie(moviePath()).tracks.size(), 3u);
}

// Sources of any format an audio buffer can have are converted to the track's 44100 Hz mono or stereo: channel
// counts without a usual speaker layout, and rates at both ends of the range.
TEST_F(MovieWriterContractTest, SourcesOfAnyChannelCountAndRateAreConverted) {
    struct Case {
        int trackChannels;
        int sourceRate;
        int sourceChannels;
    };
    const std::vector<Case> cases = {
        {1, 48000, 3}, {2, 48000, 3}, {1, 44100, 9}, {2, 48000, 32}, {2, 8000, 1}, {1, 384000, 2}, {1, 1000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceChannels) + " channels at " + std::to_string(c.sourceRate) +
                     " Hz into " + std::to_string(c.trackChannels));
        QFile::remove(moviePath());
        MovieWriterSettings s = settings({c.trackChannels});
        s.videoQueueCapacity = 100;
        s.audioQueueCapacity = 100;
        auto writer = MovieWriter::create(s);
        writer->startSession(kStart);
        // One buffer per frame, a second in all.
        std::int64_t position = 0;
        for (int i = 0; i < 30; ++i) {
            writer->appendVideo(frame(i));
            const std::int64_t until = std::llround((i + 1) * double(c.sourceRate) / kFps);
            writer->appendAudio(0, toneBuffer(c.sourceRate, c.sourceChannels, AudioSampleFormat::Int16Interleaved,
                                              position, int(until - position), c.sourceRate / 20.0, 0.5,
                                              hostTimeAfter(kStart, position, c.sourceRate)));
            position = until;
        }
        ASSERT_EQ(finishAndWait(*writer), MovieWriterStatus::Completed) << writer->errorText();
        const testing::SoundSamples sound = testing::decodeSound(moviePath(), 0);
        EXPECT_EQ(sound.channelCount, c.trackChannels);
        EXPECT_EQ(sound.sampleRate, 44100);
        EXPECT_NEAR(sound.start + double(sound.firstChannel.size()) / 44100, 1.0, 1.0 / 30);
        EXPECT_TRUE(testing::firstSoundLouderThan(sound, 0.1f).has_value());
    }
}

// A buffer whose time lies hours away from the rest (a broken clock, a stray value) is dropped and counted; it
// neither stalls the worker filling the gap with silence nor stretches the movie, and the buffers after it that
// carry the right times are written as usual.
TEST_F(MovieWriterContractTest, FarOffTimesAreDroppedAndTheRestIsWritten) {
    const MediaTime far = MediaTime::make(std::numeric_limits<std::int64_t>::max() / 2, 1000);
    struct Case {
        const char* name;
        MediaTime videoTime; // for frame 10; invalid: frame 10 keeps its time
        MediaTime audioTime; // for each track's buffer 30
        MediaTime lastFrameLength = MediaTime::make(1, kFps);
    };
    const std::vector<Case> cases = {
        {"a frame a year on", kStart + MediaTime::make(365LL * 24 * 3600, 1), MediaTime::invalid()},
        {"a frame near the end of time", far, MediaTime::invalid()},
        {"sound a day on", MediaTime::invalid(), kStart + MediaTime::make(24 * 3600, 1)},
        {"sound near the end of time", MediaTime::invalid(), far},
        {"everything a day on", kStart + MediaTime::make(24 * 3600, 1), kStart + MediaTime::make(24 * 3600, 1)},
        // The length is taken for that of the frame before.
        {"a last frame a year long", MediaTime::invalid(), MediaTime::invalid(), MediaTime::make(365LL * 24 * 3600, 1)},
        {"a last frame as long as time", MediaTime::invalid(), MediaTime::invalid(), far},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        MovieWriterSettings s = settings({1, 2});
        s.videoQueueCapacity = 100;
        s.audioQueueCapacity = 1000;
        auto writer = MovieWriter::create(s);
        writer->startSession(kStart);
        int index = 0; // of the 10 ms buffers: 100 in the second
        for (int i = 0; i < 30; ++i) {
            VideoFrame f = frame(i);
            if (i == 10 && c.videoTime.isValid())
                f = solidFrame(kWidth, kHeight, Bgra{}, c.videoTime);
            if (i == 29)
                f = solidFrame(kWidth, kHeight, Bgra{}, f.presentationTime(), c.lastFrameLength);
            writer->appendVideo(f);
            for (; index * 3 < (i + 1) * 10; ++index) {
                for (int track = 0; track < 2; ++track) {
                    if (index == 30 && c.audioTime.isValid()) {
                        writer->appendAudio(track, toneBuffer(48000, track + 1, AudioSampleFormat::Float32Interleaved,
                                                              0, 480, 440, 0.5, c.audioTime));
                    }
                    writer->appendAudio(track, sound(index, track + 1));
                }
            }
        }
        ASSERT_EQ(finishAndWait(*writer), MovieWriterStatus::Completed) << writer->errorText();
        const testing::MovieInfo info = testing::probeMovie(moviePath());
        ASSERT_EQ(info.tracks.size(), 3u);
        EXPECT_NEAR(info.duration, 1.0, 1.0 / kFps);
        const MovieWriter::Statistics statistics = writer->statistics();
        EXPECT_EQ(info.tracks[0].packetCount, c.videoTime.isValid() ? 29 : 30);
        EXPECT_EQ(statistics.video.droppedTiming, c.videoTime.isValid() ? 1 : 0);
        for (int track = 0; track < 2; ++track) {
            const testing::SoundSamples sound = testing::decodeSound(moviePath(), track);
            EXPECT_NEAR(sound.start + double(sound.firstChannel.size()) / 44100, 1.0, 1.0 / 30);
            EXPECT_EQ(statistics.audio[std::size_t(track)].silenceFrames, 0);
            EXPECT_EQ(statistics.audio[std::size_t(track)].droppedTiming, c.audioTime.isValid() ? 1 : 0);
        }
    }
}

// Frame sizes at the limits: the smallest and the longest sides a frame can have are written and read back; what a
// frame cannot have is refused at creation, leaving nothing behind.
TEST_F(MovieWriterContractTest, FrameSizesAtTheLimits) {
    for (const QSize size : {QSize(2, 2), QSize(PixelBuffer::kMaxSide, 16), QSize(16, PixelBuffer::kMaxSide)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        QFile::remove(moviePath());
        auto writer = MovieWriter::create(settings({}, size));
        writer->startSession(kStart);
        for (int i = 0; i < 3; ++i)
            writer->appendVideo(frame(i, size));
        ASSERT_EQ(finishAndWait(*writer), MovieWriterStatus::Completed) << writer->errorText();
        const testing::MovieInfo info = testing::probeMovie(moviePath());
        ASSERT_EQ(info.tracks.size(), 1u);
        EXPECT_EQ(info.tracks[0].width, size.width());
        EXPECT_EQ(info.tracks[0].height, size.height());
        EXPECT_EQ(info.tracks[0].packetCount, 3);
    }
    QFile::remove(moviePath());
    for (const QSize size : {QSize(0, 0), QSize(-2, 2), QSize(PixelBuffer::kMaxSide + 2, 2),
                             QSize(3, PixelBuffer::kMaxSide + 1)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        try {
            MovieWriter::create(settings({}, size));
            ADD_FAILURE() << "created";
        } catch (const MovieError& error) {
            EXPECT_EQ(error.kind(), MovieError::Kind::VideoTrack);
        }
        EXPECT_FALSE(QFile::exists(moviePath()));
    }
}

// Anything at the path is refused and left as it is, a link to a file that is not there yet included: following it
// would create a file elsewhere.
TEST_F(MovieWriterContractTest, ALinkAtThePathIsRefusedAndNotFollowed) {
    const QString target = moviePath("elsewhere.mov");
    ASSERT_TRUE(QFile::link(target, moviePath()));
    try {
        MovieWriter::create(settings({}));
        ADD_FAILURE() << "created through a link";
    } catch (const MovieError& error) {
        EXPECT_EQ(error.kind(), MovieError::Kind::FileExists);
    }
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(QFileInfo(moviePath()).isSymLink());
}

using testing::FileSizeLimit;

// A movie the disk could not hold is reported as failed, never as written, whether the disk fills while frames are
// written or only when the movie is closed; an existing file elsewhere is untouched either way.
TEST_F(MovieWriterContractTest, AFullDiskFailsTheMovie) {
    QFile other(moviePath("Recording 1.mov"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("an earlier recording");
    other.close();

    struct Case {
        const char* name;
        bool limitBeforeFrames;
    };
    for (const Case c : {Case{"fills while writing", true}, Case{"fills when closing", false}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        auto queue = std::make_shared<ManualQueue>("full disk");
        MovieWriterSettings s = settings({1});
        s.queue = queue;
        s.videoQueueCapacity = 100;
        auto writer = MovieWriter::create(s);
        writer->startSession(kStart);
        std::optional<FileSizeLimit> limit;
        if (c.limitBeforeFrames)
            limit.emplace(64 * 1024);
        // Frames of noise that do not compress: a few hundred kilobytes in all.
        PixelBufferPool pool(kWidth, kHeight);
        for (int i = 0; i < 20; ++i) {
            auto buffer = pool.create();
            std::uint32_t seed = 12345u + std::uint32_t(i);
            for (int y = 0; y < kHeight; ++y) {
                auto* line = reinterpret_cast<std::uint32_t*>(buffer->scanLine(y));
                for (int x = 0; x < kWidth; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    line[x] = seed | 0xff000000u;
                }
            }
            try {
                writer->appendVideo(
                    VideoFrame(std::move(buffer), hostTimeAfter(kStart, i, kFps), MediaTime::make(1, kFps)));
                writer->appendAudio(0, sound(i * 3, 1));
            } catch (const MovieError& error) {
                EXPECT_EQ(error.status(), MovieWriterStatus::Failed);
            }
            queue->drain();
        }
        if (!c.limitBeforeFrames)
            limit.emplace(QFileInfo(moviePath()).size());
        ASSERT_TRUE(limit->ok());
        bool completed = false;
        writer->finish([&] { completed = true; });
        queue->drain();
        limit.reset();
        EXPECT_TRUE(completed);
        EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
        EXPECT_FALSE(writer->errorText().empty());
    }
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("an earlier recording"));
}

// A writer let go without finish, with work still queued on its worker: the worker finishes that work, then the
// writer goes and the file is closed (not held open for the life of the process), unfinished. Its sync queue may
// still be putting the last bytes on the disk then, and closes its descriptor after.
TEST_F(MovieWriterContractTest, ReleasingWithoutFinishClosesTheFile) {
    const auto openOnMovie = [this] { return openOn(moviePath()); };
    auto queue = DispatchQueue::makeSerial("release without finish");
    MovieWriterSettings s = settings({1, 2});
    s.queue = queue;
    auto writer = MovieWriter::create(s);
    writer->startSession(kStart);
    for (int i = 0; i < 5; ++i) {
        writer->appendVideo(frame(i));
        writer->appendAudio(0, sound(i, 1));
    }
    EXPECT_GE(openOnMovie(), 1);
    std::weak_ptr<MovieWriter> weak = writer;
    writer.reset();
    queue->sync([] {});
    EXPECT_TRUE(weak.expired());
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (openOnMovie() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(openOnMovie(), 0);
    EXPECT_TRUE(isUnfinishedMovie(moviePath()));
}

// The failure handler may let go of the writer's last owner, on whichever thread it runs (an appender's, the sync
// queue's): the call that failed still throws as it says, the writer goes once nothing runs on it, and its file is
// closed, unfinished.
TEST_F(MovieWriterContractTest, AWriterLetGoFromWithinItsFailureHandler) {
    struct Case {
        const char* name;
        // Fails the writer on the calling thread; none: a sync of new fragments fails it, on the sync queue.
        std::function<void(MovieWriter&)> fail;
    };
    const std::vector<Case> cases = {
        {"a frame of another size, from its appender",
         [](MovieWriter& writer) { writer.appendVideo(frame(0, QSize(kWidth + 2, kHeight))); }},
        {"a buffer without a time, from its appender",
         [](MovieWriter& writer) {
             writer.appendAudio(0, toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, 0, 480, 440, 0.5,
                                              MediaTime::invalid()));
         }},
        {"a refused sync, on the sync queue", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        MovieWriterSettings s = settings({1});
        // Every frame taken, so that fragments reach the file however slow the worker.
        s.videoQueueCapacity = kFps;
        // Held by the seams, not this case's frame: a sync still under way once the case has seen the writer go
        // touches only what it owns.
        struct Seam {
            std::atomic<int> syncs{0};
            std::atomic<bool> refuse{false};
            // The refused sync returns once the test holds the writer no more.
            std::atomic<bool> letGo{false};
            std::promise<std::string> told;
        };
        const auto seam = std::make_shared<Seam>();
        s.syncFile = [seam](int) {
            ++seam->syncs;
            if (!seam->refuse.load())
                return 0;
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (!seam->letGo.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            return EIO;
        };
        // The only owner but for what runs on the writer; the handler lets go of it.
        auto owner = MovieWriter::create(s);
        MovieWriter* const writer = owner.get();
        const std::weak_ptr<MovieWriter> weak = owner;
        auto reason = seam->told.get_future();
        writer->setFailureHandler([&owner, seam](const std::string& why) {
            owner.reset();
            seam->told.set_value(why);
        });
        writer->startSession(kStart);
        if (c.fail) {
            try {
                c.fail(*writer);
                ADD_FAILURE() << "the failing append returned";
            } catch (const MovieError& error) {
                EXPECT_EQ(error.kind(), MovieError::Kind::NotWriting);
                EXPECT_EQ(error.status(), MovieWriterStatus::Failed);
            }
        } else {
            // The header's sync first, so that the refused one is of fragments, with the handler set.
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (seam->syncs.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            ASSERT_GT(seam->syncs.load(), 0) << "the header was not synced";
            seam->refuse.store(true);
            std::shared_ptr<MovieWriter> appender = owner;
            for (int i = 0; i < kFps; ++i)
                appender->appendVideo(frame(i));
            appender.reset();
            seam->letGo.store(true);
        }
        ASSERT_EQ(reason.wait_for(kPatience), std::future_status::ready) << "the failure was not told";
        EXPECT_FALSE(reason.get().empty());
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while ((!weak.expired() || openOn(moviePath()) != 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(weak.expired()) << "the writer was not let go";
        EXPECT_EQ(openOn(moviePath()), 0) << "the movie is still open";
        EXPECT_TRUE(isUnfinishedMovie(moviePath()));
    }
}

// A FIFO put at the movie's name (by mistake, or by another program) holds neither the stop nor the next start's
// recovery: opening it to read would wait for a writer that never comes. The stop leaves the movie in fragments
// where it went, saying so; the recovery takes away a stale copy beside the FIFO; the FIFO stays as it is.
TEST_F(MovieWriterContractTest, AFifoAtTheMoviesNameHoldsNeitherTheStopNorTheRecovery) {
    const std::string fifo = QFile::encodeName(moviePath()).toStdString();
    // Whether `done` came within the patience; if not, a writer opened on the FIFO lets the open waiting there go.
    const auto cameInTime = [&](std::future<void>& done) {
        if (done.wait_for(kPatience) == std::future_status::ready)
            return true;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        done.wait();
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    const auto isFifo = [&] {
        struct stat info {};
        return ::lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    };
    {
        SCOPED_TRACE("the stop");
        MovieWriterSettings s = settings({1});
        s.videoQueueCapacity = kFps;
        auto writer = MovieWriter::create(s);
        writer->startSession(kStart);
        for (int i = 0; i < kFps; ++i)
            writer->appendVideo(frame(i));
        const QString moved = moviePath("Moved.mov");
        ASSERT_TRUE(QFile::rename(moviePath(), moved));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto completed = std::make_shared<std::promise<void>>();
        auto done = completed->get_future();
        writer->finish([completed] { completed->set_value(); });
        ASSERT_TRUE(cameInTime(done)) << "the stop waited on the FIFO";
        EXPECT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();
        EXPECT_EQ(writer->finishingError(), "the movie was moved away while it was being written");
        EXPECT_TRUE(isFifo());
        EXPECT_TRUE(isUnfinishedMovie(moved));
        EXPECT_EQ(testing::probeMovie(moved).tracks[0].packetCount, kFps);
        ASSERT_TRUE(QFile::remove(moved));
    }
    {
        SCOPED_TRACE("the recovery");
        const QString copy = movieFinishingPath(moviePath());
        QFile stale(copy);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("a copy cut off");
        stale.close();
        auto recovery = std::async(std::launch::async, [this] { return recoverUnfinishedMovies(folder_.path()); });
        std::future<void> done = std::async(std::launch::async, [&recovery] { recovery.wait(); });
        ASSERT_TRUE(cameInTime(done)) << "the recovery waited on the FIFO";
        EXPECT_TRUE(recovery.get().empty());
        EXPECT_FALSE(QFile::exists(copy)) << "the stale copy was kept";
        EXPECT_TRUE(isFifo());
        EXPECT_FALSE(isUnfinishedMovie(moviePath()));
    }
}

} // namespace
} // namespace platform
