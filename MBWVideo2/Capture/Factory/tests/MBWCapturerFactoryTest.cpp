/*
 * Drives the capturer factory through its public calls with fake makers, a hand-fed application
 * state and a virtual clock, and checks which capturers it makes, shares, keeps and drops. A test
 * puts a state into the fixture's subject, creates the factory, requests capturers for streams and
 * then advances the clock so that expiry ticks and queued lifecycle events run. The outcome is
 * read from three places: the factory's cache, the counters inside the fake capturers, and the
 * events and log lines the fixture collected. The later tests use real threads held at chosen
 * points, and the last two use the real makers.
 */
#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"

#include "MBWVideo2/Capture/Factory/ApplicationCapturerMakers.h"

#include "MBWVideo2/Capture/Core/AVFAssetCapturerErrors.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "MBWShared2/Logging/Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "testing/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace mbw;
using namespace std::chrono_literals;
using platform::DispatchQueue;

namespace {

// The application's state as far as the factory asks.
struct FakeState {
    // Empty means that no scene is selected, which differs from a selected scene without streams:
    // the first lets the previously selected scene's capturers live on, the second drops them at
    // the next tick.
    std::optional<Scene> scene;
    // The streams the document holds besides the selected scene's.
    std::vector<std::shared_ptr<BaseStreamImpl>> others;
    std::shared_ptr<BaseStreamImpl> latestOf(const BaseStreamImpl& stream) const { return latestOf(stream.id()); }
    // The selected scene is searched before the other streams, so its object wins if an id occurs
    // in both. An empty id, or one found in neither place, gives null, which is how a stream
    // deleted from the document shows up.
    std::shared_ptr<BaseStreamImpl> latestOf(std::optional<QUuid> id) const {
        if (!id)
            return nullptr;
        if (scene)
            for (const auto& stream : scene->streams)
                if (stream->id() == *id)
                    return stream;
        for (const auto& stream : others)
            if (stream->id() == *id)
                return stream;
        return nullptr;
    }
    std::optional<Scene> selectedScene() const { return scene; }
};

class MBWCapturerFactoryNoNames final : public MovieCapableActions {
public:
    QString nameForObjectWithID(const QUuid&) const override { return "unnamed"; }
};

// Records what the factory tells it.
class FakeCapturer final : public AbstractCapturer {
public:
    // Keeps the very stream object the maker was given, so a test can tell it from an equal stream
    // with the same source.
    FakeCapturer(std::string kind, std::shared_ptr<BaseStreamImpl> stream)
        : kind(std::move(kind)), stream(std::move(stream)) {}
    // The stream is recorded before the callback runs, so a callback that enters the factory again
    // finds this reuse already noted.
    void capturerBeingReused(const std::shared_ptr<BaseStreamImpl>& with) override {
        reusedWith.push_back(with);
        if (whenReused)
            whenReused();
    }
    // Counts calls instead of setting a flag, so that being dropped twice shows as 2. The base
    // class still gets the call.
    void capturerBeingDestroyed() override {
        ++destroyed;
        AbstractCapturer::capturerBeingDestroyed();
    }

    const std::string kind;
    const std::shared_ptr<BaseStreamImpl> stream;
    std::vector<std::shared_ptr<BaseStreamImpl>> reusedWith;
    // Atomic because capturers can be dropped on one thread while others are requesting.
    std::atomic<int> destroyed{0};
    // Runs inside capturerBeingReused (a capturer may call back into the factory there).
    std::function<void()> whenReused;
};

using Factory = MBWCapturerFactory<FakeState>;
using Makers = CapturerMakers<FakeState>;

// One lifecycle event as it arrived. Holding the capturer keeps it alive until the events are
// cleared, so a removed one can still be compared by pointer.
struct Event {
    std::string kind; // "added", "used", "removed"
    std::shared_ptr<AbstractCapturer> capturer;
    bool onMainThread;
};

class CapturerFactoryTest : public ::testing::Test {
protected:
    // Logging is switched on, and the subscription made, before any factory exists, so nothing the
    // factory logs or announces from its creation on is missed. The verbose level is needed for
    // the debug lines that some tests compare word for word.
    CapturerFactoryTest() {
        Logging::shared()->loggingEnabled("capture", true);
        log_->addDestination(sink_);
        log_->setOutputLevel(LogLevel::verbose);
        V2Logging::setCapture(log_);
        token_ = manager_->lifecycleEvents()->sink([this](const LifecycleEvent& event) {
            // The thread is noted at delivery, since by the time the events are examined this can
            // no longer be found out.
            const bool main = DispatchQueue::isMainThread();
            if (const auto* e = event.as<LifecycleEvent::CapturerAdded>())
                events_.push_back({"added", e->capturer, main});
            else if (const auto* e = event.as<LifecycleEvent::CapturerUsed>())
                events_.push_back({"used", e->capturer, main});
            else if (const auto* e = event.as<LifecycleEvent::CapturerRemoved>())
                events_.push_back({"removed", e->capturer, main});
        });
    }
    // The order matters: the factory goes first, then settling runs whatever is still queued while
    // the event list and the log sink exist. The capture log is global, so it is detached last, or
    // later tests would write to this fixture's logger.
    ~CapturerFactoryTest() override {
        factory_.reset();
        clock_.settle();
        V2Logging::setCapture(nullptr);
        Logging::shared()->loggingEnabled("capture", false);
    }

