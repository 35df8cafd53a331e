#include "Platform/Movie/MovieWriter.h"

#include "Platform/Movie/MovieFinishing.h"

#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using testing::Bgra;
using testing::hostTimeAfter;
using testing::solidFrame;
using testing::toneBuffer;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 30;
constexpr double kFrame = 1.0 / kFps;
constexpr Bgra kBlack{0, 0, 0};
constexpr Bgra kWhite{255, 255, 255};
constexpr Bgra kGrey{128, 128, 128};

// An arbitrary host time for the session start, far from zero as real host times are.
const MediaTime kStart = MediaTime::make(5'000'123, 1000);

// How a test feeds one audio track: the source's own format and buffer size.
struct AudioSource {
    int channelsInMovie;
    int sampleRate;
    int channelCount;
    AudioSampleFormat format;
    int bufferFrames;
};

const AudioSource kMicrophone{1, 48000, 1, AudioSampleFormat::Float32Interleaved, 480};
const AudioSource kAppAudio{2, 48000, 2, AudioSampleFormat::Int16Interleaved, 1024};

class MovieWriterTest : public ::testing::Test {
protected:
    QString moviePath(const QString& name = "Recording.mov") const { return folder_.filePath(name); }

    // A writer whose work runs only when the test drains `queue_`.
    std::shared_ptr<MovieWriter> makeWriter(std::vector<int> audioChannels, std::size_t videoCapacity = 8,
                                            std::size_t audioCapacity = 64, QSize size = QSize(kWidth, kHeight)) {
        MovieWriterSettings settings;
        settings.path = moviePath();
        settings.video.size = size;
        for (const int channels : audioChannels)
            settings.audioTracks.push_back(MovieAudioTrackSettings{channels});
        settings.videoQueueCapacity = videoCapacity;
        settings.audioQueueCapacity = audioCapacity;
        settings.queue = queue_;
        return MovieWriter::create(settings);
    }

    MovieWriterStatus finishAndDrain(MovieWriter& writer) {
        bool completed = false;
        writer.finish([&] { completed = true; });
        queue_->drain();
        EXPECT_TRUE(completed);
        return writer.status();
    }

    // `seconds` of black frames that turn white at `flashAt`, and for each audio source a tone that starts at
    // `flashAt` after silence, interleaved as live sources deliver them; the queue is drained as it goes.
    void feed(MovieWriter& writer, const std::vector<AudioSource>& sources, double seconds, double flashAt) {
        const int frames = int(std::lround(seconds * kFps));
        std::vector<std::int64_t> sourcePosition(sources.size(), 0);
        for (int i = 0; i < frames; ++i) {
            const double t = i * kFrame;
            const MediaTime time = hostTimeAfter(kStart, i, kFps);
            ASSERT_EQ(writer.appendVideo(solidFrame(kWidth, kHeight, t >= flashAt ? kWhite : kBlack, time)),
                      MovieWriter::AppendResult::Queued);
            for (std::size_t s = 0; s < sources.size(); ++s) {
                const AudioSource& source = sources[s];
                const std::int64_t until = std::llround((i + 1) * kFrame * source.sampleRate);
                while (sourcePosition[s] < until) {
                    const std::int64_t first = sourcePosition[s];
                    const double bufferTime = double(first) / source.sampleRate;
                    const double amplitude = bufferTime >= flashAt ? 0.5 : 0.0;
                    ASSERT_EQ(writer.appendAudio(int(s), toneBuffer(source.sampleRate, source.channelCount,
                                                                    source.format, first, source.bufferFrames, 440,
                                                                    amplitude,
                                                                    hostTimeAfter(kStart, first, source.sampleRate))),
                              MovieWriter::AppendResult::Queued);
                    sourcePosition[s] += source.bufferFrames;
                }
            }
            queue_->drain();
        }
    }

    QTemporaryDir folder_;
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>("movie writer test");
};

struct TrackCase {
    const char* name;
    std::vector<AudioSource> sources;
};

class MovieWriterTracksTest : public MovieWriterTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(MovieWriterTracksTest, WritesTheTracksInOrderWithTheirFormatsAndInSync) {
    const TrackCase& param = GetParam();
    std::vector<int> channels;
    for (const AudioSource& source : param.sources)
        channels.push_back(source.channelsInMovie);
    auto writer = makeWriter(channels);
    writer->startSession(kStart);
    constexpr double kSeconds = 2.0;
    constexpr double kFlashAt = 1.0;
    feed(*writer, param.sources, kSeconds, kFlashAt);
    ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();

    const testing::MovieInfo info = testing::probeMovie(moviePath());
    EXPECT_NE(info.formatName.find("mov"), std::string::npos);
    ASSERT_EQ(info.tracks.size(), 1 + param.sources.size());
    const testing::MovieTrackInfo& video = info.tracks[0];
    EXPECT_EQ(video.mediaType, "video");
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    EXPECT_EQ(video.colorPrimaries, "bt709");
    EXPECT_EQ(video.colorTransfer, "bt709");
    EXPECT_EQ(video.colorSpace, "bt709");
    EXPECT_EQ(video.colorRange, "tv");
    EXPECT_EQ(video.packetCount, std::lround(kSeconds * kFps));
    // The last frame starts at 59/30 s and lasts 1/30 s.
    EXPECT_NEAR(video.start + video.duration, kSeconds, kFrame);
    EXPECT_NEAR(info.duration, kSeconds, kFrame);

    const std::vector<testing::PictureSample> pictures = testing::decodePictures(moviePath());
    ASSERT_EQ(pictures.size(), std::size_t(kSeconds * kFps));
    const auto flash = testing::firstPictureBrighterThan(pictures, 128);
    ASSERT_TRUE(flash.has_value());
    EXPECT_NEAR(*flash, kFlashAt, kFrame / 2);

