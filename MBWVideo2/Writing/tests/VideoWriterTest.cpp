#include "MBWVideo2/Writing/VideoWriter.h"

#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Movie/MovieFinishing.h"

#include "Platform/Movie/testing/FileSizeLimit.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SmallDisk.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "testing/CapturingLogSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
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

// The one microphone the stand-in capture registry has.
const QString kMicID = QStringLiteral("pulse:alsa_input.usb-Maker_Mic");

// The recording's inputs as the application holds them: the recording state over a capture registry that has one
// microphone, and the render settings.
class VideoWriterFromInputsTest : public VideoWriterTest {
protected:
    static constexpr int kFps = 30;
    static constexpr double kFrame = 1.0 / kFps;

    void SetUp() override {
        VideoWriterTest::SetUp();
        registry_->add(platform::FakeCaptureDeviceRegistry::microphone(kMicID, QStringLiteral("USB Mic")));
        platform::CaptureDeviceRegistry::setCurrent(registry_);
    }
    void TearDown() override {
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        VideoWriterTest::TearDown();
    }

    static AudioRecordingState recording(std::optional<QString> microphoneID, bool appAudio) {
        AudioRecordingState state = AudioRecordingState::unmapped();
        state.setSelectedMicrophoneID(std::move(microphoneID));
        state.setRecordAppAudio(appAudio);
        return state;
    }

    std::shared_ptr<VideoWriter> makeWriter(const AudioRecordingState& audio, const VideoRenderSettings& video) {
        return VideoWriter::create(movieUrl(), audio, video, VideoWriter::Options{queue_});
    }

    std::shared_ptr<platform::FakeCaptureDeviceRegistry> registry_ =
        std::make_shared<platform::FakeCaptureDeviceRegistry>();
};

struct TrackCase {
    const char* name;
    std::optional<QString> microphoneID;
    bool appAudio;
    struct Sound {
        int channels;
        const char* name; // the track's handler name, which players and editors list
        bool heard = true; // false: its source gives nothing (a microphone not there), the track is silence
    };
    std::vector<Sound> sounds; // the audio tracks, in order
};

class VideoWriterTracksTest : public VideoWriterFromInputsTest, public ::testing::WithParamInterface<TrackCase> {};

