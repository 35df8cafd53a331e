#include "MBWVideo2/Writing/VideoWriter.h"

#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "testing/CapturingLogSink.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mbw {
namespace {

using platform::AudioSampleFormat;
using platform::MediaTime;
using platform::MovieWriterStatus;
using platform::testing::Bgra;
using platform::testing::hostTimeAfter;
using platform::testing::solidFrame;
using platform::testing::toneBuffer;
using Case = VideoWriterErrors::Case;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
const MediaTime kStart = MediaTime::make(7'200'000, 1000);
const QSize kSize(kWidth, kHeight);

class VideoWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto logger = std::make_shared<Logger>("movieWriting");
        logger->setOutputLevel(LogLevel::verbose);
        logger->addDestination(sink_);
        VideoWriter::setLog(logger);
    }
    void TearDown() override { VideoWriter::setLog(nullptr); }

    QUrl movieUrl() const { return QUrl::fromLocalFile(folder_.filePath("Recording.mov")); }
    QString moviePath() const { return folder_.filePath("Recording.mov"); }

    std::shared_ptr<VideoWriter> makeWriter(VideoWriterAudioSettings audio, std::size_t videoCapacity = 8,
                                            std::size_t audioCapacity = 64) {
        VideoWriter::Options options;
        options.queue = queue_;
        options.videoQueueCapacity = videoCapacity;
        options.audioQueueCapacity = audioCapacity;
        return VideoWriter::create(movieUrl(), audio, kSize, options);
    }

    platform::VideoFrame frame(int index, Bgra color = Bgra{0, 0, 0}) const {
        return solidFrame(kWidth, kHeight, color, hostTimeAfter(kStart, index, 30));
    }
    // 10 ms of 48 kHz audio, buffer `index` of its source.
    static platform::AudioBuffer sound(int index, int channels, double amplitude) {
        return toneBuffer(48000, channels, AudioSampleFormat::Float32Interleaved, index * 480, 480, 440, amplitude,
                          hostTimeAfter(kStart, index * 480, 48000));
    }

    MovieWriterStatus finish(VideoWriter& writer) {
        bool completed = false;
        writer.finish([&] { completed = true; });
        queue_->drain();
        EXPECT_TRUE(completed);
        return writer.status();
    }

    std::vector<std::string> logged(spdlog::level::level_enum level) {
        std::vector<std::string> lines;
        for (const auto& line : sink_->lines()) {
            if (line.level == level)
                lines.push_back(line.text);
        }
        return lines;
    }

    template <typename Append>
    static VideoWriterErrors errorFrom(Append&& append) {
        try {
            append();
        } catch (const VideoWriterErrors& error) {
            return error;
        }
        ADD_FAILURE() << "nothing thrown";
        return VideoWriterErrors::plain(Case::noPixelBufferAdaptor);
    }

    QTemporaryDir folder_;
    std::shared_ptr<platform::ManualQueue> queue_ = std::make_shared<platform::ManualQueue>("video writer test");
    std::shared_ptr<testing_support::CapturingLogSink> sink_ = std::make_shared<testing_support::CapturingLogSink>();
};

struct TrackCase {
    const char* name;
    VideoWriterAudioSettings audio;
    std::vector<int> channels; // of the audio tracks, in order
};

class VideoWriterTracksTest : public VideoWriterTest, public ::testing::WithParamInterface<TrackCase> {};

