// Microphone capturers over the stand-in devices on a virtual clock: buffers through the audio publisher, the
// level of the loudest channel, and no level without a session.
#include "MBWVideo2/Capture/Devices/AudioDeviceCapturer.h"

#include "DeviceCaptureTestSupport.h"

#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace device_test;
using namespace std::chrono_literals;
using mbw::AudioDeviceCapturer;
using mbw::AVFAudioCaptureDeviceStream;
using platform::FakeCaptureBackend;
using platform::FakeCaptureDeviceRegistry;

namespace {

class MicrophoneCapture : public ::testing::Test {
protected:
    LogCapture log;
    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> bufferQueue = clock.makeQueue("buffers");
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeCaptureBackend> backend = FakeCaptureBackend::create(registry, clock.scheduler());
    std::unique_ptr<TestStore> store;
    std::shared_ptr<AudioDeviceCapturer> capturer;

    void SetUp() override {
        platform::CaptureDeviceRegistry::setCurrent(registry);
        platform::CaptureBackend::setCurrent(backend);
        platform::PermissionAuthority::setCurrent(grantedPermissions());
        registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Microphone"));
    }
    void TearDown() override {
        if (capturer)
            capturer->capturerBeingDestroyed();
        capturer.reset();
        clock.settle();
        platform::CaptureBackend::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
    }

    void makeCapturer() {
        auto input = std::make_shared<AVFAudioCaptureDeviceStream>(registry->deviceWithUniqueID("mic"));
        store = std::make_unique<TestStore>(std::vector<std::shared_ptr<mbw::BaseStreamImpl>>{input});
        capturer = AudioDeviceCapturer::make(store->provider(), store->stream(), bufferQueue);
        ASSERT_TRUE(capturer);
        clock.settle();
    }
};

} // namespace

// Each row: the amplitude of the sine on every channel and its levels (a sine peaks at its amplitude; its power is
// 3 dB below the peak).
TEST_F(MicrophoneCapture, BuffersArePublishedAndTheLevelsAreThoseOfTheSine) {
    struct Case {
        float amplitude;
        float peak;
        float average;
    };
    for (const Case& row : {Case{0.5f, -6.02f, -9.03f}, Case{0.1f, -20.0f, -23.01f}}) {
        SCOPED_TRACE(row.amplitude);
        FakeCaptureBackend::Behavior behavior;
        behavior.amplitude = row.amplitude;
        backend->setBehavior("mic", behavior);
        makeCapturer();
        Collector<platform::AudioBuffer> buffers;
        Collector<platform::VideoFrame> frames;
        auto audioSubscription = capturer->audioPublisherForStream().sink(buffers.onValue(), buffers.onCompletion());
        auto frameSubscription = capturer->publisherForStream().sink(frames.onValue());
        EXPECT_EQ(capturer->averagePowerLevelDB(), -std::numeric_limits<float>::infinity()) << "before any buffer";

        clock.advance(200ms);
        EXPECT_EQ(buffers.count(), 10u) << "one buffer every 20 ms";
        EXPECT_EQ(frames.count(), 0u);
        EXPECT_EQ(capturer->lastSeenSampleBufferSize(), std::nullopt) << "sound has no size";
        ASSERT_TRUE(capturer->peakHoldLevelDB());
        ASSERT_TRUE(capturer->averagePowerLevelDB());
        EXPECT_NEAR(*capturer->peakHoldLevelDB(), row.peak, 0.1);
        EXPECT_NEAR(*capturer->averagePowerLevelDB(), row.average, 0.1);

        capturer->capturerBeingDestroyed();
        EXPECT_EQ(buffers.completions(), 1);
        EXPECT_EQ(capturer->averagePowerLevelDB(), std::nullopt) << "no session, no level";
        EXPECT_EQ(capturer->peakHoldLevelDB(), std::nullopt);
        EXPECT_EQ(backend->runningStreams("mic"), 0);
        TearDown();
        SetUp();
    }
}

TEST_F(MicrophoneCapture, AMissingMicrophoneGivesACapturerWithoutLevels) {
    registry->remove("mic");
    auto input = std::make_shared<AVFAudioCaptureDeviceStream>(QStringLiteral("Gone"));
    store = std::make_unique<TestStore>(std::vector<std::shared_ptr<mbw::BaseStreamImpl>>{input});
    capturer = AudioDeviceCapturer::make(store->provider(), store->stream(), bufferQueue);
    ASSERT_TRUE(capturer);
    EXPECT_EQ(capturer->session(), nullptr);
    EXPECT_EQ(capturer->averagePowerLevelDB(), std::nullopt);
    EXPECT_EQ(log.count("Capturer for  Gone was unable to setup the device. Continuing with hope in mind..."), 1);
}

