// Screen capturers over the stand-in screen source on a virtual clock: the rate table, following the input's rate,
// one capturer per display through the factory, the screen and permission checks, and destruction.
#include "MBWVideo2/Capture/Screen/ScreenCapturer.h"

#include "MBWVideo2/Capture/Devices/tests/DeviceCaptureTestSupport.h"
#include "MBWVideo2/Capture/Factory/ApplicationCapturerMakers.h"
#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/FakeScreenSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

using namespace device_test;
using namespace std::chrono_literals;
using mbw::AVFScreenStream;
using mbw::ScreenCapturer;
using mbw::ScreenRecordingPermission;
using platform::MediaTime;
using platform::VideoFrame;

namespace {

// The one display the fake source has; kDisplay + 1 stands for a display that is not there.
constexpr std::uint32_t kDisplay = 41;

// The factory wants something that names objects; no test here looks at the names, so one fixed
// answer will do.
class NoNames final : public mbw::MovieCapableActions {
public:
    QString nameForObjectWithID(const QUuid&) const override { return "unnamed"; }
};

// The capturer runs against a fake display, with its queue on the virtual clock, so frames come as
// a test advances that clock. States of the store travel by the main queue instead and need
// drainMain(). Tests normally go through makeAndSubscribe(); those that expect no capturer call
// make() and look at the null.
class ScreenCapture : public ::testing::Test {
protected:
    void SetUp() override {
        source->setDisplay(kDisplay, QRect(0, 0, 48, 27), QColor(20, 40, 200));
        platform::ScreenSource::setCurrent(source);
        allow(true);
    }
    // The order matters: the subscriber leaves, the capturer is shut down and released, and
    // settle() runs what is still queued while the fake source is in place. Only then is the
    // source taken away.
    void TearDown() override {
        subscription.cancel();
        // Null in tests that made no capturer or have already released theirs.
        if (capturer)
            capturer->capturerBeingDestroyed();
        capturer.reset();
        clock.settle();
        platform::ScreenSource::setCurrent(nullptr);
        // The functions from allow() hold this fixture, so they must not stay behind for the next
        // test.
        ScreenRecordingPermission::setForTesting(nullptr, nullptr);
    }

    // Fixes the answer to the permission check until the next call. Asking only counts: it doesn't
    // turn a refusal into a grant, and asked keeps its value when allow() is called again.
    void allow(bool granted) {
        ScreenRecordingPermission::setForTesting(
            [granted] { return granted ? mbw::AskAuthorizationStatus::authorized : mbw::AskAuthorizationStatus::denied; },
            [this] { ++asked; });
    }

    static std::shared_ptr<AVFScreenStream> screenInput(double fps = 30, std::uint32_t displayID = kDisplay) {
        platform::Screen screen;
        screen.displayID = displayID;
        screen.frame = QRectF(0, 0, 48, 27);
        auto input = std::make_shared<AVFScreenStream>(QStringLiteral("Display"), screen);
        input->setWantedFps(fps);
        return input;
    }

    // The capturer of the store's first stream, with `frames` subscribed.
    std::shared_ptr<ScreenCapturer> make(std::shared_ptr<AVFScreenStream> input) {
        // Replaces the store of an earlier call. The capturer is given the stream as read back
        // from the store, so that it follows the one the states hold.
        store = std::make_unique<TestStore>(std::vector<std::shared_ptr<mbw::BaseStreamImpl>>{std::move(input)});
        return ScreenCapturer::make(store->provider(), store->stream<AVFScreenStream>(), queue);
    }
    // ASSERT_NE needs a void function and leaves only this helper on failure, not the calling
    // test.
    void makeAndSubscribe(std::shared_ptr<AVFScreenStream> input) {
        capturer = make(std::move(input));
        ASSERT_NE(capturer, nullptr);
        subscription = capturer->publisherForStream().sink(frames.onValue(), frames.onCompletion());
        clock.settle();
    }

    LogCapture log;
    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("screen");
    std::shared_ptr<platform::FakeScreenSource> source = std::make_shared<platform::FakeScreenSource>();
    int asked = 0;
    std::unique_ptr<TestStore> store;
    Collector<VideoFrame> frames;
    std::shared_ptr<ScreenCapturer> capturer;
    // Declared last and so destroyed first: the sink writes into frames, which has to outlive it.
    platform::AnyCancellable subscription;
};

} // namespace

