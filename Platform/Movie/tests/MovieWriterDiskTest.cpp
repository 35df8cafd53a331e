// The movie on the disk while it is written: its bytes forced there (by the writer's sync queue, never its worker, at
// most once a second and only when there is something new), a sync the disk refuses failing the movie as a refused
// write does, and a write refused part way leaving the file at its last whole fragment, so that it plays as it is.
// The syncs are seen through the writer's sync seam, timed by a virtual clock; the refused writes come from a limit
// on the file's size.
#include "Platform/Movie/MovieWriter.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Movie/MovieFinishing.h"
#include "Platform/Movie/testing/FileSizeLimit.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SmallDisk.h"
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Of its own: the movie tests are compiled as one unit.
namespace platform::disk_tests {
namespace {

using namespace std::chrono_literals;
using testing::Bgra;
using testing::hostTimeAfter;
using testing::solidFrame;
using testing::toneBuffer;

constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int kFps = 30;
const MediaTime kStart = MediaTime::make(3'000'000, 1000);

// Every sync the writer asks for: the file it was on and how large that file was then. Answers `result`.
struct SyncCalls {
    struct Call {
        ino_t inode = 0;
        long long size = 0;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    int result = 0;

    std::function<int(int)> seam() {
        return [this](int fd) {
            struct stat info {};
            ::fstat(fd, &info);
            std::lock_guard lock(mutex);
            calls.push_back(Call{info.st_ino, (long long)info.st_size});
            return result;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    Call last() {
        std::lock_guard lock(mutex);
        return calls.empty() ? Call{} : calls.back();
    }
};

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// How many descriptors of this process are open on the file `inode`.
int descriptorsOn(ino_t inode) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && info.st_ino == inode)
            ++count;
    }
    return count;
}

// A frame whose pixels do not compress, so that each fragment is some kilobytes.
VideoFrame noiseFrame(int index) {
    auto buffer = PixelBuffer::make(kWidth, kHeight);
    std::uint32_t seed = 4242u + std::uint32_t(index);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(buffer->scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = seed | 0xff000000u;
        }
    }
    return VideoFrame(std::move(buffer), hostTimeAfter(kStart, index, kFps), MediaTime::make(1, kFps));
}

class MovieWriterDiskTest : public ::testing::Test {
protected:
    QString moviePath() const { return folder_.filePath("Recording.mov"); }

    std::shared_ptr<MovieWriter> makeWriter(const QString& path = {}) {
        MovieWriterSettings settings;
        settings.path = path.isEmpty() ? moviePath() : path;
        settings.video.size = QSize(kWidth, kHeight);
        settings.audioTracks = {MovieAudioTrackSettings{1}};
        settings.queue = worker_;
        settings.syncQueue = syncs_;
        settings.syncFile = calls_.seam();
        auto writer = MovieWriter::create(settings);
        writer->setFailureHandler([this](const std::string& reason) { told_.push_back(reason); });
        return writer;
    }

    // Frames `from` up to `to` with their sound, each handed to the worker, which writes it at once.
    void feed(MovieWriter& writer, int from, int to) {
        for (int i = from; i < to; ++i) {
            writer.appendVideo(noiseFrame(i));
            const std::int64_t first = std::int64_t(i) * 1600;
            writer.appendAudio(0, toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, first, 1600, 440, 0.5,
                                             hostTimeAfter(kStart, first, 48000)));
            worker_->drain();
        }
    }

    MovieWriterStatus finish(MovieWriter& writer) {
        bool completed = false;
        writer.finish([&] { completed = true; });
        worker_->drain();
        EXPECT_TRUE(completed);
        return writer.status();
    }

    long long fileSize() const { return QFileInfo(moviePath()).size(); }

    // Syncs still timed or queued run: none is left holding its queue.
    void TearDown() override { clock_.advance(10s); }

    QTemporaryDir folder_;
    VirtualClock clock_;
    // The worker runs only when the test drains it; the syncs only when the clock moves on (or the test drains
    // them), so a sync the worker made itself would show at once.
    std::shared_ptr<ManualQueue> worker_ = std::make_shared<ManualQueue>("movie worker");
    std::shared_ptr<ManualQueue> syncs_ = clock_.makeQueue("movie syncs");
    SyncCalls calls_;
    std::vector<std::string> told_;
};

