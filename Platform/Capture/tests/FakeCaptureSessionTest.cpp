// Capture sessions over the stand-in devices, on a virtual clock: frames at the camera's rate, formats and the
// rate cap, unplug and replug, busy and failing devices, stop and start, reconfiguration, interruptions, late
// frames, and microphone levels.
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Capture/FrameRateCap.h"
#include "Platform/Dispatch/VirtualClock.h"

#include "CaptureTestHelpers.h"
#include "SessionRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace platform;
using testing_support::fakeFrameNumber;
using testing_support::SessionRecorder;
using Kind = CaptureSessionEvent::Kind;
using namespace std::chrono_literals;

namespace {

using testing_support::fps;

// Runs capture sessions, their inputs and outputs, and the frame rate cap against a scripted
// backend whose time moves only when a test moves it. The registry lists the devices, the backend
// opens them and takes its timing from the clock's scheduler, and two queues carry events and
// samples to the recorder. A test usually adds a device, scripts its behaviour, makes the input,
// starts the session, advances the clock and then counts what arrived. The audio level test at the
// end needs none of this and measures buffers directly.
FrameRateRange discrete(int rate) {
    return {fps(rate), fps(rate), MediaTime()};
}

// A small camera, so that a second of frames costs little.
CaptureDeviceDescription smallCamera(const QString& id) {
    CaptureDeviceDescription description = FakeCaptureDeviceRegistry::camera(id, "Camera " + id);
    // One frame lasts 1/30 s, which is where the counts in the tests come from: 3 frames in 100 ms
    // and 30 in a second.
    const CaptureFormat format{64, 36, MediaTime::make(1, 30), 0x56595559};
    description.formats = {format};
    description.activeFormat = format;
    return description;
}

// Fixture with one clock, one registry and one backend for each test. Members are built from top
// to bottom, and later ones use earlier ones: the queues and the scheduler come from the clock,
// and the backend takes the registry. Keep that order when adding a member.
class FakeSession : public ::testing::Test {
protected:
    // Declared first: the sessions below call into it until they go.
    SessionRecorder recorder;
    VirtualClock clock;
    // The clock runs the queues it made whenever it advances or settles. Moving only its scheduler
    // leaves their work waiting, which some tests use to catch a frame in between.
    std::shared_ptr<ManualQueue> eventQueue = clock.makeQueue("events");
    std::shared_ptr<ManualQueue> sampleQueue = clock.makeQueue("samples");
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeCaptureBackend> backend = FakeCaptureBackend::create(registry, clock.scheduler());

    // Opens the device listed under the id, so the device must be in the registry first. A failure
    // is recorded with the backend's message but does not end the test, and the caller then gets
    // the null result.
    std::shared_ptr<CaptureDeviceInput> input(const QString& id) {
        CaptureError error;
        auto made = backend->makeInput(registry->deviceWithUniqueID(id), &error);
        EXPECT_TRUE(made) << error.message.toStdString();
        return made;
    }

    // A session with the device's input and an output of `media` followed by `recorder`.
    std::shared_ptr<CaptureSession> session(const QString& id,
                                            CaptureDataOutput::Media media = CaptureDataOutput::Media::Video) {
        auto made = CaptureSession::create(eventQueue);
        EXPECT_TRUE(made->addInput(input(id)));
        auto output = CaptureDataOutput::make(media);
        EXPECT_TRUE(made->addOutput(output));
        // Attached before the caller can start the session, so that the first event and the first
        // frame are recorded too.
        recorder.attach(made, output, sampleQueue);
        return made;
    }
};

} // namespace