    for (std::size_t s = 0; s < param.sources.size(); ++s) {
        SCOPED_TRACE("audio track " + std::to_string(s));
        const testing::MovieTrackInfo& audio = info.tracks[1 + s];
        EXPECT_EQ(audio.mediaType, "audio");
        EXPECT_EQ(audio.codec, "aac");
        EXPECT_EQ(audio.sampleRate, 44100);
        EXPECT_EQ(audio.channelCount, param.sources[s].channelsInMovie);
        const testing::SoundSamples sound = testing::decodeSound(moviePath(), int(s));
        EXPECT_EQ(sound.channelCount, param.sources[s].channelsInMovie);
        EXPECT_NEAR(sound.start + double(sound.firstChannel.size()) / 44100, kSeconds, kFrame);
        const auto onset = testing::firstSoundLouderThan(sound, 0.1f);
        ASSERT_TRUE(onset.has_value());
        EXPECT_NEAR(*onset, *flash, 1.0 / 30);
    }
    const MovieWriter::Statistics statistics = writer->statistics();
    EXPECT_EQ(statistics.video.droppedFull + statistics.video.droppedTiming, 0);
    EXPECT_EQ(statistics.encodedVideoFrames, std::lround(kSeconds * kFps));
    for (const auto& track : statistics.audio) {
        EXPECT_EQ(track.droppedFull, 0);
        // Millisecond-rounded times are continuous: nothing filled or cut.
        EXPECT_EQ(track.silenceFrames, 0);
        EXPECT_EQ(track.overlapFrames, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(TrackCombinations, MovieWriterTracksTest,
                         ::testing::Values(TrackCase{"VideoOnly", {}}, TrackCase{"Microphone", {kMicrophone}},
                                           TrackCase{"AppAudio", {kAppAudio}},
                                           TrackCase{"MicrophoneAndAppAudio", {kMicrophone, kAppAudio}},
                                           // A stereo microphone goes into the mono track; mono app audio into
                                           // the stereo one; a rate the movie lacks is resampled.
                                           TrackCase{"ConvertedSources",
                                                     {AudioSource{1, 44100, 2, AudioSampleFormat::Int16Interleaved,
                                                                  441},
                                                      AudioSource{2, 32000, 1,
                                                                  AudioSampleFormat::Float32Interleaved, 256}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Full-range BGRA goes in; limited-range BT.709 Y'CbCr must come out (BT.601 would give Y 81, Cb 90 for red).
TEST_F(MovieWriterTest, ConvertsWithTheBt709MatrixToLimitedRange) {
    struct ColorCase {
        Bgra color;
        double y, cb, cr;
    };
    const std::vector<ColorCase> cases = {
        {Bgra{0, 0, 255}, 63, 102, 240},  // red
        {Bgra{0, 255, 0}, 173, 42, 26},   // green
        {Bgra{255, 0, 0}, 32, 240, 118},  // blue
        {Bgra{255, 255, 255}, 235, 128, 128},
        {Bgra{0, 0, 0}, 16, 128, 128},
        {kGrey, 126, 128, 128},
    };
    auto writer = makeWriter({});
    writer->startSession(kStart);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each colour for a few frames, so that the encoder settles on it.
        for (int repeat = 0; repeat < 3; ++repeat) {
            const auto index = std::int64_t(i * 3 + std::size_t(repeat));
            writer->appendVideo(solidFrame(kWidth, kHeight, cases[i].color, hostTimeAfter(kStart, index, kFps)));
            queue_->drain();
        }
    }
    ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
    const auto pictures = testing::decodePictures(moviePath());
    ASSERT_EQ(pictures.size(), cases.size() * 3);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("colour " + std::to_string(i));
        const testing::PictureSample& picture = pictures[i * 3 + 2];
        EXPECT_NEAR(picture.y, cases[i].y, 2.5);
        EXPECT_NEAR(picture.cb, cases[i].cb, 2.5);
        EXPECT_NEAR(picture.cr, cases[i].cr, 2.5);
    }
}

TEST_F(MovieWriterTest, RefusesAnExistingPathAndLeavesItUntouched) {
    QFile existing(moviePath());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("somebody's earlier recording");
    existing.close();

    try {
        makeWriter({1, 2});
        FAIL() << "an existing file was accepted";
    } catch (const MovieError& error) {
        EXPECT_EQ(error.kind(), MovieError::Kind::FileExists);
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("somebody's earlier recording"));

    // Anything at the path counts, a folder too.
    ASSERT_TRUE(QDir(folder_.path()).mkdir("Folder.mov"));
    MovieWriterSettings settings;
    settings.path = moviePath("Folder.mov");
    settings.video.size = QSize(kWidth, kHeight);
    settings.queue = queue_;
    EXPECT_THROW(MovieWriter::create(settings), MovieError);
    EXPECT_TRUE(QFileInfo(moviePath("Folder.mov")).isDir());
}

TEST_F(MovieWriterTest, FailedCreationLeavesNoFile) {
    struct Case {
        const char* name;
        QSize size;
        std::vector<int> channels;
        MovieError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"empty size", QSize(0, 0), {}, MovieError::Kind::VideoTrack},
        {"five channels", QSize(320, 180), {2, 5}, MovieError::Kind::AudioTrack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            makeWriter(c.channels, 8, 64, c.size);
            ADD_FAILURE() << "created";
        } catch (const MovieError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            if (c.kind == MovieError::Kind::AudioTrack) {
                EXPECT_EQ(error.audioTrack(), 1);
            }
        }
        EXPECT_FALSE(QFile::exists(moviePath()));
    }

    MovieWriterSettings settings;
    settings.path = folder_.filePath("no such folder/Recording.mov");
    settings.video.size = QSize(kWidth, kHeight);
    try {
        MovieWriter::create(settings);
        ADD_FAILURE() << "created in a missing folder";
    } catch (const MovieError& error) {
        EXPECT_EQ(error.kind(), MovieError::Kind::CannotCreateFile);
    }
}

TEST_F(MovieWriterTest, AppendsAfterFinishThrowNotWritingWithTheStatus) {
    auto writer = makeWriter({1});
    EXPECT_EQ(writer->status(), MovieWriterStatus::Writing);
    writer->startSession(kStart);
    writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, kStart));
    writer->finish({});
    // Finishing: still writing, but it takes nothing more.
    EXPECT_EQ(writer->status(), MovieWriterStatus::Writing);
    try {
        writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, hostTimeAfter(kStart, 1, kFps)));
        FAIL() << "append while finishing";
    } catch (const MovieError& error) {
        EXPECT_EQ(error.kind(), MovieError::Kind::NotWriting);
        EXPECT_EQ(error.status(), MovieWriterStatus::Writing);
    }
    queue_->drain();
    ASSERT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();

    const auto expectCompleted = [](auto&& append) {
        try {
            append();
            ADD_FAILURE() << "append after finish";
        } catch (const MovieError& error) {
            EXPECT_EQ(error.kind(), MovieError::Kind::NotWriting);
            EXPECT_EQ(error.status(), MovieWriterStatus::Completed);
        }
    };
    expectCompleted([&] { writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, hostTimeAfter(kStart, 2, kFps))); });
    expectCompleted([&] {
        writer->appendAudio(0, toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, 0, 480, 440, 0.5, kStart));
    });
    EXPECT_THROW(writer->startSession(kStart), MovieError);
    // A second finish leaves the movie whole; its completion runs on the worker, the movie being done.
    bool completedAgain = false;
    writer->finish([&] { completedAgain = true; });
    queue_->drain();
    EXPECT_TRUE(completedAgain);
    EXPECT_EQ(testing::probeMovie(moviePath()).tracks.size(), 2u);
}

TEST_F(MovieWriterTest, AFrameThatDoesNotFitFailsTheWriterAndTheAppendSaysSo) {
    struct Case {
        const char* name;
        VideoFrame frame;
    };
    const std::vector<Case> cases = {
        {"other size", solidFrame(kWidth / 2, kHeight, kBlack, hostTimeAfter(kStart, 1, kFps))},
        {"no time", solidFrame(kWidth, kHeight, kBlack, MediaTime::invalid())},
        {"no pixels", VideoFrame()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        auto writer = makeWriter({1});
        writer->startSession(kStart);
        writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, kStart));
        try {
            writer->appendVideo(c.frame);
            ADD_FAILURE() << "accepted";
        } catch (const MovieError& error) {
            EXPECT_EQ(error.kind(), MovieError::Kind::NotWriting);
            EXPECT_EQ(error.status(), MovieWriterStatus::Failed);
        }
        EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
        EXPECT_FALSE(writer->errorText().empty());
        // Every later append says the same; finishing still completes its call.
        EXPECT_THROW(writer->appendAudio(0, toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, 0, 480,
                                                       440, 0.5, kStart)),
                     MovieError);
        EXPECT_EQ(finishAndDrain(*writer), MovieWriterStatus::Failed);
    }
}