    // Every row makes a FakeCapturer named after its row; the movie row throws while movieThrows is set.
    Makers fakeMakers() {
        // Each row gets its own copy of this lambda, so the rows outlive this function. They also
        // hold the fixture pointer and must not be called after the fixture is gone. Rows that a
        // test replaces with its own no longer add to the count.
        auto made = [this](std::string kind, std::shared_ptr<BaseStreamImpl> stream) {
            ++madeCount_;
            return std::make_shared<FakeCapturer>(std::move(kind), std::move(stream));
        };
        Makers makers;
        makers.screen = [made](const auto&, const auto& stream) { return made("screen", stream); };
        // The flag is read at each call, so it can be set before or after the makers are built.
        // The throw comes before the count, so a failed movie is not counted as made.
        makers.movie = [this, made](const auto&, const auto& stream) -> Makers::Made {
            if (movieThrows_)
                throw AVFAssetCapturerErrors(AVFAssetCapturerErrors::NoURL);
            return made("movie", stream);
        };
        makers.still = [made](const auto&, const auto& stream) { return made("still", stream); };
        makers.videoDevice = [made](const auto&, const auto& stream) { return made("videoDevice", stream); };
        // Keeps the lifecycle handle it is passed, so that a test can check that it leads back to
        // the factory.
        makers.webPage = [this, made](const auto&, const auto& stream, const Makers::Lifecycle& lifecycle) {
            lifecycleGiven_ = lifecycle;
            return made("webPage", stream);
        };
        makers.application = [made](const auto&, const auto& stream, const auto&) {
            return made("application", stream);
        };
        makers.window = [made](const auto&, const auto& stream) { return made("window", stream); };
        return makers;
    }

    // Expiry periods count from this call: with a two-second tick, the tests expect drops at 2 s,
    // 4 s, 6 s and so on of virtual time after it.
    void makeFactory(Makers makers) {
        factory_ = Factory::create({*states_, std::make_shared<MBWCapturerFactoryNoNames>()}, manager_, std::move(makers));
    }
    void makeFactory() { makeFactory(fakeMakers()); }

    // Replaces the whole state. Leaving out the second argument means that the document holds no
    // streams beyond the given scene's, so selecting nothing without it amounts to an empty
    // document.
    void select(std::optional<Scene> scene, std::vector<std::shared_ptr<BaseStreamImpl>> others = {}) {
        states_->send(FakeState{std::move(scene), std::move(others)});
    }

    // Null means either that the factory gave nothing or that it gave something other than a fake.
    // Asking counts as a use: for a source already cached it produces a "used" event.
    std::shared_ptr<FakeCapturer> request(const std::shared_ptr<BaseVisibleImpl>& stream) {
        return std::dynamic_pointer_cast<FakeCapturer>(factory_->capturerForStream(stream));
    }

    // Settles first, because events wait in the main queue until the clock runs them. The list is
    // emptied afterwards, so each call reports just what happened since the one before.
    std::vector<std::string> takeEventKinds() {
        clock_.settle();
        std::vector<std::string> kinds;
        for (const auto& event : events_) {
            kinds.push_back(event.kind);
            EXPECT_TRUE(event.onMainThread) << event.kind;
        }
        events_.clear();
        return kinds;
    }

    std::vector<std::string> logLines(LogLevel level) {
        // Maps emergency to critical and every other level to debug, so it gives meaningful
        // results for those two levels alone.
        const auto spd = level == LogLevel::emergency ? spdlog::level::critical : spdlog::level::debug;
        std::vector<std::string> lines;
        for (const auto& line : sink_->lines())
            if (line.level == spd)
                lines.push_back(line.text);
        return lines;
    }

    // Looks into the cache without requesting, since a request would count as a use, announce an
    // event or even make the capturer. The lookup is by semantic identity, so any stream object
    // for the same source will do.
    bool cached(const std::shared_ptr<BaseVisibleImpl>& stream) {
        return factory_->capturerDebug().contains(stream->semanticIdentity());
    }