// What reaches the file is synced within a second, by the sync queue: the header at once, then the fragments an
// interval after the last sync began, each sync taking in everything handed over by then; nothing new, no sync.
// Once the movie is finished its descriptor is gone and no sync runs on.
TEST_F(MovieWriterDiskTest, TheBytesReachTheDiskWithinASecondOffTheWorker) {
    auto writer = makeWriter();
    const ino_t movie = inodeOf(moviePath());
    EXPECT_EQ(calls_.count(), 0u);
    syncs_->drain();
    ASSERT_EQ(calls_.count(), 1u) << "the header was not synced";
    EXPECT_EQ(calls_.last().inode, movie);
    EXPECT_EQ(calls_.last().size, fileSize());

    writer->startSession(kStart);
    feed(*writer, 0, 3 * kFps);
    ASSERT_GT(fileSize(), calls_.last().size) << "no fragment reached the file";
    EXPECT_EQ(calls_.count(), 1u) << "the worker synced";
    clock_.advance(999ms);
    EXPECT_EQ(calls_.count(), 1u) << "synced again within the interval";
    clock_.advance(1ms);
    ASSERT_EQ(calls_.count(), 2u);
    EXPECT_EQ(calls_.last().inode, movie);
    EXPECT_EQ(calls_.last().size, fileSize());

    clock_.advance(5s);
    EXPECT_EQ(calls_.count(), 2u) << "synced with nothing new";
    // New fragments after a quiet time: synced at once.
    feed(*writer, 3 * kFps, 4 * kFps);
    syncs_->drain();
    ASSERT_EQ(calls_.count(), 3u);
    EXPECT_EQ(calls_.last().size, fileSize());

    ASSERT_EQ(finish(*writer), MovieWriterStatus::Completed) << writer->errorText();
    ASSERT_EQ(writer->finishingError(), "");
    EXPECT_EQ(descriptorsOn(movie), 0) << "the fragments' descriptor is still open";
    clock_.advance(3s);
    EXPECT_EQ(calls_.count(), 3u) << "a sync ran after the movie was closed";
    EXPECT_EQ(writer->statistics().fileSyncs, 3);
}

