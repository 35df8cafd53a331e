// The recording's movie side against the real movie writer: what it refuses and reports, what it leaves on disk,
// and appends from three threads while the main thread finishes and replaces the movie. Movies are read back with
// FFmpeg.
#include "app/Model/Store/Recording/RecordingWriter.h"

#include "app/Logging/AppLogging.h"

#include "MBWShared2/Utils/MBWError.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Movie/testing/FileSizeLimit.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SmallDisk.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "testing/CapturingLogSink.h"
#include "testing/OtherLocalUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <limits>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace mbw {
namespace {

using platform::AudioSampleFormat;
using platform::MediaTime;
using platform::testing::Bgra;
using platform::testing::hostTimeAfter;
using platform::testing::solidFrame;
using platform::testing::toneBuffer;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
const FixedVideoRenderSettings kSettings(QSizeF(kWidth, kHeight), 30.0);

// Movie writers with queues long enough for a test that appends faster than real time; with both audio tracks
// when asked (VideoWriter only asks the state whether a microphone is selected).
RecordingWriter::WriterMaker writerMaker(bool audioTracks = false) {
    return [audioTracks](const QUrl& url, const AudioRecordingState&, const VideoRenderSettings& video) {
        VideoWriter::Options options;
        options.videoQueueCapacity = 256;
        options.audioQueueCapacity = 4096;
        return VideoWriter::create(url, VideoWriterAudioSettings{audioTracks, audioTracks},
                                   VideoWriter::outputSize(video), options, video.targetFrameRate());
    };
}

class RecordingWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto logger = std::make_shared<Logger>("recording");
        logger->setOutputLevel(LogLevel::verbose);
        logger->addDestination(sink_);
        AppLogging::setRecording(logger);
        AppLogging::setApp(logger);
    }
    void TearDown() override {
        AppLogging::setRecording(nullptr);
        AppLogging::setApp(nullptr);
    }

    QString path(const QString& name) const { return folder_.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

    // Turns the main queue until `done` holds; the movie writer's worker is a real thread. False after a minute, far
    // above the usual, for a loaded machine.
    static bool turnMainUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Finishes and waits for the handler; how often it ran.
    int finishAndWait(RecordingWriter& recorder) {
        auto runs = std::make_shared<std::atomic<int>>(0);
        recorder.finishWriting([runs] {
            EXPECT_TRUE(platform::DispatchQueue::isMainThread());
            ++*runs;
        });
        EXPECT_TRUE(turnMainUntil([&] { return *runs > 0; }));
        platform::DispatchQueue::drainMain();
        return *runs;
    }

    std::vector<std::string> lines(spdlog::level::level_enum level, const std::string& containing = {}) const {
        std::vector<std::string> found;
        for (const auto& line : sink_->lines())
            if (line.level == level && line.text.find(containing) != std::string::npos)
                found.push_back(line.text);
        return found;
    }

    static platform::VideoFrame frame(MediaTime start, int index) {
        return solidFrame(kWidth, kHeight, Bgra{0, 0, 200}, hostTimeAfter(start, index, 30));
    }
    static platform::AudioBuffer sound(MediaTime start, int index, int channels) {
        return toneBuffer(48000, channels, AudioSampleFormat::Float32Interleaved, index * 480, 480, 440, 0.5,
                          hostTimeAfter(start, index * 480, 48000));
    }

    QTemporaryDir folder_;
    std::shared_ptr<testing_support::CapturingLogSink> sink_ = std::make_shared<testing_support::CapturingLogSink>();
};