    // Declared first, so it is constructed before the other members and destroyed after them, the
    // factory included.
    platform::VirtualClock clock_;
    // Starts with no scene and no streams, which is what the factory sees in tests that never call
    // select.
    std::shared_ptr<platform::CurrentValueSubject<FakeState>> states_ =
        std::make_shared<platform::CurrentValueSubject<FakeState>>(FakeState{});
    std::shared_ptr<LifecycleNotificationManager> manager_ = std::make_shared<LifecycleNotificationManager>();
    std::shared_ptr<Logger> log_ = std::make_shared<Logger>("capture");
    std::shared_ptr<testing_support::CapturingLogSink> sink_ = std::make_shared<testing_support::CapturingLogSink>();
    platform::AnyCancellable token_;
    std::vector<Event> events_;
    std::shared_ptr<Factory> factory_;
    // Atomic because makers run on whichever thread makes the request.
    std::atomic<int> madeCount_{0};
    bool movieThrows_ = false;
    // A weak handle: storing it here does not keep the factory alive.
    Makers::Lifecycle lifecycleGiven_;
};

// Every call makes a new stream object, but calls with the same device name share one semantic
// identity. The tests use this to show that sharing goes by source and not by object.
std::shared_ptr<AVFVideoCaptureDeviceStream> camera(const QString& device = "camera-1") {
    return std::make_shared<AVFVideoCaptureDeviceStream>(device, "Camera");
}

// Four requests make three capturers: the second camera stream finds the first one's capturer,
// while two windows with the same title remain separate because a window is identified by its
// stream's id.
TEST_F(CapturerFactoryTest, SourcesAreSharedAcrossScenesAndWindowsAreNot) {
    const auto cameraInA = camera();
    const auto cameraInB = camera(); // another stream object, same device
    const auto windowA = std::make_shared<WindowStream>("Window");
    const auto windowB = std::make_shared<WindowStream>("Window");
    makeFactory();

    const auto first = request(cameraInA);
    const auto second = request(cameraInB);
    const auto w1 = request(windowA);
    const auto w2 = request(windowB);

    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->kind, "videoDevice");
    // The first request, which made the capturer, is not reported as a reuse. Just the second is,
    // and it passes the newly asking stream, not the original one.
    ASSERT_EQ(first->reusedWith.size(), 1u);
    EXPECT_EQ(first->reusedWith[0], cameraInB);
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);
    EXPECT_NE(w1, w2);
    EXPECT_EQ(madeCount_, 3);
    EXPECT_EQ(factory_->capturerDebug().size(), 3u);

    // Events come later, from the main queue, in the order of the changes.
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(takeEventKinds(), (std::vector<std::string>{"added", "used", "added", "added"}));
}

// The file need not exist: the identity comes from the URL, and the fake maker opens nothing.
TEST_F(CapturerFactoryTest, SameImageFileSharesOneCapturer) {
    const auto a = std::make_shared<StaticImageStream>(QUrl::fromLocalFile("/nonexistent/picture.png"));
    const auto b = std::make_shared<StaticImageStream>(QUrl::fromLocalFile("/nonexistent/picture.png"));
    makeFactory();
    const auto first = request(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, "still");
    EXPECT_EQ(request(b), first);
}

TEST_F(CapturerFactoryTest, ExpiryTickKeepsWhatTheSelectedSceneShowsAndDropsTheRest) {
    const auto cam = camera();
    const auto window = std::make_shared<WindowStream>("Window");
    const auto mic = std::make_shared<AVFAudioCaptureDeviceStream>("Microphone");
    const Scene withBoth("Both", {cam, window, mic});
    // Holds a different camera object from the one requested below, so the camera survives the
    // scene change by its identity and not by its pointer.
    const Scene cameraOnly("Camera only", {camera(), mic});
    select(withBoth);
    makeFactory();
    const auto camCapturer = request(cam);
    const auto windowCapturer = request(window);
    takeEventKinds();

    // Kept while shown, though nobody asks again.
    clock_.advance(2s);
    clock_.advance(2s);
    EXPECT_TRUE(cached(cam));
    EXPECT_TRUE(cached(window));
    EXPECT_TRUE(takeEventKinds().empty());

    // The window leaves the selected scene: it goes at the next tick, not before.
    select(cameraOnly);
    // The scene changed at 4 s, so the next tick falls at 6 s. At 5.9 s the window is still
    // cached, and the last 100 ms bring the tick that drops it.
    clock_.advance(1900ms);
    EXPECT_TRUE(cached(window));
    clock_.advance(100ms);
    EXPECT_FALSE(cached(window));
    EXPECT_TRUE(cached(cam));
    EXPECT_EQ(windowCapturer->destroyed, 1);
    EXPECT_EQ(camCapturer->destroyed, 0);
    // The events are read directly here because the capturer itself is compared, not just the
    // kind. Advancing the clock has already delivered them.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].kind, "removed");
    EXPECT_EQ(events_[0].capturer, windowCapturer);
    events_.clear();

    // No scene selected (a click on the storyboard's empty space): the output goes on showing the scene selected
    // last, whose capturers stay for as long as that lasts, and are handed out again when it is selected again.
    select(std::nullopt, cameraOnly.streams);
    // Passes three ticks, at 8, 10 and 12 s, so keeping the capturer is not a matter of one
    // period's grace.
    clock_.advance(6s);
    EXPECT_TRUE(cached(cam));
    EXPECT_EQ(camCapturer->destroyed, 0);
    EXPECT_TRUE(takeEventKinds().empty());
    select(cameraOnly);
    EXPECT_EQ(request(cam), camCapturer);

    // Another scene selected: what only the one before showed goes at the next tick.
    select(Scene("Empty", {}));
    clock_.advance(2s);
    EXPECT_TRUE(factory_->capturerDebug().empty());
    EXPECT_EQ(camCapturer->destroyed, 1);
    // Still 1: the window capturer dropped earlier is not told a second time.
    EXPECT_EQ(windowCapturer->destroyed, 1);
    // The "used" comes from the request made when the scene was selected again, the "removed" from
    // the tick after the empty scene was selected.
    EXPECT_EQ(takeEventKinds(), (std::vector<std::string>{"used", "removed"}));

    // A new request after removal makes a new capturer.
    const auto again = request(cam);
    // The test still holds the old capturer, so its address cannot have been reused and comparing
    // the pointers is conclusive.
    EXPECT_NE(again, camCapturer);
    EXPECT_EQ(takeEventKinds(), (std::vector<std::string>{"added"}));
}

