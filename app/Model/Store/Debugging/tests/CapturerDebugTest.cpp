/*
 * Tests the capturer list and its once-a-second refresh against a real capturer factory, with fake
 * capturers and a virtual clock in place of real time. addCapturer feeds the factory, whose events
 * pass through the observed wrapper; the wrapper's announcements reach both the fixture's counter
 * and any view under test. Tests therefore advance the clock to make a refresh happen, and can
 * check the exact millisecond at which it does.
 */
#include "app/Model/Store/Debugging/CapturerDebug.h"

#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>

#include <chrono>
#include <memory>
#include <vector>

using namespace mbw;
using namespace std::chrono_literals;

namespace {

struct FakeState {
    std::optional<Scene> scene;
    // Neither lookup finds a stream; the selected scene is the one thing this state can tell the
    // factory.
    std::shared_ptr<BaseStreamImpl> latestOf(const BaseStreamImpl&) const { return nullptr; }
    std::shared_ptr<BaseStreamImpl> latestOf(std::optional<QUuid>) const { return nullptr; }
    std::optional<Scene> selectedScene() const { return scene; }
};

class NoNames final : public MovieCapableActions {
public:
    QString nameForObjectWithID(const QUuid&) const override { return "unnamed"; }
};

class FakeWindowCapturer final : public AbstractCapturer {};

using Factory = MBWCapturerFactory<FakeState>;
using Observed = ObservableCapturerFactory<FakeState>;

class CapturerDebugTest : public ::testing::Test {
protected:
    CapturerDebugTest() {
        CapturerMakers<FakeState> makers;
        // Just the window maker is replaced, which is why the tests use window streams alone: no
        // real window is captured.
        makers.window = [](const auto&, const auto&) { return std::make_shared<FakeWindowCapturer>(); };
        factory_ = Factory::create({*states_, std::make_shared<NoNames>()}, manager_, std::move(makers));
        observed_ = Observed::create(factory_);
        // Counts announcements apart from any view, so a test can tell a missing announcement from
        // a view that did not reload.
        token_ = observed_->objectWillChange().sink([this](const platform::Unit&) { ++refreshes_; });
    }
    ~CapturerDebugTest() override {
        // The counter is cut off first, so nothing announced during teardown touches it. The
        // wrapper and the factory go next, and the clock then runs what they left queued while it
        // still exists.
        token_.cancel();
        observed_.reset();
        factory_.reset();
        clock_.settle();
    }

    // Each new window stream is a source of its own: one capturer made, one "added" event. The selected scene
    // holds every stream made, so the factory's 2 s expiry keeps their capturers.
    std::shared_ptr<WindowStream> addCapturer() {
        auto stream = std::make_shared<WindowStream>(QStringLiteral("Window"));
        streams_.push_back(stream);
        // The state goes out before the capturer is asked for, so the new stream already belongs
        // to the selected scene. The whole list is sent each time: after three calls the scene
        // holds three streams.
        states_->send(FakeState{Scene(QStringLiteral("Selected"), streams_)});
        EXPECT_TRUE(factory_->capturerForStream(stream));
        return stream;
    }