TEST_F(MovieWriterTest, AppendsBeforeTheSessionAreRefused) {
    auto writer = makeWriter({2});
    try {
        writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, kStart));
        FAIL() << "append before the session";
    } catch (const MovieError& error) {
        EXPECT_EQ(error.kind(), MovieError::Kind::NotStarted);
    }
    EXPECT_THROW(writer->appendAudio(0, toneBuffer(48000, 2, AudioSampleFormat::Int16Interleaved, 0, 480, 440, 0.5,
                                                   kStart)),
                 MovieError);
    EXPECT_THROW(writer->appendAudio(1, toneBuffer(48000, 2, AudioSampleFormat::Int16Interleaved, 0, 480, 440, 0.5,
                                                   kStart)),
                 std::out_of_range);
    EXPECT_EQ(writer->status(), MovieWriterStatus::Writing);
    writer->startSession(kStart);
    EXPECT_THROW(writer->startSession(kStart), MovieError);
}

TEST_F(MovieWriterTest, AFullQueueDropsTheBufferAndOnlyThatTrackIsNotReady) {
    auto writer = makeWriter({1, 2}, 3, 2);
    writer->startSession(kStart);
    const auto frame = [&](int i) { return solidFrame(kWidth, kHeight, kBlack, hostTimeAfter(kStart, i, kFps)); };
    const auto mic = [&](int i) {
        return toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, i * 480, 480, 440, 0.5,
                          hostTimeAfter(kStart, i * 480, 48000));
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(writer->appendVideo(frame(i)), MovieWriter::AppendResult::Queued);
    EXPECT_FALSE(writer->isReadyForMoreVideo());
    EXPECT_EQ(writer->appendVideo(frame(3)), MovieWriter::AppendResult::Dropped);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(writer->appendAudio(0, mic(i)), MovieWriter::AppendResult::Queued);
    EXPECT_FALSE(writer->isReadyForMoreAudio(0));
    EXPECT_TRUE(writer->isReadyForMoreAudio(1));
    EXPECT_EQ(writer->appendAudio(0, mic(2)), MovieWriter::AppendResult::Dropped);
    EXPECT_EQ(writer->appendAudio(1, toneBuffer(48000, 2, AudioSampleFormat::Float32Interleaved, 0, 480, 440, 0.5,
                                                kStart)),
              MovieWriter::AppendResult::Queued);

    MovieWriter::Statistics statistics = writer->statistics();
    EXPECT_EQ(statistics.video.queued, 3);
    EXPECT_EQ(statistics.video.droppedFull, 1);
    EXPECT_EQ(statistics.audio[0].droppedFull, 1);
    EXPECT_EQ(statistics.audio[1].droppedFull, 0);
    EXPECT_EQ(writer->status(), MovieWriterStatus::Writing);

    // Once the worker has caught up there is room again, and the next frame goes on.
    queue_->drain();
    EXPECT_TRUE(writer->isReadyForMoreVideo());
    EXPECT_TRUE(writer->isReadyForMoreAudio(0));
    EXPECT_EQ(writer->appendVideo(frame(4)), MovieWriter::AppendResult::Queued);
    ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
    const testing::MovieInfo info = testing::probeMovie(moviePath());
    EXPECT_EQ(info.tracks[0].packetCount, 4);
}

TEST_F(MovieWriterTest, VideoTimesAreNeverRetimedAndFramesOutOfOrderAreDropped) {
    auto writer = makeWriter({});
    writer->startSession(kStart);
    const MediaTime beforeStart = kStart - MediaTime::make(40, 1000);
    EXPECT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, beforeStart)),
              MovieWriter::AppendResult::OutOfOrder);
    // Irregular gaps, as a renderer that missed ticks makes them.
    const std::vector<int> milliseconds = {100, 133, 300, 301, 700};
    for (const int ms : milliseconds) {
        EXPECT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, kStart + MediaTime::make(ms, 1000),
                                                 MediaTime::make(1, 30))),
                  MovieWriter::AppendResult::Queued);
        queue_->drain();
    }
    EXPECT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, kStart + MediaTime::make(301, 1000))),
              MovieWriter::AppendResult::OutOfOrder);
    EXPECT_EQ(writer->statistics().video.droppedTiming, 2);
    ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();

    const auto pictures = testing::decodePictures(moviePath());
    ASSERT_EQ(pictures.size(), milliseconds.size());
    for (std::size_t i = 0; i < pictures.size(); ++i)
        EXPECT_NEAR(pictures[i].time, milliseconds[i] / 1000.0, 1e-4) << "frame " << i;
}

// A renderer stamps a frame with its tick's time even when it ran the tick after the session started: the first
// frame, begun before the start, is shown from time zero for the rest of its length. One that ended by the start
// is not shown at all, and only the first frame is moved.
TEST_F(MovieWriterTest, AFirstFrameBegunBeforeTheStartIsShownFromTimeZero) {
    struct Case {
        const char* name;
        int firstMs;        // the first frame's time against the start; each lasts 1/30 s
        bool firstShown;
        double secondAt;    // where the next frame, one frame later, lands
    };
    const std::vector<Case> cases = {
        {"begun 10 ms before", -10, true, 0.0233},
        {"begun 33 ms before", -33, true, 0.0003},
        {"ended at the start", -34, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(moviePath().toStdString());
        auto writer = makeWriter({});
        writer->startSession(kStart);
        // Each lasts 1/30 s: "ended at the start" ends 2/3 ms before it, and its successor is the first frame.
        const MediaTime first = kStart + MediaTime::make(c.firstMs, 1000);
        EXPECT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kWhite, first)),
                  c.firstShown ? MovieWriter::AppendResult::Queued : MovieWriter::AppendResult::OutOfOrder);
        const MediaTime second = first + MediaTime::make(1, 30);
        EXPECT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, second)),
                  MovieWriter::AppendResult::Queued);
        // A later frame before the start is never moved: it is not after the one before.
        EXPECT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, kStart - MediaTime::make(5, 1000))),
                  MovieWriter::AppendResult::OutOfOrder);
        ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
        const auto pictures = testing::decodePictures(moviePath());
        ASSERT_EQ(pictures.size(), c.firstShown ? 2u : 1u);
        EXPECT_NEAR(pictures.front().time, 0.0, 1e-4);
        if (c.firstShown) {
            EXPECT_GT(pictures.front().y, 200) << "the first frame is the white one";
        }
        EXPECT_NEAR(pictures.back().time, c.secondAt, 2e-4);
    }
}

// A movie whose only frame began before the start ends where that frame's shown part ends, and its sound ends there
// too: the time before the start is not counted into the movie's length.
TEST_F(MovieWriterTest, AMovieOfOnlyAFirstFrameBegunBeforeTheStartEndsWhereThatFrameEnds) {
    auto writer = makeWriter({1});
    writer->startSession(kStart);
    ASSERT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kWhite, kStart - MediaTime::make(10, 1000))),
              MovieWriter::AppendResult::Queued);
    ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
    const double shownEnd = kFrame - 0.010;
    const testing::MovieInfo info = testing::probeMovie(moviePath());
    ASSERT_EQ(info.tracks.size(), 2u);
    EXPECT_NEAR(info.tracks[0].start + info.tracks[0].duration, shownEnd, 0.001);
    EXPECT_NEAR(info.tracks[1].start + info.tracks[1].duration, shownEnd, 0.002);
    // A track without sound is silence at the movie's rate, up to the video's end.
    EXPECT_NEAR(double(writer->statistics().audio[0].endSilenceFrames), shownEnd * 44100, 48);
}

