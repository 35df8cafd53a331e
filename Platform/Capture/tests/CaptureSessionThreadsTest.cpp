// Sessions used from several threads while frames flow on the stand-in devices' real timer thread: stopping and
// releasing from elsewhere, a handler that stops its own session, starts and stops racing, and an unplug racing a
// stop or a start. Every risky step runs with a bounded wait, so a deadlock fails instead of hanging.
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Capture/FakeCaptureBackend.h"

#include "SessionRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace platform;
using testing_support::SessionRecorder;
using Kind = CaptureSessionEvent::Kind;
using namespace std::chrono_literals;

namespace {

// A camera with a frame every millisecond.
CaptureDeviceDescription fastCamera() {
    CaptureDeviceDescription camera = FakeCaptureDeviceRegistry::camera("cam", "Camera");
    camera.formats = {{64, 36, MediaTime::make(1, 1000), 0x56595559}};
    camera.activeFormat = camera.formats.front();
    return camera;
}

class SessionThreads : public ::testing::Test {
protected:
    SessionRecorder recorder;
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeCaptureBackend> backend =
        FakeCaptureBackend::create(registry, std::make_shared<RealScheduler>());
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("test.frames");
    std::shared_ptr<CaptureSession> session = CaptureSession::create();
    std::shared_ptr<CaptureDataOutput> output = CaptureDataOutput::make(CaptureDataOutput::Media::Video);

    void SetUp() override {
        registry->add(fastCamera());
        CaptureError error;
        session->addInput(backend->makeInput(registry->deviceWithUniqueID("cam"), &error));
        output->setAlwaysDiscardsLateVideoFrames(false);
        session->addOutput(output);
        recorder.attach(session, output, queue);
    }

    void TearDown() override {
        if (session)
            session->stopRunning();
        output->setSampleHandler(nullptr, nullptr);
    }

    template <typename Work>
    static bool finishesInTime(Work work) {
        auto done = std::async(std::launch::async, std::move(work));
        return done.wait_for(60s) == std::future_status::ready;
    }
};

} // namespace

TEST_F(SessionThreads, StopFromAnotherThreadEndsDeliveryWhenItReturns) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        recorder.clearSamples();
        ASSERT_EQ(session->startRunning(), std::nullopt);
        ASSERT_TRUE(recorder.waitForSamples(3));
        std::atomic<bool> stopped{false};
        std::atomic<int> late{0};
        recorder.setOnSample([&](const CaptureSample&) {
            if (stopped.load())
                ++late;
        });
        ASSERT_TRUE(finishesInTime([&] {
            session->stopRunning();
            stopped.store(true);
        }));
        queue->sync([] {});
        EXPECT_EQ(late.load(), 0);
        EXPECT_EQ(backend->runningStreams("cam"), 0);
        recorder.setOnSample(nullptr);
    }
}

TEST_F(SessionThreads, ReleasingARunningSessionOnAnotherThreadReleasesTheDevice) {
    ASSERT_EQ(session->startRunning(), std::nullopt);
    ASSERT_TRUE(recorder.waitForSamples(3));
    ASSERT_TRUE(finishesInTime([moved = std::move(session)]() mutable { moved.reset(); }));
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    const std::size_t count = recorder.sampleCount();
    queue->sync([] {});
    EXPECT_EQ(recorder.sampleCount(), count);
}

TEST_F(SessionThreads, AHandlerMayStopItsOwnSession) {
    std::atomic<int> seen{0};
    recorder.setOnSample([&](const CaptureSample&) {
        if (++seen == 3)
            session->stopRunning();
    });
    ASSERT_EQ(session->startRunning(), std::nullopt);
    ASSERT_TRUE(recorder.waitForEvent(Kind::Stopped));
    EXPECT_FALSE(session->isRunning());
    queue->sync([] {});
    EXPECT_EQ(seen.load(), 3);
    recorder.setOnSample(nullptr);
}

TEST_F(SessionThreads, StartsAndStopsFromSeveralThreadsLeaveOneStreamAtMost) {
    ASSERT_TRUE(finishesInTime([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 30; ++i) {
                    if ((i + t) % 2 == 0)
                        session->startRunning();
                    else
                        session->stopRunning();
                    EXPECT_LE(backend->runningStreams("cam"), 1);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
    }));
    session->stopRunning();
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    EXPECT_EQ(session->startRunning(), std::nullopt);
    EXPECT_TRUE(recorder.waitForSamples(recorder.sampleCount() + 2));
}

TEST_F(SessionThreads, AnUnplugRacingAStopLeavesTheSessionStopped) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(session->startRunning(), std::nullopt);
        ASSERT_TRUE(recorder.waitForSamples(recorder.sampleCount() + 2));
        ASSERT_TRUE(finishesInTime([&] {
            std::thread unplug([&] { registry->remove("cam"); });
            session->stopRunning();
            unplug.join();
        }));
        EXPECT_FALSE(session->isRunning());
        EXPECT_EQ(backend->runningStreams("cam"), 0);
        registry->add(fastCamera());
    }
    // Whatever the unplugs queued for the session is stale: a new run keeps going.
    ASSERT_EQ(session->startRunning(), std::nullopt);
    ASSERT_TRUE(recorder.waitForSamples(recorder.sampleCount() + 20));
    EXPECT_TRUE(session->isRunning());
}

// An unplug landing while a session starts: either the start fails, or the stream it started is ended by the
// unplug. A stream left running on the gone device would make the replugged camera busy.
TEST_F(SessionThreads, AnUnplugRacingAStartLeavesNoStreamOnTheGoneDevice) {
    constexpr int kRounds = 2000;
    int leftRunning = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        // The unplug is spread over the start's length, from a little before it to a little after.
        const int delay = round % 64;
        std::thread unplug([&] {
            ++ready;
            while (ready.load() < 2) {
            }
            for (std::atomic<int> spin{0}; spin.load() < delay * 8; spin.fetch_add(1)) {
            }
            registry->remove("cam");
        });
        ++ready;
        while (ready.load() < 2) {
        }
        session->startRunning();
        unplug.join();
        if (backend->runningStreams("cam") != 0)
            ++leftRunning;
        registry->add(fastCamera());
        session->stopRunning();
    }
    EXPECT_EQ(leftRunning, 0) << "of " << kRounds << " rounds";
    // The device is free: a new session on it streams.
    ASSERT_EQ(session->startRunning(), std::nullopt);
    EXPECT_TRUE(recorder.waitForSamples(recorder.sampleCount() + 2));
}
