// V4L2 cameras over a scripted device: the formats and intervals read from the driver's answers, the frame
// duration chosen and set from them, and mmap streaming on the capture thread (conversion to BGRA, a busy device,
// an unplug mid-stream, stopping while frames flow). And a real camera, when this machine has one.
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Capture/FrameRateCap.h"
#include "Platform/Capture/LinuxCaptureBackend.h"
#include "Platform/Capture/UdevCameras.h"
#include "Platform/Capture/V4l2Camera.h"
#include "Platform/Media/HostClock.h"

#include "ScriptedV4l2.h"
#include "CaptureTestHelpers.h"
#include "SessionRecorder.h"

#include <QDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

using namespace platform;
using testing_support::ScriptedV4l2;
using testing_support::SessionRecorder;
using Kind = CaptureSessionEvent::Kind;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
constexpr std::uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG;

using testing_support::fps;

// The description only identifies the camera to the capture layer. The tests pass a ScriptedV4l2
// next to it when they make an input, and that object's answers and state are what they assert on.
CaptureDevicePtr scriptedDevice() {
    CaptureDeviceDescription description;
    description.uniqueID = "v4l2:node:scripted";
    description.localizedName = "Scripted Camera";
    description.mediaTypes = {CaptureDeviceMediaType::Video};
    description.path = "/dev/scripted";
    return CaptureDevice::make(description);
}

// A camera with one YUYV 8 x 4 format at 30 and 15 frames per second.
std::shared_ptr<ScriptedV4l2> simpleCamera() {
    auto camera = std::make_shared<ScriptedV4l2>();
    camera->formats = {ScriptedV4l2::format(kYuyv)};
    camera->sizes[kYuyv] = {ScriptedV4l2::size(8, 4)};
    // Intervals are keyed by pixel format, width and height, so a test that replaces them has to
    // use this same key. They are seconds per frame: 1/30 is the faster of the two, 1/15 the
    // slower.
    camera->intervals[{kYuyv, 8, 4}] = {ScriptedV4l2::interval(1, 30), ScriptedV4l2::interval(1, 15)};
    return camera;
}

} // namespace

