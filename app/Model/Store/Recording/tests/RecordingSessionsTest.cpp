// The microphone side of recording over the stand-in capture devices on a virtual clock: which changes of the
// audio-recording settings remake the capturer, the meter, and where the buffers of a recording come from.
#include "app/Model/Store/Recording/RecordingSessions.h"

#include "app/Logging/AppLogging.h"

#include "MBWVideo2/Capture/Devices/tests/DeviceCaptureTestSupport.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "testing/CapturingLogSink.h"

#include "RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using platform::FakeCaptureBackend;
using platform::FakeCaptureDeviceRegistry;

using recording_test::NoScenes;

// Keeps the loudest sample of each microphone buffer it is given.
class PeakSink final : public BufferSink {
public:
    void saveVideoSampleBufferToWriter(const platform::VideoFrame&) override {}
    void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer&) override {}
    void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) override {
        float peak = 0;
        for (const float sample : buffer.toFloat())
            peak = std::max(peak, std::fabs(sample));
        std::lock_guard lock(mutex_);
        peaks_.push_back(peak);
    }
    std::vector<float> peaks() const {
        std::lock_guard lock(mutex_);
        return peaks_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<float> peaks_;
};

class RecordingSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The preview device is resolved through the audio device model: over stand-in hardware here.
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock_.makeQueue("audio"));
        platform::CaptureDeviceRegistry::setCurrent(registry_);
        platform::CaptureBackend::setCurrent(backend_);
        platform::PermissionAuthority::setCurrent(device_test::grantedPermissions());
        registry_->add(FakeCaptureDeviceRegistry::microphone("loud", "Loud Mic"));
        registry_->add(FakeCaptureDeviceRegistry::microphone("quiet", "Quiet Mic"));
        FakeCaptureBackend::Behavior quiet;
        quiet.amplitude = 0.1f;
        backend_->setBehavior("quiet", quiet);

        auto logger = std::make_shared<Logger>("recording");
        logger->setOutputLevel(LogLevel::verbose);
        logger->addDestination(sink_);
        AppLogging::setRecording(logger);
        auto monitoring = std::make_shared<Logger>("monitoring");
        monitoring->setOutputLevel(LogLevel::verbose);
        monitoring->addDestination(sink_);
        V2Logging::setMonitoring(monitoring);
    }
    void TearDown() override {
        sessions_.reset();
        clock_.settle();
        AppLogging::setRecording(nullptr);
        V2Logging::setMonitoring(nullptr);
        platform::CaptureBackend::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock_.makeQueue("audio"));
        clock_.settle();
    }

    static AudioRecordingState withMicrophone(std::optional<QString> id) {
        AudioRecordingState state = AudioRecordingState::unmapped();
        state.setSelectedMicrophoneID(std::move(id));
        return state;
    }

    void makeSessions(AudioRecordingState initial) {
        states_ = std::make_shared<platform::CurrentValueSubject<AudioRecordingState>>(std::move(initial));
        RecordingSessions::CapturerMaker maker = [this](std::shared_ptr<BaseStreamImpl> mic) {
            return AudioDeviceCapturer::make(platform::Publisher<NoScenes>(store_), std::move(mic), clock_.makeQueue("buffers"));
        };
        sessions_ = RecordingSessions::create(*states_, maker, sink_ptr_);
        clock_.settle();
    }
    void publish(AudioRecordingState state) {
        state.setUiState(states_->value().uiState());
        states_->send(std::move(state));
        clock_.settle();
    }

    // Turns the virtual clock until `done` holds; the capture sessions tell of interruptions and failures on real
    // threads, so this waits in real time too: false after 30 s, far above the usual.
    bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            clock_.advance(10ms);
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }

    // Every report of the sessions from now on.
    void collectReports() {
        reportSubscription_ = sessions_->microphoneReports().sink(
            [this](const MicrophoneReport& report) { reports_.push_back(report); });
    }
    std::vector<MicrophoneReport::Kind> reportKinds() const {
        std::vector<MicrophoneReport::Kind> kinds;
        for (const MicrophoneReport& report : reports_)
            kinds.push_back(report.kind);
        return kinds;
    }

    std::size_t count(const std::string& text) const {
        const auto lines = sink_->lines();
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.text.find(text) != std::string::npos;
        }));
    }

    platform::VirtualClock clock_;
    std::shared_ptr<FakeCaptureDeviceRegistry> registry_ = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeCaptureBackend> backend_ = FakeCaptureBackend::create(registry_, clock_.scheduler());
    platform::CurrentValueSubject<NoScenes> store_{NoScenes{}};
    std::shared_ptr<platform::CurrentValueSubject<AudioRecordingState>> states_;
    std::shared_ptr<PeakSink> sink_ptr_ = std::make_shared<PeakSink>();
    std::shared_ptr<testing_support::CapturingLogSink> sink_ = std::make_shared<testing_support::CapturingLogSink>();
    std::shared_ptr<RecordingSessions> sessions_;
    bool serverGone_ = false;
    std::vector<MicrophoneReport> reports_;
    platform::AnyCancellable reportSubscription_;
};