// Audio timing: a source's buffers are placed by sample count; a late one gets silence before it and an early one
// loses its overlap, each only past the tolerance of one buffer.
TEST_F(MovieWriterTest, AudioGapsAreFilledAndOverlapsDropped) {
    struct Step {
        int frames;      // buffer length at 48 kHz
        int offsetMs;    // where the buffer's time lies against the end of the samples before it
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::int64_t silence; // input frames filled in
        std::int64_t overlap; // input frames dropped
    };
    const std::vector<Case> cases = {
        {"jitter of a millisecond either way", {{480, 0}, {480, 1}, {480, -1}, {480, 1}, {480, 0}}, 0, 0},
        {"a gap of 200 ms", {{480, 0}, {480, 0}, {480, 200}, {480, 0}}, 9600, 0},
        {"an overlap of 50 ms in long buffers", {{4800, 0}, {4800, -50}, {4800, 0}}, 0, 2400},
        {"a buffer wholly in the past", {{480, 0}, {480, 0}, {480, -40}, {480, 0}}, 0, 480},
        {"a late first buffer", {{480, 100}, {480, 0}}, 4800, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        auto writer = makeWriter({1});
        writer->startSession(kStart);
        double end = 0; // seconds where the samples so far end
        for (const Step& step : c.steps) {
            const double at = end + step.offsetMs / 1000.0;
            const MediaTime time = kStart + MediaTime::makeWithSeconds(at, 1000);
            writer->appendAudio(0, toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, 0, step.frames, 440,
                                              0.5, time));
            queue_->drain();
            end = std::max(end, at + step.frames / 48000.0);
        }
        ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
        // No frames were given, so the video track holds one black frame of 1/30 s, and a track that ends before
        // that is carried on to it with silence.
        end = std::max(end, kFrame);
        const MovieWriter::TrackStatistics statistics = writer->statistics().audio[0];
        EXPECT_NEAR(double(statistics.silenceFrames), double(c.silence), 48);
        EXPECT_NEAR(double(statistics.overlapFrames), double(c.overlap), 48);
        // The track ends where the last buffer ends, give or take a millisecond; decoding gives whole AAC frames.
        const testing::MovieTrackInfo track = testing::probeMovie(moviePath()).tracks.back();
        EXPECT_NEAR(track.start + track.duration, end, 0.002);
        const testing::SoundSamples sound = testing::decodeSound(moviePath(), 0);
        EXPECT_NEAR(sound.start + double(sound.firstChannel.size()) / 44100, end, 1024.0 / 44100);
    }
}

// The tone after a gap starts where its time says, not where the samples before it ended.
TEST_F(MovieWriterTest, SoundAfterAGapKeepsItsTime) {
    auto writer = makeWriter({2});
    writer->startSession(kStart);
    for (int i = 0; i < 20; ++i) { // 0.2 s of silence
        writer->appendAudio(0, toneBuffer(48000, 2, AudioSampleFormat::Float32Interleaved, i * 480, 480, 440, 0,
                                          hostTimeAfter(kStart, i * 480, 48000)));
    }
    for (int i = 0; i < 20; ++i) { // tone from 0.7 s: a gap of half a second
        const std::int64_t first = 33600 + i * 480;
        writer->appendAudio(0, toneBuffer(48000, 2, AudioSampleFormat::Float32Interleaved, first, 480, 440, 0.5,
                                          hostTimeAfter(kStart, first, 48000)));
    }
    queue_->drain();
    ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
    const auto onset = testing::firstSoundLouderThan(testing::decodeSound(moviePath(), 0), 0.1f);
    ASSERT_TRUE(onset.has_value());
    EXPECT_NEAR(*onset, 0.7, 0.005);
}

// Where the last sample louder than `amplitude` ends, in seconds, if any.
std::optional<double> lastSoundLouderThan(const testing::SoundSamples& sound, float amplitude) {
    for (std::size_t i = sound.firstChannel.size(); i-- > 0;) {
        if (std::fabs(sound.firstChannel[i]) > amplitude)
            return sound.start + double(i + 1) / sound.sampleRate;
    }
    return std::nullopt;
}

// The largest magnitude of the samples from `from` seconds on.
float loudestFrom(const testing::SoundSamples& sound, double from) {
    float loudest = 0;
    const double first = std::max(0.0, (from - sound.start) * sound.sampleRate);
    for (std::size_t i = std::size_t(std::ceil(first)); i < sound.firstChannel.size(); ++i)
        loudest = std::max(loudest, std::fabs(sound.firstChannel[i]));
    return loudest;
}

// A tone from one source between two times, in seconds from the session start.
struct ToneSpan {
    AudioSource source;
    double from;
    double to;
};
struct TrackFeed {
    int channels;
    std::vector<ToneSpan> spans; // in order; none: the track gets nothing
};