TEST_F(FakeSession, FramesComeAtTheActiveRateInOrderOnTheOutputQueue) {
    registry->add(smallCamera("cam"));
    auto running = session("cam");
    EXPECT_EQ(running->startRunning(), std::nullopt);
    clock.settle();
    EXPECT_TRUE(running->isRunning());
    clock.advance(1s);

    const auto frames = recorder.frames();
    // A fatal check, as the loop and the numbers in it mean little with another count. One second
    // at 1/30 s a frame gives 30 frames, numbered from 1.
    ASSERT_EQ(frames.size(), 30u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(fakeFrameNumber(frames[i]), std::int64_t(i + 1));
        EXPECT_EQ(frames[i].width(), 64);
        EXPECT_EQ(frames[i].height(), 36);
        if (i > 0) {
            const double gap = (frames[i].presentationTime() - frames[i - 1].presentationTime()).seconds();
            // A frame should last about 33.3 ms. The 2 ms of slack lets time stamps be rounded
            // without letting a skipped frame through, which would show as a gap of 66.7 ms.
            EXPECT_NEAR(gap, 1.0 / 30.0, 0.002);
        }
    }
    EXPECT_EQ(recorder.deliveredOffQueue(), 0);
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::Started});
    EXPECT_EQ(running->output()->lastFrameSize(), QSize(64, 36));
}

TEST_F(FakeSession, TheInputShowsTheDevicesFormatsAndTheActiveOne) {
    registry->add(smallCamera("cam"));
    FakeCaptureBackend::Behavior behavior;
    behavior.formats = {
        {640, 480, 0x56595559, {discrete(30), discrete(15)}},
        {1280, 720, 0x47504A4D, {{fps(60), fps(5), MediaTime()}}},
    };
    // The second format is made active, so an input that simply reported its first one would fail
    // here.
    behavior.activeFormatIndex = 1;
    backend->setBehavior("cam", behavior);

    const auto camera = input("cam");
    EXPECT_EQ(camera->formats(), behavior.formats);
    ASSERT_TRUE(camera->activeFormat());
    EXPECT_EQ(*camera->activeFormat(), behavior.formats[1]);
    // A range holds durations, shortest first, so the rates come out the other way round: the
    // shortest, 1/60 s, is the maximum rate of 60, and the longest, 1/5 s, is the minimum rate of
    // 5.
    EXPECT_EQ(camera->activeFormat()->frameRateRanges[0].maxFrameRate(), 60.0);
    EXPECT_EQ(camera->activeFormat()->frameRateRanges[0].minFrameRate(), 5.0);

    // Without a format of its own, the description's formats, one discrete rate each.
    registry->add(smallCamera("plain"));
    const auto plain = input("plain");
    ASSERT_EQ(plain->formats().size(), 1u);
    // The description holds only a single duration of 1/30 s, which becomes a range with the same
    // value at both ends.
    EXPECT_EQ(plain->formats()[0].frameRateRanges, std::vector<FrameRateRange>{discrete(30)});
}

