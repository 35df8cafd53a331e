// The screen input over the stand-in source on a virtual clock: grab timing and rate changes, grabs that cannot
// keep up, displays that go away and come back, the pointer setting, refused durations.
#include "Platform/WindowCapture/ScreenCaptureInput.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/FakeScreenSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using platform::CaptureError;
using platform::CaptureErrorCode;
using platform::CaptureSample;
using platform::FakeScreenSource;
using platform::MediaTime;
using platform::ScreenCaptureInput;
using platform::VideoFrame;

namespace {

constexpr std::uint32_t kDisplay = 7;

class ScreenInput : public ::testing::Test {
protected:
    void SetUp() override { source->setDisplay(kDisplay, QRect(0, 0, 32, 18), QColor(10, 200, 30)); }
    void TearDown() override {
        if (stream)
            stream->stop();
    }

    void start() {
        input = ScreenCaptureInput::make(kDisplay, queue, source);
        ASSERT_NE(input, nullptr);
        platform::CaptureStreamSink sink;
        sink.sample = [this](CaptureSample sample) {
            std::lock_guard lock(mutex);
            frames.push_back(std::get<VideoFrame>(sample));
        };
        sink.failed = [this](CaptureError error) {
            std::lock_guard lock(mutex);
            failures.push_back(error);
        };
        sink.interrupted = [this](bool interrupted) {
            std::lock_guard lock(mutex);
            interruptions.push_back(interrupted);
        };
        CaptureError error;
        stream = input->startStream(sink, &error);
        ASSERT_NE(stream, nullptr) << error.message.toStdString();
    }
    std::size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }

    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("screen");
    std::shared_ptr<FakeScreenSource> source = std::make_shared<FakeScreenSource>();
    std::shared_ptr<ScreenCaptureInput> input;
    std::unique_ptr<platform::CaptureStream> stream;
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    std::vector<CaptureError> failures;
    std::vector<bool> interruptions;
};

TEST_F(ScreenInput, GrabsOncePerMinimumFrameDurationAndFollowsAChangeWhileStreaming) {
    start();
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 30), nullptr));
    clock.advance(1s);
    EXPECT_EQ(frameCount(), 30u);
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 10), nullptr));
    clock.advance(1s);
    EXPECT_EQ(frameCount(), 40u);
    EXPECT_EQ(frames.back().duration(), MediaTime::make(1, 10));
    EXPECT_EQ(QSize(frames.back().width(), frames.back().height()), QSize(32, 18));
    // Stamped with the host time of the grab: the virtual clock's.
    EXPECT_EQ(frames.back().presentationTime(), MediaTime::make(2000, 1000));
}

TEST_F(ScreenInput, GrabsThatWaitForABusyQueueAreMergedNotPiledUp) {
    start();
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 30), nullptr));
    // A second passes while the queue runs nothing.
    clock.scheduler()->advance(1s);
    EXPECT_EQ(source->grabCount(kDisplay), 0);
    clock.settle();
    EXPECT_EQ(source->grabCount(kDisplay), 1) << "one grab for the thirty firings that waited";
    clock.advance(100ms);
    EXPECT_EQ(source->grabCount(kDisplay), 4) << "then on the grid again";
}

TEST_F(ScreenInput, DrawsThePointerUntilToldNot) {
    start();
    EXPECT_TRUE(input->capturesCursor());
    clock.advance(100ms);
    const int withPointer = source->cursorGrabCount(kDisplay);
    EXPECT_GT(withPointer, 0);
    EXPECT_EQ(withPointer, source->grabCount(kDisplay));
    input->setCapturesCursor(false);
    clock.advance(100ms);
    EXPECT_EQ(source->cursorGrabCount(kDisplay), withPointer);
    EXPECT_GT(source->grabCount(kDisplay), withPointer);
}

TEST_F(ScreenInput, AFailedGrabLosesOneFrameOnly) {
    start();
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 10), nullptr));
    source->setFailsGrabs(true);
    clock.advance(500ms);
    EXPECT_EQ(frameCount(), 0u);
    source->setFailsGrabs(false);
    clock.advance(500ms);
    EXPECT_EQ(frameCount(), 5u);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(interruptions.empty()) << "the display was there all along";
}

// Switched off or unplugged for a while, then back: the stream waits for it instead of ending, so the capturer
// above it needs no new session (nor a scene switch) for the picture to come back.
TEST_F(ScreenInput, ADisplayThatGoesAwayInterruptsTheStreamUntilItIsBack) {
    start();
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 10), nullptr));
    clock.advance(500ms);
    ASSERT_EQ(frameCount(), 5u);

    source->removeDisplay(kDisplay);
    clock.advance(500ms);
    EXPECT_EQ(interruptions, std::vector<bool>{true});
    EXPECT_TRUE(failures.empty()) << "the stream does not end";
    EXPECT_EQ(frameCount(), 5u);
    // Looked for once a second while away, also after a rate change, not at the frame rate.
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 30), nullptr));
    const int grabsWhileAway = source->grabCount(kDisplay);
    clock.advance(4s);
    EXPECT_EQ(source->grabCount(kDisplay) - grabsWhileAway, 4);

    // Back, at another size: frames come again at the rate set meanwhile.
    source->setDisplay(kDisplay, QRect(0, 0, 48, 27), QColor(10, 200, 30));
    clock.advance(1s);
    EXPECT_EQ(interruptions, (std::vector<bool>{true, false}));
    const std::size_t framesBack = frameCount();
    EXPECT_GE(framesBack, 6u);
    clock.advance(1s);
    EXPECT_EQ(frameCount() - framesBack, 30u);
    EXPECT_EQ(QSize(frames.back().width(), frames.back().height()), QSize(48, 27));

    // And away once more: each absence is reported once.
    source->removeDisplay(kDisplay);
    clock.advance(3s);
    EXPECT_EQ(interruptions, (std::vector<bool>{true, false, true}));
}