// Which settings changes remake the capturer: only another microphone.
TEST_F(RecordingSessionsTest, OnlyAnotherMicrophoneRemakesTheCapturer) {
    makeSessions(withMicrophone("loud"));
    const auto first = sessions_->microphoneCapturer();
    ASSERT_TRUE(first);
    EXPECT_EQ(count("Mic changed to: Loud Mic"), 1u);
    EXPECT_EQ(count("Starting microphone audio monitor for: Loud Mic"), 1u);

    struct Change {
        const char* name;
        std::function<void(AudioRecordingState&)> apply;
        bool remakes;
    };
    const std::vector<Change> changes{
        {"app audio on", [](AudioRecordingState& s) { s.setRecordAppAudio(true); }, false},
        {"preview device", [](AudioRecordingState& s) { s.setSelectedPreviewDeviceID(QStringLiteral("other")); },
         false},
        {"same microphone again", [](AudioRecordingState&) {}, false},
        {"another microphone", [](AudioRecordingState& s) { s.setSelectedMicrophoneID(QStringLiteral("quiet")); },
         true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const auto before = sessions_->microphoneCapturer();
        AudioRecordingState next = states_->value();
        change.apply(next);
        publish(next);
        EXPECT_EQ(sessions_->microphoneCapturer() != before, change.remakes);
    }
    EXPECT_EQ(count("Starting microphone audio monitor for: Quiet Mic"), 1u);
    EXPECT_EQ(count("Starting microphone audio monitor for: "), 2u);
}

TEST_F(RecordingSessionsTest, TheMeterReadsTwentyTimesASecondAndResetsAfterEachDeviceChange) {
    makeSessions(withMicrophone("loud"));
    std::vector<AudioLevel> readings;
    auto subscription = states_->value().uiState()->micVolumePublisher().sink(
        [&](const AudioLevel& level) { readings.push_back(level); });
    readings.clear();

    clock_.advance(1s);
    ASSERT_GE(readings.size(), 19u);
    EXPECT_LE(readings.size(), 20u);
    EXPECT_TRUE(readings.front().reset) << "the first reading after the device came";
    EXPECT_TRUE(std::none_of(readings.begin() + 1, readings.end(), [](const AudioLevel& l) { return l.reset; }));
    EXPECT_NEAR(readings.back().level, -9.03, 0.5);

    readings.clear();
    publish(withMicrophone("quiet"));
    clock_.advance(200ms);
    ASSERT_FALSE(readings.empty());
    EXPECT_TRUE(readings.front().reset);
    EXPECT_NEAR(readings.back().level, -23.01, 0.5);

    // No microphone: a severe line and no more readings.
    publish(withMicrophone(std::nullopt));
    EXPECT_EQ(count("Could not start microphone session. No actual audio device"), 1u);
    EXPECT_EQ(sessions_->microphoneCapturer(), nullptr);
    readings.clear();
    clock_.advance(500ms);
    EXPECT_TRUE(readings.empty());
}

// A microphone that gives nothing reads as silence on the meter, not as the last sound it had; its sound back, the
// meter follows it again. Whether or not a recording runs.
TEST_F(RecordingSessionsTest, TheMeterFallsSilentWhileTheMicrophoneGivesNothing) {
    struct Way {
        const char* name;
        std::function<void()> lose;
        std::function<void()> restore;
    };
    const std::vector<Way> ways{
        {"interrupted", [this] { backend_->interrupt("loud", true); }, [this] { backend_->interrupt("loud", false); }},
        {"unplugged", [this] { registry_->remove("loud"); },
         [this] { registry_->add(FakeCaptureDeviceRegistry::microphone("loud", "Loud Mic")); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        makeSessions(withMicrophone("loud"));
        std::vector<AudioLevel> readings;
        auto subscription = states_->value().uiState()->micVolumePublisher().sink(
            [&](const AudioLevel& level) { readings.push_back(level); });
        clock_.advance(500ms);
        ASSERT_FALSE(readings.empty());
        ASSERT_NEAR(readings.back().level, -9.03, 0.5);

        way.lose();
        ASSERT_TRUE(eventually([&] { return !readings.empty() && std::isinf(readings.back().level); }))
            << "the meter kept " << readings.back().level << " dB";
        readings.clear();
        clock_.advance(500ms);
        ASSERT_FALSE(readings.empty());
        EXPECT_TRUE(std::all_of(readings.begin(), readings.end(), [](const AudioLevel& l) { return l.level < -200; }));

        way.restore();
        ASSERT_TRUE(eventually([&] { return !readings.empty() && std::fabs(readings.back().level + 9.03) < 0.5; }))
            << "the meter did not follow the sound back";
        subscription.cancel();
        sessions_.reset();
        clock_.settle();
    }
}

// A recording's buffers come from the microphone selected now, whatever was selected when it started, and only
// while it runs.
TEST_F(RecordingSessionsTest, TheRecordingFollowsTheSelectedMicrophoneAndOnlyWhileItRuns) {
    makeSessions(withMicrophone("loud"));
    clock_.advance(200ms);
    EXPECT_TRUE(sink_ptr_->peaks().empty()) << "nothing reaches the sink before a recording";

    sessions_->listenForMicrophoneBuffers();
    clock_.advance(200ms);
    const std::size_t loud = sink_ptr_->peaks().size();
    ASSERT_GT(loud, 0u);

    publish(withMicrophone("quiet"));
    clock_.advance(500ms);
    const std::vector<float> peaks = sink_ptr_->peaks();
    ASSERT_GT(peaks.size(), loud + 10);
    EXPECT_NEAR(peaks.back(), 0.1, 0.01) << "the new microphone's buffers reach the recording";
    // The old one delivered until the new one's first buffer, then stopped.
    const auto firstQuiet = std::find_if(peaks.begin() + long(loud), peaks.end(), [](float p) { return p < 0.2f; });
    ASSERT_NE(firstQuiet, peaks.end());
    EXPECT_LE(std::count_if(firstQuiet, peaks.end(), [](float p) { return p > 0.2f; }), 1);

    sessions_->stopListeningForMicrophoneBuffers();
    const std::size_t stopped = sink_ptr_->peaks().size();
    clock_.advance(500ms);
    EXPECT_EQ(sink_ptr_->peaks().size(), stopped);
}

// A source that hands over seconds of sound at once ahead of the clock, before a recording starts: the recording
// gets every block of it that reaches past its start, whether the server sends it whole or in the small blocks its
// reader asks for (as a busy PipeWire server does, at its quantum), so the movie has the sound from its first frame.
TEST_F(RecordingSessionsTest, SoundHandedOverAheadBeforeTheRecordingReachesItWhole) {
    class SpanSink final : public BufferSink {
    public:
        void saveVideoSampleBufferToWriter(const platform::VideoFrame&) override {}
        void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer&) override {}
        void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) override {
            std::lock_guard lock(mutex_);
            starts_.push_back(buffer.presentationTime());
        }
        bool has(platform::MediaTime start) const {
            std::lock_guard lock(mutex_);
            return std::find(starts_.begin(), starts_.end(), start) != starts_.end();
        }

    private:
        mutable std::mutex mutex_;
        std::vector<platform::MediaTime> starts_;
    };
    struct Case {
        const char* name;
        std::chrono::milliseconds block;
    };
    for (const Case& row : {Case{"OneBlock", 4000ms}, Case{"ReadersFragments", 20ms}, Case{"ServerQuantum", 5ms}}) {
        SCOPED_TRACE(row.name);
        auto sink = std::make_shared<SpanSink>();
        states_ = std::make_shared<platform::CurrentValueSubject<AudioRecordingState>>(withMicrophone("loud"));
        RecordingSessions::CapturerMaker maker = [this](std::shared_ptr<BaseStreamImpl> mic) {
            return AudioDeviceCapturer::make(platform::Publisher<NoScenes>(store_), std::move(mic), clock_.makeQueue("buffers"));
        };
        sessions_ = RecordingSessions::create(*states_, maker, sink);
        clock_.settle();
        ASSERT_TRUE(sessions_->microphoneCapturer());

        // 4 s of sound from now, all handed over at once; the stand-in's own buffers wait for the virtual clock.
        const int frames = int(48 * row.block.count());
        const std::vector<float> samples(std::size_t(frames) * 2, 0.5f);
        const platform::MediaTime from = platform::HostClock::now();
        std::vector<platform::MediaTime> starts;
        for (std::chrono::milliseconds at{0}; at < 4000ms; at += row.block) {
            starts.push_back(from + platform::MediaTime::make(at.count(), 1000));
            sessions_->microphoneCapturer()->captureOutput(platform::AudioBuffer::fromFloat32(48000, 2, samples, starts.back()));
        }
        sessions_->listenForMicrophoneBuffers();
        clock_.settle();
        // What lies after the first two seconds reaches past the start on any machine.
        const platform::MediaTime surely = from + platform::MediaTime::make(2, 1);
        std::size_t missing = 0;
        for (const platform::MediaTime start : starts)
            missing += start + platform::MediaTime::make(row.block.count(), 1000) > surely && !sink->has(start) ? 1 : 0;
        EXPECT_EQ(missing, 0u) << "blocks handed over ahead that the recording never got";
        sessions_->stopListeningForMicrophoneBuffers();
        sessions_.reset();
        clock_.settle();
    }
}

// The recording's sink is held weakly; a buffer in flight holds it for the append. When its owner lets it go during
// that append, the sink must still end on the main thread: the program's sink is the renderer, whose timers and
// subscriptions belong to the main queue.
TEST_F(RecordingSessionsTest, ASinkLetGoDuringAnAppendEndsOnTheMainThread) {
    class HeldSink final : public BufferSink {
    public:
        HeldSink(std::promise<void>& entered, std::shared_future<void> released, std::thread::id& endedOn)
            : entered_(entered), released_(std::move(released)), endedOn_(endedOn) {}
        ~HeldSink() override { endedOn_ = std::this_thread::get_id(); }
        void saveVideoSampleBufferToWriter(const platform::VideoFrame&) override {}
        void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer&) override {}
        void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer&) override {
            if (first_.exchange(false)) {
                entered_.set_value();
                released_.wait();
            }
        }

    private:
        std::promise<void>& entered_;
        std::shared_future<void> released_;
        std::thread::id& endedOn_;
        std::atomic<bool> first_{true};
    };

    std::promise<void> entered;
    std::promise<void> release;
    std::thread::id endedOn;
    auto sink = std::make_shared<HeldSink>(entered, release.get_future().share(), endedOn);
    // The capturer delivers on its own thread: a queue this test drains there.
    auto buffers = std::make_shared<platform::ManualQueue>("buffers");
    buffers->setScheduler(clock_.scheduler());
    states_ = std::make_shared<platform::CurrentValueSubject<AudioRecordingState>>(withMicrophone("loud"));
    RecordingSessions::CapturerMaker maker = [this, buffers](std::shared_ptr<BaseStreamImpl> mic) {
        return AudioDeviceCapturer::make(platform::Publisher<NoScenes>(store_), std::move(mic), buffers);
    };
    sessions_ = RecordingSessions::create(*states_, maker, sink);
    clock_.settle();
    sessions_->listenForMicrophoneBuffers();
    clock_.advance(100ms);
    ASSERT_GT(buffers->pendingCount(), 0u);

    std::thread capture([&] { buffers->drain(); });
    entered.get_future().wait();
    sink.reset();
    release.set_value();
    capture.join();
    clock_.settle();
    EXPECT_EQ(endedOn, std::this_thread::get_id());
    sessions_.reset();
    clock_.settle();
    buffers->drain();
}

