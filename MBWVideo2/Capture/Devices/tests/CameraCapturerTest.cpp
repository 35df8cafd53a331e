// Camera capturers over the stand-in devices on a virtual clock: the camera's own formats, the frame-rate cap,
// unplug and replug, devices that are missing, refuse to open or are busy, a session rebuilt while it runs, the
// publisher and the device released when the capturer is destroyed or dropped, and the size of the last frame.
#include "MBWVideo2/Capture/Devices/AudioDeviceCapturer.h"
#include "MBWVideo2/Capture/Devices/VideoDeviceCapturer.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include "DeviceCaptureTestSupport.h"

#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace device_test;
using namespace std::chrono_literals;
using mbw::AVFVideoCaptureDeviceStream;
using mbw::VideoDeviceCapturer;
using platform::CaptureDeviceDescription;
using platform::CaptureDeviceFormat;
using platform::CaptureErrorCode;
using platform::FakeCaptureBackend;
using platform::FakeCaptureDeviceRegistry;
using platform::FrameRateRange;
using platform::MediaTime;
using platform::VideoFrame;

namespace {

// The length of one frame at `rate` frames per second, so every(30) is 1/30 s and a higher rate
// gives a shorter time.
MediaTime every(int rate) {
    return MediaTime::make(1, rate);
}
// Both ends are the same duration, so the range admits a single rate.
FrameRateRange discrete(int rate) {
    return {every(rate), every(rate), MediaTime()};
}
// The arguments are rates but the range holds durations, so the fastest rate gives the shortest
// duration and comes first: continuous(60, 1) runs from 1/60 s to 1 s.
FrameRateRange continuous(int fastest, int slowest) {
    return {every(fastest), every(slowest), MediaTime()};
}

// A small camera at 30 frames per second, so that a second of frames costs little.
CaptureDeviceDescription smallCamera(const QString& id) {
    CaptureDeviceDescription description = FakeCaptureDeviceRegistry::camera(id, "Camera " + id);
    const platform::CaptureFormat format{64, 36, every(30), 0x56595559};
    description.formats = {format};
    // The list and the active format are replaced together so that they agree. The rate of 30 is
    // also where the every(30) expected by tests that set no wanted rate comes from.
    description.activeFormat = format;
    return description;
}

// Frames per second over the last frames received.
double rateOf(const std::vector<VideoFrame>& frames) {
    // Two frames would make `first` and `last` the same frame and divide zero by zero; three leave
    // one interval to measure.
    if (frames.size() < 3)
        return 0;
    // Measuring the later half keeps uneven spacing among the first frames out of the result.
    const VideoFrame& first = frames[frames.size() / 2];
    const VideoFrame& last = frames.back();
    // Counts intervals, not frames. Six frames one second apart: first is index 3, last is index
    // 5, 6 - 1 - 3 = 2 intervals over 2 s, so the rate is 1.
    return double(frames.size() - 1 - frames.size() / 2) / (last.presentationTime() - first.presentationTime()).seconds();
}

// The declaration order matters: the backend is built from the registry and the clock above it,
// and the subscription, declared last, goes before the collector it writes to. Tests with rows
// call TearDown and SetUp themselves, which renews the capturer but keeps the registry, backend,
// clock and log, so their contents and counters carry over from row to row.
class CameraCapture : public ::testing::Test {
protected:
    LogCapture log;
    platform::VirtualClock clock;
    // Handed to the capturer as its frame queue. It belongs to the virtual clock, so tests can
    // count frames right after advancing the clock, without waiting.
    std::shared_ptr<platform::ManualQueue> frameQueue = clock.makeQueue("frames");
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeCaptureBackend> backend = FakeCaptureBackend::create(registry, clock.scheduler());
    std::unique_ptr<TestStore> store;
    Collector<VideoFrame> frames;
    std::shared_ptr<VideoDeviceCapturer> capturer;
    platform::AnyCancellable subscription;