// Each source reaches its own track: the microphone plays a tone, the application audio is silent.
TEST_P(VideoWriterTracksTest, EachSourceGoesToItsOwnTrackInOrder) {
    const TrackCase& param = GetParam();
    auto writer = makeWriter(param.audio);
    EXPECT_TRUE(writer->ready());
    EXPECT_FALSE(writer->hasBeenStarted());
    writer->startWriter(kStart);
    EXPECT_TRUE(writer->ready());
    EXPECT_TRUE(writer->hasBeenStarted());
    for (int i = 0; i < 30; ++i) {
        writer->appendVideoSampleBuffer(frame(i));
        for (int k = 0; k < 3; ++k) {
            const int index = i * 3 + k;
            if (param.audio.hasSelectedMicrophone)
                writer->appendMicrophoneSampleBuffer(sound(index, 1, 0.5));
            if (param.audio.recordAppAudio)
                writer->appendAppAudioSampleBuffer(sound(index, 2, 0.0));
        }
        queue_->drain();
    }
    if (!param.audio.hasSelectedMicrophone) {
        EXPECT_EQ(errorFrom([&] { writer->appendMicrophoneSampleBuffer(sound(0, 1, 0.5)); }).errorCase(),
                  Case::noMicrophoneInput);
    }
    if (!param.audio.recordAppAudio) {
        EXPECT_EQ(errorFrom([&] { writer->appendAppAudioSampleBuffer(sound(0, 2, 0.5)); }).errorCase(),
                  Case::noAppAudioInput);
    }
    ASSERT_EQ(finish(*writer), MovieWriterStatus::Completed);
    EXPECT_FALSE(writer->ready());

    const auto info = platform::testing::probeMovie(moviePath());
    ASSERT_EQ(info.tracks.size(), 1 + param.channels.size());
    EXPECT_EQ(info.tracks[0].codec, "h264");
    EXPECT_EQ(info.tracks[0].width, kWidth);
    EXPECT_EQ(info.tracks[0].height, kHeight);
    EXPECT_EQ(info.tracks[0].colorSpace, "bt709");
    for (std::size_t i = 0; i < param.channels.size(); ++i) {
        SCOPED_TRACE("audio track " + std::to_string(i));
        EXPECT_EQ(info.tracks[1 + i].codec, "aac");
        EXPECT_EQ(info.tracks[1 + i].sampleRate, 44100);
        EXPECT_EQ(info.tracks[1 + i].channelCount, param.channels[i]);
        const bool isMicrophone = param.channels[i] == 1;
        const auto sound = platform::testing::decodeSound(moviePath(), int(i));
        EXPECT_EQ(platform::testing::firstSoundLouderThan(sound, 0.1f).has_value(), isMicrophone);
    }
}