// Each row: the active format's ranges, the wanted rate, what the cap does and the rate the camera then runs at.
TEST_F(FakeSession, TheRateCapSetsTheFastestSupportedRateNotAboveTheWantedOne) {
    struct Case {
        const char* what;
        std::vector<FrameRateRange> ranges;
        double wanted;
        FrameRateCap::Outcome outcome;
        int framesPerSecond; // frames in one second of streaming afterwards
    };
    // Wanting 20 from 30 and 15 rules out 30, so 15 is set and a second then brings 15 frames.
    // Wanting 29.97 from 15, 25 and 10 gives 25. In a continuous range the wanted rate itself is
    // used, cut to a whole number. When even the slowest rate is above the wanted one, the device
    // is left as it was, so the 60 row still streams 60 frames.
    const std::vector<Case> cases{
        {"exact discrete rate", {discrete(30), discrete(15)}, 30, FrameRateCap::Outcome::Applied, 30},
        {"between discrete rates: the slower", {discrete(30), discrete(15)}, 20, FrameRateCap::Outcome::Applied, 15},
        {"order of ranges does not matter", {discrete(15), discrete(25), discrete(10)}, 29.97,
         FrameRateCap::Outcome::Applied, 25},
        {"continuous range takes the wanted rate", {{fps(60), fps(1), MediaTime()}}, 24,
         FrameRateCap::Outcome::Applied, 24},
        {"29.97 truncates to 29", {{fps(60), fps(1), MediaTime()}}, 29.97, FrameRateCap::Outcome::Applied, 29},
        {"only faster than wanted: nothing set", {discrete(60)}, 30, FrameRateCap::Outcome::NoSuitableRange, 60},
        {"wanted faster than all: the fastest", {discrete(30), discrete(15)}, 120, FrameRateCap::Outcome::Applied, 30},
        {"rate below 1 counts as 1", {{fps(30), fps(1), MediaTime()}}, 0.25, FrameRateCap::Outcome::Applied, 1},
        {"rate not a number counts as 1", {{fps(30), fps(1), MediaTime()}}, std::nan(""),
         FrameRateCap::Outcome::Applied, 1},
        {"infinite rate counts as 1", {{fps(30), fps(1), MediaTime()}}, INFINITY, FrameRateCap::Outcome::Applied, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a camera of its own, so a duration set on one cannot carry over into the
        // next.
        const QString id = QString("cam%1").arg(n++);
        registry->add(smallCamera(id));
        FakeCaptureBackend::Behavior behavior;
        behavior.formats = {{64, 36, 0x56595559, c.ranges}};
        backend->setBehavior(id, behavior);
        const auto camera = input(id);
        // A new cap for each row, because a cap remembers the duration it last applied and answers
        // that nothing changed when the next rate is close to it.
        FrameRateCap cap;
        // The cap is set on the input before the session exists. The same input object then goes
        // into the session, and this is how the frame count below can show the effect.
        EXPECT_EQ(cap.apply(*camera, c.wanted), c.outcome);

        auto running = CaptureSession::create(eventQueue);
        running->addInput(camera);
        auto output = CaptureDataOutput::make(CaptureDataOutput::Media::Video);
        // Late frames must be kept here. The count stands for the camera's rate, and a frame
        // replaced while waiting in the queue would lower it.
        output->setAlwaysDiscardsLateVideoFrames(false);
        running->addOutput(output);
        int count = 0;
        output->setSampleHandler([&](const CaptureSample&) { ++count; }, sampleQueue);
        running->startRunning();
        clock.advance(1s);
        EXPECT_EQ(count, c.framesPerSecond);
        running->stopRunning();
        // The handler refers to the local count, while the queue lives as long as the fixture, so
        // the handler is taken off before the count goes out of scope.
        output->setSampleHandler(nullptr, nullptr);
    }
}

TEST_F(FakeSession, TheCapIsKeptWithinOneFrameAndARefusedOneIsTriedAgain) {
    registry->add(smallCamera("cam"));
    FakeCaptureBackend::Behavior behavior;
    behavior.formats = {{64, 36, 0x56595559, {{fps(60), fps(1), MediaTime()}}}};
    // The camera has a range that would suit, so the failure below comes from the device turning
    // the duration down and not from the choice of rate.
    behavior.refusesFrameDuration = true;
    backend->setBehavior("cam", behavior);
    const auto camera = input("cam");
    FrameRateCap cap;

    CaptureError error;
    EXPECT_EQ(cap.apply(*camera, 30, &error), FrameRateCap::Outcome::Refused);
    EXPECT_EQ(error.code, CaptureErrorCode::ConfigurationRefused);
    // A refused duration is not remembered. If it were, the next call with 30 would look unchanged
    // and would never reach the device.
    EXPECT_FALSE(cap.lastAppliedDuration().isValid());
    // The same rate again reaches the device again, now that it takes it.
    behavior.refusesFrameDuration = false;
    // The input made earlier stays in use, so new behaviour also applies to a device that is
    // already open.
    backend->setBehavior("cam", behavior);
    EXPECT_EQ(cap.apply(*camera, 30), FrameRateCap::Outcome::Applied);
    EXPECT_EQ(camera->activeMinFrameDuration(), fps(30));
    EXPECT_EQ(cap.lastAppliedDuration(), fps(30));

    struct Step {
        double wanted;
        FrameRateCap::Outcome outcome;
        MediaTime device;
    };
    // The rows build on each other. The distance is measured from the rate last applied, not from
    // the one last wanted: 29 comes after 31 and is 2 away from it, but only 1 away from the
    // applied 30, so it changes nothing. After 32 is applied, that becomes the new base.
    const std::vector<Step> steps{
        {31, FrameRateCap::Outcome::Unchanged, fps(30)}, // 1 frame per second apart: left alone
        {29, FrameRateCap::Outcome::Unchanged, fps(30)},
        {32, FrameRateCap::Outcome::Applied, fps(32)},
        {30.5, FrameRateCap::Outcome::Applied, fps(30)}, // truncated to 30, 2 away from 32
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.wanted);
        EXPECT_EQ(cap.apply(*camera, step.wanted), step.outcome);
        EXPECT_EQ(camera->activeMinFrameDuration(), step.device);
    }
}