    // Declared first, so it is in place before the other members are made and is destroyed after
    // them.
    platform::VirtualClock clock_;
    std::shared_ptr<platform::CurrentValueSubject<FakeState>> states_ =
        std::make_shared<platform::CurrentValueSubject<FakeState>>(FakeState{});
    std::shared_ptr<LifecycleNotificationManager> manager_ = std::make_shared<LifecycleNotificationManager>();
    std::shared_ptr<Factory> factory_;
    std::shared_ptr<Observed> observed_;
    platform::AnyCancellable token_;
    int refreshes_ = 0;
    std::vector<StreamRef> streams_;
};

TEST_F(CapturerDebugTest, ABurstWithinOneSecondGivesOneRefreshShowingTheCacheAtThatMoment) {
    CapturerDebug view(observed_);
    EXPECT_TRUE(view.lines().isEmpty());

    addCapturer();
    addCapturer();
    // Delivers the first events at time 0, from which the second is counted.
    clock_.settle();
    clock_.advance(400ms);
    addCapturer(); // still within the second the first event opened
    clock_.settle();
    EXPECT_EQ(refreshes_, 0);
    EXPECT_TRUE(view.lines().isEmpty());

    // 400 ms and 599 ms make 999 ms, one short of the interval; the next step reaches it exactly.
    // Had the third event restarted the wait, the refresh would come at 1400 ms instead.
    clock_.advance(599ms);
    EXPECT_EQ(refreshes_, 0);
    clock_.advance(1ms);
    EXPECT_EQ(refreshes_, 1);
    // The view's first fill is not counted, so 1 means it reloaded for this announcement alone.
    EXPECT_EQ(view.refreshCount(), 1);
    EXPECT_EQ(view.lines().size(), 3);

    // Quiet: nothing more.
    clock_.advance(5s);
    EXPECT_EQ(refreshes_, 1);

    // Dropping them all is the next burst: one more refresh, an empty list again.
    factory_->syncCachedCompositors({});
    clock_.advance(1s);
    EXPECT_EQ(refreshes_, 2);
    EXPECT_TRUE(view.lines().isEmpty());
}

TEST_F(CapturerDebugTest, EndlessEventsRefreshOncePerSecondAndNeverStarve) {
    const auto stream = addCapturer();
    for (int tick = 0; tick < 50; ++tick) { // 5 s of a reuse every 100 ms
        clock_.advance(100ms);
        factory_->capturerForStream(stream);
    }
    // Closes the interval the last reuse may have opened, 6 s in all. With each interval opened
    // right as the last one ends, refreshes fall at 1, 2, 3, 4, 5 and 6 s; a slightly later
    // opening can cost one, hence 5 or 6. A wait restarted by every event would give a single
    // refresh.
    clock_.advance(1s);
    EXPECT_GE(refreshes_, 5);
    EXPECT_LE(refreshes_, 6);
}

TEST_F(CapturerDebugTest, TheListShowsEveryCachedCapturerOnceInAStableOrder) {
    addCapturer();
    addCapturer();
    clock_.advance(1s);
    // Made after the refresh has passed, so its lines come from the constructor's own reading of
    // the list.
    CapturerDebug view(observed_);
    const QStringList first = view.lines();
    ASSERT_EQ(first.size(), 2);
    // Both capturers are of one class, so the address alone tells the lines apart.
    EXPECT_NE(first[0], first[1]);
    for (const QString& line : first)
        EXPECT_TRUE(line.startsWith(QStringLiteral("<FakeWindowCapturer: 0x"))) << line.toStdString();

    // A reuse refreshes the view; the same capturers keep their lines in their places.
    factory_->capturerForStream(std::dynamic_pointer_cast<BaseVisibleImpl>(streams_.front()));
    clock_.advance(1s);
    EXPECT_EQ(view.lines(), first);
}

TEST_F(CapturerDebugTest, TheViewUsesASmallerFontThanTheApplication) {
    addCapturer();
    clock_.advance(1s);
    CapturerDebug view(observed_);
    const auto labels = view.widget()->findChildren<QLabel*>();
    // Stops the test here on a mismatch, as front() on an empty list is undefined.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_LT(QFontInfo(labels.front()->font()).pointSizeF(), QFontInfo(QApplication::font()).pointSizeF());
}

TEST_F(CapturerDebugTest, AWrapperGoneBeforeItsRefreshAnnouncesNothing) {
    addCapturer();
    // Lets the event arrive, so that a refresh is already waiting when the wrapper goes.
    clock_.settle();
    std::weak_ptr<Observed> weak = observed_;
    observed_.reset(); // the refresh subscription held it only weakly
    EXPECT_TRUE(weak.expired());
    // Goes past the time the refresh was due, so a count of 0 means it was dropped and not merely
    // late.
    clock_.advance(2s);
    EXPECT_EQ(refreshes_, 0);
}

} // namespace