// Every audio track ends where the video does: one that stops early is carried on with silence, one that runs on
// keeps its samples, and the video is never touched by it.
TEST_F(MovieWriterTest, AudioTracksEndWithTheVideo) {
    const AudioSource kOtherRate{1, 32000, 2, AudioSampleFormat::Int16Interleaved, 320};
    struct Case {
        const char* name;
        std::vector<TrackFeed> tracks;
    };
    const std::vector<Case> cases = {
        {"a microphone that stops early", {{1, {{kMicrophone, 0, 0.8}}}}},
        {"a source that runs on past the last frame", {{2, {{kAppAudio, 0, 1.1}}}}},
        {"a late start and an early stop", {{1, {{kMicrophone, 0.3, 0.7}}}}},
        // The silence after it is in the format the source had last.
        {"a source that changes its format, then stops", {{1, {{kMicrophone, 0, 0.4}, {kOtherRate, 0.4, 0.6}}}}},
        {"one track stops early, the other runs on", {{1, {{kMicrophone, 0, 0.5}}}, {2, {{kAppAudio, 0, 1.05}}}}},
        {"a track that gets nothing", {{2, {}}, {1, {{kMicrophone, 0, 0.9}}}}},
        {"no audio tracks", {}},
    };
    constexpr double kVideoEnd = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        std::vector<int> channels;
        for (const TrackFeed& track : c.tracks)
            channels.push_back(track.channels);
        auto writer = makeWriter(channels);
        writer->startSession(kStart);
        // Each span in buffers of its source's length, the last one cut at the span's end; interleaved with the
        // frames as live sources deliver them.
        std::vector<std::size_t> span(c.tracks.size(), 0);
        std::vector<std::int64_t> position(c.tracks.size(), -1);
        const auto appendSoundUntil = [&](double until) {
            for (std::size_t t = 0; t < c.tracks.size(); ++t) {
                const std::vector<ToneSpan>& spans = c.tracks[t].spans;
                while (span[t] < spans.size()) {
                    const ToneSpan& s = spans[span[t]];
                    const int rate = s.source.sampleRate;
                    if (position[t] < 0)
                        position[t] = std::llround(s.from * rate);
                    const std::int64_t end = std::llround(s.to * rate);
                    if (position[t] >= end) {
                        ++span[t];
                        position[t] = -1;
                        continue;
                    }
                    if (double(position[t]) / rate >= until)
                        break;
                    const int frames = int(std::min<std::int64_t>(s.source.bufferFrames, end - position[t]));
                    ASSERT_EQ(writer->appendAudio(int(t), toneBuffer(rate, s.source.channelCount, s.source.format,
                                                                     position[t], frames, 440, 0.5,
                                                                     hostTimeAfter(kStart, position[t], rate))),
                              MovieWriter::AppendResult::Queued);
                    position[t] += frames;
                    queue_->drain();
                }
            }
        };
        for (int i = 0; i < std::lround(kVideoEnd * kFps); ++i) {
            ASSERT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kGrey, hostTimeAfter(kStart, i, kFps))),
                      MovieWriter::AppendResult::Queued);
            appendSoundUntil((i + 1) * kFrame);
            queue_->drain();
        }
        appendSoundUntil(std::numeric_limits<double>::infinity());
        ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();

        const testing::MovieInfo info = testing::probeMovie(moviePath());
        ASSERT_EQ(info.tracks.size(), 1 + c.tracks.size());
        const testing::MovieTrackInfo& video = info.tracks[0];
        EXPECT_EQ(video.packetCount, std::lround(kVideoEnd * kFps));
        EXPECT_NEAR(video.start + video.duration, kVideoEnd, 0.001);
        const MovieWriter::Statistics statistics = writer->statistics();
        for (std::size_t t = 0; t < c.tracks.size(); ++t) {
            SCOPED_TRACE("audio track " + std::to_string(t));
            const std::vector<ToneSpan>& spans = c.tracks[t].spans;
            const double soundEnd = spans.empty() ? 0 : spans.back().to;
            const double trackEnd = std::max(kVideoEnd, soundEnd);
            const testing::MovieTrackInfo& track = info.tracks[1 + t];
            EXPECT_NEAR(track.start + track.duration, trackEnd, 0.002);
            const testing::SoundSamples sound = testing::decodeSound(moviePath(), int(t));
            // Decoding gives whole AAC frames.
            EXPECT_NEAR(sound.start + double(sound.firstChannel.size()) / 44100, trackEnd, 1024.0 / 44100);
            // Silence put in before a late first buffer, at the source's rate, and after the last one, at the last
            // source's rate; a track without sound is silence at the movie's rate.
            const int lastRate = spans.empty() ? 44100 : spans.back().source.sampleRate;
            EXPECT_NEAR(double(statistics.audio[t].silenceFrames),
                        spans.empty() ? 0.0 : spans.front().from * spans.front().source.sampleRate, 48);
            EXPECT_NEAR(double(statistics.audio[t].endSilenceFrames), std::max(0.0, kVideoEnd - soundEnd) * lastRate,
                        48);
            if (spans.empty()) {
                EXPECT_LT(loudestFrom(sound, 0), 0.01f);
                continue;
            }
            // Every sample is where its time says, and only silence follows the last one (past the ringing of
            // the AAC frame that holds it).
            const auto onset = testing::firstSoundLouderThan(sound, 0.1f);
            const auto last = lastSoundLouderThan(sound, 0.1f);
            ASSERT_TRUE(onset && last);
            EXPECT_NEAR(*onset, spans.front().from, 0.005);
            EXPECT_NEAR(*last, soundEnd, 0.005);
            EXPECT_LT(loudestFrom(sound, soundEnd + 2048.0 / 44100), 0.01f);
        }
    }
}

// Sound a source handed over ahead of the clock ends at the session's end; at the picture's end where the end named
// lies within it, and never before the stop where the picture stalled. To within half an AAC packet either way.
TEST_F(MovieWriterTest, TheSoundEndsAtTheSessionsEndButNeverWithinThePicture) {
    struct Case {
        const char* name;
        int frames;                    // from time zero, at 30 fps
        double soundTo;                // the tone runs from zero to here
        std::optional<double> endAt;   // endSession(), seconds after the start
        double soundEnd;               // where the movie's sound ends
    };
    const std::vector<Case> cases = {
        {"a source two seconds ahead", 30, 3.0, 1.4, 1.4},
        {"an end named before the last frame", 30, 3.0, 0.5, 1.0},
        {"no end named", 30, 3.0, std::nullopt, 3.0},
        {"sound that stops before the end", 30, 1.5, 2.0, 1.5},
        {"a picture that stalled after one frame", 1, 3.0, 2.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        auto writer = makeWriter({1});
        writer->startSession(kStart);
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_EQ(writer->appendVideo(solidFrame(kWidth, kHeight, kGrey, hostTimeAfter(kStart, i, kFps))),
                      MovieWriter::AppendResult::Queued);
            queue_->drain();
        }
        const int rate = kMicrophone.sampleRate;
        const std::int64_t end = std::llround(c.soundTo * rate);
        for (std::int64_t position = 0; position < end; position += kMicrophone.bufferFrames) {
            const int frames = int(std::min<std::int64_t>(kMicrophone.bufferFrames, end - position));
            ASSERT_EQ(writer->appendAudio(0, toneBuffer(rate, 1, kMicrophone.format, position, frames, 440, 0.5,
                                                        hostTimeAfter(kStart, position, rate))),
                      MovieWriter::AppendResult::Queued);
            queue_->drain();
        }
        if (c.endAt)
            writer->endSession(kStart + MediaTime::makeWithSeconds(*c.endAt, 1'000'000));
        ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
        ASSERT_FALSE(isUnfinishedMovie(moviePath())) << "the movie was not made ordinary";

        const testing::SoundSamples sound = testing::decodeSound(moviePath(), 0);
        const auto last = lastSoundLouderThan(sound, 0.1f);
        ASSERT_TRUE(last);
        // To within half an AAC packet before the end, and the ringing of the packet that holds it after.
        EXPECT_GE(*last, c.soundEnd - 512.0 / 44100 - 0.005);
        EXPECT_LE(*last, c.soundEnd + 1024.0 / 44100 + 0.005);
        const double decodedEnd = sound.start + double(sound.firstChannel.size()) / 44100;
        EXPECT_LE(decodedEnd, c.soundEnd + 1024.0 / 44100 + 512.0 / 44100);
    }
}

// A movie that failed is not completed: finishing it puts nothing more into its tracks.
TEST_F(MovieWriterTest, AFailedMovieGetsNoSilenceAtItsEnd) {
    auto writer = makeWriter({1});
    writer->startSession(kStart);
    for (int i = 0; i < kFps; ++i) {
        writer->appendVideo(solidFrame(kWidth, kHeight, kGrey, hostTimeAfter(kStart, i, kFps)));
        if (i < kFps / 2) {
            writer->appendAudio(0, toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, i * 1600, 1600, 440,
                                              0.5, hostTimeAfter(kStart, i * 1600, 48000)));
        }
        queue_->drain();
    }
    EXPECT_THROW(writer->appendVideo(solidFrame(kWidth / 2, kHeight, kGrey, hostTimeAfter(kStart, kFps, kFps))),
                 MovieError);
    ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Failed);
    EXPECT_EQ(writer->statistics().audio[0].endSilenceFrames, 0);
    // What reached the file stays as it was written: in fragments, never made an ordinary movie.
    EXPECT_TRUE(isUnfinishedMovie(moviePath()));
}