TEST_F(FakeSession, UnplugMidStreamIsARuntimeErrorAndAReplugStreamsAgain) {
    registry->add(smallCamera("cam"));
    auto running = session("cam");
    running->startRunning();
    clock.advance(100ms);
    const std::size_t before = recorder.frames().size();
    // Frames fall due at about 33.3, 66.7 and 100 ms, so the one at the very end of the interval
    // is counted.
    EXPECT_EQ(before, 3u);

    registry->remove("cam");
    // Lets the events of the unplug reach the recorder before they are checked.
    clock.settle();
    EXPECT_FALSE(running->isRunning());
    // The error comes before the stop, so a listener already knows the reason when it hears that
    // the session has ended.
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Started, Kind::RuntimeError, Kind::Stopped}));
    ASSERT_EQ(recorder.errors().size(), 1u);
    EXPECT_EQ(recorder.errors()[0].code, CaptureErrorCode::DeviceGone);
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    clock.advance(1s);
    EXPECT_EQ(recorder.frames().size(), before);

    // While it is away: no new input, and the old one cannot start.
    CaptureError error;
    // This device object is made by hand and not taken from the registry. The backend still
    // refuses it, since having a description of a camera is not enough while its id is not listed.
    EXPECT_FALSE(backend->makeInput(CaptureDevice::make(smallCamera("cam")), &error));
    EXPECT_EQ(error.code, CaptureErrorCode::DeviceNotFound);
    // An input that was opened earlier reports its device as gone, whereas making a new input
    // reports it as not found. Callers can tell the two cases apart.
    EXPECT_EQ(running->startRunning()->code, CaptureErrorCode::DeviceGone);

    // Back: a fresh input streams.
    registry->add(smallCamera("cam"));
    // The old input is taken out first to make room for the new one. The session and its output
    // stay, so the recorder goes on receiving without being attached again.
    running->removeInput(running->input());
    ASSERT_TRUE(running->addInput(input("cam")));
    EXPECT_EQ(running->startRunning(), std::nullopt);
    clock.advance(100ms);
    // Three more frames for another 100 ms; the time spent unplugged adds none.
    EXPECT_EQ(recorder.frames().size(), before + 3);
    EXPECT_TRUE(running->isRunning());
}

TEST_F(FakeSession, ABusyOrUnopenableDeviceIsAnErrorNotACrash) {
    registry->add(smallCamera("busy"));
    FakeCaptureBackend::Behavior busy;
    busy.busy = true;
    backend->setBehavior("busy", busy);
    auto running = session("busy");
    // A failed start is told twice: as the returned error, at once, and as an event on the queue.
    const std::optional<CaptureError> error = running->startRunning();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CaptureErrorCode::DeviceBusy);
    clock.advance(1s);
    EXPECT_FALSE(running->isRunning());
    // Neither a start nor a stop is reported, because the session never ran.
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::RuntimeError});
    EXPECT_TRUE(recorder.frames().empty());

    // Free again: the same session starts.
    backend->setBehavior("busy", {});
    // The input was made while the device was busy and is still good, so a caller can simply try
    // again later.
    EXPECT_EQ(running->startRunning(), std::nullopt);
    clock.advance(100ms);
    EXPECT_EQ(recorder.frames().size(), 3u);

    registry->add(smallCamera("locked"));
    FakeCaptureBackend::Behavior locked;
    // Unlike a busy device, which lets its input be made and refuses only at the start, this one
    // already fails when the input is made.
    locked.openFails = true;
    backend->setBehavior("locked", locked);
    CaptureError openError;
    EXPECT_FALSE(backend->makeInput(registry->deviceWithUniqueID("locked"), &openError));
    EXPECT_EQ(openError.code, CaptureErrorCode::OpenFailed);

    // A session without an input has nothing to open, and its start returns an error instead of
    // doing nothing.
    auto empty = CaptureSession::create(eventQueue);
    EXPECT_EQ(empty->startRunning()->code, CaptureErrorCode::DeviceNotFound);
}