// Microphones changed in a burst during a recording, each capturer delivering on a thread of its own: the last
// selection's buffers reach the recording, none of an earlier one once it has taken over.
TEST_F(RecordingSessionsTest, ABurstOfMicrophoneChangesEndsOnTheLastOne) {
    std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
    states_ = std::make_shared<platform::CurrentValueSubject<AudioRecordingState>>(withMicrophone("loud"));
    RecordingSessions::CapturerMaker maker = [this, &queues](std::shared_ptr<BaseStreamImpl> mic) {
        queues.push_back(platform::DispatchQueue::makeSerial("buffers"));
        return AudioDeviceCapturer::make(platform::Publisher<NoScenes>(store_), std::move(mic), queues.back());
    };
    sessions_ = RecordingSessions::create(*states_, maker, sink_ptr_);
    clock_.settle();
    sessions_->listenForMicrophoneBuffers();
    const auto turn = [&](std::chrono::milliseconds by) {
        clock_.advance(by);
        for (const auto& queue : queues)
            queue->sync([] {});
        clock_.settle();
    };
    turn(100ms);
    const std::vector<std::optional<QString>> burst{"quiet", "loud", std::nullopt, "quiet", "loud", "quiet"};
    for (const auto& id : burst) {
        publish(withMicrophone(id));
        turn(5ms);
    }
    turn(300ms);
    const std::size_t before = sink_ptr_->peaks().size();
    turn(300ms);
    const std::vector<float> peaks = sink_ptr_->peaks();
    ASSERT_GT(peaks.size(), before + 10);
    EXPECT_TRUE(std::all_of(peaks.begin() + long(before), peaks.end(), [](float p) { return std::fabs(p - 0.1f) < 0.01f; }))
        << "only the quiet microphone once the burst is over";
    sessions_->stopListeningForMicrophoneBuffers();
    sessions_.reset();
    for (const auto& queue : queues)
        queue->sync([] {});
    clock_.settle();
}