TEST_F(RecordingWriterTest, AnExistingPathIsRefusedAndLeftUntouchedWhileTheRunningMovieGoesOn) {
    RecordingWriter recorder;
    recorder.createWriter(url("Recording.mov"), AudioRecordingState::unmapped(), kSettings);
    const std::shared_ptr<VideoWriter> running = recorder.writer();
    ASSERT_TRUE(running);

    {
        QFile existing(path("Recording 2.mov"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("somebody's movie");
    }
    try {
        recorder.createWriter(url("Recording 2.mov"), AudioRecordingState::unmapped(), kSettings);
        FAIL() << "nothing thrown";
    } catch (const VideoWriterErrors& error) {
        EXPECT_EQ(error.errorCase(), VideoWriterErrors::Case::moviePathAlreadyExists);
        EXPECT_EQ(error.path(), path("Recording 2.mov"));
    }
    QFile existing(path("Recording 2.mov"));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("somebody's movie"));
    EXPECT_EQ(recorder.writer(), running) << "the running movie is not touched either";

    // A link to nowhere is something at the path too: it is neither followed nor replaced.
    ASSERT_TRUE(QFile::link(path("nowhere/movie.mov"), path("Link.mov")));
    EXPECT_THROW(recorder.createWriter(url("Link.mov"), AudioRecordingState::unmapped(), kSettings),
                 VideoWriterErrors);
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
    EXPECT_EQ(finishAndWait(recorder), 1);
}

TEST_F(RecordingWriterTest, AMissingFolderIsMadeAndAFolderThatCannotBeMadeIsReported) {
    RecordingWriter recorder;
    recorder.createWriter(url("a/b/Recording.mov"), AudioRecordingState::unmapped(), kSettings);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(finishAndWait(recorder), 1);
    EXPECT_EQ(platform::testing::probeMovie(path("a/b/Recording.mov")).tracks.size(), 1u);

    // A folder the file system cannot make: its name is longer than any file name may be.
    const QString tooLong(300, QLatin1Char('m'));
    EXPECT_THROW(recorder.createWriter(url(tooLong + "/Recording.mov"), AudioRecordingState::unmapped(), kSettings),
                 FileSystemError);
    EXPECT_FALSE(recorder.isRecording());
}

class RecordingAccessTest : public RecordingWriterTest {
protected:
    // Records ten frames to the file and finishes the movie; `whileRecording` runs before the finish.
    void record(const QString& moviePath, const std::function<void()>& whileRecording = {}) {
        const MediaTime start = platform::HostClock::now();
        RecordingWriter recorder(writerMaker(), [start] { return start; });
        recorder.createWriter(QUrl::fromLocalFile(moviePath), AudioRecordingState::unmapped(), kSettings);
        for (int i = 0; i < 10; ++i)
            recorder.saveVideoSampleBufferToWriter(frame(start, i));
        if (whileRecording)
            whileRecording();
        EXPECT_EQ(finishAndWait(recorder), 1);
        EXPECT_EQ(platform::testing::probeMovie(moviePath).tracks.at(0).packetCount, 10);
    }
    static void openToAll(const QString& folder) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
};

// A recording shows whatever was on the screen: the folders made for it and the movie, while it is written and
// once finished, are the user's alone whatever the umask allows. A folder the user made keeps its mode.
TEST_F(RecordingAccessTest, TheFoldersMadeAndTheMovieAreTheUsersAlone) {
    using testing_support::accessBitsOf;
    const testing_support::ScopedUmask umask(022);
    const QString folder = path("Videos/Ovelta Vidmixer");
    const QString movie = folder + "/Recording.mov";
    record(movie, [&] { EXPECT_EQ(accessBitsOf(movie), 0600) << "while it is written"; });
    EXPECT_EQ(accessBitsOf(path("Videos")), 0700);
    EXPECT_EQ(accessBitsOf(folder), 0700);
    EXPECT_EQ(accessBitsOf(movie), 0600);

    openToAll(folder);
    const QString next = folder + "/Recording 2.mov";
    record(next);
    EXPECT_EQ(accessBitsOf(folder), 0755) << "the user's choice stands";
    EXPECT_EQ(accessBitsOf(next), 0600);
}

// Another user of the machine, where homes are open to all (as useradd makes them): they can read what the user
// leaves readable there, but neither look into the recordings folder the program made nor read a movie in it; nor
// the movie in a recordings folder open to all.
TEST_F(RecordingAccessTest, AnotherUserCannotReadARecording) {
    testing_support::OtherLocalUser other;
    if (!other.made())
        GTEST_SKIP() << other.why();
    const testing_support::SharedHome home;
    ASSERT_TRUE(home.isValid());
    const testing_support::ScopedUmask umask(022);
    const QString note = home.filePath("note");
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(other.canRead(note)) << "the home is not open to " << other.name();

    const QString folder = home.filePath("Videos/Ovelta Vidmixer");
    record(folder + "/Recording.mov");
    EXPECT_FALSE(other.canList(folder));
    EXPECT_FALSE(other.canRead(folder + "/Recording.mov"));

    openToAll(home.filePath("Videos"));
    openToAll(folder);
    ASSERT_TRUE(other.canList(folder));
    EXPECT_FALSE(other.canRead(folder + "/Recording.mov"));
    record(folder + "/Recording 2.mov");
    EXPECT_FALSE(other.canRead(folder + "/Recording 2.mov"));
}

// Each way a movie cannot get going: thrown to the caller, nothing held, no file left, and buffers that follow
// are ignored without a line.
struct FailedStart {
    const char* name;
    RecordingWriter::Clock clock;
    QSizeF size;
    VideoWriterErrors::Case expected;
};

void PrintTo(const FailedStart& failure, std::ostream* out) { *out << failure.name; }

class FailedStartTest : public RecordingWriterTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, IsReportedAndLeavesNoFile) {
    const FailedStart& failure = GetParam();
    RecordingWriter recorder(writerMaker(), failure.clock);
    try {
        recorder.createWriter(url("Recording.mov"), AudioRecordingState::unmapped(),
                              FixedVideoRenderSettings(failure.size, 30.0));
        FAIL() << "nothing thrown";
    } catch (const VideoWriterErrors& error) {
        EXPECT_EQ(error.errorCase(), failure.expected) << error.what();
    }
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(QFileInfo::exists(path("Recording.mov")));
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    ASSERT_EQ(lines(spdlog::level::critical, "BOOM. Cannot setup the writer to write to ").size() +
                  lines(spdlog::level::err, "BOOM. Cannot setup the writer to write to ").size(),
              1u);

    const std::size_t before = sink_->lines().size();
    recorder.saveVideoSampleBufferToWriter(frame(platform::HostClock::now(), 0));
    recorder.saveMicrophoneSampleBufferToWriter(sound(platform::HostClock::now(), 0, 1));
    EXPECT_EQ(sink_->lines().size(), before);
    // Never started, so there is nothing to finish.
    bool ran = false;
    recorder.finishWriting([&] { ran = true; });
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartTest,
    ::testing::Values(
        FailedStart{"StartAtATimeThatIsNoTime", [] { return MediaTime::invalid(); }, QSizeF(kWidth, kHeight),
                    VideoWriterErrors::Case::couldNotStartWriting},
        FailedStart{"WriterCannotBeMade", {}, QSizeF(0, 0), VideoWriterErrors::Case::failedToAddVideo}),
    [](const ::testing::TestParamInfo<FailedStart>& info) { return std::string(info.param.name); });