TEST_F(FakeSession, ACameraStreamsToOneSessionUntilThatOneStops) {
    registry->add(smallCamera("cam"));
    auto first = session("cam");
    first->startRunning();
    auto second = CaptureSession::create(eventQueue);
    // Making a second input for a camera that is streaming works. The clash shows only when the
    // second session starts, because it is the running stream that holds the device.
    second->addInput(input("cam"));
    EXPECT_EQ(second->startRunning()->code, CaptureErrorCode::DeviceBusy);

    first->stopRunning();
    EXPECT_EQ(second->startRunning(), std::nullopt);
    EXPECT_EQ(backend->runningStreams("cam"), 1);
    // Dropping a running session releases the device too.
    second.reset();
    // The session was dropped without a call to stop, so its destruction has to end the stream.
    // Otherwise the first session's start on the next line would be refused as busy.
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    EXPECT_EQ(first->startRunning(), std::nullopt);
}

TEST_F(FakeSession, StopEndsDeliveryAndStartResumesIt) {
    registry->add(smallCamera("cam"));
    auto running = session("cam");
    running->startRunning();
    clock.advance(100ms);
    running->stopRunning();
    // A frame taken before the stop but not yet handed to the queue is dropped too.
    clock.advance(1s);
    // Still the three frames from before the stop, although a whole second has passed, in which a
    // running camera would have sent 30 more.
    EXPECT_EQ(recorder.frames().size(), 3u);
    EXPECT_FALSE(running->isRunning());
    EXPECT_EQ(backend->runningStreams("cam"), 0);

    running->stopRunning(); // twice: nothing more
    EXPECT_EQ(running->startRunning(), std::nullopt);
    EXPECT_EQ(running->startRunning(), std::nullopt); // already running: nothing more
    clock.advance(100ms);
    EXPECT_EQ(recorder.frames().size(), 6u);
    // Three starts were asked for after the first run or at its beginning, but the one made while
    // running opened no stream, which leaves two.
    EXPECT_EQ(backend->startedStreams("cam"), 2);
    // The second stop and the repeated start appear nowhere in the events: only real changes are
    // published.
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Started, Kind::Stopped, Kind::Started}));
}

TEST_F(FakeSession, StopDropsAFrameWaitingForTheQueue) {
    registry->add(smallCamera("cam"));
    auto running = session("cam");
    running->startRunning();
    // The frame is taken, but the output queue has not run yet.
    clock.scheduler()->advance(34ms);
    // The first frame is due at about 33.3 ms, so 34 ms takes just that one. Only the scheduler
    // was moved, so its delivery is still waiting in the queue.
    EXPECT_EQ(sampleQueue->pendingCount(), 1u);
    running->stopRunning();
    // Now the queue runs, after the stop. The stop has to reach work that was posted before it, or
    // a handler would be called for a session that its owner believes is over.
    clock.settle();
    EXPECT_TRUE(recorder.frames().empty());
}