// The scene selected last deleted (or every scene cleared away) while none is selected: its camera does not stay on.
TEST_F(CapturerFactoryTest, TheLastScenesCapturersGoOnceItsStreamsLeaveTheDocument) {
    const auto cam = camera();
    const auto window = std::make_shared<WindowStream>("Window");
    const Scene shown("Shown", {cam, window});
    select(shown);
    makeFactory();
    const auto camCapturer = request(cam);
    const auto windowCapturer = request(window);

    // Nothing selected; the window's input removed from the document, the camera's kept.
    select(std::nullopt, {cam});
    // At this tick the state's lookup by id still finds the camera among the other streams but
    // returns null for the window. Of the last scene's streams, just those still in the document
    // hold on to their capturers.
    clock_.advance(2s);
    EXPECT_TRUE(cached(cam));
    EXPECT_FALSE(cached(window));
    EXPECT_EQ(windowCapturer->destroyed, 1);

    // The scene itself deleted: nothing of it is in the document any more.
    select(std::nullopt);
    clock_.advance(2s);
    EXPECT_TRUE(factory_->capturerDebug().empty());
    EXPECT_EQ(camCapturer->destroyed, 1);
}

// Without an earlier selection there is no last scene to fall back on, so even a capturer
// requested moments ago goes at the first tick.
TEST_F(CapturerFactoryTest, WhileNoSceneWasEverSelectedNothingIsKept) {
    makeFactory();
    const auto cam = request(camera());
    ASSERT_NE(cam, nullptr);
    clock_.advance(2s);
    EXPECT_TRUE(factory_->capturerDebug().empty());
    EXPECT_EQ(cam->destroyed, 1);
}

// Here a scene is selected, but its single stream is not visible, so it protects no capturer and
// the camera, which it does not contain, is dropped.
TEST_F(CapturerFactoryTest, SceneWithOnlyAudioKeepsNothing) {
    const auto cam = camera();
    select(Scene("Audio", {std::make_shared<AVFAudioCaptureDeviceStream>("Microphone")}));
    makeFactory();
    request(cam);
    clock_.advance(2s);
    EXPECT_TRUE(factory_->capturerDebug().empty());
}

TEST_F(CapturerFactoryTest, EachTickMarksEveryVisibleStreamOfTheSelectedScene) {
    const auto cam = camera("camera-7");
    const auto window = std::make_shared<WindowStream>("Window");
    select(Scene("Studio", {cam, std::make_shared<AVFAudioCaptureDeviceStream>("Microphone"), window}));
    makeFactory(); // nothing requested: identities are marked, not capturers
    clock_.advance(2s);
    clock_.advance(2s);
    // A window is marked by its id without braces, a camera by its device name: each line prints
    // the stream's identity, not its title.
    const std::string windowLine =
        "Marking capturer " + window->id().toString(QUuid::WithoutBraces).toStdString() + ", for scene: Studio, as used";
    // Two ticks with two visible streams give four lines, in scene order within each tick, and the
    // microphone gives none. Comparing the whole list also fails on any extra debug line.
    EXPECT_EQ(logLines(LogLevel::debug),
              (std::vector<std::string>{"Marking capturer camera-7, for scene: Studio, as used", windowLine,
                                        "Marking capturer camera-7, for scene: Studio, as used", windowLine}));
}

