// Capturers used from several threads while a stand-in camera delivers on its real timer thread and frames reach
// the capturer's own queue: the size and the levels read elsewhere, a rebuild while frames flow, and the last
// owner let go on another thread. Each risky step has a bounded wait, so a deadlock fails instead of hanging.
#include "MBWVideo2/Capture/Devices/AudioDeviceCapturer.h"
#include "MBWVideo2/Capture/Devices/VideoDeviceCapturer.h"

#include "DeviceCaptureTestSupport.h"

#include "Platform/Capture/FakeCaptureBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

using namespace device_test;
using namespace std::chrono_literals;
using platform::FakeCaptureBackend;
using platform::FakeCaptureDeviceRegistry;

namespace {

template <typename Work>
bool finishesInTime(Work work) {
    auto done = std::async(std::launch::async, std::move(work));
    return done.wait_for(10s) == std::future_status::ready;
}

class CaptureThreads : public ::testing::Test {
protected:
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeCaptureBackend> backend =
        FakeCaptureBackend::create(registry, std::make_shared<platform::RealScheduler>());

    void SetUp() override {
        useFakeDevicesWithAFastCamera(registry, backend);
        // A microphone with a buffer every 5 ms.
        registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Microphone"));
        FakeCaptureBackend::Behavior fastSound;
        fastSound.audioBufferDuration = 5ms;
        backend->setBehavior("mic", fastSound);
    }
    void TearDown() override {
        platform::DispatchQueue::drainMain();
        platform::CaptureBackend::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
    }
};

} // namespace

TEST_F(CaptureThreads, ReadsAndARebuildWhileFramesFlowThenReleaseElsewhere) {
    auto input = std::make_shared<mbw::AVFVideoCaptureDeviceStream>(registry->deviceWithUniqueID("cam"), std::nullopt);
    input->setWantedFps(500);
    TestStore store({input});
    auto capturer = mbw::VideoDeviceCapturer::make(store.provider(), store.stream<mbw::AVFVideoCaptureDeviceStream>());
    ASSERT_TRUE(capturer);
    Collector<platform::VideoFrame> frames;
    auto subscription = capturer->publisherForStream().sink(frames.onValue(), frames.onCompletion());
    ASSERT_TRUE(frames.waitFor(5));

    std::atomic<bool> reading{true};
    auto reader = std::async(std::launch::async, [&] {
        int seen = 0;
        while (reading.load()) {
            if (const auto size = capturer->lastSeenSampleBufferSize())
                seen += size->width() == 64 ? 1 : 0;
            (void)capturer->session();
        }
        return seen;
    });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = frames.count();
        ASSERT_TRUE(finishesInTime([&] { capturer->tryReconnectingSourceDevice(); }));
        platform::DispatchQueue::drainMain();
        EXPECT_EQ(capturer->lastError(), std::nullopt);
        ASSERT_TRUE(frames.waitFor(before + 5));
    }
    reading = false;
    EXPECT_GT(reader.get(), 0);
    EXPECT_EQ(backend->runningStreams("cam"), 1);

    // The last owner goes on another thread while frames flow: the camera stops and the publisher finishes.
    ASSERT_TRUE(finishesInTime([moved = std::move(capturer)]() mutable { moved.reset(); }));
    EXPECT_TRUE(frames.waitForCompletion());
    EXPECT_EQ(backend->runningStreams("cam"), 0);
}

// Set-up and destruction belong to the main thread: a reconnection asked for on another thread waits for it, so a
// capturer destroyed meanwhile never opens its camera again.
TEST_F(CaptureThreads, AReconnectionAskedForElsewhereRunsOnTheMainThread) {
    auto input = std::make_shared<mbw::AVFVideoCaptureDeviceStream>(registry->deviceWithUniqueID("cam"), std::nullopt);
    TestStore store({input});
    auto capturer = mbw::VideoDeviceCapturer::make(store.provider(), store.stream<mbw::AVFVideoCaptureDeviceStream>());
    ASSERT_TRUE(capturer);
    const int started = backend->startedStreams("cam");

    ASSERT_TRUE(finishesInTime([&] { capturer->tryReconnectingSourceDevice(); }));
    EXPECT_EQ(backend->startedStreams("cam"), started) << "built off the main thread";
    capturer->capturerBeingDestroyed();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(backend->startedStreams("cam"), started);

    auto other = mbw::VideoDeviceCapturer::make(store.provider(), store.stream<mbw::AVFVideoCaptureDeviceStream>());
    ASSERT_TRUE(other);
    const int before = backend->startedStreams("cam");
    ASSERT_TRUE(finishesInTime([&] { other->tryReconnectingSourceDevice(); }));
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(backend->startedStreams("cam"), before + 1);
}

TEST_F(CaptureThreads, LevelsAreReadOnAMeterThreadWhileBuffersFlow) {
    TestStore store({std::make_shared<mbw::AVFAudioCaptureDeviceStream>(registry->deviceWithUniqueID("mic"))});
    auto capturer = mbw::AudioDeviceCapturer::make(store.provider(), store.stream());
    ASSERT_TRUE(capturer);
    Collector<platform::AudioBuffer> buffers;
    auto subscription = capturer->audioPublisherForStream().sink(buffers.onValue(), buffers.onCompletion());
    ASSERT_TRUE(buffers.waitFor(3));

    auto meter = std::async(std::launch::async, [&] {
        float loudest = -1000;
        for (int i = 0; i < 2000; ++i)
            if (const auto level = capturer->averagePowerLevelDB())
                loudest = std::max(loudest, *level);
        return loudest;
    });
    const std::size_t before = buffers.count();
    ASSERT_TRUE(buffers.waitFor(before + 3));
    EXPECT_NEAR(meter.get(), -9.03, 0.5);

    ASSERT_TRUE(finishesInTime([&] { capturer->capturerBeingDestroyed(); }));
    EXPECT_TRUE(buffers.waitForCompletion());
    EXPECT_EQ(backend->runningStreams("mic"), 0);
}