TEST_F(FakeSession, ReconfiguringARunningSessionReleasesTheDeviceBeforeStartingAgain) {
    registry->add(smallCamera("cam"));
    auto running = session("cam");
    running->startRunning();
    clock.advance(100ms);
    const auto old = running->output();
    running->removeOutput(old);
    auto replacement = CaptureDataOutput::make(CaptureDataOutput::Media::Video);
    int received = 0;
    replacement->setSampleHandler([&](const CaptureSample&) { ++received; }, sampleQueue);
    EXPECT_TRUE(running->addOutput(replacement));
    // There is room for one output only. The refused one must also leave the running stream alone,
    // which the count of starts below confirms.
    EXPECT_FALSE(running->addOutput(CaptureDataOutput::make(CaptureDataOutput::Media::Video)));

    // Every restart found the device free: a stream that was still held would have been refused as busy.
    EXPECT_TRUE(running->isRunning());
    // One start by the test, one after the output was removed and one after the replacement was
    // added.
    EXPECT_EQ(backend->startedStreams("cam"), 3);
    EXPECT_EQ(backend->runningStreams("cam"), 1);
    clock.advance(100ms);
    EXPECT_EQ(received, 3);
    // The recorder belongs to the removed output, so it keeps its three old frames while the
    // replacement gets the new ones.
    EXPECT_EQ(recorder.frames().size(), 3u);
    // The restarts in between are not reported, so listeners see one unbroken run.
    EXPECT_EQ(recorder.kinds(), std::vector<Kind>{Kind::Started});

    // Changing an output restarts the stream, but without an input there is nothing left to
    // stream, and the session stops.
    running->removeInput(running->input());
    EXPECT_FALSE(running->isRunning());
    EXPECT_EQ(backend->runningStreams("cam"), 0);
    replacement->setSampleHandler(nullptr, nullptr);
}

TEST_F(FakeSession, AStreamThatDiesReportsAfterItsLastFrame) {
    registry->add(smallCamera("cam"));
    FakeCaptureBackend::Behavior dying;
    // A full second would bring 30 frames, so the stream ends well inside it.
    dying.samplesBeforeDeath = 5;
    backend->setBehavior("cam", dying);
    auto running = session("cam");
    running->startRunning();
    clock.advance(1s);
    const auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 5u);
    // Frames and events travel on different queues. The last frame must still arrive, and not be
    // dropped by the stop that follows the error.
    EXPECT_EQ(fakeFrameNumber(frames.back()), 5);
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Started, Kind::RuntimeError, Kind::Stopped}));
    EXPECT_FALSE(running->isRunning());
}

TEST_F(FakeSession, AnInterruptionPausesFramesWithoutStoppingTheSession) {
    registry->add(smallCamera("cam"));
    auto running = session("cam");
    running->startRunning();
    clock.advance(100ms);
    backend->interrupt("cam", true);
    clock.advance(1s);
    EXPECT_EQ(recorder.frames().size(), 3u);
    // An interrupted session still counts as running, so code that asks only this cannot tell that
    // frames have paused.
    EXPECT_TRUE(running->isRunning());
    EXPECT_TRUE(running->isInterrupted());
    backend->interrupt("cam", false);
    clock.advance(100ms);
    // Three frames before and three after. Those missed during the interruption are not made up
    // later.
    EXPECT_EQ(recorder.frames().size(), 6u);
    EXPECT_FALSE(running->isInterrupted());
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Started, Kind::Interrupted, Kind::InterruptionEnded}));
}