TEST_F(CapturerFactoryTest, FailingMovieOrStillMakerLogsAnEmergencyAndCachesNothing) {
    movieThrows_ = true;
    Makers makers = fakeMakers();
    // The return type must be written out: a body that just throws would otherwise be deduced to
    // return void, which does not fit the row.
    makers.still = [](const auto&, const auto&) -> Makers::Made { throw std::runtime_error("unreadable"); };
    makeFactory(std::move(makers));
    const auto movie = std::make_shared<AVFURLAssetStream>("Clip"); // no asset: the empty-URL identity
    const auto otherMovie = std::make_shared<AVFURLAssetStream>("Other clip");
    const auto still = std::make_shared<StaticImageStream>(QUrl::fromLocalFile("/nonexistent/picture.png"));

    EXPECT_EQ(factory_->capturerForStream(movie), nullptr);
    // Both movies share the empty-URL identity, yet the maker is tried again and logs again, which
    // shows that a failure is not remembered for the source.
    EXPECT_EQ(factory_->capturerForStream(otherMovie), nullptr);
    EXPECT_EQ(factory_->capturerForStream(still), nullptr);

    const auto lines = logLines(LogLevel::emergency);
    ASSERT_EQ(lines.size(), 3u);
    for (int i : {0, 1}) {
        // Searching backwards from position 0 can match at index 0 alone, so this tests for a
        // prefix.
        EXPECT_EQ(lines[i].rfind("Failed to create movie capturer for AVFURLAssetStream", 0), 0u) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(". Error: NoURL")) << lines[i];
    }
    EXPECT_EQ(lines[2].rfind("Failed to create still/static/pic capturer for StaticImageStream", 0), 0u) << lines[2];
    // For a standard exception the line ends with the exception's own message, while the movie
    // error above ends with the name of its error value.
    EXPECT_TRUE(lines[2].ends_with(". Error: unreadable")) << lines[2];
    EXPECT_TRUE(factory_->capturerDebug().empty());
    EXPECT_TRUE(takeEventKinds().empty());
}

// A maker may return null without throwing. That is neither cached nor logged as an emergency, so
// the second request calls the maker again and the count reaches 2.
TEST_F(CapturerFactoryTest, MakerGivingNothingIsAskedAgainNextTime) {
    Makers makers = fakeMakers();
    int asked = 0;
    makers.window = [&](const auto&, const auto&) -> Makers::Made {
        ++asked;
        return nullptr;
    };
    makeFactory(std::move(makers));
    const auto window = std::make_shared<WindowStream>("Window");
    EXPECT_EQ(factory_->capturerForStream(window), nullptr);
    EXPECT_EQ(factory_->capturerForStream(window), nullptr);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(factory_->capturerDebug().empty());
    EXPECT_TRUE(takeEventKinds().empty());
    EXPECT_TRUE(logLines(LogLevel::emergency).empty());
}

// If the factory tested for a base class ahead of a class derived from it, the derived stream
// would land in the wrong row, and the recorded kind would reveal it.
TEST_F(CapturerFactoryTest, EachStreamClassGoesToItsOwnMakerSubclassFirst) {
    makeFactory();
    const std::vector<std::pair<std::shared_ptr<BaseVisibleImpl>, std::string>> cases = {
        {std::make_shared<AVFScreenStream>("Screen"), "screen"},
        {std::make_shared<AVFURLAssetStream>("Clip"), "movie"},
        {std::make_shared<StaticImageStream>(QUrl::fromLocalFile("/nonexistent/a.png")), "still"},
        {camera(), "videoDevice"},
        {std::make_shared<URLStream>("Web page"), "webPage"},
        {std::make_shared<AppStream>("Application"), "application"},
        {std::make_shared<WindowStream>("Window"), "window"},
    };
    for (const auto& [stream, kind] : cases) {
        const auto capturer = std::dynamic_pointer_cast<FakeCapturer>(factory_->capturerForSpecificStream(stream));
        ASSERT_NE(capturer, nullptr) << kind;
        EXPECT_EQ(capturer->kind, kind);
        // The maker must receive the very stream that was passed in, not an equal one.
        EXPECT_EQ(capturer->stream, stream) << kind;
    }
    // Made without touching the cache.
    EXPECT_TRUE(factory_->capturerDebug().empty());
    // The application capturers get the factory itself, held weakly.
    EXPECT_EQ(lifecycleGiven_.lock(), std::static_pointer_cast<StreamLifecycle>(factory_));
    // The factory passes on the publisher of the manager it was created with, so listeners through
    // either one hear the same events.
    EXPECT_EQ(lifecycleGiven_.lock()->lifecycleEvents(), manager_->lifecycleEvents());
}

TEST_F(CapturerFactoryTest, StreamOfAnUnknownClassGetsNoCapturerAndALogLine) {
    makeFactory();
    const auto plain = std::make_shared<BaseVideoImpl>("Plain video");
    EXPECT_EQ(factory_->capturerForStream(plain), nullptr);
    // Scans the lines of every level, so the test does not depend on the level the message is
    // logged at.
    bool logged = false;
    for (const auto& line : sink_->lines())
        logged = logged || line.text == "capturerForStream(stream:) has not been implemented for BaseVideoImpl";
    EXPECT_TRUE(logged);
    EXPECT_EQ(madeCount_, 0);
}

