#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mbw {
namespace {

using platform::DispatchQueue;

class TestCapturer final : public AbstractCapturer {};

// What a subscriber heard, in a comparable form: "<case>" plus the capturer's tag or the scenes' names.
struct Recorder {
    explicit Recorder(const LifecycleNotificationManager& manager)
        : token(manager.lifecycleEvents()->sink([this](const LifecycleEvent& event) { events.push_back(event); })) {}

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const LifecycleEvent& event : events) {
            if (const auto* change = event.as<LifecycleEvent::SceneChanged>()) {
                out.push_back("sceneChanged " + (change->previous ? change->previous->name.toStdString() : "-") +
                              " > " + (change->current ? change->current->name.toStdString() : "-"));
            } else {
                const char* kind = event.as<LifecycleEvent::CapturerUsed>()    ? "used"
                                   : event.as<LifecycleEvent::CapturerAdded>() ? "added"
                                                                               : "removed";
                out.push_back(kind);
            }
        }
        return out;
    }

    std::vector<LifecycleEvent> events;
    platform::AnyCancellable token;
};

class LifecycleEvents : public ::testing::Test {
protected:
    void SetUp() override { DispatchQueue::drainMain(); }
    void TearDown() override { DispatchQueue::drainMain(); }

    std::shared_ptr<LifecycleNotificationManager> manager = std::make_shared<LifecycleNotificationManager>();
};

TEST_F(LifecycleEvents, ASubscriberHearsOnlyWhatIsSentAfterItSubscribed) {
    Recorder early(*manager);
    const auto capturer = std::make_shared<TestCapturer>();
    manager->lifecycleEvents()->send(LifecycleEvent::capturerAdded(capturer));
    Recorder late(*manager);
    manager->lifecycleEvents()->send(LifecycleEvent::capturerRemoved(capturer));

    EXPECT_EQ(early.names(), (std::vector<std::string>{"added", "removed"}));
    EXPECT_EQ(late.names(), (std::vector<std::string>{"removed"}));
    ASSERT_EQ(late.events.size(), 1u);
    EXPECT_EQ(late.events[0].capturer(), capturer) << "the live capturer itself, not a copy";
}

// The renderer's side: each row is the scene handed over and the events expected from that step.
TEST_F(LifecycleEvents, OnlyAChangeOfTheRenderedScenesIdentifierIsReported) {
    Scene first;
    first.name = QStringLiteral("A");
    Scene firstEdited = first; // same identifier, a stream moved
    firstEdited.name = QStringLiteral("A'");
    Scene second;
    second.name = QStringLiteral("B");

    struct Step {
        const Scene* scene;
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps = {
        {&first, {"sceneChanged - > A"}},     // the first scene: no previous one
        {&firstEdited, {}},                   // a new version of the same scene
        {&second, {"sceneChanged A' > B"}},   // the previous scene as it was rendered last
        {&second, {}},                        // the same value again
        {&first, {"sceneChanged B > A"}},     // back
    };

    Recorder recorder(*manager);
    RenderedSceneTracker tracker(manager);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        recorder.events.clear();
        tracker.sceneArrived(*steps[i].scene);
        EXPECT_EQ(recorder.names(), steps[i].expected) << "step " << i << " (sent at once, not queued)";
        EXPECT_EQ(DispatchQueue::drainMain(), 0u) << "step " << i;
    }
}

// A stand-in for the capturer factory's cache: changes under its lock, then reports through the manager.
class FakeCapturerCache : public std::enable_shared_from_this<FakeCapturerCache> {
public:
    explicit FakeCapturerCache(std::shared_ptr<LifecycleNotificationManager> manager) : manager_(std::move(manager)) {}

    void add(const std::string& key, std::shared_ptr<AbstractCapturer> capturer) {
        std::lock_guard lock(mutex);
        cache[key] = capturer;
        manager_->sendOnMainQueue(weak_from_this(), LifecycleEvent::capturerAdded(capturer));
    }
    void remove(const std::string& key) {
        std::lock_guard lock(mutex);
        const auto capturer = cache[key];
        cache.erase(key);
        manager_->sendOnMainQueue(weak_from_this(), LifecycleEvent::capturerRemoved(capturer));
    }

    std::mutex mutex;
    std::map<std::string, std::shared_ptr<AbstractCapturer>> cache;

private:
    std::shared_ptr<LifecycleNotificationManager> manager_;
};

TEST_F(LifecycleEvents, ACacheChangeIsReportedOnTheMainQueueAfterItHappenedAndOutsideTheLock) {
    auto factory = std::make_shared<FakeCapturerCache>(manager);
    const auto capturer = std::make_shared<TestCapturer>();
    bool lockWasFree = false;
    bool wasInCache = false;
    platform::AnyCancellable token = manager->lifecycleEvents()->sink([&](const LifecycleEvent& event) {
        ASSERT_TRUE(event.as<LifecycleEvent::CapturerAdded>());
        // A listener that looks into the cache: it must not find the lock held by the change it hears about.
        std::unique_lock lock(factory->mutex, std::try_to_lock);
        lockWasFree = lock.owns_lock();
        wasInCache = lockWasFree && factory->cache.count("cam") == 1 && factory->cache["cam"] == event.capturer();
    });

    factory->add("cam", capturer);
    EXPECT_FALSE(lockWasFree) << "nothing is delivered before the main queue runs";
    EXPECT_EQ(DispatchQueue::drainMain(), 1u);
    EXPECT_TRUE(lockWasFree);
    EXPECT_TRUE(wasInCache);
}

TEST_F(LifecycleEvents, AnEventScheduledByAFactoryThatIsGoneByThenIsDropped) {
    Recorder recorder(*manager);
    auto factory = std::make_shared<FakeCapturerCache>(manager);
    factory->add("cam", std::make_shared<TestCapturer>());
    DispatchQueue::drainMain();
    ASSERT_EQ(recorder.names(), std::vector<std::string>{"added"});

    std::weak_ptr<AbstractCapturer> capturer = factory->cache["cam"];
    factory->remove("cam");
    factory.reset();
    DispatchQueue::drainMain();
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"added"}) << "no capturerRemoved from a destroyed factory";
    recorder.events.clear();
    EXPECT_TRUE(capturer.expired()) << "the dropped event does not keep the capturer alive";
}

TEST_F(LifecycleEvents, ReplacingTheSubjectCutsOffItsSubscribersAndScheduledEventsGoToTheNewOne) {
    Recorder before(*manager);
    auto factory = std::make_shared<FakeCapturerCache>(manager);
    factory->add("cam", std::make_shared<TestCapturer>()); // scheduled before the replacement

    manager->setLifecycleEvents(std::make_shared<LifecycleNotificationManager::Subject>());
    Recorder after(*manager);
    DispatchQueue::drainMain();
    manager->setLifecycleEvents(nullptr); // ignored
    manager->lifecycleEvents()->send(LifecycleEvent::capturerUsed(factory->cache["cam"]));

    EXPECT_TRUE(before.names().empty());
    EXPECT_EQ(after.names(), (std::vector<std::string>{"added", "used"}));
}

} // namespace
} // namespace mbw