// Two seconds of black frames that turn white at 1 s; the microphone (48 kHz mono, 10 ms buffers) and the
// application audio (48 kHz stereo, 1024-frame buffers) are silent until then and play a tone from then on, as
// live sources deliver them. The movie must hold exactly the tracks the inputs ask for, in order, with their
// formats, the length appended, and every sound starting with the flash (a microphone whose device is not there gets
// its track all the same, silent throughout, for the sound it gives once it comes).
TEST_P(VideoWriterTracksTest, TheInputsDecideTheTracksTheirOrderAndFormat) {
    const TrackCase& param = GetParam();
    const AudioRecordingState audio = recording(param.microphoneID, param.appAudio);
    auto writer = makeWriter(audio, FixedVideoRenderSettings(QSizeF(kWidth, kHeight), kFps));
    EXPECT_TRUE(writer->ready());
    EXPECT_FALSE(writer->hasBeenStarted());
    const bool microphone = audio.selectedMicrophone() != nullptr;
    const bool microphoneTrack = std::any_of(param.sounds.begin(), param.sounds.end(), [](const TrackCase::Sound& s) {
        return std::string(s.name) == "Microphone";
    });
    EXPECT_EQ(writer->hasMicrophoneTrack(), microphoneTrack);
    EXPECT_EQ(writer->hasAppAudioTrack(), param.appAudio);
    writer->startWriter(kStart);
    EXPECT_TRUE(writer->ready());
    EXPECT_TRUE(writer->hasBeenStarted());

    constexpr double kSeconds = 2.0;
    constexpr double kFlashAt = 1.0;
    struct Source {
        int channels;
        int bufferFrames;
        std::int64_t position = 0;
    };
    Source mic{1, 480};
    Source app{2, 1024};
    const auto feedUntil = [&](Source& source, double until, auto append) {
        while (double(source.position) / 48000 < until) {
            const double amplitude = double(source.position) / 48000 >= kFlashAt ? 0.5 : 0.0;
            append(toneBuffer(48000, source.channels, AudioSampleFormat::Float32Interleaved, source.position,
                              source.bufferFrames, 440, amplitude, hostTimeAfter(kStart, source.position, 48000)));
            source.position += source.bufferFrames;
        }
    };
    const int frames = int(kSeconds * kFps);
    for (int i = 0; i < frames; ++i) {
        writer->appendVideoSampleBuffer(
            solidFrame(kWidth, kHeight, i * kFrame >= kFlashAt ? Bgra{255, 255, 255} : Bgra{0, 0, 0},
                       hostTimeAfter(kStart, i, kFps)));
        if (microphone)
            feedUntil(mic, (i + 1) * kFrame, [&](const auto& b) { writer->appendMicrophoneSampleBuffer(b); });
        if (param.appAudio)
            feedUntil(app, (i + 1) * kFrame, [&](const auto& b) { writer->appendAppAudioSampleBuffer(b); });
        queue_->drain();
    }
    if (!microphoneTrack) {
        EXPECT_EQ(errorFrom([&] { writer->appendMicrophoneSampleBuffer(sound(0, 1, 0.5)); }).errorCase(),
                  Case::noMicrophoneInput);
    }
    if (!param.appAudio) {
        EXPECT_EQ(errorFrom([&] { writer->appendAppAudioSampleBuffer(sound(0, 2, 0.5)); }).errorCase(),
                  Case::noAppAudioInput);
    }
    ASSERT_EQ(finish(*writer), MovieWriterStatus::Completed);
    EXPECT_FALSE(writer->ready());

    const auto info = platform::testing::probeMovie(moviePath());
    ASSERT_EQ(info.tracks.size(), 1 + param.sounds.size());
    const auto& video = info.tracks[0];
    EXPECT_EQ(video.mediaType, "video");
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    EXPECT_EQ(video.colorPrimaries, "bt709");
    EXPECT_EQ(video.colorTransfer, "bt709");
    EXPECT_EQ(video.colorSpace, "bt709");
    EXPECT_EQ(video.packetCount, frames);
    EXPECT_NEAR(video.start + video.duration, kSeconds, kFrame);
    EXPECT_NEAR(info.duration, kSeconds, kFrame);
    const auto flash = platform::testing::firstPictureBrighterThan(platform::testing::decodePictures(moviePath()), 128);
    ASSERT_TRUE(flash.has_value());
    EXPECT_NEAR(*flash, kFlashAt, kFrame / 2);

    for (std::size_t i = 0; i < param.sounds.size(); ++i) {
        SCOPED_TRACE("audio track " + std::to_string(i));
        const auto& track = info.tracks[1 + i];
        EXPECT_EQ(track.mediaType, "audio");
        EXPECT_EQ(track.codec, "aac");
        EXPECT_EQ(track.sampleRate, 44100);
        EXPECT_EQ(track.channelCount, param.sounds[i].channels);
        EXPECT_EQ(track.name, param.sounds[i].name);
        const auto sound = platform::testing::decodeSound(moviePath(), int(i));
        EXPECT_NEAR(sound.start + double(sound.firstChannel.size()) / 44100, kSeconds, kFrame);
        const auto onset = platform::testing::firstSoundLouderThan(sound, 0.1f);
        if (!param.sounds[i].heard) {
            EXPECT_FALSE(onset.has_value()) << "sound in the track of a source that gave none";
            continue;
        }
        ASSERT_TRUE(onset.has_value());
        EXPECT_NEAR(*onset, *flash, kFrame);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RecordingStates, VideoWriterTracksTest,
    ::testing::Values(TrackCase{"NoAudio", std::nullopt, false, {}},
                      TrackCase{"Microphone", kMicID, false, {{1, "Microphone"}}},
                      TrackCase{"AppAudio", std::nullopt, true, {{2, "Application Audio"}}},
                      TrackCase{"MicrophoneAndAppAudio", kMicID, true, {{1, "Microphone"}, {2, "Application Audio"}}},
                      // A stored identifier whose device is not there (no audio server, unplugged) gives the
                      // microphone's track, silent until its device comes.
                      TrackCase{"UnpluggedMicrophoneAndAppAudio", QStringLiteral("pulse:alsa_input.unplugged"), true,
                                {{1, "Microphone", false}, {2, "Application Audio"}}},
                      // An empty identifier names no microphone.
                      TrackCase{"EmptyMicrophoneIdentifier", QString(), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The render size in pixels, rounded as the renderer rounds it; what is no size fails creation.
TEST_F(VideoWriterFromInputsTest, TheRenderSizeBecomesTheFrameSize) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct SizeCase {
        QSizeF render;
        QSize expected;
    };
    for (const SizeCase& c : std::vector<SizeCase>{{{1920, 1080}, {1920, 1080}},
                                                   {{1279.6, 720.4}, {1280, 720}},
                                                   {{nan, 1080}, {}},
                                                   {{1920, inf}, {}},
                                                   {{1e12, 1080}, {}},
                                                   {{-1920, 1080}, {}}}) {
        SCOPED_TRACE(std::to_string(c.render.width()) + " x " + std::to_string(c.render.height()));
        EXPECT_EQ(VideoWriter::outputSize(FixedVideoRenderSettings(c.render, 30)), c.expected);
    }
    for (const QSizeF& refused : std::vector<QSizeF>{{nan, 180}, {320, inf}, {-320, 180}, {0, 0}}) {
        SCOPED_TRACE(std::to_string(refused.width()) + " x " + std::to_string(refused.height()));
        EXPECT_EQ(errorFrom([&] { makeWriter(recording(kMicID, true), FixedVideoRenderSettings(refused, 30)); })
                      .errorCase(),
                  Case::failedToAddVideo);
        EXPECT_FALSE(QFile::exists(moviePath()));
    }
    auto writer = makeWriter(recording(kMicID, true), FixedVideoRenderSettings(QSizeF(320.4, 179.6), 30));
    writer->startWriter(kStart);
    writer->appendVideoSampleBuffer(frame(0));
    ASSERT_EQ(finish(*writer), MovieWriterStatus::Completed);
    EXPECT_EQ(platform::testing::probeMovie(moviePath()).tracks[0].width, kWidth);
}

// A render size with an odd side (the render settings offer 1921 x 1081) is recorded one pixel narrower and
// shorter; frames come at the render size.
TEST_F(VideoWriterFromInputsTest, AnOddRenderSizeIsRecordedOnePixelSmaller) {
    auto writer = makeWriter(recording(kMicID, true), FixedVideoRenderSettings(QSizeF(1921, 1081), 30));
    writer->startWriter(kStart);
    for (int i = 0; i < 2; ++i) {
        writer->appendVideoSampleBuffer(solidFrame(1921, 1081, Bgra{}, hostTimeAfter(kStart, i, 30)));
        queue_->drain();
    }
    ASSERT_EQ(finish(*writer), MovieWriterStatus::Completed);
    const auto video = platform::testing::probeMovie(moviePath()).tracks[0];
    EXPECT_EQ(video.width, 1920);
    EXPECT_EQ(video.height, 1080);
    EXPECT_EQ(video.packetCount, 2);
}

// Frames that carry no length of their own last one frame at the render rate: the last frame of a 60 fps recording
// ends 1/60 s after it starts, not 1/30 s.
TEST_F(VideoWriterFromInputsTest, TheRenderRateTimesFramesWithoutALength) {
    auto writer = makeWriter(recording(std::nullopt, false), FixedVideoRenderSettings(QSizeF(kWidth, kHeight), 60));
    writer->startWriter(kStart);
    for (int i = 0; i < 30; ++i) {
        writer->appendVideoSampleBuffer(
            solidFrame(kWidth, kHeight, Bgra{}, hostTimeAfter(kStart, i, 60), MediaTime::invalid()));
        queue_->drain();
    }
    ASSERT_EQ(finish(*writer), MovieWriterStatus::Completed);
    const auto video = platform::testing::probeMovie(moviePath()).tracks[0];
    EXPECT_NEAR(video.start + video.duration, 0.5, 1.0 / 240);
}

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
    const VideoWriterErrors empty = errorFrom([&] { VideoWriter::create(movieUrl(), {}, QSize(0, 0), {queue_}); });
    EXPECT_EQ(empty.errorCase(), Case::failedToAddVideo);
    EXPECT_FALSE(empty.platformError().empty());
    EXPECT_FALSE(QFile::exists(moviePath()));

    // A file that cannot be made: the platform's own error, unchanged.
    EXPECT_THROW(VideoWriter::create(QUrl::fromLocalFile(folder_.filePath("missing/Recording.mov")), {}, kSize),
                 platform::MovieError);
    EXPECT_THROW(VideoWriter::create(QUrl("https://example.invalid/Recording.mov"), {}, kSize),
                 platform::MovieError);
}

// A movie the disk refuses at its first bytes cannot start, and says why: the platform's reason and its errno go with
// the case, so that the user reads "the disk is full", not the case's name. A real full disk (a small tmpfs of the
// test's own: root only) and a limit on the file's size, which refuses the same way anywhere.
TEST_F(VideoWriterTest, AStartTheDiskRefusesCarriesTheReason) {
    struct Refusal {
        const char* name;
        int error;
    };
    for (const Refusal c : {Refusal{"a full disk", ENOSPC}, Refusal{"a file-size limit", EFBIG}}) {
        SCOPED_TRACE(c.name);
        const QString folder = folder_.filePath(QString::number(c.error));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/Recording.mov"));
        std::optional<platform::testing::SmallDisk> disk;
        std::optional<platform::testing::FileSizeLimit> limit;
        if (c.error == ENOSPC) {
            disk.emplace(folder, 64);
            if (!disk->ok()) {
                std::printf("skipped \"%s\": mounting a tmpfs is not permitted here\n", c.name);
                continue;
            }
            ASSERT_TRUE(disk->fill());
        } else {
            limit.emplace(16);
        }
        const VideoWriterErrors error = errorFrom([&] { VideoWriter::create(url, {true, false}, kSize, {queue_}); });
        limit.reset();
        EXPECT_EQ(error.errorCase(), Case::couldNotStartWriting);
        EXPECT_EQ(error.systemError(), c.error);
        EXPECT_NE(error.platformError().find(std::strerror(c.error)), std::string::npos) << error.platformError();
        EXPECT_EQ(std::string(error.what()), "couldNotStartWriting(" + error.platformError() + ")");
        EXPECT_FALSE(QFileInfo::exists(url.toLocalFile()));
    }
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

// A movie a kill leaves in fragments keeps the names of its sound tracks, as it plays then and once the next start
// has finished it.
TEST_F(VideoWriterTest, AMovieLeftUnfinishedKeepsItsTrackNames) {
    auto writer = makeWriter({true, true});
    writer->startWriter(kStart);
    for (int i = 0; i < 30; ++i) {
        writer->appendVideoSampleBuffer(frame(i));
        for (int j = 0; j < 3; ++j) {
            writer->appendMicrophoneSampleBuffer(sound(i * 3 + j, 1, 0.5));
            writer->appendAppAudioSampleBuffer(sound(i * 3 + j, 2, 0.5));
        }
        queue_->drain();
    }
    writer.reset(); // never finished
    queue_->drain();
    ASSERT_TRUE(platform::isUnfinishedMovie(moviePath()));

    const auto names = [this] {
        std::vector<std::string> out;
        for (const auto& track : platform::testing::probeMovie(moviePath()).tracks)
            out.push_back(track.name);
        return out;
    };
    const std::vector<std::string> expected{"VideoHandler", "Microphone", "Application Audio"};
    EXPECT_EQ(names(), expected) << "in fragments";
    const auto recovered = platform::recoverUnfinishedMovies(folder_.path());
    ASSERT_EQ(recovered.size(), 1u);
    ASSERT_TRUE(recovered[0].madeOrdinary) << recovered[0].error;
    EXPECT_FALSE(platform::isUnfinishedMovie(moviePath()));
    EXPECT_EQ(names(), expected) << "finished";
}

} // namespace
} // namespace mbw