TEST_F(MicrophoneCapture, AReplugBringsBuffersBack) {
    makeCapturer();
    Collector<platform::AudioBuffer> buffers;
    auto subscription = capturer->audioPublisherForStream().sink(buffers.onValue());
    registry->remove("mic");
    store->setConnected(0, false);
    clock.settle();
    EXPECT_EQ(capturer->averagePowerLevelDB(), std::nullopt);

    registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Microphone"));
    store->setConnected(0, true);
    clock.settle();
    clock.advance(100ms);
    EXPECT_EQ(buffers.count(), 5u);
    EXPECT_EQ(backend->startedStreams("mic"), 2);
}

// Whether the device gives nothing: lost while its stream is interrupted, after the stream failed and while the
// device cannot be opened; found again once the interruption ends or a new session runs. Letting the session go
// on purpose is no loss. Each change is published once.
TEST_F(MicrophoneCapture, TheDeviceCountsAsLostWhileItGivesNothing) {
    makeCapturer();
    std::vector<bool> published;
    auto subscription = capturer->deviceLostPublisher().sink([&](const bool& lost) { published.push_back(lost); });
    ASSERT_EQ(published, std::vector<bool>{false});

    struct Step {
        const char* name;
        std::function<void()> act;
        bool lost;
    };
    const auto setOpenFails = [this](bool fails) {
        FakeCaptureBackend::Behavior behavior;
        behavior.openFails = fails;
        backend->setBehavior("mic", behavior);
    };
    const std::vector<Step> steps{
        {"interrupted", [this] { backend->interrupt("mic", true); }, true},
        {"interruption ended", [this] { backend->interrupt("mic", false); }, false},
        {"stream failed", [this] { backend->killStreams("mic"); }, true},
        {"opened again", [this] { capturer->regetDeviceAndSetupStream(); }, false},
        {"let go by its owner", [this] { capturer->tearDownSession(); }, false},
        {"cannot be opened", [&] {
             setOpenFails(true);
             capturer->regetDeviceAndSetupStream();
         }, true},
        {"can be again", [&] {
             setOpenFails(false);
             capturer->regetDeviceAndSetupStream();
         }, false},
    };
    std::vector<bool> expected{false};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The session tells of its stream on a thread of its own, then the main queue hears of it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (capturer->deviceLost() != step.lost && std::chrono::steady_clock::now() < deadline) {
            clock.advance(10ms);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(capturer->deviceLost(), step.lost);
        if (expected.back() != step.lost)
            expected.push_back(step.lost);
    }
    // Nothing late from an earlier session changes it afterwards.
    clock.advance(500ms);
    EXPECT_EQ(published, expected);
    EXPECT_FALSE(capturer->deviceLost());
}

// Whether the system mutes the device: from the session's start when it starts muted, at each change while it runs;
// no longer once the session is let go, and again from the next one's start. Each change is published once, and the
// device is never lost for it.
TEST_F(MicrophoneCapture, TheDeviceCountsAsMutedWhileTheSystemMutesIt) {
    backend->mute("mic", true);
    makeCapturer();
    std::vector<bool> published;
    auto subscription = capturer->deviceMutedPublisher().sink([&](const bool& muted) { published.push_back(muted); });
    struct Step {
        const char* name;
        std::function<void()> act;
        bool muted;
    };
    const std::vector<Step> steps{
        {"started muted", [] {}, true},
        {"unmuted", [this] { backend->mute("mic", false); }, false},
        {"muted", [this] { backend->mute("mic", true); }, true},
        {"let go by its owner", [this] { capturer->tearDownSession(); }, false},
        {"opened again, still muted", [this] { capturer->regetDeviceAndSetupStream(); }, true},
    };
    // The start's mute may have been heard already.
    ASSERT_EQ(published.size(), 1u);
    std::vector<bool> expected{published.front()};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The session tells of its stream on a thread of its own, then the main queue hears of it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (capturer->deviceMuted() != step.muted && std::chrono::steady_clock::now() < deadline) {
            clock.advance(10ms);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(capturer->deviceMuted(), step.muted);
        EXPECT_FALSE(capturer->deviceLost());
        if (expected.back() != step.muted)
            expected.push_back(step.muted);
    }
    clock.advance(500ms);
    EXPECT_EQ(published, expected);
}