// The loudest sample between two times, in seconds.
float loudestBetween(const testing::SoundSamples& sound, double from, double to) {
    float loudest = 0;
    const auto index = [&](double t) {
        return std::size_t(std::clamp((t - sound.start) * sound.sampleRate, 0.0, double(sound.firstChannel.size())));
    };
    for (std::size_t i = index(from); i < index(to); ++i)
        loudest = std::max(loudest, std::fabs(sound.firstChannel[i]));
    return loudest;
}

// The time of the first sample from `from` seconds on louder than `amplitude`, if any.
std::optional<double> firstSoundLouderAfter(const testing::SoundSamples& sound, double from, float amplitude) {
    const double first = std::max(0.0, (from - sound.start) * sound.sampleRate);
    for (std::size_t i = std::size_t(std::ceil(first)); i < sound.firstChannel.size(); ++i) {
        if (std::fabs(sound.firstChannel[i]) > amplitude)
            return sound.start + double(i) / sound.sampleRate;
    }
    return std::nullopt;
}

// How a source hands its tone to one audio track: buffers of `bufferFrames` at 48 kHz, each once the picture has
// reached `lag` seconds past the buffer's end (a negative lag: ahead of the picture), none while the picture is
// between `stallFrom` and `stallTo` (the backlog comes at once after).
struct Delivery {
    std::vector<std::pair<double, double>> spans; // the tone's, in seconds; none: the track gets nothing
    double lag = 0.04;
    int bufferFrames = 480;
    double stallFrom = -1;
    double stallTo = -1;
};

// Feeds `seconds` of grey frames with each track's tone as its delivery says, draining the queue after each frame;
// `each` runs after every whole second of picture, with that second.
void feedLive(MovieWriter& writer, ManualQueue& queue, const std::vector<Delivery>& tracks, double seconds,
              const std::function<void(int)>& each = {}) {
    constexpr int kRate = 48000;
    std::vector<std::size_t> span(tracks.size(), 0);
    std::vector<std::int64_t> position(tracks.size(), -1);
    const int frames = int(std::lround(seconds * kFps));
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(writer.appendVideo(solidFrame(kWidth, kHeight, kGrey, hostTimeAfter(kStart, i, kFps))),
                  MovieWriter::AppendResult::Queued);
        const double pictureEnd = (i + 1) * kFrame;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const Delivery& d = tracks[t];
            if (pictureEnd >= d.stallFrom && pictureEnd < d.stallTo)
                continue;
            while (span[t] < d.spans.size()) {
                const auto [from, to] = d.spans[span[t]];
                if (position[t] < 0)
                    position[t] = std::llround(from * kRate);
                const std::int64_t end = std::llround(to * kRate);
                const int count = int(std::min<std::int64_t>(d.bufferFrames, end - position[t]));
                if (count <= 0) {
                    ++span[t];
                    position[t] = -1;
                    continue;
                }
                if (double(position[t] + count) / kRate + d.lag > pictureEnd + 1e-9)
                    break;
                ASSERT_EQ(writer.appendAudio(int(t), toneBuffer(kRate, 1, AudioSampleFormat::Float32Interleaved,
                                                                position[t], count, 440, 0.5,
                                                                hostTimeAfter(kStart, position[t], kRate))),
                          MovieWriter::AppendResult::Queued);
                position[t] += count;
            }
        }
        queue.drain();
        if (each && (i + 1) % kFps == 0)
            each((i + 1) / kFps);
    }
}

// What a movie still being written plays, as a kill would leave it: read from a copy of the file as it is now.
struct Written {
    double pictureEnd = 0;
    std::vector<double> soundEnds; // by audio track
};
Written readWhileWriting(const QString& path, int audioTracks) {
    const QString copy = path + ".copy.mov";
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(path, copy));
    Written written;
    const auto pictures = testing::decodePictures(copy);
    if (!pictures.empty())
        written.pictureEnd = pictures.back().time + kFrame;
    for (int t = 0; t < audioTracks; ++t) {
        const testing::SoundSamples sound = testing::decodeSound(copy, t);
        written.soundEnds.push_back(sound.firstChannel.empty()
                                        ? 0.0
                                        : sound.start + double(sound.firstChannel.size()) / sound.sampleRate);
    }
    QFile::remove(copy);
    return written;
}

// While a track gets nothing (a stalled or suspended microphone, an audio server gone), the file keeps growing: the
// picture appended reaches it within a second (what a kill loses), and silence carries that track on a little
// behind. A source that comes back lands at its own time after the silence, nothing of it lost.
TEST_F(MovieWriterTest, AMovieKeepsGrowingWhileATrackGetsNothing) {
    struct Case {
        const char* name;
        std::vector<Delivery> tracks;
    };
    const std::vector<Case> cases = {
        {"a track that gets nothing", {Delivery{}}},
        {"a source that stops, then comes back", {Delivery{{{0, 2}, {5, 8}}}}},
        {"one track of two stops", {Delivery{{{0, 8}}}, Delivery{{{0, 1}}}}},
    };
    // The interleaving, a fragment and the encoder's few frames.
    constexpr double kPictureBehind = 1.0;
    // The lag before silence carries a track on, and then a fragment and an AAC packet or two.
    constexpr double kSoundBehind = 2.2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        auto writer = makeWriter(std::vector<int>(c.tracks.size(), 1), 8, 256);
        writer->startSession(kStart);
        const int audioTracks = int(c.tracks.size());
        feedLive(*writer, *queue_, c.tracks, 8.0, [&](int second) {
            SCOPED_TRACE("after " + std::to_string(second) + " s");
            const Written written = readWhileWriting(moviePath(), audioTracks);
            EXPECT_GE(written.pictureEnd, second - kPictureBehind);
            for (int t = 0; t < audioTracks && second >= 3; ++t)
                EXPECT_GE(written.soundEnds[std::size_t(t)], second - kSoundBehind) << "audio track " << t;
        });
        ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
        const MovieWriter::Statistics statistics = writer->statistics();
        for (int t = 0; t < audioTracks; ++t) {
            SCOPED_TRACE("audio track " + std::to_string(t));
            EXPECT_EQ(statistics.audio[std::size_t(t)].overlapFrames, 0);
            const testing::SoundSamples sound = testing::decodeSound(moviePath(), t);
            EXPECT_NEAR(sound.start + double(sound.firstChannel.size()) / 44100, 8.0, 1024.0 / 44100);
            // Every span of tone where its times say, silence between (past the AAC frames' ringing).
            double quietFrom = 0;
            for (const auto& [from, to] : c.tracks[std::size_t(t)].spans) {
                if (from > 0) {
                    EXPECT_LT(loudestBetween(sound, quietFrom + 0.05, from - 0.005), 0.01f);
                    const auto onset = firstSoundLouderAfter(sound, quietFrom + 0.05, 0.1f);
                    ASSERT_TRUE(onset);
                    EXPECT_NEAR(*onset, from, 0.005);
                }
                EXPECT_GT(loudestBetween(sound, from + 0.05, to - 0.05), 0.4f);
                quietFrom = to;
            }
            if (quietFrom < 8.0) {
                EXPECT_LT(loudestBetween(sound, quietFrom + 0.05, 8.0), 0.01f);
            }
        }
    }
}