// Each case scripts a driver and compares the whole list of formats, so the order of formats and
// of their ranges counts as much as their values.
TEST(V4l2Formats, FormatsSizesAndIntervalsFromTheDriversAnswers) {
    struct Case {
        const char* what;
        std::function<void(ScriptedV4l2&)> script;
        std::vector<CaptureDeviceFormat> expected;
    };
    const std::vector<Case> cases{
        {"discrete sizes and intervals, in the driver's order",
         [](ScriptedV4l2& d) {
             d.formats = {ScriptedV4l2::format(kYuyv)};
             d.sizes[kYuyv] = {ScriptedV4l2::size(640, 480), ScriptedV4l2::size(320, 240)};
             // A discrete interval is expected as a range whose two ends are equal and whose step
             // is unset: 1/30 becomes {1/30, 1/30, {}}.
             d.intervals[{kYuyv, 640, 480}] = {ScriptedV4l2::interval(1, 30), ScriptedV4l2::interval(1, 15)};
             d.intervals[{kYuyv, 320, 240}] = {ScriptedV4l2::interval(1, 60)};
         },
         {{640, 480, kYuyv, {{fps(30), fps(30), {}}, {fps(15), fps(15), {}}}},
          {320, 240, kYuyv, {{fps(60), fps(60), {}}}}}},
        {"formats the library emulates are left out",
         [](ScriptedV4l2& d) {
             d.formats = {ScriptedV4l2::format(V4L2_PIX_FMT_BGR24, V4L2_FMT_FLAG_EMULATED),
                          ScriptedV4l2::format(kMjpeg)};
             // The emulated format gets a size of its own, so it would show up in the result if
             // its flag were ignored. Without a size, its absence would prove less.
             d.sizes[V4L2_PIX_FMT_BGR24] = {ScriptedV4l2::size(640, 480)};
             d.sizes[kMjpeg] = {ScriptedV4l2::size(1280, 720)};
         },
         {{1280, 720, kMjpeg, {}}}},
        {"a size range gives its smallest and largest size",
         [](ScriptedV4l2& d) {
             d.formats = {ScriptedV4l2::format(kYuyv)};
             // Only the two corners of the range are expected, 160 x 120 and 1920 x 1080, with
             // nothing in between. No intervals are scripted for either, and such formats are
             // still listed, with an empty range list.
             d.sizes[kYuyv] = {ScriptedV4l2::sizeRange(160, 120, 1920, 1080)};
         },
         {{160, 120, kYuyv, {}}, {1920, 1080, kYuyv, {}}}},
        {"a continuous interval range is one range without a step",
         [](ScriptedV4l2& d) {
             d.formats = {ScriptedV4l2::format(kYuyv)};
             d.sizes[kYuyv] = {ScriptedV4l2::size(640, 480)};
             // Ranges run from the shortest duration to the longest, so this one goes from 60
             // frames per second down to 1.
             d.intervals[{kYuyv, 640, 480}] = {ScriptedV4l2::intervalRange({1, 60}, {1, 1})};
         },
         {{640, 480, kYuyv, {{fps(60), MediaTime::make(1, 1), {}}}}}},
        {"a stepwise interval range keeps its step",
         [](ScriptedV4l2& d) {
             d.formats = {ScriptedV4l2::format(kYuyv)};
             d.sizes[kYuyv] = {ScriptedV4l2::size(640, 480)};
             // The third fraction is the step: durations of 1/60, 2/60, 3/60 and so on up to
             // 12/60, which is 1/5.
             d.intervals[{kYuyv, 640, 480}] = {ScriptedV4l2::intervalRange({1, 60}, {1, 5}, {1, 60})};
         },
         {{640, 480, kYuyv, {{fps(60), fps(5), fps(60)}}}}},
        {"intervals with a zero part and oversized frames are left out",
         [](ScriptedV4l2& d) {
             d.formats = {ScriptedV4l2::format(kYuyv)};
             // The 20000 wide size is dropped alone; the 640 x 480 entry of the same list has to
             // survive it.
             d.sizes[kYuyv] = {ScriptedV4l2::size(640, 480), ScriptedV4l2::size(20000, 480)};
             // 1/0 has no value and 0/30 would be a frame of no length, so neither can serve as a
             // duration. The third one, about 29.97 frames per second, must be kept although it
             // follows two bad ones.
             d.intervals[{kYuyv, 640, 480}] = {ScriptedV4l2::interval(1, 0), ScriptedV4l2::interval(0, 30),
                                                ScriptedV4l2::interval(1001, 30000)};
         },
         {{640, 480, kYuyv, {{MediaTime::make(1001, 30000), MediaTime::make(1001, 30000), {}}}}}},
        {"a driver that lists nothing", [](ScriptedV4l2&) {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case keeps one script's answers out of the next.
        ScriptedV4l2 device;
        c.script(device);
        EXPECT_EQ(v4l2::enumerateFormats(device), c.expected);
    }
}

TEST(V4l2Formats, TheActiveFormatIsTheDriversCurrentOneWithItsIntervals) {
    auto camera = simpleCamera();
    const std::optional<CaptureDeviceFormat> active = v4l2::activeFormat(*camera);
    ASSERT_TRUE(active);
    EXPECT_EQ(*active, (CaptureDeviceFormat{8, 4, kYuyv, {{fps(30), fps(30), {}}, {fps(15), fps(15), {}}}}));
    // When the driver cannot tell its current format, the answer is no format at all, even though
    // the lists of formats, sizes and intervals are still there.
    camera->failures[VIDIOC_G_FMT] = EIO;
    EXPECT_FALSE(v4l2::activeFormat(*camera));
}

// Durations are compared, not rates: a longer duration is a slower rate. The expected choice is
// the shortest duration on offer that is at least as long as the wanted one, and nothing when all
// of them are shorter.
TEST(FrameRateChoice, TheFastestDurationNotFasterThanWanted) {
    // A default MediaTime stands for "no step", as in the ranges read from a driver.
    const MediaTime none;
    struct Case {
        const char* what;
        std::vector<FrameRateRange> ranges;
        MediaTime wanted;
        std::optional<MediaTime> chosen;
    };
    // For 20 frames per second the limit is 50 ms: 1/30 is too short, so 1/15 is taken. With steps
    // of 1/60, a wanted 1/25 (40 ms) falls between 2/60 (33.3 ms) and 3/60 (50 ms), so 3/60 wins.
    // Over several ranges each may offer a candidate: for 1/30 they are 1/25 and 1/15, and the
    // shorter is chosen. 1001/30000 is 33.37 ms, just longer than 1/30, so it passes, while
    // 1001/60000 does not.
    const std::vector<Case> cases{
        {"discrete, exact", {{fps(30), fps(30), none}, {fps(15), fps(15), none}}, fps(30), fps(30)},
        {"discrete, between", {{fps(30), fps(30), none}, {fps(15), fps(15), none}}, fps(20), fps(15)},
        {"discrete, all faster", {{fps(60), fps(60), none}}, fps(30), std::nullopt},
        {"continuous, inside", {{fps(60), MediaTime::make(1, 1), none}}, fps(24), fps(24)},
        {"continuous, wanted faster than it", {{fps(30), MediaTime::make(1, 1), none}}, fps(60), fps(30)},
        {"continuous, wanted slower than it", {{fps(60), fps(10), none}}, fps(5), std::nullopt},
        {"stepwise, between steps: the next step", {{fps(60), fps(5), MediaTime::make(1, 60)}}, fps(25),
         MediaTime::make(3, 60)},
        {"stepwise, on a step", {{fps(60), fps(5), MediaTime::make(1, 60)}}, fps(20), MediaTime::make(3, 60)},
        {"best over several ranges", {{fps(60), fps(60), none}, {fps(25), fps(5), none}, {fps(15), fps(15), none}},
         fps(30), fps(25)},
        {"NTSC rates", {{MediaTime::make(1001, 60000), MediaTime::make(1001, 60000), none},
                        {MediaTime::make(1001, 30000), MediaTime::make(1001, 30000), none}},
         fps(30), MediaTime::make(1001, 30000)},
        {"no ranges", {}, fps(30), std::nullopt},
        {"wanted is no number", {{fps(30), fps(30), none}}, MediaTime::indefinite(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chooseFrameDuration(c.ranges, c.wanted), c.chosen);
    }
}

TEST(FrameRateChoice, WantedRatesBecomeWholeFrameDurations) {
    struct Case {
        double rate;
        MediaTime duration;
    };
    // Fractions are cut, not rounded: 29.97 gives 29, since 30 would be faster than asked.
    // Anything below 1, and every value that is not finite, gives one frame per second, positive
    // infinity included. A huge finite rate such as 1e12 stops at the largest 32-bit value instead
    // of overflowing.
    const std::vector<Case> cases{
        {30, fps(30)},       {29.97, fps(29)},    {1, fps(1)},         {0.999, fps(1)},
        {0, fps(1)},         {-5, fps(1)},        {std::nan(""), fps(1)}, {INFINITY, fps(1)},
        {-INFINITY, fps(1)}, {1e12, fps(std::numeric_limits<std::int32_t>::max())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(frameDurationForRate(c.rate), c.duration);
        // chooseFrameDuration finds nothing for a duration that is not numeric, so a bad rate must
        // not turn into one here.
        EXPECT_TRUE(frameDurationForRate(c.rate).isNumeric());
    }
}

// The cap over the driver's answers: which duration reaches S_PARM, for a table of device intervals and rates.
TEST(V4l2FrameRate, TheCapSetsTheChosenIntervalThroughTheStreamingParameters) {
    struct Case {
        const char* what;
        std::vector<v4l2_frmivalenum> intervals;
        double wanted;
        FrameRateCap::Outcome outcome;
        v4l2_fract set; // what the device holds afterwards
    };
    // In the case with only a faster interval, the {1, 30} expected afterwards is not among the
    // listed intervals. It is what the scripted device held from the start, which shows that
    // nothing was set. The NaN case goes through as one frame per second, the fallback of
    // frameDurationForRate.
    const std::vector<Case> cases{
        {"exact", {ScriptedV4l2::interval(1, 30), ScriptedV4l2::interval(1, 15)}, 30,
         FrameRateCap::Outcome::Applied, {1, 30}},
        {"between", {ScriptedV4l2::interval(1, 30), ScriptedV4l2::interval(1, 15)}, 24,
         FrameRateCap::Outcome::Applied, {1, 15}},
        {"NTSC", {ScriptedV4l2::interval(1001, 30000), ScriptedV4l2::interval(1, 15)}, 30,
         FrameRateCap::Outcome::Applied, {1001, 30000}},
        {"continuous", {ScriptedV4l2::intervalRange({1, 60}, {1, 1})}, 29.97, FrameRateCap::Outcome::Applied,
         {1, 29}},
        {"only faster: left as it was", {ScriptedV4l2::interval(1, 60)}, 30, FrameRateCap::Outcome::NoSuitableRange,
         {1, 30}},
        {"no rate is 1 per second", {ScriptedV4l2::intervalRange({1, 60}, {1, 1})}, std::nan(""),
         FrameRateCap::Outcome::Applied, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = simpleCamera();
        device->intervals[{kYuyv, 8, 4}] = c.intervals;
        auto input = V4l2CaptureInput::make(scriptedDevice(), device);
        // A cap remembers the duration it applied last, so each case gets its own.
        FrameRateCap cap;
        EXPECT_EQ(cap.apply(*input, c.wanted), c.outcome);
        // The device is asked, not the input, so this proves the value arrived there. Numerator
        // and denominator are compared separately: 1001/30000 has to arrive as that very fraction.
        EXPECT_EQ(device->timePerFrame().numerator, c.set.numerator);
        EXPECT_EQ(device->timePerFrame().denominator, c.set.denominator);
    }
}

TEST(V4l2FrameRate, WhatTheDeviceTookIsRecordedAndARefusalIsNot) {
    auto device = simpleCamera();
    // The listed range allows any duration from 1/60 to 1 second, but the device settles on one of
    // four. What is asked for and what is taken can therefore differ.
    device->intervals[{kYuyv, 8, 4}] = {ScriptedV4l2::intervalRange({1, 60}, {1, 1})};
    // The driver rounds to the rates it has.
    device->settable = {{1, 60}, {1, 30}, {1, 25}, {1, 15}};
    auto input = V4l2CaptureInput::make(scriptedDevice(), device);
    EXPECT_EQ(input->activeMinFrameDuration(), fps(30)); // read at open

    CaptureError error;
    // The result is the duration the device kept, not the one requested: 1/27 goes in and 1/25
    // comes back.
    EXPECT_EQ(input->setActiveMinFrameDuration(fps(27), &error), fps(25));
    EXPECT_EQ(input->activeMinFrameDuration(), fps(25));

    device->failures[VIDIOC_S_PARM] = EBUSY;
    FrameRateCap cap;
    EXPECT_EQ(cap.apply(*input, 15, &error), FrameRateCap::Outcome::Refused);
    EXPECT_EQ(error.code, CaptureErrorCode::DeviceBusy);
    // A refused request leaves the recorded duration at what the device still runs with.
    EXPECT_EQ(input->activeMinFrameDuration(), fps(25));
    EXPECT_FALSE(cap.lastAppliedDuration().isValid());
    // Refused once: the same rate is tried again, and taken now.
    device->failures.erase(VIDIOC_S_PARM);
    EXPECT_EQ(cap.apply(*input, 15), FrameRateCap::Outcome::Applied);
    EXPECT_EQ(input->activeMinFrameDuration(), fps(15));
    // The three calls are the request for 27, the refused one for 15 and the repeated one for 15.
    // A refused call counts as well.
    EXPECT_EQ(device->calls(VIDIOC_S_PARM), 3);

    device->hasTimePerFrame = false;
    // This refusal comes before the driver is asked, which is why the count of S_PARM calls below
    // stays at three.
    EXPECT_FALSE(input->setActiveMinFrameDuration(fps(30), &error));
    EXPECT_EQ(error.code, CaptureErrorCode::ConfigurationRefused);
    EXPECT_EQ(device->calls(VIDIOC_S_PARM), 3);
}

// Members are destroyed in reverse order, so the recorder, declared first, outlives the session
// and the output that deliver to it. That matters because some tests end with the session still
// running.
class V4l2Streaming : public ::testing::Test {
protected:
    SessionRecorder recorder;
    std::shared_ptr<ScriptedV4l2> device = simpleCamera();
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("test.frames");
    std::shared_ptr<CaptureSession> session = CaptureSession::create();
    std::shared_ptr<CaptureDataOutput> output = CaptureDataOutput::make(CaptureDataOutput::Media::Video);

    void SetUp() override {
        session->addInput(V4l2CaptureInput::make(scriptedDevice(), device));
        // Tests count frames exactly, so a slow handler must not cause any to be dropped as late.
        output->setAlwaysDiscardsLateVideoFrames(false);
        session->addOutput(output);
        recorder.attach(session, output, queue);
    }

    // Everything the stream took from the driver is given back.
    void expectReleased() {
        // These are three separate steps of giving a stream back: a stopped stream can still have
        // its buffers mapped, and unmapped buffers can still be allocated. Each is checked by
        // itself.
        EXPECT_FALSE(device->streaming());
        EXPECT_EQ(device->mappedBuffers(), 0);
        EXPECT_EQ(device->allocatedBuffers(), 0u);
    }
};

TEST_F(V4l2Streaming, FramesAreConvertedToBgraWithTheDriversTimestamps) {
    ASSERT_EQ(session->startRunning(), std::nullopt);
    EXPECT_TRUE(device->streaming());
    EXPECT_EQ(device->mappedBuffers(), int(V4l2CaptureInput::kBufferCount));
    // Grey, then (limited-range) red.
    device->pushFrame(128, 128, 128, 5'000'000'000);
    // The arguments are Y, U, V and a time in nanoseconds. With BT.601 limited-range factors, red
    // is 1.164 x (81 - 16) + 1.596 x (240 - 128), about 254, while green and blue come out near 0.
    device->pushFrame(81, 90, 240, 5'033'000'000);
    ASSERT_TRUE(recorder.waitForSamples(2));
    const auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].width(), 8);
    EXPECT_EQ(frames[0].height(), 4);
    EXPECT_EQ(frames[0].presentationTime(), HostClock::timeFromNanoseconds(5'000'000'000));
    EXPECT_EQ(frames[1].presentationTime(), HostClock::timeFromNanoseconds(5'033'000'000));
    // The duration comes from the active 1/30 interval, not from the 33 ms between the two
    // timestamps.
    EXPECT_EQ(frames[0].duration(), fps(30));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t* grey = frames[0].buffer()->scanLine(y) + x * 4;
            // Luma 128 expands to about 130 in limited range, and the tolerance leaves room for
            // rounding. Neutral chroma must leave the three colours exactly equal, which the next
            // checks ask for.
            EXPECT_NEAR(grey[0], 128, 16);
            EXPECT_EQ(grey[0], grey[1]);
            EXPECT_EQ(grey[1], grey[2]);
            EXPECT_EQ(grey[3], 0xff);
            const std::uint8_t* red = frames[1].buffer()->scanLine(y) + x * 4;
            EXPECT_LT(red[0], 40);  // blue
            EXPECT_LT(red[1], 40);  // green
            EXPECT_GT(red[2], 215); // red
            EXPECT_EQ(red[3], 0xff);
        }
    session->stopRunning();
    // There is no wait in between: the device has to be released by the time stopRunning returns.
    expectReleased();
    // Events come on the session's queue.
    ASSERT_TRUE(recorder.waitForEvent(Kind::Stopped));
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Started, Kind::Stopped}));
}

TEST_F(V4l2Streaming, AFrameThatCannotBeConvertedIsSkippedAndItsBufferGivenBack) {
    // Compressed frames full of YUYV bytes: nothing a decoder takes.
    device->pixelFormat = kMjpeg;
    ASSERT_EQ(session->startRunning(), std::nullopt);
    for (int i = 0; i < 6; ++i)
        device->pushFrame(128, 128, 128, 1);
    // Every buffer comes back to the driver, so the stream never starves.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // No sample will arrive to wait for, so the test polls the count of queued buffers:
    // kBufferCount from starting the stream plus one for each of the six frames. The deadline ends
    // the loop if a buffer never comes back.
    while (device->calls(VIDIOC_QBUF) < int(V4l2CaptureInput::kBufferCount) + 6 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(device->calls(VIDIOC_QBUF), int(V4l2CaptureInput::kBufferCount) + 6);
    // A frame that fails to convert costs only that frame; it does not end the session.
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(recorder.sampleCount(), 0u);
}

TEST_F(V4l2Streaming, ABusyDeviceIsReportedAndLeftAsItWas) {
    // The two steps fail at different depths. At REQBUFS nothing has been allocated yet, while at
    // STREAMON the buffers already exist and have to be undone.
    for (const unsigned long step : {VIDIOC_REQBUFS, VIDIOC_STREAMON}) {
        SCOPED_TRACE(step == VIDIOC_REQBUFS ? "asking for buffers" : "starting the stream");
        // Assigning the whole map makes this the only failing step of the round.
        device->failures = {{step, EBUSY}};
        const std::optional<CaptureError> error = session->startRunning();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, CaptureErrorCode::DeviceBusy);
        EXPECT_FALSE(session->isRunning());
        device->failures.clear();
        expectReleased();
    }
    // Free again.
    EXPECT_EQ(session->startRunning(), std::nullopt);
    device->pushFrame(128, 128, 128, 1);
    EXPECT_TRUE(recorder.waitForSamples(1));
}

TEST_F(V4l2Streaming, AnUnplugMidStreamStopsTheSessionWithDeviceGone) {
    ASSERT_EQ(session->startRunning(), std::nullopt);
    device->pushFrame(128, 128, 128, 1);
    ASSERT_TRUE(recorder.waitForSamples(1));
    // Nobody calls stopRunning here. The capture thread has to notice the lost device and end the
    // session by itself.
    device->failStreaming(ENODEV);
    ASSERT_TRUE(recorder.waitForEvent(Kind::Stopped));
    // The error has to come before the stop, so a listener already knows the reason when it sees
    // Stopped.
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Started, Kind::RuntimeError, Kind::Stopped}));
    ASSERT_EQ(recorder.errors().size(), 1u);
    EXPECT_EQ(recorder.errors()[0].code, CaptureErrorCode::DeviceGone);
    EXPECT_FALSE(session->isRunning());
    // Once Stopped has arrived the device must already be released, as nothing else is waited for.
    expectReleased();
    // The node is dead now: starting again fails the same way, and nothing breaks.
    device->failures[VIDIOC_REQBUFS] = ENODEV;
    const std::optional<CaptureError> again = session->startRunning();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, CaptureErrorCode::DeviceGone);
}

TEST_F(V4l2Streaming, StoppingAndReleasingFromAnotherThreadWhileFramesFlow) {
    device->runFreely();
    // Repeating the round lets the stop land at different moments of the stream, and also shows
    // that a stopped session can start again.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Samples of the previous round would otherwise satisfy the wait for three.
        recorder.clearSamples();
        ASSERT_EQ(session->startRunning(), std::nullopt);
        ASSERT_TRUE(recorder.waitForSamples(3));
        auto stopped = std::async(std::launch::async, [&] { session->stopRunning(); });
        ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
        const std::size_t count = recorder.sampleCount();
        // Nothing after the stop returned: give a straggler the chance to show.
        queue->sync([] {});
        // The queue is serial and runs in order, so the empty sync above returns only after any
        // sample queued earlier was handled. A late one would have raised the count by now.
        EXPECT_EQ(recorder.sampleCount(), count);
        expectReleased();
    }
    // Dropping the running session on another thread ends the capture thread and releases the device.
    ASSERT_EQ(session->startRunning(), std::nullopt);
    // The samples of the last round were not cleared, so the wait is for three more than there are
    // already.
    ASSERT_TRUE(recorder.waitForSamples(recorder.sampleCount() + 3));
    // The session is moved into the lambda, which leaves the fixture without it. The reset then
    // drops that reference on the other thread, with no stopRunning before it.
    auto released = std::async(std::launch::async, [moved = std::move(session)]() mutable { moved.reset(); });
    ASSERT_EQ(released.wait_for(60s), std::future_status::ready);
    output->setSampleHandler(nullptr, nullptr);
    expectReleased();
}

