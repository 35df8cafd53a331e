// The recording's movie side against the real movie writer: what it refuses and reports, what it leaves on disk,
// and appends from three threads while the main thread finishes and replaces the movie. Movies are read back with
// FFmpeg.
#include "app/Model/Store/Recording/RecordingWriter.h"

#include "app/Logging/AppLogging.h"

#include "MBWShared2/Utils/MBWError.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "testing/CapturingLogSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <limits>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
    }
    void TearDown() override { AppLogging::setRecording(nullptr); }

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

// At the stop the movie's sound ends at the clock's now: what a microphone handed over ahead of it is left out,
// and what came after a picture that stalled is kept up to the stop.
TEST_F(RecordingWriterTest, TheSoundEndsAtTheStopWhereTheSourceHandedOverMore) {
    const MediaTime start = platform::HostClock::now();
    auto clock = std::make_shared<MediaTime>(start);
    RecordingWriter recorder(writerMaker(true), [clock] { return *clock; });
    recorder.createWriter(url("Stop.mov"), AudioRecordingState::unmapped(), kSettings);
    // Half a second of picture, then three seconds of tone handed over at once.
    for (int i = 0; i < 15; ++i)
        recorder.saveVideoSampleBufferToWriter(frame(start, i));
    for (int i = 0; i < 300; ++i)
        recorder.saveMicrophoneSampleBufferToWriter(sound(start, i, 1));
    *clock = start + MediaTime::make(6, 5);
    EXPECT_EQ(finishAndWait(recorder), 1);

    const platform::testing::SoundSamples sound = platform::testing::decodeSound(path("Stop.mov"), 0);
    ASSERT_GT(sound.sampleRate, 0);
    std::size_t loud = sound.firstChannel.size();
    while (loud > 0 && std::fabs(sound.firstChannel[loud - 1]) < 0.1f)
        --loud;
    // To within the AAC packet that holds the stop.
    const double last = sound.start + double(loud) / sound.sampleRate;
    EXPECT_GE(last, 1.2 - 0.005);
    EXPECT_LE(last, 1.2 + 1024.0 / 44100 + 0.005);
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