// The silence that carries a lagging track never takes the place of sound a source still delivers in time: a buffer
// a little over a second behind the picture (a source's latency, a reader held up), or sound handed over seconds
// ahead, each keeps every sample.
TEST_F(MovieWriterTest, SoundBehindOrAheadOfThePictureIsNeverPutOverBySilence) {
    struct Case {
        const char* name;
        Delivery delivery;
    };
    const std::vector<Case> cases = {
        {"a source's latency behind", Delivery{{{0, 6}}, 0.04}},
        {"a second and a tenth behind", Delivery{{{0, 6}}, 1.1}},
        {"a reader held up 1.2 s, then its backlog at once", Delivery{{{0, 6}}, 0.04, 480, 3.0, 4.2}},
        {"two seconds at a time ahead of the picture", Delivery{{{0, 6}}, -2.0, 96000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviePath());
        auto writer = makeWriter({1}, 8, 256);
        writer->startSession(kStart);
        feedLive(*writer, *queue_, {c.delivery}, 6.0);
        ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
        const MovieWriter::TrackStatistics statistics = writer->statistics().audio[0];
        const testing::SoundSamples sound = testing::decodeSound(moviePath(), 0);
        // A source behind the picture has not delivered its last `lag` seconds by the stop.
        const double soundEnd = 6.0 - std::max(0.0, c.delivery.lag);
        EXPECT_EQ(statistics.silenceFrames, 0);
        EXPECT_EQ(statistics.overlapFrames, 0);
        // No window of it quieter than the tone.
        for (double at = 0.05; at + 0.05 < soundEnd - 0.05; at += 0.05)
            ASSERT_GT(loudestBetween(sound, at, at + 0.05), 0.4f) << "at " << at << " s";
    }
}

// On its own serial queue the writer encodes while the caller goes on appending; finish completes on the worker.
TEST_F(MovieWriterTest, EncodesOnItsOwnQueueAndCompletesThere) {
    MovieWriterSettings settings;
    settings.path = moviePath();
    settings.video.size = QSize(kWidth, kHeight);
    settings.audioTracks = {MovieAudioTrackSettings{1}};
    // Room for everything: this test is about the hand-over, not about dropping.
    settings.videoQueueCapacity = 100;
    settings.audioQueueCapacity = 1000;
    auto writer = MovieWriter::create(settings);
    writer->startSession(kStart);
    for (int i = 0; i < 30; ++i) {
        writer->appendVideo(solidFrame(kWidth, kHeight, i % 2 ? kWhite : kBlack, hostTimeAfter(kStart, i, kFps)));
        for (int k = 0; k < 10; ++k) {
            const std::int64_t first = (i * 10 + k) * 160;
            writer->appendAudio(0, toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, first, 160, 440, 0.5,
                                              hostTimeAfter(kStart, first, 48000)));
        }
    }
    std::promise<bool> completedOnWorker;
    writer->finish([&] { completedOnWorker.set_value(!DispatchQueue::isMainThread()); });
    auto completed = completedOnWorker.get_future();
    ASSERT_EQ(completed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(completed.get());
    ASSERT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();
    const testing::MovieInfo info = testing::probeMovie(moviePath());
    ASSERT_EQ(info.tracks.size(), 2u);
    EXPECT_EQ(info.tracks[0].packetCount, 30);
    EXPECT_NEAR(info.duration, 1.0, kFrame);
}

// A writer let go without finish leaves the movie unfinished, in fragments, and does not wait for its worker.
TEST_F(MovieWriterTest, ReleasingAnUnfinishedWriterLeavesTheFileIncomplete) {
    auto writer = makeWriter({1});
    writer->startSession(kStart);
    writer->appendVideo(solidFrame(kWidth, kHeight, kBlack, kStart));
    queue_->drain();
    writer.reset();
    EXPECT_TRUE(isUnfinishedMovie(moviePath()));
}

// A frame of `inside`, but for what an odd size leaves out of the movie (its last column when the width is odd and
// more than 1, its last row likewise), which is `edge`.
VideoFrame oddEdgeFrame(QSize size, Bgra inside, Bgra edge, MediaTime time) {
    auto buffer = PixelBuffer::make(size.width(), size.height());
    for (int y = 0; y < size.height(); ++y) {
        std::uint8_t* row = buffer->scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const bool left = (size.width() > 1 && size.width() % 2 == 1 && x == size.width() - 1) ||
                              (size.height() > 1 && size.height() % 2 == 1 && y == size.height() - 1);
            const Bgra color = left ? edge : inside;
            const std::uint8_t bytes[4] = {color.b, color.g, color.r, color.a};
            std::memcpy(row + std::size_t(x) * 4, bytes, 4);
        }
    }
    return VideoFrame(std::move(buffer), time, MediaTime::make(1, kFps));
}

// An odd render size is recorded, never refused: one column or row fewer (the last, so the white edge leaves no trace
// in the picture), or a side of 1 repeated to 2.
TEST_F(MovieWriterTest, OddSizesAreRecordedOnePixelNarrowerOrShorter) {
    struct Case {
        QSize size;
        QSize recorded;
    };
    const std::vector<Case> cases = {
        {{1921, 1081}, {1920, 1080}}, {{321, 180}, {320, 180}}, {{320, 181}, {320, 180}}, {{3, 3}, {2, 2}},
        {{5, 1}, {4, 2}},             {{1, 4}, {2, 4}},         {{1, 1}, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + " x " + std::to_string(c.size.height()));
        QFile::remove(moviePath());
        EXPECT_EQ(MovieWriter::encodedSize(c.size), c.recorded);
        auto writer = makeWriter({2}, 8, 64, c.size);
        writer->startSession(kStart);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(writer->appendVideo(oddEdgeFrame(c.size, kGrey, kWhite, hostTimeAfter(kStart, i, kFps))),
                      MovieWriter::AppendResult::Queued);
            queue_->drain();
        }
        ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
        const testing::MovieInfo info = testing::probeMovie(moviePath());
        ASSERT_EQ(info.tracks.size(), 2u);
        EXPECT_EQ(info.tracks[0].width, c.recorded.width());
        EXPECT_EQ(info.tracks[0].height, c.recorded.height());
        EXPECT_EQ(info.tracks[0].packetCount, 3);
        const auto pictures = testing::decodePictures(moviePath());
        ASSERT_EQ(pictures.size(), 3u);
        EXPECT_NEAR(pictures[2].y, 126, 3.0);
        EXPECT_NEAR(pictures[2].cb, 128, 3.0);
    }
}