TEST_F(CapturerFactoryTest, WorkCycleDropsWhatItDidNotAskFor) {
    const auto cam = camera();
    const auto window = std::make_shared<WindowStream>("Window");
    // The selected scene shows both: only the work cycle drops.
    select(Scene("Both", {cam, window}));
    makeFactory();
    std::shared_ptr<FakeCapturer> camCapturer, windowCapturer;
    // The callback is the work cycle: the factory runs it and afterwards drops the cached
    // capturers that were not requested during it. Both are requested here, so both stay.
    factory_->syncCachedCompositors([&] {
        camCapturer = request(cam);
        windowCapturer = request(window);
    });
    EXPECT_EQ(factory_->capturerDebug().size(), 2u);

    // The window goes at once although the selected scene shows it and no tick has passed: a
    // cycle's requests decide, not the selection.
    factory_->syncCachedCompositors([&] { request(cam); });
    EXPECT_TRUE(cached(cam));
    EXPECT_FALSE(cached(window));
    EXPECT_EQ(windowCapturer->destroyed, 1);

    factory_->syncCachedCompositors([] {});
    EXPECT_TRUE(factory_->capturerDebug().empty());
    EXPECT_EQ(camCapturer->destroyed, 1);
    // In order: two made in the first cycle, the camera used and the window removed in the second,
    // the camera removed in the empty third.
    EXPECT_EQ(takeEventKinds(), (std::vector<std::string>{"added", "added", "used", "removed", "removed"}));
}

TEST_F(CapturerFactoryTest, NothingIsAnnouncedOrExpiredOnceTheFactoryIsGone) {
    const auto cam = camera();
    makeFactory();
    const auto capturer = request(cam);
    request(cam);
    std::weak_ptr<Factory> weak = factory_;
    // Released while an "added" and a "used" event are still waiting in the main queue. That the
    // weak pointer expires at once shows that the queued work does not keep the factory alive.
    factory_.reset();
    EXPECT_TRUE(weak.expired());
    clock_.advance(4s);
    EXPECT_TRUE(events_.empty());
    // Ending the factory does not tell its cached capturers that they are destroyed; that call
    // belongs to expiry and to the work cycle.
    EXPECT_EQ(capturer->destroyed, 0);
}

TEST_F(CapturerFactoryTest, ConstructorAskingForItsOwnSourceDoesNotLeaveARunningCapturerBehind) {
    const auto cam = camera();
    Makers makers = fakeMakers();
    std::vector<std::shared_ptr<FakeCapturer>> made;
    // The capturer is stored before the size is checked, so just the first call asks the factory
    // again. The nested call finds size 2 and returns, which ends the recursion.
    makers.videoDevice = [&](const auto&, const auto& stream) -> Makers::Made {
        auto capturer = std::make_shared<FakeCapturer>("videoDevice", stream);
        made.push_back(capturer);
        if (made.size() == 1)
            factory_->capturerForStream(stream); // makes and caches a second one meanwhile
        return capturer;
    };
    makeFactory(std::move(makers));
    // Traced: the outer maker builds made[0], and its nested request builds and caches made[1].
    // Back outside, the cache is already filled, so made[0] is told it is destroyed and the caller
    // gets made[1] as a reuse, hence one "added" and one "used". The nested request comes from the
    // thread that is making the capturer, so waiting for that maker would hang.
    const auto outer = request(cam);
    ASSERT_EQ(made.size(), 2u);
    // The one cached first stays (its maker's inner caller may hold it); the outer one never runs.
    EXPECT_EQ(outer, made[1]);
    EXPECT_EQ(factory_->capturerDebug().at(cam->semanticIdentity()), outer);
    EXPECT_EQ(made[0]->destroyed, 1);
    EXPECT_EQ(outer->destroyed, 0);
    ASSERT_EQ(outer->reusedWith.size(), 1u);
    EXPECT_EQ(outer->reusedWith[0], cam);
    EXPECT_EQ(takeEventKinds(), (std::vector<std::string>{"added", "used"}));
}

// A camera maker whose first call waits until `released` (and then fails, when `thenFails`); it counts its calls.
auto firstCallHeldUntil(std::shared_future<void> released, std::atomic<int>& calls, bool thenFails) {
    // The counter is held by reference and must outlive every call of the maker. The future is
    // copied, so each copy of the maker can wait on it.
    return [released, &calls, thenFails](const auto&, const auto& stream) -> Makers::Made {
        // Counted before the wait, so a test that sees 1 knows that the first call is inside the
        // maker and held there.
        if (calls++ == 0) {
            // The time limit turns a release that never comes into a failed expectation instead of
            // a hung test.
            EXPECT_EQ(released.wait_for(10s), std::future_status::ready);
            if (thenFails)
                throw std::runtime_error("no camera");
        }
        return std::make_shared<FakeCapturer>("videoDevice", stream);
    };
}