// A microphone the system mutes: the session runs on with silence and says so, at its start when it starts muted
// and at each change after; a stopped session is muted no more, and what the old stream says after counts for nothing.
TEST_F(FakeSession, AMutedMicrophoneRunsOnAndSaysSo) {
    registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Microphone"));
    // Muted before the session is even made, so the session has to learn the state from the stream
    // as it starts and not from a later change.
    backend->mute("mic", true);
    auto running = session("mic", CaptureDataOutput::Media::Audio);
    running->startRunning();
    clock.advance(100ms);
    EXPECT_TRUE(running->isRunning());
    EXPECT_TRUE(running->isMuted());
    EXPECT_EQ(recorder.audio().size(), 5u) << "the buffers go on";
    // Compared with a very low bound and not an exact value, since the level of pure silence is
    // minus infinity.
    EXPECT_TRUE(running->audioChannelLevels().at(0).peakHoldLevel < -200) << "silence";

    backend->mute("mic", false);
    clock.advance(100ms);
    EXPECT_FALSE(running->isMuted());
    // The level comes back by itself, without a restart. A peak of half the full scale is 20 *
    // log10(0.5), about -6.02 dB.
    EXPECT_NEAR(running->audioChannelLevels().at(0).peakHoldLevel, -6.02, 0.1);
    backend->mute("mic", true);
    backend->mute("mic", true); // said once
    // Delivers the mute before the stop below, so the two events keep their order.
    clock.settle();
    EXPECT_TRUE(running->isMuted());

    running->stopRunning();
    clock.settle();
    // The device is still muted at this point; it is the session that forgets the state when it
    // stops.
    EXPECT_FALSE(running->isMuted());
    const auto kinds = recorder.kinds();
    // The mute a stream starts with may come just before its start.
    ASSERT_EQ(kinds.size(), 5u);
    const std::vector<Kind> first(kinds.begin(), kinds.begin() + 2);
    EXPECT_TRUE(first == (std::vector<Kind>{Kind::Started, Kind::Muted}) ||
                first == (std::vector<Kind>{Kind::Muted, Kind::Started}));
    // The stop clears the muted state without reporting an unmute, so a listener that tracks these
    // events has to treat the stop as the end of the mute too.
    EXPECT_EQ(std::vector<Kind>(kinds.begin() + 2, kinds.end()),
              (std::vector<Kind>{Kind::Unmuted, Kind::Muted, Kind::Stopped}));
}

TEST_F(FakeSession, LateFramesAreReplacedByNewerOnesUnlessKept) {
    registry->add(smallCamera("cam"));
    // The same camera serves both rounds, which works because each round stops its session before
    // the next one starts.
    for (const bool discard : {true, false}) {
        SCOPED_TRACE(discard);
        // A queue the clock does not drain: the consumer is stalled for the whole second.
        auto stalled = std::make_shared<ManualQueue>("stalled");
        auto running = CaptureSession::create(eventQueue);
        running->addInput(input("cam"));
        auto output = CaptureDataOutput::make(CaptureDataOutput::Media::Video);
        output->setAlwaysDiscardsLateVideoFrames(discard);
        running->addOutput(output);
        std::vector<std::int64_t> numbers;
        output->setSampleHandler(
            [&](const CaptureSample& sample) { numbers.push_back(fakeFrameNumber(std::get<VideoFrame>(sample))); },
            stalled);
        running->startRunning();
        clock.advance(1s);
        // The consumer wakes up only now, after all 30 frames have been taken.
        stalled->drain();
        if (discard) {
            EXPECT_EQ(numbers, std::vector<std::int64_t>{30});
            // At most one frame waits at a time, and each newer one takes its place. Of 30 frames
            // the last is delivered and the other 29 are counted as dropped.
            EXPECT_EQ(output->statistics().dropped, 29);
        } else {
            ASSERT_EQ(numbers.size(), 30u);
            EXPECT_EQ(numbers.front(), 1);
            EXPECT_EQ(numbers.back(), 30);
            EXPECT_EQ(output->statistics().dropped, 0);
        }
        running->stopRunning();
        // Both the list of numbers and the queue are local to this round, so the handler must not
        // outlive it.
        output->setSampleHandler(nullptr, nullptr);
    }
}