// The running movie's writer failing is told on the main queue with its movie and its cause, once: a file deleted
// while it is recorded (told at the movie's next sync, on the virtual clock) and a disk that refuses a write (here a
// limit on the file's size, as a full disk refuses it), with the file system's errno.
TEST_F(RecordingWriterTest, AFailureIsToldWithItsCause) {
    struct Case {
        const char* name;
        platform::MovieWriterFailure::Cause cause;
        int error;
    };
    const Case cases[] = {
        {"the movie deleted", platform::MovieWriterFailure::Cause::Deleted, ENOENT},
        {"the disk refuses a write", platform::MovieWriterFailure::Cause::Disk, EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The movie's syncs are timed by it.
        platform::VirtualClock clock;
        const MediaTime start = platform::HostClock::now();
        RecordingWriter recorder(writerMaker(), [start] { return start; });
        std::vector<std::pair<QUrl, platform::MovieWriterFailure>> told;
        recorder.setFailureHandler([&](const QUrl& movie, const platform::MovieWriterFailure& failure) {
            EXPECT_TRUE(platform::DispatchQueue::isMainThread());
            told.emplace_back(movie, failure);
        });
        const QString name = QStringLiteral("%1.mov").arg(int(c.cause));
        recorder.createWriter(url(name), AudioRecordingState::unmapped(), kSettings);
        std::optional<platform::testing::FileSizeLimit> limit;
        if (c.cause == platform::MovieWriterFailure::Cause::Deleted)
            ASSERT_TRUE(QFile::remove(path(name)));
        else
            limit.emplace(rlim_t(QFileInfo(path(name)).size()));
        // Frames until the failure has come: a fragment reaches the file (or is refused), and the next sync
        // finds the file gone.
        int index = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (told.empty() && std::chrono::steady_clock::now() < deadline) {
            recorder.saveVideoSampleBufferToWriter(frame(start, index++));
            clock.advance(std::chrono::milliseconds(33));
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        limit.reset();
        ASSERT_EQ(told.size(), 1u) << "the failure was not told";
        EXPECT_EQ(told[0].first, url(name));
        EXPECT_EQ(told[0].second.cause, c.cause);
        EXPECT_EQ(told[0].second.systemError, c.error);
        EXPECT_EQ(told[0].second, recorder.writer()->failure());
        EXPECT_EQ(finishAndWait(recorder), 1);
        EXPECT_EQ(told.size(), 1u);
    }
}

// The room the movie's disk had at its start, read then: its free bytes and what the movie is expected to take a
// second, of which half the time that fits can be finished. Nothing while idle. On a small disk of the test's own
// (root only) the free bytes are exactly the disk's.
TEST_F(RecordingWriterTest, TheRoomAtTheStartIsTheDisks) {
    struct Sum {
        std::int64_t freeBytes;
        double bytesPerSecond;
        double recordable;
    };
    const double infinite = std::numeric_limits<double>::infinity();
    for (const Sum& sum : {Sum{-1, 1000, infinite}, Sum{1'000'000, 0, infinite}, Sum{1'000'000, 1000, 1000},
                           Sum{0, 1000, 0}}) {
        const RecordingWriter::Room room{sum.freeBytes, sum.bytesPerSecond};
        EXPECT_EQ(room.recordableSeconds(), sum.recordable);
        EXPECT_EQ(room.finishableSeconds(), sum.recordable / 2);
    }

    const QString folder = path(QStringLiteral("small disk"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const platform::testing::SmallDisk disk(folder, 4096);
    const MediaTime start = platform::HostClock::now();
    RecordingWriter recorder(writerMaker(true), [start] { return start; });
    EXPECT_EQ(recorder.room(), RecordingWriter::Room{});
    const QUrl movie = QUrl::fromLocalFile(folder + QStringLiteral("/Recording.mov"));
    recorder.createWriter(movie, AudioRecordingState::unmapped(), kSettings);
    const RecordingWriter::Room room = recorder.room();
    // A third of a bit a pixel, and the two sound tracks.
    EXPECT_DOUBLE_EQ(room.bytesPerSecond, kWidth * kHeight * 30 * 0.3 / 8 + 2 * 32'000);
    if (disk.ok()) {
        // Nothing else writes there: what it has left with the movie's header in it.
        EXPECT_EQ(room.freeBytes, QStorageInfo(folder).bytesAvailable());
        EXPECT_GT(room.freeBytes, 4000 * 1024);
        EXPECT_LT(room.freeBytes, 4096 * 1024);
    } else {
        std::printf("mounting a tmpfs is not permitted here: the free bytes of the test's folder\n");
        EXPECT_GT(room.freeBytes, 0);
    }
    EXPECT_EQ(finishAndWait(recorder), 1);
    EXPECT_EQ(recorder.room(), RecordingWriter::Room{});
}

TEST_F(RecordingWriterTest, FinishingRunsTheHandlerOnceOnTheMainQueueAfterTheLineAndIgnoresLaterBuffers) {
    const MediaTime start = platform::HostClock::now();
    RecordingWriter recorder(writerMaker(true), [start] { return start; });
    recorder.createWriter(url("Recording.mov"), AudioRecordingState::unmapped(), kSettings);
    for (int i = 0; i < 30; ++i)
        recorder.saveVideoSampleBufferToWriter(frame(start, i));
    const std::shared_ptr<VideoWriter> writer = recorder.writer();

    auto runs = std::make_shared<std::atomic<int>>(0);
    auto loggedBefore = std::make_shared<std::atomic<bool>>(false);
    recorder.finishWriting([&, runs, loggedBefore] {
        *loggedBefore = !lines(spdlog::level::info, "Finished up the video writer.").empty();
        ++*runs;
    });
    EXPECT_FALSE(recorder.isRecording());
    // Arriving while the movie finishes: not appended (an append there would fail and be logged).
    for (int i = 30; i < 40; ++i)
        recorder.saveVideoSampleBufferToWriter(frame(start, i));
    recorder.saveAppAudioSampleBufferToWriter(sound(start, 0, 2));
    ASSERT_TRUE(turnMainUntil([&] { return *runs > 0; }));
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(*runs, 1);
    EXPECT_TRUE(*loggedBefore);
    EXPECT_TRUE(lines(spdlog::level::critical, "Failed to send").empty());
    EXPECT_EQ(writer->status(), platform::MovieWriterStatus::Completed);

    const auto info = platform::testing::probeMovie(path("Recording.mov"));
    ASSERT_GE(info.tracks.size(), 1u);
    EXPECT_EQ(info.tracks[0].packetCount, 30);
}

TEST_F(RecordingWriterTest, OpeningAnotherMovieWhileRecordingCompletesTheRunningOneFirst) {
    const MediaTime start = platform::HostClock::now();
    RecordingWriter recorder(writerMaker(), [start] { return start; });
    recorder.createWriter(url("Recording.mov"), AudioRecordingState::unmapped(), kSettings);
    const std::shared_ptr<VideoWriter> first = recorder.writer();
    for (int i = 0; i < 10; ++i)
        recorder.saveVideoSampleBufferToWriter(frame(start, i));

    recorder.createWriter(url("Recording 2.mov"), AudioRecordingState::unmapped(), kSettings);
    EXPECT_NE(recorder.writer(), first);
    ASSERT_TRUE(turnMainUntil([&] { return first->status() == platform::MovieWriterStatus::Completed; }));
    EXPECT_EQ(platform::testing::probeMovie(path("Recording.mov")).tracks.at(0).packetCount, 10);
    EXPECT_EQ(finishAndWait(recorder), 1);
}

// The recorder goes away (its renderer with it) while a movie runs: the movie is completed, not cut off.
TEST_F(RecordingWriterTest, ARecorderGoneWhileRecordingCompletesItsMovie) {
    const MediaTime start = platform::HostClock::now();
    std::shared_ptr<VideoWriter> writer;
    {
        RecordingWriter recorder(writerMaker(), [start] { return start; });
        recorder.createWriter(url("Recording.mov"), AudioRecordingState::unmapped(), kSettings);
        for (int i = 0; i < 10; ++i)
            recorder.saveVideoSampleBufferToWriter(frame(start, i));
        writer = recorder.writer();
    }
    ASSERT_TRUE(turnMainUntil([&] { return writer->status() != platform::MovieWriterStatus::Writing; }));
    EXPECT_EQ(writer->status(), platform::MovieWriterStatus::Completed);
    EXPECT_EQ(platform::testing::probeMovie(path("Recording.mov")).tracks.at(0).packetCount, 10);
}

// A frame or a microphone buffer at a time far from the movie's, or at no time at all: it alone is lost, and the
// movie around it completes with everything else.
TEST_F(RecordingWriterTest, ABufferAtATimeFarFromTheMovieIsLostAloneAndTheMovieCompletes) {
    const MediaTime start = platform::HostClock::now();
    struct Case {
        const char* name;
        MediaTime time;
    };
    const std::vector<Case> cases{
        {"huge", MediaTime::make(std::numeric_limits<std::int64_t>::max(), 1)},
        {"mostNegative", MediaTime::make(std::numeric_limits<std::int64_t>::min(), 1)},
        {"beforeTheStart", start - MediaTime::make(1, 1)},
        {"positiveInfinity", MediaTime::positiveInfinity()},
        {"negativeInfinity", MediaTime::negativeInfinity()},
        {"indefinite", MediaTime::indefinite()},
        {"invalid", MediaTime::invalid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("%1.mov").arg(QString::fromLatin1(c.name));
        RecordingWriter recorder(writerMaker(true), [start] { return start; });
        recorder.createWriter(url(name), AudioRecordingState::unmapped(), kSettings);
        for (int i = 0; i < 5; ++i)
            recorder.saveVideoSampleBufferToWriter(frame(start, i));
        recorder.saveVideoSampleBufferToWriter(solidFrame(kWidth, kHeight, Bgra{0, 0, 200}, c.time));
        recorder.saveMicrophoneSampleBufferToWriter(
            toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, 0, 480, 440, 0.5, c.time));
        for (int i = 5; i < 10; ++i)
            recorder.saveVideoSampleBufferToWriter(frame(start, i));
        for (int i = 0; i < 20; ++i)
            recorder.saveMicrophoneSampleBufferToWriter(sound(start, i, 1));
        const std::shared_ptr<VideoWriter> writer = recorder.writer();
        EXPECT_EQ(finishAndWait(recorder), 1);
        ASSERT_EQ(writer->status(), platform::MovieWriterStatus::Completed);
        const auto info = platform::testing::probeMovie(path(name));
        ASSERT_EQ(info.tracks.size(), 3u);
        EXPECT_EQ(info.tracks[0].packetCount, 10);
        EXPECT_GT(info.tracks[1].packetCount, 0);
    }
}

// A microphone that hands over its sound ahead of the clock (seconds at a time) may do so before the movie is
// made: what of that sound lies after the movie's start is in the movie from its start; what ended before the
// buffer came is not held.
TEST_F(RecordingWriterTest, MicrophoneSoundHandedOverAheadOfTheMovieIsInItFromItsStart) {
    const MediaTime now = platform::HostClock::now();
    const MediaTime start = now + MediaTime::make(1, 10);
    RecordingWriter recorder(writerMaker(true), [start] { return start; });
    // A stale buffer, silent, well before the movie; then 1.5 s of tone from 0.5 s before now.
    recorder.saveMicrophoneSampleBufferToWriter(toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, 0, 480,
                                                           440, 0.0, now - MediaTime::make(2, 1)));
    const MediaTime toneStart = now - MediaTime::make(1, 2);
    for (int i = 0; i < 150; ++i)
        recorder.saveMicrophoneSampleBufferToWriter(sound(toneStart, i, 1));
    recorder.createWriter(url("Ahead.mov"), AudioRecordingState::unmapped(), kSettings);
    for (int i = 0; i < 30; ++i)
        recorder.saveVideoSampleBufferToWriter(frame(start, i));
    EXPECT_EQ(finishAndWait(recorder), 1);

    const platform::testing::SoundSamples sound = platform::testing::decodeSound(path("Ahead.mov"), 0);
    ASSERT_GT(sound.sampleRate, 0);
    const std::optional<double> first = platform::testing::firstSoundLouderThan(sound, 0.1f);
    ASSERT_TRUE(first) << "the sound that came before the movie is lost";
    EXPECT_LE(*first, 0.01);
    // The tone runs on to 1 s after `now`, 0.9 s into the movie: it was not shifted.
    std::size_t loud = sound.firstChannel.size();
    while (loud > 0 && std::fabs(sound.firstChannel[loud - 1]) < 0.1f)
        --loud;
    EXPECT_NEAR(sound.start + double(loud) / sound.sampleRate, 0.9, 0.02);
}

// Seconds ahead handed over in a server's small blocks (5 ms, hundreds of them) before the movie is made: all of it
// is held, so the sound runs on to the picture's end, not only as far as the first few hundred blocks reach.
TEST_F(RecordingWriterTest, MicrophoneSoundAheadInSmallBlocksIsHeldWhole) {
    const MediaTime now = platform::HostClock::now();
    const MediaTime start = now + MediaTime::make(1, 10);
    RecordingWriter recorder(writerMaker(true), [start] { return start; });
    // 3 s of tone from now, in blocks of 240 frames.
    for (int i = 0; i < 600; ++i)
        recorder.saveMicrophoneSampleBufferToWriter(toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved,
                                                               i * 240, 240, 440, 0.5, hostTimeAfter(now, i * 240, 48000)));
    recorder.createWriter(url("Blocks.mov"), AudioRecordingState::unmapped(), kSettings);
    for (int i = 0; i < 60; ++i)
        recorder.saveVideoSampleBufferToWriter(frame(start, i));
    EXPECT_EQ(finishAndWait(recorder), 1);

    const platform::testing::SoundSamples sound = platform::testing::decodeSound(path("Blocks.mov"), 0);
    ASSERT_GT(sound.sampleRate, 0);
    const std::optional<double> first = platform::testing::firstSoundLouderThan(sound, 0.1f);
    ASSERT_TRUE(first) << "the sound that came before the movie is lost";
    EXPECT_LE(*first, 0.01);
    // To the picture's end, 2 s in.
    std::size_t loud = sound.firstChannel.size();
    while (loud > 0 && std::fabs(sound.firstChannel[loud - 1]) < 0.1f)
        --loud;
    EXPECT_NEAR(sound.start + double(loud) / sound.sampleRate, 2.0, 1.0 / 30 + 0.005);
}

// Where the picture ends, the sound ends, whatever the sources handed over and whenever the stop came: read back
// from the movie, every audio track lasts as long as the video track to within one frame.
struct SoundEnd {
    const char* name;
    std::int64_t rateNumerator; // frames per second, as a fraction
    std::int64_t rateDenominator;
    int frames;
    double microphoneSeconds; // sound handed over from the start; past the picture's end when longer
    double appAudioSeconds;
    double stopAfterPicture; // the clock's now at the stop, seconds after the picture's end (before it when < 0)
};

void PrintTo(const SoundEnd& c, std::ostream* out) { *out << c.name; }

class SoundEndTest : public RecordingWriterTest, public ::testing::WithParamInterface<SoundEnd> {};

TEST_P(SoundEndTest, TheSoundEndsWithThePicture) {
    const SoundEnd& c = GetParam();
    const MediaTime start = platform::HostClock::now();
    const MediaTime frameLength = MediaTime::make(c.rateDenominator, std::int32_t(c.rateNumerator));
    const double frameSeconds = double(c.rateDenominator) / double(c.rateNumerator);
    const double pictureSeconds = c.frames * frameSeconds;
    auto clock = std::make_shared<MediaTime>(start);
    RecordingWriter recorder(writerMaker(true), [clock] { return *clock; });
    recorder.createWriter(url("End.mov"), AudioRecordingState::unmapped(),
                          FixedVideoRenderSettings(QSizeF(kWidth, kHeight), double(c.rateNumerator) / c.rateDenominator));
    // Sound first, as a source that hands it over ahead of the clock does.
    for (int i = 0; i * 480 < c.microphoneSeconds * 48000; ++i)
        recorder.saveMicrophoneSampleBufferToWriter(sound(start, i, 1));
    for (int i = 0; i * 480 < c.appAudioSeconds * 48000; ++i)
        recorder.saveAppAudioSampleBufferToWriter(sound(start, i, 2));
    for (int i = 0; i < c.frames; ++i) {
        const MediaTime at = start + MediaTime::make(i * c.rateDenominator, std::int32_t(c.rateNumerator));
        recorder.saveVideoSampleBufferToWriter(solidFrame(kWidth, kHeight, Bgra{0, 0, 200}, at, frameLength));
    }
    *clock = start + MediaTime::makeWithSeconds(pictureSeconds + c.stopAfterPicture, 1000000);
    EXPECT_EQ(finishAndWait(recorder), 1);

    // A stop more than a frame after the last one: that frame is held up to the stop.
    const double movieSeconds = c.stopAfterPicture > frameSeconds ? pictureSeconds + c.stopAfterPicture : pictureSeconds;
    const auto info = platform::testing::probeMovie(path("End.mov"));
    ASSERT_EQ(info.tracks.size(), 3u);
    ASSERT_EQ(info.tracks[0].mediaType, "video");
    EXPECT_NEAR(info.tracks[0].duration, movieSeconds, 0.002);
    EXPECT_EQ(info.tracks[0].packetCount, c.stopAfterPicture > frameSeconds ? c.frames + 1 : c.frames);
    for (std::size_t track = 1; track < 3; ++track) {
        SCOPED_TRACE(track);
        EXPECT_NEAR(info.tracks[track].duration, info.tracks[0].duration, frameSeconds);
        // What is heard ends with the picture too: the tone is cut there, not just the track's stated length.
        const platform::testing::SoundSamples samples = platform::testing::decodeSound(path("End.mov"), int(track - 1));
        ASSERT_GT(samples.sampleRate, 0);
        std::size_t loud = samples.firstChannel.size();
        while (loud > 0 && std::fabs(samples.firstChannel[loud - 1]) < 0.1f)
            --loud;
        const double heard = samples.start + double(loud) / samples.sampleRate;
        const double handedOver = track == 1 ? c.microphoneSeconds : c.appAudioSeconds;
        EXPECT_LE(heard, movieSeconds + frameSeconds);
        EXPECT_GE(heard, std::min(handedOver, movieSeconds) - frameSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundEndTest,
    ::testing::Values(
        // A microphone seconds ahead of the clock, the stop well after the last frame (a picture that stalled):
        // both run to the stop.
        SoundEnd{"SoundHandedOverAheadStopLate", 30, 1, 15, 3.0, 3.0, 0.7},
        // The stop a little after the last frame's end, within the next: both end with that frame.
        SoundEnd{"StopWithinTheFrameAfter", 30, 1, 30, 3.0, 3.0, 0.02},
        // The stop in the middle of the frame that runs: the sound reaches a little past the picture's end.
        SoundEnd{"StopWithinTheLastFrame", 30, 1, 30, 1.2, 1.2, -0.01},
        // Sound that stops short of the picture is carried on with silence to its end.
        SoundEnd{"SoundShortOfThePicture", 30, 1, 30, 0.6, 0.8, 0.02},
        // A frame shorter than an AAC packet (1024 samples, 23 ms).
        SoundEnd{"SixtyFramesASecond", 60, 1, 45, 2.0, 2.0, 0.01},
        SoundEnd{"FractionalRate", 30000, 1001, 40, 2.0, 2.0, 0.03}),
    [](const ::testing::TestParamInfo<SoundEnd>& info) { return std::string(info.param.name); });

// A picture that stalled for hours before the stop is held to it: the movie takes no frame over an hour long, so the
// last frame is held in pieces, and the movie lasts up to the stop.
TEST_F(RecordingWriterTest, APictureThatStalledForHoursIsHeldToTheStop) {
    const MediaTime start = platform::HostClock::now();
    const MediaTime frameLength = MediaTime::make(1, 30);
    auto clock = std::make_shared<MediaTime>(start);
    RecordingWriter recorder(writerMaker(), [clock] { return *clock; });
    recorder.createWriter(url("Stalled.mov"), AudioRecordingState::unmapped(), kSettings);
    for (int i = 0; i < 15; ++i)
        recorder.saveVideoSampleBufferToWriter(
            solidFrame(kWidth, kHeight, Bgra{0, 0, 200}, start + MediaTime::make(i, 30), frameLength));
    const double stalled = 2.5 * 3600;
    *clock = start + MediaTime::makeWithSeconds(0.5 + stalled, 1000000);
    EXPECT_EQ(finishAndWait(recorder), 1);
    const auto info = platform::testing::probeMovie(path("Stalled.mov"));
    ASSERT_EQ(info.tracks.size(), 1u);
    EXPECT_NEAR(info.tracks[0].duration, 0.5 + stalled, 0.002);
}

// The frames of a movie against its grid: what a stop reports and what the running count tells on the way.
struct GridCase {
    const char* name;
    std::int64_t rateNumerator;
    std::int64_t rateDenominator;
    // Each frame's place in frame lengths from the first (a fraction where a stamp is off its slot).
    std::vector<double> slots;
    bool framesCarryLengths;
    FrameGridCount::Count expected;
    // Every running count told: the missed count each time it grew.
    std::vector<std::int64_t> told;
};

void PrintTo(const GridCase& c, std::ostream* out) { *out << c.name; }

std::vector<double> slotRange(int from, int to) {
    std::vector<double> slots;
    for (int i = from; i < to; ++i)
        slots.push_back(i);
    return slots;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FrameGridCountTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(FrameGridCountTest, CountsTheSlotsNoFrameCameFor) {
    const GridCase& c = GetParam();
    const MediaTime length = MediaTime::make(c.rateDenominator, std::int32_t(c.rateNumerator));
    const double lengthSeconds = double(c.rateDenominator) / double(c.rateNumerator);
    FrameGridCount grid(length);
    const MediaTime start = MediaTime::make(7'000'000'123, 1'000'000'000);
    std::vector<std::int64_t> told;
    for (double slot : c.slots) {
        // On the host clock, to the nanosecond.
        const MediaTime at = start + MediaTime::makeWithSeconds(slot * lengthSeconds, 1'000'000'000);
        if (grid.add(at, c.framesCarryLengths ? length : MediaTime::invalid()))
            told.push_back(grid.confirmed().missed);
    }
    EXPECT_EQ(grid.count(), c.expected);
    EXPECT_EQ(told, c.told);
    const double last = c.slots.back();
    EXPECT_NEAR((grid.pictureEnd() - start).seconds(), (last + 1) * lengthSeconds, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameGridCountTest,
    ::testing::Values(
        GridCase{"NoGap", 30, 1, slotRange(0, 90), true, {90, 0}, {}},
        GridCase{"TwoFramesMissed", 30, 1, joined(slotRange(0, 10), slotRange(12, 20)), true, {20, 2}, {2}},
        GridCase{"TwoGaps", 30, 1, joined(joined(slotRange(0, 10), slotRange(11, 20)), slotRange(23, 30)), true,
                 {30, 4}, {1, 4}},
        GridCase{"FractionalRate", 30000, 1001, joined(slotRange(0, 500), slotRange(503, 900)), true, {900, 3}, {3}},
        GridCase{"FractionalRateNoGap", 30000, 1001, slotRange(0, 3000), true, {3000, 0}, {}},
        // Late by more than half a frame: it looks like a gap until the next frame comes in its own slot.
        GridCase{"OneLateFrame", 30, 1, joined(joined(slotRange(0, 10), {10.7}), slotRange(11, 20)), true, {20, 0}, {}},
        GridCase{"LateFrameThenAGap", 30, 1, joined(joined(slotRange(0, 10), {10.7}), slotRange(12, 20)), true,
                 {20, 1}, {1}},
        // Stamps off their slots by less than half a frame, both ways.
        GridCase{"Jitter", 25, 1, {0, 1.3, 1.8, 3.2, 4, 4.9, 6.4, 7}, true, {8, 0}, {}},
        // Frames without a length of their own are on the movie's rate.
        GridCase{"FramesWithoutLengths", 25, 1, joined(slotRange(0, 5), slotRange(8, 10)), false, {10, 3}, {3}},
        GridCase{"OneFrame", 30, 1, {0}, true, {1, 0}, {}},
        GridCase{"ThousandFramesASecond", 1000, 1, joined(slotRange(0, 2000), slotRange(2005, 3000)), true,
                 {3000, 5}, {5}},
        GridCase{"OneFrameASecond", 1, 1, joined(slotRange(0, 3), slotRange(4, 6)), true, {6, 1}, {1}}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

TEST(FrameGridCountTest, AFrameAtNoTimeOrNotAfterTheOneBeforeCountsForNothing) {
    const MediaTime length = MediaTime::make(1, 30);
    FrameGridCount grid(length);
    EXPECT_FALSE(grid.pictureEnd().isValid());
    EXPECT_EQ(grid.count(), (FrameGridCount::Count{0, 0}));
    EXPECT_FALSE(grid.add(MediaTime::invalid(), length));
    EXPECT_FALSE(grid.add(MediaTime::positiveInfinity(), length));
    for (int i = 0; i < 5; ++i)
        grid.add(MediaTime::make(i, 30), length);
    grid.add(MediaTime::make(4, 30), length); // again
    grid.add(MediaTime::make(2, 30), length); // back in time
    grid.add(MediaTime::indefinite(), length);
    EXPECT_EQ(grid.count(), (FrameGridCount::Count{5, 0}));
    EXPECT_EQ(grid.pictureEnd(), MediaTime::make(5, 30));
}

// Stamps the output hands over when its rate changes while a movie runs, or that no movie can hold: each frame is
// counted against the length of the frame before it, and a length no movie takes (none, zero, one beyond an hour or
// shorter than any output's frame) is the frame before's, as the movie writer takes it.
TEST(FrameGridCountTest, ARateChangeOrALengthNoMovieTakesMissesNothing) {
    struct Frame {
        double at;     // seconds
        double length; // seconds; 0 for none
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        FrameGridCount::Count expected;
        double pictureEnd; // seconds
    };
    const auto run = [](double from, int count, double length, double stampedLength) {
        std::vector<Frame> frames;
        for (int i = 0; i < count; ++i)
            frames.push_back({from + i * length, stampedLength});
        return frames;
    };
    const auto join = [](std::vector<Frame> a, const std::vector<Frame>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const double hour = 3600;
    const Case cases[] = {
        // 60 fps, then 30 from 1 s on: no slot of either is empty.
        {"RateHalves", join(run(0, 60, 1.0 / 60, 1.0 / 60), run(1, 30, 1.0 / 30, 1.0 / 30)), {90, 0}, 2},
        // 30 fps, then 60 from 1 s on with three frames lost: they are not hidden by the faster frames.
        {"RateDoublesThenThreeLost",
         join(join(run(0, 30, 1.0 / 30, 1.0 / 30), run(1, 30, 1.0 / 60, 1.0 / 60)), run(1.55, 27, 1.0 / 60, 1.0 / 60)),
         {90, 3},
         2},
        // Every frame says it lasts two hours: the movie's rate (30 fps) it is, and two frames are missed.
        {"LengthsOverAnHour", join(run(0, 10, 1.0 / 30, 2 * hour), run(12.0 / 30, 8, 1.0 / 30, 2 * hour)), {20, 2},
         20.0 / 30},
        // A nanosecond each: shorter than any frame a movie shows.
        {"LengthsOfANanosecond", run(0, 30, 1.0 / 30, 1e-9), {30, 0}, 1},
        // The first frame carries none: the movie's rate, then the lengths the later ones carry.
        {"FirstWithoutALength", join(run(0, 1, 1.0 / 30, 0), run(1.0 / 30, 29, 1.0 / 30, 1.0 / 30)), {30, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameGridCount grid(MediaTime::make(1, 30));
        const MediaTime start = MediaTime::make(7'000'000'123, 1'000'000'000);
        std::vector<std::int64_t> told;
        for (const Frame& frame : c.frames) {
            const MediaTime length =
                frame.length > 0 ? MediaTime::makeWithSeconds(frame.length, 1'000'000'000) : MediaTime::invalid();
            if (grid.add(start + MediaTime::makeWithSeconds(frame.at, 1'000'000'000), length))
                told.push_back(grid.confirmed().missed);
        }
        EXPECT_EQ(grid.count(), c.expected);
        // Nothing told on the way but what was lost.
        EXPECT_EQ(told, c.expected.missed > 0 ? std::vector<std::int64_t>{c.expected.missed} : std::vector<std::int64_t>{});
        EXPECT_NEAR((grid.pictureEnd() - start).seconds(), c.pictureEnd, 1e-6);
    }
}

// Far-off stamps: a frame an age after the first counts that many slots, never a negative or wrapped count.
TEST(FrameGridCountTest, AGapOfAnyLengthCountsNoNegativeSlots) {
    const MediaTime length = MediaTime::make(1, 1000);
    const MediaTime firsts[] = {MediaTime::make(0, 1), MediaTime::make(-(std::int64_t(1) << 62), 1)};
    for (const MediaTime& first : firsts) {
        SCOPED_TRACE(first.seconds());
        FrameGridCount grid(length);
        grid.add(first, length);
        grid.add(MediaTime::make(std::int64_t(1) << 62, 1), length);
        grid.add(MediaTime::make((std::int64_t(1) << 62) + 1, 1), length);
        const FrameGridCount::Count count = grid.count();
        EXPECT_GT(count.expected, 3);
        EXPECT_GE(count.missed, 0);
        EXPECT_LE(count.missed, count.expected);
        EXPECT_GE(grid.confirmed().missed, 0);
    }
}

// Frames lost on the way to a real movie: told on the main queue while it runs, and logged at the stop.
TEST_F(RecordingWriterTest, MissedFramesAreToldWhileRecordingAndLoggedAtTheStop) {
    const MediaTime start = platform::HostClock::now();
    RecordingWriter recorder(writerMaker(), [start] { return start; });
    std::vector<std::pair<QUrl, RecordingWriter::FrameCount>> told;
    recorder.setMissedFramesHandler([&](const QUrl& movie, const RecordingWriter::FrameCount& count) {
        EXPECT_TRUE(platform::DispatchQueue::isMainThread());
        told.emplace_back(movie, count);
    });
    recorder.createWriter(url("Gaps.mov"), AudioRecordingState::unmapped(), kSettings);
    // From the render thread, as the output hands them over: 0-9, 12-19, 25-29.
    std::thread render([&] {
        for (int i = 0; i < 30; ++i)
            if (i < 10 || (i >= 12 && i < 20) || i >= 25)
                recorder.saveVideoSampleBufferToWriter(frame(start, i));
    });
    render.join();
    EXPECT_EQ(recorder.frameCount(), (RecordingWriter::FrameCount{30, 7}));
    ASSERT_TRUE(turnMainUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told[0].first, url("Gaps.mov"));
    EXPECT_EQ(told[0].second.missed, 2);
    EXPECT_EQ(told[1].second.missed, 7);
    EXPECT_EQ(finishAndWait(recorder), 1);
    EXPECT_EQ(lines(spdlog::level::warn, "7 of 30 frames missed").size(), 1u);
    EXPECT_EQ(platform::testing::probeMovie(path("Gaps.mov")).tracks.at(0).packetCount, 23);
    EXPECT_EQ(recorder.frameCount(), (RecordingWriter::FrameCount{0, 0}));

    // The next movie counts its own frames from nothing.
    recorder.createWriter(url("Whole.mov"), AudioRecordingState::unmapped(), kSettings);
    for (int i = 100; i < 130; ++i)
        recorder.saveVideoSampleBufferToWriter(frame(start, i));
    EXPECT_EQ(finishAndWait(recorder), 1);
    EXPECT_EQ(lines(spdlog::level::info, "0 of 30 frames missed").size(), 1u);
    EXPECT_EQ(told.size(), 2u);
}

// Frames in which a playing movie stood still, as the output marks them: counted beside the missed ones, told on
// the main queue each time they grow, logged at the stop, and counted afresh by the next movie. A frame the movie does not take (not after the one before)
// counts for nothing.
TEST_F(RecordingWriterTest, RepeatedFramesOfAPlayingMovieAreCountedToldAndLoggedBesideMissedOnes) {
    const MediaTime start = platform::HostClock::now();
    RecordingWriter recorder(writerMaker(), [start] { return start; });
    std::vector<RecordingWriter::FrameCount> told;
    recorder.setMissedFramesHandler([&](const QUrl&, const RecordingWriter::FrameCount& count) {
        EXPECT_TRUE(platform::DispatchQueue::isMainThread());
        told.push_back(count);
    });
    recorder.createWriter(url("Repeats.mov"), AudioRecordingState::unmapped(), kSettings);
    // 0-29, with 5-7 and 20 repeating the movie's picture, 14-15 missed, and a frame at 9's time again.
    std::thread render([&] {
        for (int i = 0; i < 30; ++i) {
            if (i == 14 || i == 15)
                continue;
            recorder.saveVideoSampleBufferToWriter(frame(start, i), (i >= 5 && i <= 7) || i == 20);
            if (i == 9)
                recorder.saveVideoSampleBufferToWriter(frame(start, 9), true);
        }
    });
    render.join();
    EXPECT_EQ(recorder.frameCount(), (RecordingWriter::FrameCount{30, 2, 4}));
    // Each growth, in order, with the count so far: the repeated frames at once, the missed ones once the frame
    // after them came.
    ASSERT_TRUE(turnMainUntil([&] { return told.size() == 5; }));
    const std::vector<RecordingWriter::FrameCount> growths = {{6, 0, 1}, {7, 0, 2}, {8, 0, 3}, {18, 2, 3}, {21, 2, 4}};
    EXPECT_EQ(told, growths);
    EXPECT_EQ(finishAndWait(recorder), 1);
    EXPECT_EQ(lines(spdlog::level::warn, "2 of 30 frames missed").size(), 1u);
    EXPECT_EQ(lines(spdlog::level::warn, "4 of 30 frames repeated a playing movie's picture").size(), 1u);

    recorder.createWriter(url("Steady.mov"), AudioRecordingState::unmapped(), kSettings);
    for (int i = 100; i < 130; ++i)
        recorder.saveVideoSampleBufferToWriter(frame(start, i), false);
    EXPECT_EQ(recorder.frameCount(), (RecordingWriter::FrameCount{30, 0, 0}));
    EXPECT_EQ(finishAndWait(recorder), 1);
    EXPECT_EQ(lines(spdlog::level::info, "0 of 30 frames repeated a playing movie's picture").size(), 1u);
}

// The microphone's queue and the playthrough's queue append all along while the main thread appends frames,
// finishes the movie and opens the next, three times. Nothing may reach a finishing writer (the writer would
// refuse it with a logged line), and each movie is complete with its three tracks.
TEST_F(RecordingWriterTest, AppendsFromThreeThreadsWhileTheMainThreadFinishesAndReplacesTheMovie) {
    const MediaTime start = platform::HostClock::now();
    RecordingWriter recorder(writerMaker(true), [start] { return start; });
    std::atomic<bool> stop{false};
    const auto audio = [&](int channels, const std::function<void(const platform::AudioBuffer&)>& append) {
        return std::thread([&, channels, append] {
            for (int i = 0; !stop.load(); ++i) {
                append(sound(start, i, channels));
                // About as fast as a capture queue delivers, so the tracks' bounded queues are not flooded.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    };
    std::thread microphone =
        audio(1, [&](const platform::AudioBuffer& buffer) { recorder.saveMicrophoneSampleBufferToWriter(buffer); });
    std::thread appAudio =
        audio(2, [&](const platform::AudioBuffer& buffer) { recorder.saveAppAudioSampleBufferToWriter(buffer); });

    constexpr int kMovies = 3;
    std::vector<std::shared_ptr<VideoWriter>> writers;
    auto handlers = std::make_shared<std::atomic<int>>(0);
    for (int movie = 0; movie < kMovies; ++movie) {
        const QString name = QStringLiteral("Recording %1.mov").arg(movie + 1);
        recorder.createWriter(url(name), AudioRecordingState::unmapped(), kSettings);
        writers.push_back(recorder.writer());
        for (int i = 0; i < 20; ++i)
            recorder.saveVideoSampleBufferToWriter(frame(start, movie * 20 + i));
        recorder.finishWriting([handlers] { ++*handlers; });
        // Frames go on while the movie finishes.
        for (int i = 0; i < 5; ++i)
            recorder.saveVideoSampleBufferToWriter(frame(start, movie * 20 + 20 + i));
    }
    ASSERT_TRUE(turnMainUntil([&] { return *handlers == kMovies; }));
    stop = true;
    microphone.join();
    appAudio.join();

    EXPECT_TRUE(lines(spdlog::level::critical, "Failed to send").empty());
    EXPECT_TRUE(lines(spdlog::level::err, "Failed to send").empty());
    for (int movie = 0; movie < kMovies; ++movie) {
        EXPECT_EQ(writers[movie]->status(), platform::MovieWriterStatus::Completed) << movie;
        const auto info = platform::testing::probeMovie(path(QStringLiteral("Recording %1.mov").arg(movie + 1)));
        ASSERT_EQ(info.tracks.size(), 3u) << movie;
        EXPECT_EQ(info.tracks[0].mediaType, "video");
        EXPECT_EQ(info.tracks[0].packetCount, 20) << movie;
        EXPECT_EQ(info.tracks[1].mediaType, "audio");
        EXPECT_EQ(info.tracks[2].mediaType, "audio");
    }
}

} // namespace
} // namespace mbw