// A second thread asking for a source while the first is still making its capturer waits for that one and gets
// it: only one capturer is ever made, so only one opens the source.
TEST_F(CapturerFactoryTest, ASecondThreadAskingWhileTheFirstMakesGetsTheFirstsCapturer) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    Makers makers = fakeMakers();
    makers.videoDevice = firstCallHeldUntil(released, calls, /*thenFails=*/false);
    makeFactory(std::move(makers));
    const auto streamA = camera();
    const auto streamB = camera(); // the same device

    auto first = std::async(std::launch::async, [&] { return request(streamA); });
    // Makes sure the first thread is already in its maker before the second starts; otherwise the
    // second could become the one that makes the capturer.
    while (calls.load() == 0)
        std::this_thread::yield();
    auto second = std::async(std::launch::async, [&] { return request(streamB); });
    // The second request waits for the first maker instead of making one of its own.
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(calls.load(), 1);
    release.set_value();
    // Longer than the maker's own 10 s limit, so a stuck maker reports its failure before this
    // wait gives up.
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    const auto firstGot = first.get();
    const auto secondGot = second.get();

    ASSERT_NE(firstGot, nullptr);
    EXPECT_EQ(secondGot, firstGot);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(firstGot->destroyed, 0);
    // The waiting request ends as an ordinary reuse, with the second stream object, just as if it
    // had come after the capturer was cached.
    ASSERT_EQ(firstGot->reusedWith.size(), 1u);
    EXPECT_EQ(firstGot->reusedWith[0], streamB);
    EXPECT_EQ(factory_->capturerDebug().at(streamA->semanticIdentity()), firstGot);
    EXPECT_EQ(takeEventKinds(), (std::vector<std::string>{"added", "used"}));
}

// A maker that gives nothing or throws frees the source: the request that waited for it makes its own.
TEST_F(CapturerFactoryTest, AWaitingRequestMakesItsOwnWhenTheFirstMakerFails) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    Makers makers = fakeMakers();
    makers.videoDevice = firstCallHeldUntil(released, calls, /*thenFails=*/true);
    makeFactory(std::move(makers));
    auto first = std::async(std::launch::async, [&] { return request(camera()); });
    while (calls.load() == 0)
        std::this_thread::yield();
    // There is no need to know that this thread is already waiting before the release. Whether it
    // arrives before or after the failure, it has to make its own capturer, so the count is 2
    // either way.
    auto second = std::async(std::launch::async, [&] { return request(camera()); });
    release.set_value();
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    // A camera maker's exception reaches the caller that ran it, unlike those of the movie and
    // still makers, which the factory turns into a log line and a null result.
    EXPECT_THROW(first.get(), std::runtime_error);
    EXPECT_NE(second.get(), nullptr);
    EXPECT_EQ(calls.load(), 2);
}

// A capturer told it is reused asks for another source that a second thread is making. It runs while its
// thread holds the factory's lock, which the other maker's thread needs to cache what it made: the request must
// not wait for that maker. Hung threads are left behind (detached) so that the failure is reported.
TEST_F(CapturerFactoryTest, ACapturerAskingForASourceBeingMadeElsewhereWhileReusedDoesNotWaitForIt) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<int> secondCalls{0};
    Makers makers = fakeMakers();
    makers.videoDevice = [&, released](const auto&, const auto& stream) -> Makers::Made {
        // Just the first call for the second camera is held. Because of the short circuit, calls
        // for the first camera are neither counted nor delayed. The 120 s limit exceeds the 60 s
        // the test waits, so a reuse that depends on this maker is noticed before the maker lets
        // go by itself.
        if (stream->semanticIdentity() == camera("camera-2")->semanticIdentity() && secondCalls++ == 0)
            released.wait_for(120s);
        return std::make_shared<FakeCapturer>("videoDevice", stream);
    };
    makeFactory(std::move(makers));
    const auto first = request(camera("camera-1"));
    ASSERT_NE(first, nullptr);
    std::promise<void> askedInside;
    first->whenReused = [&] {
        // Signalled before the inner request, so the test can tell a reuse that never got here
        // from one that got stuck in the request. A promise can be set just once, so this callback
        // may run only once.
        askedInside.set_value();
        factory_->capturerForStream(camera("camera-2"));
    };

    // Shared with the thread by value, so a thread that outlasts the test body still has a valid
    // promise to set.
    auto making = std::make_shared<std::promise<void>>();
    auto made = making->get_future();
    std::thread([this, making] {
        request(camera("camera-2"));
        making->set_value();
    }).detach();
    // The reuse must not start until the second camera's maker is running, or the inner request
    // would simply make that capturer itself.
    while (secondCalls.load() == 0)
        std::this_thread::yield();
    auto reusing = std::make_shared<std::promise<void>>();
    auto reused = reusing->get_future();
    std::thread([this, reusing] {
        request(camera("camera-1"));
        reusing->set_value();
    }).detach();
    EXPECT_EQ(askedInside.get_future().wait_for(60s), std::future_status::ready) << "the reuse never asked";
    // The reuse, inner request and all, ends while the maker is still held.
    const bool reusedWhileMaking = reused.wait_for(60s) == std::future_status::ready;
    // Released before the result is asserted, so the held maker can finish even if the next line
    // ends the test.
    release->set_value();
    ASSERT_TRUE(reusedWhileMaking) << "the reuse waited for the maker";
    ASSERT_EQ(made.wait_for(60s), std::future_status::ready) << "the maker waited for the lock";
    const auto cached = factory_->capturerDebug();
    EXPECT_TRUE(cached.contains(camera("camera-2")->semanticIdentity()));
    // The cache keeps this capturer beyond the test body, while the callback refers to a local
    // promise, so the callback is removed before that promise goes.
    first->whenReused = nullptr;
}