using Kind = MicrophoneReport::Kind;

// Each way a recording's microphone stops giving sound, and how it comes back: the loss is told at once and once,
// the return once when the sound is there again, and the recording has the microphone's buffers again after it.
TEST_F(RecordingSessionsTest, ALossDuringARecordingIsToldAndSoIsTheReturnOfTheSound) {
    struct Way {
        const char* name;
        std::function<void()> lose;
        std::function<void()> restore;
        Kind told;
    };
    const std::vector<Way> ways{
        // The stream brings nothing (a suspended source, a stalled one, zeros only), its server says it runs.
        {"interrupted", [this] { backend_->interrupt("loud", true); },
         [this] { backend_->interrupt("loud", false); }, Kind::soundLost},
        // Unplugged: its stream ends with it, and is opened again when it is back.
        {"unplugged", [this] { registry_->remove("loud"); },
         [this] { registry_->add(FakeCaptureDeviceRegistry::microphone("loud", "Loud Mic")); },
         Kind::soundLost},
        // Its stream failed on its own, the device still there.
        {"stream failed", [this] { backend_->killStreams("loud"); },
         [this] { sessions_->microphoneCapturer()->regetDeviceAndSetupStream(); },
         Kind::soundLost},
        // The audio server went, and every microphone with it.
        {"server gone",
         [this] {
             serverGone_ = true;
             registry_->remove("loud");
         },
         [this] {
             serverGone_ = false;
             registry_->add(FakeCaptureDeviceRegistry::microphone("loud", "Loud Mic"));
         },
         Kind::audioServerGone},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        makeSessions(withMicrophone("loud"));
        sessions_->setAudioServerGoneCheck([this] { return serverGone_; });
        collectReports();
        sessions_->listenForMicrophoneBuffers();
        clock_.advance(200ms);
        ASSERT_TRUE(reports_.empty()) << "a microphone giving sound is not told of";

        way.lose();
        ASSERT_TRUE(eventually([&] { return !reports_.empty() && reports_.back().kind == way.told; }))
            << "the loss was not told";
        // The recording goes on: nothing more is told while the microphone stays away. (A server's going may be
        // heard first as the stream's silence, before its microphones are reported gone.)
        clock_.advance(1s);
        std::vector<Kind> lost{way.told};
        if (reports_.size() == 2 && way.told == Kind::audioServerGone)
            lost.insert(lost.begin(), Kind::soundLost);
        EXPECT_EQ(reportKinds(), lost);
        EXPECT_EQ(reports_.front().microphoneName, QStringLiteral("Loud Mic"));

        way.restore();
        ASSERT_TRUE(eventually([&] { return reports_.back().kind == Kind::soundBack; })) << "the return was not told";
        const std::size_t before = sink_ptr_->peaks().size();
        clock_.advance(200ms);
        lost.push_back(Kind::soundBack);
        EXPECT_EQ(reportKinds(), lost);
        EXPECT_EQ(reports_.back().microphoneName, QStringLiteral("Loud Mic"));
        // The buffers come through the capture session's own thread: on a loaded machine they may trail the clock.
        EXPECT_TRUE(eventually([&] { return sink_ptr_->peaks().size() >= before + 5; }))
            << "the microphone's buffers reach the recording again";

        sessions_->stopListeningForMicrophoneBuffers();
        reportSubscription_.cancel();
        reports_.clear();
        sessions_.reset();
        clock_.settle();
    }
    EXPECT_GE(count("No sound from the microphone Loud Mic during the recording"), 3u);
    EXPECT_EQ(count("The audio server stopped during the recording"), 1u);
    EXPECT_EQ(count("The microphone Loud Mic is heard again"), 4u);
}