TEST_F(FakeSession, AMicrophoneDeliversBuffersAndLevelsToAnAudioOutputOnly) {
    registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Microphone"));
    FakeCaptureBackend::Behavior behavior;
    behavior.amplitude = 0.5f;
    behavior.channelCount = 2;
    backend->setBehavior("mic", behavior);
    auto running = session("mic", CaptureDataOutput::Media::Audio);
    // Before the start there are no levels at all, which differs from one level per channel
    // showing silence.
    EXPECT_TRUE(running->audioChannelLevels().empty());
    running->startRunning();
    clock.advance(100ms);

    const auto buffers = recorder.audio();
    ASSERT_EQ(buffers.size(), 5u);
    // A buffer has 960 frames for each channel, and five of them fill 100 ms: 4800 frames, or
    // 48000 a second.
    EXPECT_EQ(buffers[0].frameCount(), 960);
    EXPECT_EQ(buffers[0].format().channelCount, 2);
    EXPECT_TRUE(recorder.frames().empty());
    const auto levels = running->audioChannelLevels();
    ASSERT_EQ(levels.size(), 2u);
    for (const AudioChannelLevel& level : levels) {
        EXPECT_NEAR(level.peakHoldLevel, -6.02, 0.1);
        // The average lies 3.01 dB below the peak, as for a sine wave: 0.5 divided by the square
        // root of 2 is about 0.354, and 20 * log10(0.354) is about -9.03.
        EXPECT_NEAR(level.averagePowerLevel, -9.03, 0.1);
    }
    running->stopRunning();
    // The levels go away with the stream, so a meter does not stay frozen at the last value.
    EXPECT_TRUE(running->audioChannelLevels().empty());

    // A video output on a microphone gets nothing.
    auto video = CaptureDataOutput::make(CaptureDataOutput::Media::Video);
    // The audio output has to go first, since the session holds a single one.
    running->removeOutput(running->output());
    running->addOutput(video);
    int frames = 0;
    video->setSampleHandler([&](const CaptureSample&) { ++frames; }, sampleQueue);
    running->startRunning();
    clock.advance(100ms);
    EXPECT_EQ(frames, 0);
    running->stopRunning();
    video->setSampleHandler(nullptr, nullptr);
}

TEST(AudioLevels, PeakAndAveragePowerPerChannelInDecibels) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        int channels;
        std::vector<float> samples;
        std::vector<std::pair<float, float>> expected; // average, peak
    };
    // Samples are interleaved, so with two channels the first and third belong to channel 0. For
    // 1, 0, 0, 0 the mean square is 1/4, which is -6.02 dB on average, while the peak of 1 is 0
    // dB. Bad samples are left out of the divisor as well: the two good ones of 0.5 give -6.02 dB,
    // where dividing by all four would give -9.03.
    const std::vector<Case> cases{
        {"silence", 1, {0, 0, 0, 0}, {{-inf, -inf}}},
        {"full-scale square", 1, {1, -1, 1, -1}, {{0, 0}}},
        {"channels apart: not mixed", 2, {0.1f, 0.5f, -0.1f, -0.5f}, {{-20, -20}, {-6.0206f, -6.0206f}}},
        {"a peak above the average", 1, {1, 0, 0, 0}, {{-6.0206f, 0}}},
        {"samples that are no numbers are left out", 1, {NAN, 0.5f, INFINITY, -0.5f}, {{-6.0206f, -6.0206f}}},
        {"a channel of only bad samples is silent", 2, {NAN, 1, NAN, 1}, {{-inf, -inf}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto levels =
            measureAudioLevels(AudioBuffer::fromFloat32(48000, c.channels, c.samples, MediaTime::zero()));
        ASSERT_EQ(levels.size(), c.expected.size());
        for (std::size_t i = 0; i < levels.size(); ++i) {
            // Infinity minus infinity is not a number, so a check for nearness would fail even on
            // equal values. The silent rows are therefore compared exactly.
            if (std::isinf(c.expected[i].first)) {
                EXPECT_EQ(levels[i].averagePowerLevel, c.expected[i].first);
                EXPECT_EQ(levels[i].peakHoldLevel, c.expected[i].second);
            } else {
                EXPECT_NEAR(levels[i].averagePowerLevel, c.expected[i].first, 0.01);
                EXPECT_NEAR(levels[i].peakHoldLevel, c.expected[i].second, 0.01);
            }
        }
    }
    // A buffer without any channels gives an empty list, not one silent channel.
    EXPECT_TRUE(measureAudioLevels(AudioBuffer()).empty());
    // Integer samples are scaled to the same range as floats: 16384 of 32768 is 0.5, so the peak
    // matches the float rows.
    const std::vector<std::int16_t> half{16384, -16384};
    const auto fromInt = measureAudioLevels(AudioBuffer::fromInt16(48000, 1, half, MediaTime::zero()));
    ASSERT_EQ(fromInt.size(), 1u);
    EXPECT_NEAR(fromInt[0].peakHoldLevel, -6.0206, 0.01);
}