TEST_F(ScreenInput, NothingIsMadeOrStartedForAMissingDisplay) {
    EXPECT_EQ(ScreenCaptureInput::make(kDisplay + 1, queue, source), nullptr);
    input = ScreenCaptureInput::make(kDisplay, queue, source);
    ASSERT_NE(input, nullptr);
    source->removeDisplay(kDisplay);
    CaptureError error;
    EXPECT_EQ(input->startStream({}, &error), nullptr);
    EXPECT_EQ(error.code, CaptureErrorCode::DeviceNotFound);
}

TEST_F(ScreenInput, StopsGrabbingWhenStopped) {
    start();
    clock.advance(100ms);
    stream->stop();
    const std::size_t before = frameCount();
    clock.advance(1s);
    EXPECT_EQ(frameCount(), before);
}

TEST_F(ScreenInput, OnlyPositiveFrameDurationsAreTaken) {
    input = ScreenCaptureInput::make(kDisplay, queue, source);
    ASSERT_NE(input, nullptr);
    for (const MediaTime duration : {MediaTime::zero(), MediaTime::make(-1, 30), MediaTime::invalid(),
                                     MediaTime::positiveInfinity(), MediaTime::indefinite()}) {
        CaptureError error;
        EXPECT_EQ(input->setActiveMinFrameDuration(duration, &error), std::nullopt);
        EXPECT_EQ(error.code, CaptureErrorCode::ConfigurationRefused);
    }
    EXPECT_EQ(input->activeMinFrameDuration(), ScreenCaptureInput::kDefaultMinFrameDuration);
}

TEST_F(ScreenInput, FarOffDurationsWaitAndAShortOneTakesOverFromNow) {
    start();
    // A duration of about 32 years: the next grab is far off, and nothing wraps into the past.
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1'000'000'000, 1), nullptr));
    clock.advance(10s);
    EXPECT_EQ(source->grabCount(kDisplay), 0);
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 10), nullptr));
    clock.advance(1s);
    EXPECT_EQ(source->grabCount(kDisplay), 10);
}

// Near the end of the clock's time: the grid saturates instead of wrapping into the past.
TEST(ScreenInputAtTheEndOfTime, GrabsUntilTheEndAndThenNoMore) {
    platform::VirtualClock clock(platform::Instant(platform::Duration::max() - platform::Duration(450ms)));
    const auto queue = clock.makeQueue("screen");
    const auto source = std::make_shared<FakeScreenSource>();
    source->setDisplay(kDisplay, QRect(0, 0, 8, 8), Qt::red);
    const auto input = ScreenCaptureInput::make(kDisplay, queue, source);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 10), nullptr));
    const auto stream = input->startStream({[](CaptureSample) {}, [](CaptureError) {}}, nullptr);
    ASSERT_NE(stream, nullptr);
    clock.advance(1s);
    clock.advance(1s);
    EXPECT_LE(source->grabCount(kDisplay), 5);
    stream->stop();
}

// A source whose grabs wait until the test lets them go, as a grab waits for a busy X server.
class BlockingSource final : public platform::ScreenSource {
public:
    std::optional<QRect> displayBounds(std::uint32_t) override { return QRect(0, 0, 4, 4); }
    std::shared_ptr<platform::PixelBuffer> grab(std::uint32_t, bool) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        --waiting_;
        return platform::PixelBuffer::make(4, 4);
    }
    void waitForGrab() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
};

// Stopping or dropping a stream from another thread while a grab waits: stop returns only after the grab, and no
// frame comes after it.
TEST(ScreenInputWhileAGrabWaits, StopAndDestructionFromAnotherThreadWaitForItAndNoFrameFollows) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        const auto source = std::make_shared<BlockingSource>();
        auto input = ScreenCaptureInput::make(kDisplay, platform::DispatchQueue::makeSerial("screen test"), source);
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 1000), nullptr));
        std::atomic<bool> stopped{false};
        std::atomic<int> afterStop{0};
        platform::CaptureStreamSink sink;
        sink.sample = [&](CaptureSample) {
            if (stopped)
                ++afterStop;
        };
        sink.failed = [](CaptureError) {};
        auto stream = input->startStream(sink, nullptr);
        ASSERT_NE(stream, nullptr);
        source->waitForGrab();
        std::thread stopper([&] {
            if (destroy) {
                stream.reset();
                input.reset();
            } else {
                stream->stop();
            }
            stopped = true;
        });
        std::this_thread::sleep_for(20ms); // the stopper is now waiting for the grab
        EXPECT_FALSE(stopped);
        source->release();
        stopper.join();
        EXPECT_EQ(afterStop.load(), 0);
    }
}

} // namespace