// Unplugged and back before its session heard that its stream ended (that end comes from the session's own thread,
// and on a loaded machine after the device's return): the stream is opened again once it ends, the return is told
// once and the recording has the microphone's buffers again.
TEST_F(RecordingSessionsTest, AMicrophoneBackBeforeItsStreamsEndWasHeardIsOpenedAgain) {
    makeSessions(withMicrophone("loud"));
    collectReports();
    sessions_->listenForMicrophoneBuffers();
    clock_.advance(200ms);
    ASSERT_TRUE(reports_.empty());
    // Which comes first is the session thread's race: enough rounds that the late end comes in some.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int started = backend_->startedStreams("loud");
        // Both device events queue before the end the session tells, unless its thread is quick.
        registry_->remove("loud");
        registry_->add(FakeCaptureDeviceRegistry::microphone("loud", "Loud Mic"));
        ASSERT_TRUE(eventually([&] { return backend_->startedStreams("loud") > started; }))
            << "the microphone was not opened again";
        const std::size_t before = sink_ptr_->peaks().size();
        ASSERT_TRUE(eventually([&] { return sink_ptr_->peaks().size() >= before + 5; }))
            << "the microphone's buffers do not reach the recording again";
        // Once away, once back: the end of the stream of before the return is no loss of its own.
        clock_.advance(200ms);
        ASSERT_EQ(reportKinds(), (std::vector<Kind>{Kind::soundLost, Kind::soundBack}));
        reports_.clear();
    }
}