INSTANTIATE_TEST_SUITE_P(AudioSettings, VideoWriterTracksTest,
                         ::testing::Values(TrackCase{"NoAudio", {false, false}, {}},
                                           TrackCase{"Microphone", {true, false}, {1}},
                                           TrackCase{"AppAudio", {false, true}, {2}},
                                           TrackCase{"MicrophoneAndAppAudio", {true, true}, {1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoWriterTest, AnExistingPathIsRefusedAndLeftUntouched) {
    QFile existing(moviePath());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("an earlier recording");
    existing.close();
    const VideoWriterErrors error = errorFrom([&] { makeWriter({true, true}); });
    EXPECT_EQ(error.errorCase(), Case::moviePathAlreadyExists);
    EXPECT_EQ(error.path(), moviePath());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("an earlier recording"));
}

TEST_F(VideoWriterTest, CreationFailuresNameTheirCase) {
    const VideoWriterErrors odd =
        errorFrom([&] { VideoWriter::create(movieUrl(), {}, QSize(321, 181), {queue_}); });
    EXPECT_EQ(odd.errorCase(), Case::failedToAddVideo);
    EXPECT_FALSE(odd.platformError().empty());
    EXPECT_FALSE(QFile::exists(moviePath()));

    // A file that cannot be made: the platform's own error, unchanged.
    EXPECT_THROW(VideoWriter::create(QUrl::fromLocalFile(folder_.filePath("missing/Recording.mov")), {}, kSize),
                 platform::MovieError);
    EXPECT_THROW(VideoWriter::create(QUrl("https://example.invalid/Recording.mov"), {}, kSize),
                 platform::MovieError);
}

// The writer's status decides: 1 before the start and while finishing, 2 once completed, 3 once failed.
TEST_F(VideoWriterTest, RefusedAppendsThrowWriterIsntReadyWithTheStatus) {
    auto writer = makeWriter({true, false});
    VideoWriterErrors error = errorFrom([&] { writer->appendVideoSampleBuffer(frame(0)); });
    EXPECT_EQ(error.errorCase(), Case::writerIsntReady);
    EXPECT_EQ(error.status(), 1);

    writer->startWriter(kStart);
    writer->appendVideoSampleBuffer(frame(0));
    writer->appendMicrophoneSampleBuffer(sound(0, 1, 0.5));
    ASSERT_EQ(finish(*writer), MovieWriterStatus::Completed);
    for (const auto& append : std::vector<std::function<void()>>{
             [&] { writer->appendVideoSampleBuffer(frame(1)); },
             [&] { writer->appendMicrophoneSampleBuffer(sound(1, 1, 0.5)); }}) {
        error = errorFrom(append);
        EXPECT_EQ(error.errorCase(), Case::writerIsntReady);
        EXPECT_EQ(error.status(), 2);
        EXPECT_STREQ(error.what(), "writerIsntReady(2)");
    }
}

TEST_F(VideoWriterTest, AnAppendThatFailsThrowsWriterIsntReadyWithTheFailedStatus) {
    auto writer = makeWriter({true, true});
    writer->startWriter(kStart);
    writer->appendVideoSampleBuffer(frame(0));
    // A frame of another size than the movie's: the platform writer fails, and the append says so.
    const VideoWriterErrors error = errorFrom(
        [&] { writer->appendVideoSampleBuffer(solidFrame(kWidth * 2, kHeight, Bgra{}, hostTimeAfter(kStart, 1, 30))); });
    EXPECT_EQ(error.errorCase(), Case::writerIsntReady);
    EXPECT_EQ(error.status(), 3);
    EXPECT_FALSE(writer->ready());
    EXPECT_EQ(errorFrom([&] { writer->appendAppAudioSampleBuffer(sound(0, 2, 0.5)); }).status(), 3);
    EXPECT_EQ(finish(*writer), MovieWriterStatus::Failed);
}

// A full track queue drops the buffer with the drop line; nothing is thrown and the next buffer goes on.
TEST_F(VideoWriterTest, ATrackNotReadyForMoreDropsWithASevereLine) {
    auto writer = makeWriter({true, true}, 1, 1);
    writer->startWriter(kStart);
    writer->appendVideoSampleBuffer(frame(0));
    EXPECT_NO_THROW(writer->appendVideoSampleBuffer(frame(1)));
    writer->appendMicrophoneSampleBuffer(sound(0, 1, 0.5));
    EXPECT_NO_THROW(writer->appendMicrophoneSampleBuffer(sound(1, 1, 0.5)));
    writer->appendAppAudioSampleBuffer(sound(0, 2, 0.5));
    EXPECT_NO_THROW(writer->appendAppAudioSampleBuffer(sound(1, 2, 0.5)));
    EXPECT_EQ(logged(spdlog::level::critical),
              (std::vector<std::string>{"Dropping frame. The writer isn't ready for more input.",
                                        "Dropping audio frame. The writer isn't ready for more microphone input.",
                                        "Dropping audio frame. The writer isn't ready for more app-audio input."}));
    queue_->drain();
    writer->appendVideoSampleBuffer(frame(2));
    EXPECT_EQ(logged(spdlog::level::critical).size(), 3u);
    ASSERT_EQ(finish(*writer), MovieWriterStatus::Completed);
    EXPECT_EQ(platform::testing::probeMovie(moviePath()).tracks[0].packetCount, 2);
    EXPECT_EQ(writer->statistics().video.droppedFull, 1);
}

// The format of the first frame and the first microphone buffer is logged once in the life of the process, not
// once per recording.
TEST_F(VideoWriterTest, TheFormatLineIsLoggedOncePerProcess) {
    const auto formatLines = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : logged(spdlog::level::debug)) {
            if (line.rfind("Writing", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    };
    for (int recording = 0; recording < 2; ++recording) {
        QFile::remove(moviePath());
        auto writer = makeWriter({true, false});
        writer->startWriter(kStart);
        writer->appendVideoSampleBuffer(frame(0));
        writer->appendVideoSampleBuffer(frame(1));
        writer->appendMicrophoneSampleBuffer(sound(0, 1, 0.5));
        writer->appendMicrophoneSampleBuffer(sound(1, 1, 0.5));
        finish(*writer);
        if (recording == 0) {
            // Empty when an earlier test of this process already wrote a movie.
            const std::vector<std::string> lines = formatLines();
            EXPECT_TRUE(lines.empty() || lines == (std::vector<std::string>{
                                                      "Writing buffer with Format: BGRA 320x180",
                                                      "Writing mic audio buffer with format: 48000 Hz, 1 ch, Float32"}))
                << lines.size();
            sink_->clear();
        }
    }
    EXPECT_TRUE(formatLines().empty());
}

TEST_F(VideoWriterTest, FinishingLogsAndCompletesOnTheWorker) {
    auto writer = makeWriter({});
    writer->startWriter(kStart);
    writer->appendVideoSampleBuffer(frame(0));
    bool completed = false;
    writer->finish([&] { completed = true; });
    EXPECT_FALSE(completed); // not before the worker has run
    EXPECT_EQ(logged(spdlog::level::info), (std::vector<std::string>{"Finishing up video writer..."}));
    queue_->drain();
    EXPECT_TRUE(completed);
    EXPECT_EQ(writer->status(), MovieWriterStatus::Completed);
}

} // namespace
} // namespace mbw
