// A recording on the test services' audio server: the microphone is changed from its sine source to a second one
// half-way, and the movie read back holds the microphone's sound throughout, with no gap longer than one buffer.
#include "app/Model/Store/Recording/RecordingSessions.h"
#include "app/Model/Store/Recording/RecordingWriter.h"

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include "RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace mbw {
namespace {

using namespace std::chrono_literals;

using recording_test::NoScenes;

QString pactl(const QStringList& arguments) {
    const auto output = testing_support::pactl(qEnvironmentVariable("PULSE_SERVER"), arguments);
    EXPECT_TRUE(output.has_value()) << "pactl " << arguments.join(' ').toStdString();
    return output ? output->trimmed() : QString();
}

// Turns the main thread's queue and event loop for `span`, appending a frame every 1/30 s as the renderer would.
void recordFor(std::chrono::milliseconds span, const std::function<void()>& everyFrame) {
    const auto end = std::chrono::steady_clock::now() + span;
    auto nextFrame = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= nextFrame) {
            everyFrame();
            nextFrame += 33ms;
        }
        platform::DispatchQueue::drainMain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A sine source of the audio server's own for as long as the test runs.
class SecondSine {
public:
    SecondSine() { module_ = pactl({"load-module", "module-sine-source", "source_name=switch_sine", "frequency=660"}); }
    ~SecondSine() {
        if (!module_.isEmpty())
            pactl({"unload-module", module_});
    }

private:
    QString module_;
};

TEST(MicrophoneSwitchOnTheAudioServer, LeavesNoGapLongerThanOneBufferInTheMovie) {
    ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
    platform::CaptureBackend::setCurrent(nullptr);
    SecondSine second;
    QTemporaryDir folder;

    AudioRecordingState state = AudioRecordingState::unmapped();
    state.setSelectedMicrophoneID(QStringLiteral("pulse:test_sine"));
    ASSERT_TRUE(state.selectedMicrophone());
    auto states = std::make_shared<platform::CurrentValueSubject<AudioRecordingState>>(state);
    platform::CurrentValueSubject<NoScenes> store{NoScenes{}};

    auto recorder = std::make_shared<RecordingWriter>();
    // The longest microphone buffer seen, in seconds.
    auto longestBuffer = std::make_shared<std::atomic<double>>(0);
    class MeasuringSink final : public BufferSink {
    public:
        MeasuringSink(std::shared_ptr<RecordingWriter> recorder, std::shared_ptr<std::atomic<double>> longest)
            : recorder_(std::move(recorder)), longest_(std::move(longest)) {}
        void saveVideoSampleBufferToWriter(const platform::VideoFrame& frame) override {
            recorder_->saveVideoSampleBufferToWriter(frame);
        }
        void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer&) override {}
        void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) override {
            const double seconds = buffer.duration().seconds();
            if (seconds > longest_->load())
                longest_->store(seconds);
            recorder_->saveMicrophoneSampleBufferToWriter(buffer);
        }

    private:
        std::shared_ptr<RecordingWriter> recorder_;
        std::shared_ptr<std::atomic<double>> longest_;
    };
    auto sink = std::make_shared<MeasuringSink>(recorder, longestBuffer);
    RecordingSessions::CapturerMaker maker = [&store](std::shared_ptr<BaseStreamImpl> mic) {
        return AudioDeviceCapturer::make(platform::Publisher<NoScenes>(store), std::move(mic));
    };
    auto sessions = RecordingSessions::create(*states, maker, sink);
    ASSERT_TRUE(sessions->microphoneCapturer());

    const QString moviePath = folder.filePath("Recording.mov");
    sessions->listenForMicrophoneBuffers();
    const platform::MediaTime start = platform::HostClock::now();
    recorder->createWriter(QUrl::fromLocalFile(moviePath), state, FixedVideoRenderSettings(QSizeF(160, 90), 30));
    const std::shared_ptr<VideoWriter> writer = recorder->writer();
    ASSERT_TRUE(writer);
    int frames = 0;
    const auto frame = [&] {
        sink->saveVideoSampleBufferToWriter(platform::testing::solidFrame(
            160, 90, platform::testing::Bgra{0, 0, 0}, platform::HostClock::now()));
        ++frames;
    };
    recordFor(3000ms, frame);

    AudioRecordingState next = state;
    next.setSelectedMicrophoneID(QStringLiteral("pulse:switch_sine"));
    ASSERT_TRUE(next.selectedMicrophone());
    states->send(next);
    recordFor(3000ms, frame);

    const double recorded = (platform::HostClock::now() - start).seconds();
    std::atomic<bool> finished{false};
    sessions->stopListeningForMicrophoneBuffers();
    recorder->finishWriting([&] { finished = true; });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(finished);

    const double longest = longestBuffer->load();
    ASSERT_GT(longest, 0);
    const platform::testing::SoundSamples sound = platform::testing::decodeSound(moviePath, 0);
    ASSERT_GT(sound.sampleRate, 0);
    // The test's sine sources hand out their samples in bursts of seconds: the first burst may come before the
    // movie is open, so the sound is looked at from where it starts.
    const std::optional<double> firstSound = platform::testing::firstSoundLouderThan(sound, 0.1f);
    ASSERT_TRUE(firstSound);
    const std::size_t from = std::size_t((*firstSound - sound.start) * sound.sampleRate);
    std::size_t run = 0;
    std::size_t longestRun = 0;
    for (std::size_t i = from; i < sound.firstChannel.size(); ++i) {
        // A sine crosses zero, but never stays there.
        run = std::fabs(sound.firstChannel[i]) < 1e-3f ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LE(double(longestRun) / sound.sampleRate, longest) << "silent samples in a row: " << longestRun;
    // And the second microphone's sound goes on to the end.
    EXPECT_GE(sound.start + double(sound.firstChannel.size()) / sound.sampleRate, recorded - longest);
    sessions.reset();
}

} // namespace
} // namespace mbw