    void SetUp() override {
        platform::CaptureDeviceRegistry::setCurrent(registry);
        platform::CaptureBackend::setCurrent(backend);
        platform::PermissionAuthority::setCurrent(grantedPermissions());
        registry->add(smallCamera("cam"));
    }
    // The subscription goes first, so the completion sent by a destroyed capturer does not reach
    // `frames`. The services are cleared last, because settling runs leftover work that may still
    // look them up.
    void TearDown() override {
        subscription.cancel();
        // Null in a test that never made a capturer or that dropped it itself.
        if (capturer)
            capturer->capturerBeingDestroyed();
        capturer.reset();
        clock.settle();
        platform::CaptureBackend::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
    }

    // A camera input made from the device, as the add-input menu makes it (size and rate of its active format).
    std::shared_ptr<AVFVideoCaptureDeviceStream> cameraInput(const QString& id = "cam") {
        return std::make_shared<AVFVideoCaptureDeviceStream>(registry->deviceWithUniqueID(id), std::nullopt);
    }

    // The capturer of the store's first stream, with `frames` subscribed.
    void makeCapturer(std::shared_ptr<mbw::BaseStreamImpl> input) {
        store = std::make_unique<TestStore>(std::vector<std::shared_ptr<mbw::BaseStreamImpl>>{std::move(input)});
        capturer = VideoDeviceCapturer::make(store->provider(), store->stream<AVFVideoCaptureDeviceStream>(),
                                             frameQueue);
        // A fatal assertion can stand only in a function returning void, so this helper leaves the
        // capturer in the fixture instead of returning it.
        ASSERT_TRUE(capturer);
        // Subscribed before the queued work runs, so nothing published during the setup is missed.
        // Settling opens the camera but lets no frame interval pass.
        subscription = capturer->publisherForStream().sink(frames.onValue(), frames.onCompletion());
        clock.settle();
    }
    void makeCapturer() { makeCapturer(cameraInput()); }

    // False both without a session and with one that has stopped.
    bool running() const {
        const auto session = capturer->session();
        return session && session->isRunning();
    }
};

} // namespace