// Reports belong to a recording: none while idle, none without a microphone, and a microphone already silent when
// a recording starts is told at its start.
TEST_F(RecordingSessionsTest, OnlyARunningRecordingWithAMicrophoneIsToldOfItsSound) {
    makeSessions(withMicrophone("loud"));
    collectReports();
    backend_->interrupt("loud", true);
    ASSERT_TRUE(eventually([&] { return sessions_->microphoneCapturer()->deviceLost(); }));
    backend_->interrupt("loud", false);
    ASSERT_TRUE(eventually([&] { return !sessions_->microphoneCapturer()->deviceLost(); }));
    EXPECT_TRUE(reports_.empty()) << "told while idle";

    // Silent before the start: told as the recording starts.
    backend_->interrupt("loud", true);
    ASSERT_TRUE(eventually([&] { return sessions_->microphoneCapturer()->deviceLost(); }));
    sessions_->listenForMicrophoneBuffers();
    EXPECT_EQ(reportKinds(), std::vector<Kind>{Kind::soundLost});
    // Stopped while lost: the return after the stop is no one's news.
    sessions_->stopListeningForMicrophoneBuffers();
    backend_->interrupt("loud", false);
    ASSERT_TRUE(eventually([&] { return !sessions_->microphoneCapturer()->deviceLost(); }));
    EXPECT_EQ(reportKinds(), std::vector<Kind>{Kind::soundLost});

    // A new recording starts afresh: lost again, it is told again.
    reports_.clear();
    sessions_->listenForMicrophoneBuffers();
    EXPECT_TRUE(reports_.empty());
    backend_->interrupt("loud", true);
    ASSERT_TRUE(eventually([&] { return !reports_.empty(); }));
    EXPECT_EQ(reportKinds(), std::vector<Kind>{Kind::soundLost});
    backend_->interrupt("loud", false);
    ASSERT_TRUE(eventually([&] { return reports_.size() == 2; }));
    sessions_->stopListeningForMicrophoneBuffers();

    // No microphone selected: nothing to tell, whatever the devices do.
    reports_.clear();
    publish(withMicrophone(std::nullopt));
    sessions_->listenForMicrophoneBuffers();
    registry_->remove("loud");
    clock_.advance(500ms);
    EXPECT_TRUE(reports_.empty());
    sessions_->stopListeningForMicrophoneBuffers();
}