TEST(V4l2Device, ANodeThatCannotBeOpenedIsAnError) {
    CaptureDeviceDescription description;
    description.uniqueID = "v4l2:node:none";
    description.mediaTypes = {CaptureDeviceMediaType::Video};
    description.path = "/dev/video-that-is-not-there";
    CaptureError error;
    LinuxCaptureBackend backend;
    EXPECT_FALSE(backend.makeInput(CaptureDevice::make(description), &error));
    // A missing node has its own code, distinct from OpenFailed, which the real camera test below
    // treats as a reason to skip.
    EXPECT_EQ(error.code, CaptureErrorCode::DeviceNotFound);
}

// Only where this machine has a camera.
TEST(V4l2Device, ARealCameraStreamsFrames) {
    const std::vector<CaptureDeviceDescription> cameras = UdevCameras::cameras();
    // Device nodes are neither regular files nor directories, so QDir lists them only with the
    // System filter. Both a node and a udev entry are needed to go on.
    if (QDir("/dev").entryList({"video*"}, QDir::System).isEmpty() || cameras.empty())
        GTEST_SKIP() << "no camera on this machine";
    LinuxCaptureBackend backend;
    CaptureError error;
    auto input = backend.makeInput(CaptureDevice::make(cameras.front()), &error);
    if (!input && error.code == CaptureErrorCode::OpenFailed)
        GTEST_SKIP() << "the camera cannot be opened here: " << error.message.toStdString();
    // Any failure other than OpenFailed counts as a real one, since the camera was listed.
    ASSERT_TRUE(input) << error.message.toStdString();
    EXPECT_FALSE(input->formats().empty());
    SessionRecorder recorder;
    auto queue = DispatchQueue::makeSerial("test.camera");
    auto session = CaptureSession::create();
    auto output = CaptureDataOutput::make(CaptureDataOutput::Media::Video);
    session->addInput(input);
    session->addOutput(output);
    recorder.attach(session, output, queue);
    const std::optional<CaptureError> started = session->startRunning();
    // Another program may hold the camera, which says nothing about this code, so only other start
    // errors fail the test.
    if (started && started->code == CaptureErrorCode::DeviceBusy)
        GTEST_SKIP() << "the camera is in use";
    ASSERT_FALSE(started) << started->message.toStdString();
    EXPECT_TRUE(recorder.waitForSamples(1, 60s));
    session->stopRunning();
    output->setSampleHandler(nullptr, nullptr);
}