// Each row: the formats the camera offers (none: its description's own), the active one, the frame size.
TEST_F(CameraCapture, FramesComeInTheCamerasActiveFormatAndTheirSizeIsRemembered) {
    struct Case {
        const char* what;
        std::vector<CaptureDeviceFormat> formats;
        std::size_t active;
        QSizeF size;
    };
    const std::vector<Case> cases{
        {"the description's format", {}, 0, {64, 36}},
        {"the second of two", {{160, 90, 0x47504A4D, {discrete(30)}}, {96, 54, 0x56595559, {discrete(30)}}}, 1,
         {96, 54}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // The input still comes from the registry's description, 64 by 36, while the second row
        // makes the camera deliver 96 by 54. Taking the first listed format would give 160 by 90,
        // so the row tells the three sources apart.
        FakeCaptureBackend::Behavior behavior;
        behavior.formats = row.formats;
        behavior.activeFormatIndex = row.active;
        backend->setBehavior("cam", behavior);
        makeCapturer();
        EXPECT_EQ(capturer->lastSeenSampleBufferSize(), std::nullopt) << "no frame yet";
        ASSERT_TRUE(running());

        clock.advance(500ms);
        // Half a second at 30 frames per second is about 15 frames; 10 leaves room for the start.
        ASSERT_GE(frames.count(), 10u);
        for (const VideoFrame& frame : frames.values())
            EXPECT_EQ(QSizeF(frame.width(), frame.height()), row.size);
        EXPECT_EQ(capturer->lastSeenSampleBufferSize(), row.size);
        EXPECT_EQ(capturer->lastError(), std::nullopt);

        // Ends the row's capturer before `frames` is emptied, so the next row counts from zero.
        TearDown();
        frames.clear();
        SetUp();
    }
}

// Each row: the active format's ranges, the wanted rate, the rate the camera then runs at and the wanted frame
// duration recorded as applied (invalid: nothing was set).
TEST_F(CameraCapture, TheCapIsTheFastestSupportedRateNotAboveTheWantedOne) {
    struct Case {
        const char* what;
        std::vector<FrameRateRange> ranges;
        double wanted;
        double runsAt;
        MediaTime applied;
    };
    // The applied duration records the request, not the result. With 30 and 15 on offer, a wanted
    // 20 runs the camera at 15 but records 1/20 s, and a wanted 120 runs it at 30 but records
    // 1/120 s. Fractions are cut, not rounded: 29.97 becomes 29, not 30.
    const std::vector<Case> cases{
        {"between discrete rates: the slower", {discrete(30), discrete(15)}, 20, 15, every(20)},
        {"exact discrete rate", {discrete(30), discrete(15)}, 15, 15, every(15)},
        {"29.97 counts as 29", {continuous(60, 1)}, 29.97, 29, every(29)},
        {"a rate below 1 counts as 1", {continuous(60, 1)}, 0, 1, every(1)},
        {"faster than every range: the fastest", {discrete(30), discrete(15)}, 120, 30, every(120)},
        {"only faster than wanted: nothing set", {discrete(60)}, 30, 60, MediaTime()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        FakeCaptureBackend::Behavior behavior;
        behavior.formats = {{64, 36, 0x56595559, row.ranges}};
        backend->setBehavior("cam", behavior);
        auto input = cameraInput();
        // Set before the capturer exists, so the first setup of the device already applies it.
        input->setWantedFps(row.wanted);
        makeCapturer(input);
        ASSERT_TRUE(running());
        EXPECT_EQ(capturer->lastSetDuration(), row.applied);

        // Long enough for the slowest row: at 1 frame per second it still gives rateOf the three
        // frames it needs.
        clock.advance(6s);
        EXPECT_NEAR(rateOf(frames.values()), row.runsAt, 0.01);

        TearDown();
        frames.clear();
        SetUp();
    }
}

TEST_F(CameraCapture, AWantedRateIsAppliedAgainOnlyWhenItMovesByMoreThanOne) {
    FakeCaptureBackend::Behavior behavior;
    behavior.formats = {{64, 36, 0x56595559, {continuous(60, 1)}}};
    backend->setBehavior("cam", behavior);
    makeCapturer();
    ASSERT_EQ(capturer->lastSetDuration(), every(30));
    // Goes through the store, so the capturer learns the rate from its subscription, as it would
    // in the program; settling delivers the new state.
    auto setRate = [&](double rate) {
        store->edit(0, [rate](mbw::BaseStreamImpl& stream) {
            dynamic_cast<AVFVideoCaptureDeviceStream&>(stream).setWantedFps(rate);
        });
        clock.settle();
    };

    // Exactly one away from the applied 30, which is not more than one, so the camera is left
    // alone.
    setRate(31);
    EXPECT_EQ(capturer->lastSetDuration(), every(30));
    EXPECT_EQ(capturer->deviceInput()->activeMinFrameDuration(), every(30));
    EXPECT_EQ(log.count("Setting fps", true), 0);

    // The comparison is with the rate last applied, 30, not with the 31 last asked for. Against 31
    // the difference would be one and the change would be lost, and slow steps would never reach
    // the camera.
    setRate(32);
    EXPECT_EQ(capturer->lastSetDuration(), every(32));
    EXPECT_EQ(capturer->deviceInput()->activeMinFrameDuration(), every(32));
    EXPECT_EQ(log.count("Setting fps, since existing: 30.0 != 32.0"), 1);

    store->republish();
    clock.settle();
    // The short text also matches the line logged for 32, so a count of 1 means that no second
    // line followed.
    EXPECT_EQ(log.count("Setting fps", true), 1) << "the same rate again costs nothing";
}

TEST_F(CameraCapture, ARateTheCameraRefusedIsTriedAgainWithTheNextState) {
    FakeCaptureBackend::Behavior behavior;
    behavior.formats = {{64, 36, 0x56595559, {continuous(60, 1)}}};
    behavior.refusesFrameDuration = true;
    backend->setBehavior("cam", behavior);
    makeCapturer();
    ASSERT_TRUE(running());
    // A refused duration is not recorded. That keeps the wanted rate different from the applied
    // one, which is what makes the next state try again.
    EXPECT_FALSE(capturer->lastSetDuration().isValid()) << "nothing was applied";
    const std::string refusal = "Failed to set FPS on Camera cam. the device refused the frame duration";
    // How often the setup itself tries is left open; the test takes that number as its base and
    // expects one more for one republished state.
    const int refusals = log.count(refusal);
    EXPECT_GE(refusals, 1);
    store->republish();
    clock.settle();
    EXPECT_EQ(log.count(refusal), refusals + 1) << "the same rate is tried again";

    // The camera stays open while its behaviour changes, so the rate below is applied to the
    // running session and not by a new setup.
    behavior.refusesFrameDuration = false;
    backend->setBehavior("cam", behavior);
    store->republish();
    clock.settle();
    EXPECT_EQ(capturer->lastSetDuration(), every(30));
    EXPECT_EQ(capturer->deviceInput()->activeMinFrameDuration(), every(30));
}

TEST_F(CameraCapture, AReplugBringsFramesBackWithoutANewCapturer) {
    makeCapturer();
    clock.advance(200ms);
    ASSERT_GT(frames.count(), 0u);

    // Pulled: the stream dies at once; the store then marks the input disconnected and the session goes.
    registry->remove("cam");
    // The test plays the device monitor here: removing the device from the registry does not by
    // itself mark the input in the store.
    store->setConnected(0, false);
    clock.settle();
    EXPECT_EQ(capturer->session(), nullptr);
    frames.clear();
    clock.advance(500ms);
    EXPECT_EQ(frames.count(), 0u);

    // Back: marked connected again, the capturer opens the device by itself.
    registry->add(smallCamera("cam"));
    // The device must be back in the registry before the input is marked, since the mark is what
    // makes the capturer look it up.
    store->setConnected(0, true);
    clock.settle();
    EXPECT_TRUE(running());
    EXPECT_EQ(log.count("Device: Optional(\"Camera cam\") changed connection status"), 1);
    clock.advance(500ms);
    EXPECT_GE(frames.count(), 10u);
    // One start from makeCapturer and one from the replug.
    EXPECT_EQ(backend->startedStreams("cam"), 2);
    EXPECT_EQ(backend->runningStreams("cam"), 1);
    // An unplug does not finish the publisher, so the subscription made before it receives the new
    // frames.
    EXPECT_EQ(frames.completions(), 0);
    EXPECT_EQ(capturer->lastSetDuration(), every(30)) << "the new device gets the cap too";
}

TEST_F(CameraCapture, TheFirstConnectedStateChangesNothingAndEachDisconnectedOneTearsDown) {
    makeCapturer();
    // Held here so that the session can still be asked whether it runs after the capturer has let
    // go of it.
    const auto session = capturer->session();
    store->republish();
    clock.settle();
    EXPECT_EQ(capturer->session(), session);
    EXPECT_EQ(backend->startedStreams("cam"), 1);

    store->setConnected(0, false);
    clock.settle();
    EXPECT_EQ(capturer->session(), nullptr);
    EXPECT_FALSE(session->isRunning());
    // A repeated disconnected state finds no session to tear down and must leave things as they
    // are.
    store->setConnected(0, false);
    clock.settle();
    EXPECT_EQ(capturer->session(), nullptr);
    EXPECT_FALSE(capturer->connected());
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    EXPECT_EQ(log.count("Failed to set FPS", true), 0) << "a disconnected camera is not set";
}

// Each row: how the camera fails, the error kept, and the log line that says why.
TEST_F(CameraCapture, ACameraThatCannotStreamStillGetsACapturerThatSaysWhy) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        CaptureErrorCode code;
        std::string line;
    };
    const std::vector<Case> cases{
        {"missing", [this] { registry->remove("cam"); }, CaptureErrorCode::DeviceNotFound,
         "No device for stream: "},
        {"refuses to open",
         [this] {
             FakeCaptureBackend::Behavior behavior;
             behavior.openFails = true;
             backend->setBehavior("cam", behavior);
         },
         CaptureErrorCode::OpenFailed, "Failed to init capture of device: Camera cam, cannot open Camera cam"},
        {"busy",
         [this] {
             FakeCaptureBackend::Behavior behavior;
             behavior.busy = true;
             backend->setBehavior("cam", behavior);
         },
         CaptureErrorCode::DeviceBusy, "Failed to start capture of device: Camera cam, another program uses cam"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // Made before the camera is arranged to fail: in the "missing" row the device must still
        // be in the registry for the input to be created from it.
        auto input = cameraInput();
        row.arrange();
        makeCapturer(input);
        EXPECT_EQ(capturer->session(), nullptr);
        ASSERT_TRUE(capturer->lastError());
        // The rows fail at successive stages, namely finding the device, opening it and starting
        // it, and the code tells which one was reached.
        EXPECT_EQ(capturer->lastError()->code, row.code);
        EXPECT_EQ(log.count(row.line, true), 1);
        EXPECT_EQ(log.count("Capturer for  Camera cam was unable to setup the device. Continuing with hope in mind..."),
                  1);

        // Once the camera is there and free, the device monitor's call brings it up.
        backend->setBehavior("cam", {});
        // Needed for the "missing" row, whose arrangement took the camera out of the registry.
        if (!registry->deviceWithUniqueID("cam"))
            registry->add(smallCamera("cam"));
        // The input was made with the earlier device, so it looks the device up again before the
        // capturer is told to reconnect.
        input->regetDevice();
        capturer->tryReconnectingSourceDevice();
        // Checked without settling the clock: this call brings the session up before it returns,
        // unlike a change made through the store.
        EXPECT_TRUE(running());
        EXPECT_EQ(capturer->lastError(), std::nullopt);
        clock.advance(200ms);
        EXPECT_GT(frames.count(), 0u);

        TearDown();
        frames.clear();
        // The log outlives the row, and the "Continuing with hope in mind" line is the same in all
        // three, so without this the second row would count 2.
        log.clear();
        SetUp();
    }
}

// A running session is replaced only after it let go of the camera: a camera streams to one session at a time.
// The old session is held here as another part of the program may hold it (a meter reading it).
TEST_F(CameraCapture, ARunningSessionIsTornDownBeforeItsReplacementIsBuilt) {
    const std::vector<std::pair<const char*, std::function<void(VideoDeviceCapturer&)>>> rebuilds{
        {"tryReconnectingSourceDevice", [](VideoDeviceCapturer& c) { c.tryReconnectingSourceDevice(); }},
        {"regetDeviceAndSetupStream", [](VideoDeviceCapturer& c) { EXPECT_TRUE(c.regetDeviceAndSetupStream()); }},
    };
    for (const auto& [what, rebuild] : rebuilds) {
        SCOPED_TRACE(what);
        makeCapturer();
        // While this reference lives, the old session is not destroyed, so the camera becomes free
        // only if the capturer stops the session explicitly.
        const auto old = capturer->session();
        ASSERT_TRUE(old && old->isRunning());
        // The backend keeps its counter across rows, so the row compares with the value at its own
        // start.
        const int started = backend->startedStreams("cam");

        rebuild(*capturer);
        clock.settle();
        EXPECT_FALSE(old->isRunning());
        // The old session is still alive, so its address cannot have been reused and different
        // pointers mean different sessions.
        EXPECT_NE(capturer->session(), old);
        EXPECT_TRUE(running());
        // Building the replacement while the old session still streamed would leave an error here.
        EXPECT_EQ(capturer->lastError(), std::nullopt);
        EXPECT_EQ(backend->runningStreams("cam"), 1);
        EXPECT_EQ(backend->startedStreams("cam"), started + 1);
        frames.clear();
        clock.advance(200ms);
        EXPECT_GT(frames.count(), 0u);

        TearDown();
        frames.clear();
        SetUp();
    }
}

TEST_F(CameraCapture, DestroyingFinishesThePublishersReleasesTheCameraAndIgnoresTheStore) {
    makeCapturer();
    Collector<VideoFrame> second;
    auto secondSubscription = capturer->publisherForStream().sink(second.onValue(), second.onCompletion());
    clock.advance(100ms);
    ASSERT_GT(second.count(), 0u);
    EXPECT_EQ(second.values().back(), frames.values().back()) << "both subscribers get the same frames";

    capturer->capturerBeingDestroyed();
    EXPECT_EQ(frames.completions(), 1);
    EXPECT_EQ(second.completions(), 1);
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    Collector<VideoFrame> late;
    auto lateSubscription = capturer->publisherForStream().sink(late.onValue(), late.onCompletion());
    EXPECT_EQ(late.completions(), 1) << "a later subscriber finishes at once";

    // Neither the store nor the device monitor brings it back.
    store->setConnected(0, false);
    // Outside this test, going from disconnected to connected reopens the camera; after the
    // destruction it must not.
    store->setConnected(0, true);
    clock.settle();
    capturer->tryReconnectingSourceDevice();
    clock.advance(200ms);
    EXPECT_EQ(capturer->session(), nullptr);
    // Still the single start from makeCapturer.
    EXPECT_EQ(backend->startedStreams("cam"), 1);
}

TEST_F(CameraCapture, DroppingTheLastOwnerReleasesTheCapturerAndItsCamera) {
    makeCapturer();
    clock.advance(100ms);
    const std::weak_ptr<VideoDeviceCapturer> weak = capturer;
    // No capturerBeingDestroyed first: the release alone has to stop the camera and finish the
    // publisher. The frame subscription is still held and must not keep the capturer alive either.
    capturer.reset();
    EXPECT_TRUE(weak.expired()) << "its store subscription must not keep it alive";
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    EXPECT_EQ(frames.completions(), 1);
    EXPECT_EQ(log.count("Bye"), 1);

    // A rebuild queued just before the release finds nothing to do.
    makeCapturer();
    store->setConnected(0, false);
    clock.settle();
    // A copy, so the store's own state stays disconnected and the connected one reaches the
    // capturer through the direct call alone.
    auto back = store->stream()->deepCopy();
    back->setConnected(true);
    capturer->setStream(back); // as the store's subscription would: the rebuild is queued on the main queue
    // Dropped before the clock settles, so the queued rebuild runs when its capturer is already
    // gone.
    capturer.reset();
    clock.settle();
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    // One start for each of the two makeCapturer calls; a rebuild that still ran would make it 3.
    EXPECT_EQ(backend->startedStreams("cam"), 2);
}

TEST_F(CameraCapture, OnlyDeviceBackedInputsGetACapturer) {
    TestStore other({std::make_shared<mbw::StaticImageStream>(QStringLiteral("Picture"))});
    EXPECT_EQ(mbw::AudioDeviceCapturer::make(other.provider(), other.stream()), nullptr);
    EXPECT_EQ(log.count("Cannot initialize stream with: ", true), 1);
    // The middle of the line, which describes the stream, is left unchecked.
    EXPECT_TRUE(log.texts().back().ends_with(". It is not of type: StreamFromAVCaptureDevice"));
    // A null stream gives no capturer, just as one of the wrong type does.
    EXPECT_EQ(VideoDeviceCapturer::make(other.provider(), std::shared_ptr<AVFVideoCaptureDeviceStream>()), nullptr);
}

// The size follows video frames that carry a picture; audio and empty frames leave it, but are published.
TEST_F(CameraCapture, TheLastSizeFollowsPictureFramesOnly) {
    // Without a device there is no session, so the samples passed in by hand are the only ones
    // counted.
    registry->remove("cam");
    makeCapturer(std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam"), QStringLiteral("Camera")));
    ASSERT_EQ(capturer->session(), nullptr);
    Collector<platform::AudioBuffer> audio;
    auto audioSubscription = capturer->audioPublisherForStream().sink(audio.onValue());

    const auto frameOf = [](int width, int height) {
        return VideoFrame(platform::PixelBuffer::make(width, height), MediaTime(), MediaTime());
    };
    // 480 samples at 48000 per second are 10 ms of silence.
    const auto sound = platform::AudioBuffer::fromFloat32(48000, 1, std::vector<float>(480, 0.f), MediaTime());
    struct Step {
        platform::CaptureSample sample;
        std::optional<QSizeF> size;
    };
    // The steps build on one another: the size expected after sound or an empty frame is the one
    // left by the last picture, and none before the first.
    const std::vector<Step> steps{
        {sound, std::nullopt},
        {frameOf(1280, 720), QSizeF(1280, 720)},
        {sound, QSizeF(1280, 720)},
        {VideoFrame(), QSizeF(1280, 720)},
        {frameOf(640, 360), QSizeF(640, 360)},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        capturer->captureOutput(steps[i].sample);
        EXPECT_EQ(capturer->lastSeenSampleBufferSize(), steps[i].size);
    }
    // Two pictures and the empty frame, which is published although it does not change the size.
    EXPECT_EQ(frames.count(), 3u);
    EXPECT_EQ(audio.count(), 2u);
}