// Another microphone chosen while the recording's microphone gives nothing: the old one's loss says nothing of the
// new one. Its sound is told back only once it reaches the recording, and a new one that gives nothing either is
// told by its own name.
TEST_F(RecordingSessionsTest, AMicrophoneChosenDuringALossIsToldOnlyForWhatItGives) {
    FakeCaptureBackend::Behavior gives;
    gives.amplitude = 0.1f;
    FakeCaptureBackend::Behavior cannotOpen = gives;
    cannotOpen.openFails = true;
    FakeCaptureBackend::Behavior busy = gives;
    busy.busy = true;
    struct Case {
        const char* name;
        FakeCaptureBackend::Behavior quiet;
        std::vector<Kind> told; // the loss of the first, then what the new one gives
    };
    const Case cases[] = {
        {"gives sound", gives, {Kind::soundLost, Kind::soundBack}},
        {"cannot be opened", cannotOpen, {Kind::soundLost, Kind::soundLost}},
        {"held by another program", busy, {Kind::soundLost, Kind::soundLost}},
    };
    const auto quietHeard = [this] {
        const std::vector<float> peaks = sink_ptr_->peaks();
        return std::any_of(peaks.begin(), peaks.end(), [](float p) { return std::fabs(p - 0.1f) < 0.01f; });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend_->setBehavior("quiet", c.quiet);
        makeSessions(withMicrophone("loud"));
        // Whether the recording had the new microphone's sound when each report came.
        std::vector<bool> heardWhenTold;
        reportSubscription_ = sessions_->microphoneReports().sink([&](const MicrophoneReport& report) {
            reports_.push_back(report);
            heardWhenTold.push_back(quietHeard());
        });
        sessions_->listenForMicrophoneBuffers();
        clock_.advance(200ms);
        backend_->interrupt("loud", true);
        ASSERT_TRUE(eventually([&] { return reports_.size() == 1; }));

        publish(withMicrophone("quiet"));
        ASSERT_TRUE(eventually([&] { return reports_.size() >= c.told.size(); }));
        clock_.advance(1s);
        EXPECT_EQ(reportKinds(), c.told);
        ASSERT_EQ(reports_.size(), c.told.size());
        EXPECT_EQ(reports_[0].microphoneName, QStringLiteral("Loud Mic"));
        EXPECT_EQ(reports_[1].microphoneName, QStringLiteral("Quiet Mic"));
        if (c.told.back() == Kind::soundBack) {
            EXPECT_TRUE(heardWhenTold.back()) << "told back before the new microphone's sound reached the recording";
        }

        sessions_->stopListeningForMicrophoneBuffers();
        reportSubscription_.cancel();
        reports_.clear();
        sessions_.reset();
        backend_->interrupt("loud", false);
        clock_.settle();
    }
}