// The H.264 level each size and rate needs: the macroblocks a frame holds, and per second, within the level's
// limits. Players in hardware refuse a stream that declares a level they lack, so the level must be no higher
// than a usual level for the size (the 8K level 6.2 is what an encoder not told the rate declares).
TEST_F(MovieWriterTest, TheVideoDeclaresTheLevelItsSizeAndRateNeed) {
    struct Limits {
        int level;                 // level_idc: ten times the level
        std::int64_t macroblocksPerSecond;
        std::int64_t frameMacroblocks;
    };
    static const std::vector<Limits> kLimits = {
        {10, 1485, 99},        {12, 6000, 396},       {13, 11880, 396},      {20, 11880, 396},
        {21, 19800, 792},      {22, 20250, 1620},     {30, 40500, 1620},     {31, 108000, 3600},
        {32, 216000, 5120},    {40, 245760, 8192},    {41, 245760, 8192},    {42, 522240, 8704},
        {50, 589824, 22080},   {51, 983040, 36864},   {52, 2073600, 36864},  {60, 4177920, 139264},
        {61, 8355840, 139264}, {62, 16711680, 139264},
    };
    struct Case {
        QSize size;
        double rate;
        int highest;
    };
    const std::vector<Case> cases = {
        {{1920, 1080}, 30, 41}, {{1280, 720}, 30, 31}, {{3840, 2160}, 30, 51},
        {{1920, 1080}, 60, 42}, {{1920, 1080}, 29.97, 41}, {{640, 360}, 25, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + " x " + std::to_string(c.size.height()) + " at " +
                     std::to_string(c.rate));
        QFile::remove(moviePath());
        MovieWriterSettings settings;
        settings.path = moviePath();
        settings.video = MovieVideoTrackSettings{c.size, c.rate};
        settings.queue = queue_;
        auto writer = MovieWriter::create(settings);
        writer->startSession(kStart);
        writer->appendVideo(solidFrame(c.size.width(), c.size.height(), kGrey, kStart));
        queue_->drain();
        ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();

        AVFormatContext* movie = nullptr;
        ASSERT_EQ(avformat_open_input(&movie, moviePath().toUtf8().constData(), nullptr, nullptr), 0);
        const AVCodecParameters* video = movie->streams[0]->codecpar;
        // The decoder configuration record: version 1, then profile_idc, the constraint flags and level_idc.
        ASSERT_EQ(video->codec_id, AV_CODEC_ID_H264);
        ASSERT_GE(video->extradata_size, 4);
        EXPECT_EQ(video->extradata[0], 1);
        const int level = video->extradata[3];
        avformat_close_input(&movie);

        EXPECT_LE(level, c.highest);
        const std::int64_t macroblocks =
            std::int64_t((c.size.width() + 15) / 16) * std::int64_t((c.size.height() + 15) / 16);
        const auto limits = std::find_if(kLimits.begin(), kLimits.end(),
                                         [&](const Limits& l) { return l.level == level; });
        ASSERT_NE(limits, kLimits.end()) << "level_idc " << level;
        EXPECT_LE(macroblocks, limits->frameMacroblocks) << "level_idc " << level;
        EXPECT_LE(double(macroblocks) * c.rate, double(limits->macroblocksPerSecond)) << "level_idc " << level;
    }
}

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The encoder's threads are few while recording and end once the movie is finished, though the writer is kept.
TEST_F(MovieWriterTest, EncoderThreadsEndWhenTheMovieIsFinished) {
    // A sanitizer's runtime starts a thread of its own at the first thread made: make one before counting.
    std::thread([] {}).join();
    const int before = threadCount();
    auto writer = makeWriter({1, 2});
    writer->startSession(kStart);
    feed(*writer, {kMicrophone, kAppAudio}, 0.5, 0.1);
    EXPECT_LE(threadCount() - before, MovieWriter::kEncoderThreads);
    ASSERT_EQ(finishAndDrain(*writer), MovieWriterStatus::Completed) << writer->errorText();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (threadCount() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(threadCount(), before);
    EXPECT_EQ(writer->status(), MovieWriterStatus::Completed);
}

// Bars of known colours, then pixels at random, converted on their own: every Y' and every chroma sample (from the
// mean of its 2 x 2 pixels) within a code of BT.709's limited-range values. The BT.601 matrix misses red's Y' by
// 18 codes, full range white's by 20. 42 pixels a row run both the vector body and the scalar tail of the loop.
TEST(MovieWriterColourTest, ConvertsToBt709LimitedRange) {
    constexpr int kW = 42;
    constexpr int kH = 4;
    const std::vector<Bgra> bars = {{0, 0, 255}, {0, 255, 0},     {255, 0, 0}, {255, 255, 255},
                                    kGrey,       {0, 255, 255}, {0, 0, 0}};
    std::vector<std::uint8_t> bgra(std::size_t(kW) * kH * 4 + 8);
    std::minstd_rand random(16);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* pixel = &bgra[(std::size_t(y) * kW + std::size_t(x)) * 4];
            if (y < 2) {
                const Bgra& bar = bars[std::size_t(x) / 6];
                pixel[0] = bar.b, pixel[1] = bar.g, pixel[2] = bar.r;
            } else {
                pixel[0] = std::uint8_t(random()), pixel[1] = std::uint8_t(random()), pixel[2] = std::uint8_t(random());
            }
            pixel[3] = 255;
        }
    }
    std::vector<std::uint8_t> luma(kW * kH), cb(kW * kH / 4), cr(kW * kH / 4);
    convertBgraTo420(bgra.data(), kW * 4, kW, kH, luma.data(), kW, cb.data(), kW / 2, cr.data(), kW / 2);

    constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const auto at = [&](int x, int y, int channel) {
        return double(bgra[(std::size_t(y) * kW + std::size_t(x)) * 4 + std::size_t(channel)]);
    };
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double expected = 16 + 219.0 / 255 * (kr * at(x, y, 2) + kg * at(x, y, 1) + kb * at(x, y, 0));
            EXPECT_NEAR(luma[std::size_t(y) * kW + std::size_t(x)], expected, 1.0) << "Y' at " << x << ", " << y;
        }
    }
    for (int y = 0; y < kH / 2; ++y) {
        for (int x = 0; x < kW / 2; ++x) {
            double mean[3] = {};
            for (int channel = 0; channel < 3; ++channel)
                mean[channel] = (at(2 * x, 2 * y, channel) + at(2 * x + 1, 2 * y, channel) +
                                 at(2 * x, 2 * y + 1, channel) + at(2 * x + 1, 2 * y + 1, channel)) / 4;
            const double lumaOfMean = kr * mean[2] + kg * mean[1] + kb * mean[0];
            const double expectedCb = 128 + 224.0 / 255 * (mean[0] - lumaOfMean) / (2 * (1 - kb));
            const double expectedCr = 128 + 224.0 / 255 * (mean[2] - lumaOfMean) / (2 * (1 - kr));
            const std::size_t index = std::size_t(y) * (kW / 2) + std::size_t(x);
            EXPECT_NEAR(cb[index], expectedCb, 1.0) << "Cb at " << x << ", " << y;
            EXPECT_NEAR(cr[index], expectedCr, 1.0) << "Cr at " << x << ", " << y;
        }
    }
    // The bars' own values, as a reader of the movie sees them.
    EXPECT_EQ(luma[0], 63);
    EXPECT_EQ(cb[0], 102);
    EXPECT_EQ(cr[0], 240);
    EXPECT_EQ(luma[6 * 3], 235);
    EXPECT_EQ(luma[6 * 4], 126);
    EXPECT_EQ(cb[3 * 4], 128);
    EXPECT_EQ(cr[3 * 4], 128);
}

} // namespace
} // namespace platform