// A sync the disk refuses fails the movie as a refused write does: at once, with the disk's reason, told once;
// appends are refused after it and no sync follows. What the file holds still plays.
TEST_F(MovieWriterDiskTest, ARefusedSyncFailsTheMovie) {
    struct Case {
        const char* name;
        int error;
    };
    for (const Case c : {Case{"an input/output error", EIO}, Case{"a full disk", ENOSPC}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        told_.clear();
        calls_.result = 0;
        auto writer = makeWriter();
        syncs_->drain();
        writer->startSession(kStart);
        feed(*writer, 0, kFps);
        calls_.result = c.error;
        const std::size_t before = calls_.count();
        clock_.advance(1s);
        ASSERT_EQ(calls_.count(), before + 1);
        const std::string reason = std::string("cannot write the movie: ") + std::strerror(c.error);
        EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
        EXPECT_EQ(writer->errorText(), reason);
        EXPECT_EQ(writer->failure(), (MovieWriterFailure{MovieWriterFailure::Cause::Disk, c.error, reason}));
        EXPECT_EQ(told_, std::vector<std::string>{reason});
        try {
            writer->appendVideo(noiseFrame(kFps));
            ADD_FAILURE() << "an append after the failure was taken";
        } catch (const MovieError& error) {
            EXPECT_EQ(error.status(), MovieWriterStatus::Failed);
        }
        clock_.advance(5s);
        EXPECT_EQ(calls_.count(), before + 1) << "synced again after a refused sync";
        EXPECT_EQ(finish(*writer), MovieWriterStatus::Failed);
        EXPECT_EQ(told_.size(), 1u);
        EXPECT_TRUE(isUnfinishedMovie(moviePath()));
        EXPECT_TRUE(testing::topLevelBoxes(moviePath()).whole);
        EXPECT_GT(testing::probeMovie(moviePath()).tracks[0].packetCount, 0);
    }
}

// Runs work at once, on the thread that queues it: a queue whose work is over before the call that queued it returns,
// as a sync on a queue of its own can be when the disk refuses it at once.
class InlineQueue final : public DispatchQueue {
public:
    InlineQueue() : DispatchQueue("inline syncs") {}
    void async(Work work) override { work(); }
    void sync(Work work) override { work(); }
    bool isCurrent() const override { return false; }
};

// The header's sync refused before create() has returned fails the movie as any refused sync does, not unseen: the
// handler set then is told at once, the session cannot start, and no sync is asked for after it.
TEST_F(MovieWriterDiskTest, ASyncRefusedBeforeCreateReturnsFailsTheMovie) {
    MovieWriterSettings settings;
    settings.path = moviePath();
    settings.video.size = QSize(kWidth, kHeight);
    settings.queue = worker_;
    settings.syncQueue = std::make_shared<InlineQueue>();
    settings.syncFile = calls_.seam();
    calls_.result = EIO;
    auto writer = MovieWriter::create(settings);
    ASSERT_EQ(calls_.count(), 1u) << "the header was not synced";
    const std::string reason = std::string("cannot write the movie: ") + std::strerror(EIO);
    EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
    EXPECT_EQ(writer->errorText(), reason);
    writer->setFailureHandler([this](const std::string& why) { told_.push_back(why); });
    EXPECT_EQ(told_, std::vector<std::string>{reason});
    try {
        writer->startSession(kStart);
        ADD_FAILURE() << "a session started on a movie whose sync was refused";
    } catch (const MovieError& error) {
        EXPECT_EQ(error.status(), MovieWriterStatus::Failed);
    }
    EXPECT_EQ(finish(*writer), MovieWriterStatus::Failed);
    EXPECT_EQ(calls_.count(), 1u);
    EXPECT_EQ(told_.size(), 1u);
}

// A writer let go unfinished (its movie plays up to its last fragment): the file's lock goes with it at once, and
// what was written since the last sync is synced on the sync queue before that descriptor is closed too.
TEST_F(MovieWriterDiskTest, AMovieLetGoUnfinishedIsSyncedOnceMoreAndClosed) {
    auto writer = makeWriter();
    const ino_t movie = inodeOf(moviePath());
    syncs_->drain();
    writer->startSession(kStart);
    feed(*writer, 0, kFps);
    const std::size_t before = calls_.count();
    writer.reset();
    worker_->drain();
    const int fd = ::open(QFile::encodeName(moviePath()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the movie is still locked";
    ::close(fd);

    syncs_->drain();
    ASSERT_EQ(calls_.count(), before + 1);
    EXPECT_EQ(calls_.last().size, fileSize());
    EXPECT_EQ(descriptorsOn(movie), 0);
    clock_.advance(3s);
    EXPECT_EQ(calls_.count(), before + 1);
    EXPECT_TRUE(isUnfinishedMovie(moviePath()));
}

// A writer let go while a sync of its file runs (a slow disk): the descriptor that sync was given stays open on the
// file until it returns, then what was written meanwhile is synced too, and only then is the descriptor closed.
TEST_F(MovieWriterDiskTest, ASyncUnderWayKeepsItsDescriptorUntilItReturns) {
    // The syncs on a thread of their own, so that one can be held while the test goes on. What the seam sees is its
    // own: a sync still under way once the test has ended touches nothing of it.
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool release = false;
        std::vector<SyncCalls::Call> seen;
    };
    const auto held = std::make_shared<Held>();
    MovieWriterSettings settings;
    settings.path = moviePath();
    settings.video.size = QSize(kWidth, kHeight);
    settings.queue = worker_;
    settings.syncQueue = DispatchQueue::makeSerial("movie syncs held");
    settings.syncFile = [held](int fd) {
        std::unique_lock lock(held->mutex);
        const bool hold = held->seen.size() == 1;
        if (hold) {
            held->holding = true;
            held->changed.notify_all();
            held->changed.wait(lock, [&] { return held->release; });
        }
        // The descriptor is still the movie's, whatever happened while this sync was held.
        struct stat info {};
        held->seen.push_back(SyncCalls::Call{::fstat(fd, &info) == 0 ? info.st_ino : 0, (long long)info.st_size});
        held->changed.notify_all();
        return 0;
    };
    auto writer = MovieWriter::create(settings);
    const ino_t movie = inodeOf(moviePath());
    const auto waitFor = [&](auto done) {
        std::unique_lock lock(held->mutex);
        return held->changed.wait_for(lock, 60s, done);
    };
    ASSERT_TRUE(waitFor([&] { return held->seen.size() == 1; })) << "the header was not synced";
    writer->startSession(kStart);
    for (int i = 0; i < kFps; ++i) {
        writer->appendVideo(noiseFrame(i));
        worker_->drain();
    }
    clock_.advance(1s);
    ASSERT_TRUE(waitFor([&] { return held->holding; })) << "no sync of the fragments came";
    // More fragments while it is held, then the writer goes.
    for (int i = kFps; i < 2 * kFps; ++i) {
        writer->appendVideo(noiseFrame(i));
        worker_->drain();
    }
    writer.reset();
    EXPECT_EQ(descriptorsOn(movie), 1) << "the held sync's descriptor was closed under it";
    {
        std::lock_guard lock(held->mutex);
        held->release = true;
    }
    held->changed.notify_all();
    ASSERT_TRUE(waitFor([&] { return held->seen.size() == 3; }))
        << "what was written during the held sync was not synced";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (descriptorsOn(movie) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(descriptorsOn(movie), 0);
    std::lock_guard lock(held->mutex);
    ASSERT_EQ(held->seen.size(), 3u);
    EXPECT_EQ(held->seen[1].inode, movie);
    EXPECT_EQ(held->seen[2].inode, movie);
    EXPECT_EQ(held->seen[2].size, fileSize());
}

// A write the disk refuses part way (here: past a limit on the file's size, as a full disk refuses it) fails the
// movie at once, and the file ends at its last whole fragment: it plays as it is, every frame of those fragments
// in it, and is made ordinary once there is room. The limit falls inside the next fragment, or inside the last one
// written at the finish.
TEST_F(MovieWriterDiskTest, ARefusedWriteLeavesTheFileAtItsLastWholeFragment) {
    struct Case {
        const char* name;
        bool atTheFinish;
    };
    for (const Case c : {Case{"refused while writing", false}, Case{"refused at the finish", true}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        told_.clear();
        auto writer = makeWriter();
        writer->startSession(kStart);
        int frames = 2 * kFps;
        feed(*writer, 0, frames);
        const long long whole = fileSize();
        MovieWriterStatus status = MovieWriterStatus::Unknown;
        {
            // A kilobyte more: the next fragment is tens of them.
            testing::FileSizeLimit limit(rlim_t(whole + 1024));
            ASSERT_TRUE(limit.ok());
            if (!c.atTheFinish) {
                while (writer->status() == MovieWriterStatus::Writing && frames < 4 * kFps) {
                    try {
                        feed(*writer, frames, frames + 1);
                    } catch (const MovieError&) {
                    }
                    ++frames;
                }
                EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
            }
            status = finish(*writer);
        }
        EXPECT_EQ(status, MovieWriterStatus::Failed);
        ASSERT_EQ(told_.size(), 1u);
        EXPECT_NE(told_[0].find(std::strerror(EFBIG)), std::string::npos) << told_[0];
        EXPECT_EQ(writer->failure().cause, MovieWriterFailure::Cause::Disk);
        EXPECT_EQ(writer->failure().systemError, EFBIG);
        EXPECT_EQ(fileSize(), whole);
        const testing::MovieBoxes boxes = testing::topLevelBoxes(moviePath());
        EXPECT_TRUE(boxes.whole);
        ASSERT_FALSE(boxes.types.empty());
        EXPECT_EQ(boxes.types.back(), "mdat");
        const testing::MovieInfo kept = testing::probeMovie(moviePath());
        ASSERT_EQ(kept.tracks.size(), 2u);
        EXPECT_GT(kept.tracks[0].packetCount, 0);
        EXPECT_EQ(std::size_t(kept.tracks[0].packetCount), testing::decodePictures(moviePath()).size());
        // The next start, with room: made ordinary, the same frames.
        const auto recovered = recoverUnfinishedMovies(folder_.path());
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_TRUE(recovered[0].madeOrdinary) << recovered[0].error;
        EXPECT_EQ(testing::probeMovie(moviePath()).tracks[0].packetCount, kept.tracks[0].packetCount);
    }
}

// A file deleted while it is written (removed, or its folder removed with it) fails the movie at the next sync after
// it, not at the stop: its cause says so, it is told once, and nothing is synced after it. A file moved, or deleted
// while another name is left for it, is written on and completed where it is. Each sync comes when the virtual
// clock lets it.
TEST_F(MovieWriterDiskTest, AFileDeletedWhileWrittenFailsTheMovieAtTheNextSync) {
    const QString folder = folder_.filePath("Movies");
    const QString movie = folder + QStringLiteral("/Recording.mov");
    const QString other = folder_.filePath("Elsewhere.mov");
    struct Case {
        const char* name;
        std::function<bool()> act;
        bool deleted;
        QString keptAt; // where the movie plays once completed, when it is not deleted
    };
    const Case cases[] = {
        {"the file removed", [&] { return QFile::remove(movie); }, true, {}},
        {"its folder removed", [&] { return QDir(folder).removeRecursively(); }, true, {}},
        {"the file moved", [&] { return QFile::rename(movie, other); }, false, other},
        {"another name left",
         [&] {
             return ::link(QFile::encodeName(movie).constData(), QFile::encodeName(other).constData()) == 0 &&
                    QFile::remove(movie);
         },
         false, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QFile::remove(other);
        ASSERT_TRUE(QDir().mkpath(folder));
        told_.clear();
        auto writer = makeWriter(movie);
        syncs_->drain();
        writer->startSession(kStart);
        feed(*writer, 0, kFps);
        clock_.advance(1s);
        const std::size_t before = calls_.count();
        ASSERT_TRUE(c.act());

        feed(*writer, kFps, 2 * kFps);
        EXPECT_TRUE(told_.empty()) << "told before a sync";
        clock_.advance(1s);
        ASSERT_EQ(calls_.count(), before + 1) << "no sync came";
        if (c.deleted) {
            const std::string reason = "the movie was deleted while it was being written";
            EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
            EXPECT_EQ(writer->failure(), (MovieWriterFailure{MovieWriterFailure::Cause::Deleted, ENOENT, reason}));
            EXPECT_EQ(told_, std::vector<std::string>{reason});
            EXPECT_THROW(writer->appendVideo(noiseFrame(2 * kFps)), MovieError);
            clock_.advance(5s);
            EXPECT_EQ(calls_.count(), before + 1) << "synced again after the file was deleted";
            EXPECT_EQ(finish(*writer), MovieWriterStatus::Failed);
            EXPECT_EQ(told_.size(), 1u);
            EXPECT_FALSE(QFile::exists(movie));
        } else {
            EXPECT_EQ(writer->status(), MovieWriterStatus::Writing);
            EXPECT_EQ(writer->failure(), MovieWriterFailure{});
            EXPECT_TRUE(told_.empty());
            feed(*writer, 2 * kFps, 3 * kFps);
            clock_.advance(1s);
            EXPECT_EQ(writer->status(), MovieWriterStatus::Writing);
            EXPECT_EQ(finish(*writer), MovieWriterStatus::Completed) << writer->errorText();
            EXPECT_TRUE(told_.empty());
            // Left in fragments where it went (its name no longer names it), every frame in it.
            EXPECT_FALSE(writer->finishingError().empty());
            EXPECT_EQ(testing::probeMovie(c.keptAt).tracks[0].packetCount, 3 * kFps);
        }
    }
}

// A movie the disk refuses from its start says why, with the errno of the refusal: a disk too full for its first
// bytes, a disk that can only be read, a limit on the file's size, a folder that is not there. Nothing is left
// behind. The real disks are small tmpfs mounts of the test's own (root only; elsewhere those cases are skipped).
TEST_F(MovieWriterDiskTest, ACreationTheDiskRefusesSaysWhy) {
    struct Case {
        const char* name;
        std::function<bool(const QString& folder, std::optional<testing::SmallDisk>& disk)> arrange;
        MovieError::Kind kind;
        int error;
        bool needsMount;
    };
    const Case cases[] = {
        {"a full disk",
         [](const QString& folder, std::optional<testing::SmallDisk>& disk) {
             disk.emplace(folder, 64);
             return disk->ok() && disk->fill();
         },
         MovieError::Kind::CannotStart, ENOSPC, true},
        {"a read-only disk",
         [](const QString& folder, std::optional<testing::SmallDisk>& disk) {
             disk.emplace(folder, 64, testing::SmallDisk::Access::ReadOnly);
             return disk->ok();
         },
         MovieError::Kind::CannotCreateFile, EROFS, true},
        {"a file-size limit", [](const QString&, std::optional<testing::SmallDisk>&) { return true; },
         MovieError::Kind::CannotStart, EFBIG, false},
        {"no folder",
         [](const QString& folder, std::optional<testing::SmallDisk>&) { return QDir(folder).removeRecursively(); },
         MovieError::Kind::CannotCreateFile, ENOENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = folder_.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        ASSERT_TRUE(QDir().mkpath(folder));
        std::optional<testing::SmallDisk> disk;
        const bool arranged = c.arrange(folder, disk);
        if (c.needsMount && disk && !disk->ok()) {
            std::printf("skipped \"%s\": mounting a tmpfs is not permitted here\n", c.name);
            continue;
        }
        ASSERT_TRUE(arranged);
        const QString path = folder + QStringLiteral("/Recording.mov");
        std::optional<testing::FileSizeLimit> limit;
        if (c.error == EFBIG)
            limit.emplace(16);
        try {
            makeWriter(path);
            ADD_FAILURE() << "created";
        } catch (const MovieError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.systemError(), c.error) << error.what();
            EXPECT_NE(std::string(error.what()).find(std::strerror(c.error)), std::string::npos) << error.what();
        }
        limit.reset();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

} // namespace
} // namespace platform::disk_tests