// A microphone the system mutes, before the recording starts or while it runs: told as muted by its name, the
// recording still taking its (silent) buffers; unmuted, its sound is told back. A loss while it is muted outweighs
// the mute, which is told again once the loss is over.
TEST_F(RecordingSessionsTest, AMicrophoneMutedInTheSystemIsToldUntilItIsUnmuted) {
    struct Case {
        const char* name;
        bool mutedBeforeTheStart;
    };
    for (const Case& c : {Case{"before the start", true}, Case{"during the recording", false}}) {
        SCOPED_TRACE(c.name);
        makeSessions(withMicrophone("loud"));
        collectReports();
        if (c.mutedBeforeTheStart) {
            backend_->mute("loud", true);
            ASSERT_TRUE(eventually([&] { return sessions_->microphoneCapturer()->deviceMuted(); }));
        }
        sessions_->listenForMicrophoneBuffers();
        clock_.advance(200ms);
        if (!c.mutedBeforeTheStart) {
            ASSERT_TRUE(reports_.empty());
            backend_->mute("loud", true);
        }
        ASSERT_TRUE(eventually([&] { return !reports_.empty(); })) << "the mute was not told";
        EXPECT_EQ(reportKinds(), std::vector<Kind>{Kind::muted});
        EXPECT_EQ(reports_.back().microphoneName, QStringLiteral("Loud Mic"));
        const std::size_t before = sink_ptr_->peaks().size();
        clock_.advance(200ms);
        ASSERT_TRUE(eventually([&] { return sink_ptr_->peaks().size() >= before + 5; })) << "the track stopped";
        EXPECT_EQ(sink_ptr_->peaks().back(), 0.0f) << "a muted microphone gives silence";

        // A loss meanwhile is what the recording hears; once over, the mute again.
        backend_->interrupt("loud", true);
        ASSERT_TRUE(eventually([&] { return reports_.back().kind == Kind::soundLost; }));
        backend_->interrupt("loud", false);
        ASSERT_TRUE(eventually([&] { return reports_.back().kind == Kind::muted; }));

        backend_->mute("loud", false);
        ASSERT_TRUE(eventually([&] { return reports_.back().kind == Kind::soundBack; })) << "the unmute was not told";
        clock_.advance(200ms);
        EXPECT_EQ(reportKinds(), (std::vector<Kind>{Kind::muted, Kind::soundLost, Kind::muted, Kind::soundBack}));
        EXPECT_TRUE(eventually([&] { return std::fabs(sink_ptr_->peaks().back() - 0.5f) < 0.01f; }));

        sessions_->stopListeningForMicrophoneBuffers();
        reportSubscription_.cancel();
        reports_.clear();
        sessions_.reset();
        clock_.settle();
    }
    EXPECT_EQ(count("The microphone Loud Mic is muted in the system"), 4u);
}

// A recording that starts while the selected microphone has no device (no audio server runs, or it is not plugged
// in): told at the start, without a name (none is known); once its device comes and the state takes it, its sound
// reaches the recording and is told back then, by its name.
TEST_F(RecordingSessionsTest, ARecordingWithoutItsMicrophonesDeviceSaysSoAndTakesItWhenItComes) {
    struct Case {
        const char* name;
        bool noServer;
        Kind told;
    };
    for (const Case& c : {Case{"no audio server", true, Kind::noAudioServer},
                          Case{"not plugged in", false, Kind::soundLost}}) {
        SCOPED_TRACE(c.name);
        registry_->remove("loud");
        makeSessions(withMicrophone("loud"));
        ASSERT_EQ(sessions_->microphoneCapturer(), nullptr);
        serverGone_ = c.noServer;
        sessions_->setAudioServerGoneCheck([this] { return serverGone_; });
        std::vector<bool> heardWhenTold;
        reportSubscription_ = sessions_->microphoneReports().sink([&](const MicrophoneReport& report) {
            reports_.push_back(report);
            heardWhenTold.push_back(!sink_ptr_->peaks().empty());
        });
        sessions_->listenForMicrophoneBuffers();
        ASSERT_EQ(reportKinds(), std::vector<Kind>{c.told});
        EXPECT_EQ(reports_.back().microphoneName, QString());
        clock_.advance(1s);
        EXPECT_EQ(reports_.size(), 1u) << "told once";

        // The device comes (the server with it), and the state takes it, as the selected microphone's finder has it.
        serverGone_ = false;
        registry_->add(FakeCaptureDeviceRegistry::microphone("loud", "Loud Mic"));
        publish(withMicrophone("loud"));
        ASSERT_TRUE(sessions_->microphoneCapturer());
        ASSERT_TRUE(eventually([&] { return reports_.back().kind == Kind::soundBack; })) << "its sound was not told";
        EXPECT_EQ(reportKinds(), (std::vector<Kind>{c.told, Kind::soundBack}));
        EXPECT_EQ(reports_.back().microphoneName, QStringLiteral("Loud Mic"));
        EXPECT_TRUE(heardWhenTold.back()) << "told back before its sound reached the recording";
        const std::size_t before = sink_ptr_->peaks().size();
        EXPECT_TRUE(eventually([&] { return sink_ptr_->peaks().size() >= before + 5; }));

        sessions_->stopListeningForMicrophoneBuffers();
        reportSubscription_.cancel();
        reports_.clear();
        sessions_.reset();
        clock_.settle();
    }
    EXPECT_EQ(count("No audio server runs: the recording starts without sound"), 1u);
}

} // namespace
} // namespace mbw