TEST_F(ScreenCapture, GrabsAtOneFrameOfTheInputsRateTruncatedAndNeverBelowOnePerSecond) {
    struct Case {
        double fps;
        MediaTime duration;
        // The divisor of the duration: 29.97 is cut to 29, a grab is due every 1/29 s, and one
        // virtual second gives 29 frames.
        std::size_t framesInASecond;
    };
    const std::vector<Case> cases = {
        {30, MediaTime::make(1, 30), 30},
        {29.97, MediaTime::make(1, 29), 29},
        {60, MediaTime::make(1, 60), 60},
        {0.5, MediaTime::make(1, 1), 1},
        {0, MediaTime::make(1, 1), 1},
        // Rates the input itself holds within 0 ... 240 (NaN: its default).
        {-30, MediaTime::make(1, 1), 1},
        {-std::numeric_limits<double>::infinity(), MediaTime::make(1, 1), 1},
        {std::numeric_limits<double>::quiet_NaN(), MediaTime::make(1, 30), 30},
        {1e9, MediaTime::make(1, 240), 240},
        {std::numeric_limits<double>::infinity(), MediaTime::make(1, 240), 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        makeAndSubscribe(screenInput(c.fps));
        EXPECT_EQ(capturer->screenInput()->activeMinFrameDuration(), c.duration);
        clock.advance(1s);
        EXPECT_EQ(frames.count(), c.framesInASecond);
        // Each case tears down as TearDown() does and empties frames, since the next case counts
        // from zero on the same running clock.
        subscription.cancel();
        capturer->capturerBeingDestroyed();
        capturer.reset();
        frames.clear();
    }
}

TEST_F(ScreenCapture, FramesAreTheDisplaysWithThePointerDrawn) {
    makeAndSubscribe(screenInput());
    clock.advance(100ms);
    // Also keeps the comparison of grab counts below from passing as 0 == 0.
    ASSERT_GT(frames.count(), 0u);
    const VideoFrame frame = frames.values().back();
    EXPECT_EQ(QSize(frame.width(), frame.height()), QSize(48, 27));
    // Equal counts mean that no grab was made without the pointer.
    EXPECT_EQ(source->cursorGrabCount(kDisplay), source->grabCount(kDisplay));
    EXPECT_EQ(capturer->lastSeenSampleBufferSize(), QSizeF(48, 27));
    const auto debugger = std::dynamic_pointer_cast<mbw::SimpleStreamDebugger>(capturer->debugging());
    ASSERT_NE(debugger, nullptr);
    EXPECT_EQ(debugger->lines()[QStringLiteral("Screen")], QStringLiteral("Using screen with display: 41"));
}

TEST_F(ScreenCapture, FollowsItsInputsRateOnTheMainQueue) {
    makeAndSubscribe(screenInput(30));
    // The store publishes the change, but the input keeps its old duration until streamChanged()
    // runs from the main queue.
    store->edit(0, [](mbw::BaseStreamImpl& stream) { dynamic_cast<AVFScreenStream&>(stream).setWantedFps(10); });
    EXPECT_EQ(capturer->screenInput()->activeMinFrameDuration(), MediaTime::make(1, 30)) << "not before the main queue";
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(capturer->screenInput()->activeMinFrameDuration(), MediaTime::make(1, 10));
    // Drops what was grabbed at 30 per second, so that the count covers the new rate alone: 1 s at
    // 1/10 s each is 10 frames.
    frames.clear();
    clock.advance(1s);
    EXPECT_EQ(frames.count(), 10u);

    // A state without the input changes nothing.
    store = std::make_unique<TestStore>(std::vector<std::shared_ptr<mbw::BaseStreamImpl>>{});
    clock.settle();
    EXPECT_EQ(capturer->screenInput()->activeMinFrameDuration(), MediaTime::make(1, 10));
}

TEST_F(ScreenCapture, TwoInputsOfOneDisplayShareOneCapturerThroughTheFactory) {
    using Factory = mbw::MBWCapturerFactory<TestState>;
    // The rates differ so that the duration checked below tells which input is followed: 1/30 for
    // the first, 1/5 for the second.
    const auto first = screenInput(30);
    const auto second = screenInput(5);
    TestStore both({first, second});
    const auto factory = Factory::create({both.provider(), std::make_shared<NoNames>()},
                                         std::make_shared<mbw::LifecycleNotificationManager>(),
                                         mbw::applicationCapturerMakers<TestState>());
    const auto made = std::dynamic_pointer_cast<ScreenCapturer>(factory->capturerForStream(first));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(factory->capturerForStream(second), made);
    clock.settle();
    // It follows the input it was made for, not the other one.
    EXPECT_EQ(made->screenInput()->activeMinFrameDuration(), MediaTime::make(1, 30));
    EXPECT_EQ(asked, 0);
    // This capturer is a local one, which TearDown() doesn't reach, so the test shuts it down
    // itself.
    made->capturerBeingDestroyed();
}

TEST_F(ScreenCapture, AnInputWithoutAScreenGivesNothingAndAsksNothing) {
    // With the permission refused, a check made ahead of the screen check would show up in asked.
    allow(false);
    EXPECT_EQ(make(std::make_shared<AVFScreenStream>(QStringLiteral("Nowhere"))), nullptr);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(log.count("Stream does not contain a screen/displayID"), 1);
}

TEST_F(ScreenCapture, RefusedPermissionGivesNothingAndAsksOnce) {
    allow(false);
    // Each attempt is refused, yet the user is asked only at the first.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(make(screenInput()), nullptr);
    EXPECT_EQ(asked, 1);
    // A virtual second in which a capturer left running would have grabbed about 30 times.
    clock.advance(1s);
    EXPECT_EQ(source->grabCount(kDisplay), 0);
    allow(true);
    // An earlier refusal doesn't stick: the next attempt after the grant succeeds. Kept in the
    // fixture so that TearDown() shuts it down.
    EXPECT_NE(capturer = make(screenInput()), nullptr);
}

TEST_F(ScreenCapture, ADisplayWithoutAScreenInputGivesNothing) {
    // Display 42 has a screen in the stream but none in the source, so the screen and permission
    // checks pass and making the input is what fails.
    EXPECT_EQ(make(screenInput(30, kDisplay + 1)), nullptr);
    EXPECT_EQ(log.count("Could not create an AV input for display ID: 42"), 1);
}

TEST_F(ScreenCapture, DestroyedItFinishesItsFramesAndGrabsNoMore) {
    makeAndSubscribe(screenInput());
    clock.advance(100ms);
    std::weak_ptr<ScreenCapturer> weak = capturer;
    capturer->capturerBeingDestroyed();
    // The subscription and the capturer are both still held here, so the completion comes from
    // capturerBeingDestroyed() and not from their release.
    EXPECT_EQ(frames.completions(), 1);
    const int grabs = source->grabCount(kDisplay);
    clock.advance(1s);
    EXPECT_EQ(source->grabCount(kDisplay), grabs);
    subscription.cancel();
    capturer.reset();
    // Lets work already queued finish first, as it may still hold the capturer; a reference left
    // after that would be a lasting one.
    clock.settle();
    EXPECT_TRUE(weak.expired()) << "its store subscription does not keep it";
}

// A display switched off or unplugged for a while: the capturer keeps its publisher open (the layers keep the last
// frame) and counts the device as lost meanwhile; once the display is back the same subscription gets frames
// again, with nobody making a new capturer.
TEST_F(ScreenCapture, ADisplayAwayForAWhileGivesFramesToTheSameSubscriptionOnceBack) {
    // The session tells of the interruption on a queue of its own, and the main queue hears of it from there.
    const auto lostBecomes = [&](bool lost) {
        // Real time, not the virtual clock, which doesn't drive the session's own queue. The loop
        // ends as soon as the state is reached, so the 30 s are spent only on a failure.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (capturer->deviceLost() != lost && std::chrono::steady_clock::now() < deadline) {
            platform::DispatchQueue::drainMain();
            std::this_thread::sleep_for(1ms);
        }
        // Read again, so that running out of time gives false.
        return capturer->deviceLost() == lost;
    };
    makeAndSubscribe(screenInput(30));
    clock.advance(1s);
    ASSERT_EQ(frames.count(), 30u);
    EXPECT_FALSE(capturer->deviceLost());

    source->removeDisplay(kDisplay);
    clock.advance(5s);
    // Five seconds at 30 per second would have added 150 frames; the count stays where it was, and
    // the publisher stays open.
    EXPECT_EQ(frames.count(), 30u);
    EXPECT_EQ(frames.completions(), 0);
    EXPECT_TRUE(lostBecomes(true));

    source->setDisplay(kDisplay, QRect(0, 0, 48, 27), QColor(200, 40, 20));
    clock.advance(2s);
    // Two seconds could bring 60 new frames; asking for 30 leaves room for the time it takes to
    // notice that the display is back.
    EXPECT_GE(frames.count(), 30u + 30u);
    EXPECT_EQ(frames.completions(), 0);
    EXPECT_TRUE(lostBecomes(false));
}