TEST_F(CapturerFactoryTest, RequestsFromManyThreadsShareOneCapturerPerSource) {
    select(Scene("Studio", {camera()}));
    // Guards the list because makers for different sources can run on several worker threads at
    // once.
    std::mutex madeMutex;
    std::vector<std::shared_ptr<FakeCapturer>> made;
    Makers makers = fakeMakers();
    auto keep = [&](const std::shared_ptr<BaseStreamImpl>& stream) -> Makers::Made {
        auto capturer = std::make_shared<FakeCapturer>("any", stream);
        std::lock_guard lock(madeMutex);
        made.push_back(capturer);
        return capturer;
    };
    makers.videoDevice = [keep](const auto&, const auto& stream) { return keep(stream); };
    makers.window = [keep](const auto&, const auto& stream) { return keep(stream); };
    makeFactory(std::move(makers));
    // Just the first source is in the scene selected below. The other two are left open to expiry,
    // so they are dropped and made again while the workers ask for them.
    const std::vector<std::shared_ptr<BaseVisibleImpl>> streams = {camera(), camera("camera-2"),
                                                                   std::make_shared<WindowStream>("Window")};
    std::atomic<bool> stop{false};
    std::vector<std::future<void>> workers;
    for (int t = 0; t < 3; ++t)
        workers.push_back(std::async(std::launch::async, [&] {
            // Three workers make up to 200 rounds over three sources, 1800 requests in all, and
            // each must get a capturer whatever the main thread drops meanwhile.
            for (int i = 0; i < 200 && !stop; ++i)
                for (const auto& stream : streams)
                    ASSERT_NE(factory_->capturerForStream(stream), nullptr);
        }));
    for (int i = 0; i < 50; ++i) {
        // Expiry is called straight from this thread, without moving the clock, so that it runs
        // against the workers' requests as often as possible.
        factory_->lruExpireOldCapturers();
        factory_->syncCachedCompositors([&] { factory_->capturerForStream(streams[0]); });
        // Odd rounds select nothing and leave the document empty; even rounds bring back the scene
        // with a new camera object of the same identity.
        select(i % 2 ? std::nullopt : std::optional<Scene>(Scene("Studio", {camera()})));
    }
    for (auto& worker : workers)
        ASSERT_EQ(worker.wait_for(20s), std::future_status::ready);
    stop = true;
    // Whatever is left is one capturer per source; every other capturer made was told it is dropped, once.
    clock_.settle();
    const auto cache = factory_->capturerDebug();
    EXPECT_LE(cache.size(), streams.size());
    std::set<AbstractCapturer*> cachedNow;
    for (const auto& [identity, capturer] : cache)
        cachedNow.insert(capturer.get());
    // Zero for a capturer outside the cache would mean that it was lost without being stopped, and
    // 2 that it was dropped twice.
    for (const auto& capturer : made)
        EXPECT_EQ(capturer->destroyed, cachedNow.contains(capturer.get()) ? 0 : 1);
}

TEST_F(CapturerFactoryTest, RealMakersGiveNoCapturerForAnInputWithoutItsSource) {
    makeFactory(applicationCapturerMakers<FakeState>());
    const std::vector<std::pair<std::shared_ptr<BaseVisibleImpl>, std::string>> cases = {
        {std::make_shared<AVFURLAssetStream>("Clip"), "Failed to create movie capturer for AVFURLAssetStream"},
        {std::make_shared<StaticImageStream>(QString("Picture")),
         "Failed to create still/static/pic capturer for StaticImageStream"},
    };
    for (const auto& [stream, start] : cases) {
        // Emptied for each case, so that the count of exactly one emergency line applies to this
        // stream alone.
        sink_->clear();
        EXPECT_EQ(factory_->capturerForStream(stream), nullptr);
        const auto lines = logLines(LogLevel::emergency);
        ASSERT_EQ(lines.size(), 1u) << start;
        EXPECT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(". Error: NoURL")) << lines[0];
    }
    // A screen input without a screen gets no capturer either.
    EXPECT_EQ(factory_->capturerForStream(std::make_shared<AVFScreenStream>("Screen")), nullptr);
    EXPECT_TRUE(factory_->capturerDebug().empty());
    EXPECT_TRUE(takeEventKinds().empty());
}

TEST(ApplicationCapturerMakersTest, EveryRowIsFilled) {
    const auto makers = applicationCapturerMakers<FakeState>();
    // Checks just that each of the seven rows holds something callable. None is called, so no
    // device, file or window is needed.
    EXPECT_TRUE(makers.screen && makers.movie && makers.still && makers.videoDevice && makers.webPage && makers.application &&
                makers.window);
}

} // namespace
