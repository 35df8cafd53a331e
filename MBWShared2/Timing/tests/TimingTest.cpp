#include "MBWShared2/Timing/Debounce.h"
#include "MBWShared2/Timing/DispatchLock.h"
#include "MBWShared2/Timing/MBWTimer2.h"
#include "MBWShared2/Timing/NormalLock.h"
#include "MBWShared2/Timing/PostChangedOnMain.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "testing/Rendezvous.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

namespace {

struct TimerTest : ::testing::Test {
    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("timer");
    std::vector<Ms> firedAt;

    std::unique_ptr<mbw::MBWTimer2> makeTimer(float interval) {
        return std::make_unique<mbw::MBWTimer2>([this] { firedAt.push_back(clock.elapsed()); }, interval, false,
                                                queue);
    }
};

} // namespace

TEST_F(TimerTest, RunsAtOnceThenEverySecondAndStopsAndResumes) {
    auto timer = makeTimer(1.0f);
    clock.advance(5s);
    EXPECT_TRUE(firedAt.empty()) << "a timer does not run before start()";

    timer->start();
    clock.advance(2s);
    EXPECT_EQ(firedAt, (std::vector<Ms>{5000ms, 6000ms, 7000ms}));

    timer->stop();
    timer->stop();
    clock.advance(3s);
    EXPECT_EQ(firedAt.size(), 3u);

    // A firing that fell due while stopped arrives at once, then the old schedule goes on.
    timer->start();
    clock.settle();
    EXPECT_EQ(firedAt.back(), 10000ms);
    clock.advance(1s);
    EXPECT_EQ(firedAt.back(), 11000ms);
    EXPECT_EQ(firedAt.size(), 5u);
}

TEST_F(TimerTest, ChangingTheIntervalOfARunningTimerFiresAtOnceThenOnTheNewPeriod) {
    auto timer = makeTimer(1.0f);
    timer->start();
    clock.advance(400ms);
    timer->setInterval(0.25f);
    clock.advance(600ms);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 400ms, 650ms, 900ms}));
    EXPECT_FLOAT_EQ(timer->interval(), 0.25f);
}

TEST(MBWTimer2PeriodTest, IntervalToMilliseconds) {
    struct Row {
        float interval;
        std::int64_t milliseconds;
    };
    const Row rows[] = {{1.0f, 1000}, {1.0f / 15.0f, 66}, {0.0015f, 1}, {0.0004f, 0}, {2.0f, 2000}, {-1.0f, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(mbw::MBWTimer2::periodMilliseconds(row.interval), row.milliseconds) << row.interval;
}

TEST_F(TimerTest, LevelMonitorPeriodFiresEvery66Milliseconds) {
    auto timer = makeTimer(1.0f / 15.0f);
    timer->start();
    clock.advance(200ms);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 66ms, 132ms, 198ms}));
}

TEST_F(TimerTest, SubMillisecondIntervalFiresOnceInsteadOfSpinning) {
    auto timer = makeTimer(0.0004f);
    timer->start();
    clock.advance(100ms);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms}));
}

TEST_F(TimerTest, ReleasedTimersTearDownCleanlyAndNeverRunAgain) {
    {
        auto neverStarted = makeTimer(1.0f);
    }
    {
        auto stopped = makeTimer(1.0f);
        stopped->start();
        stopped->stop();
    }
    {
        auto running = makeTimer(0.1f);
        running->start();
        clock.scheduler()->advance(0ms); // a firing is queued but not yet run
        EXPECT_EQ(queue->pendingCount(), 1u);
    }
    clock.advance(1s);
    EXPECT_TRUE(firedAt.empty());
}

TEST_F(TimerTest, CleanUpDoesNotCallItsBlock) {
    auto timer = makeTimer(1.0f);
    bool called = false;
    timer->cleanUp([&] { called = true; });
    clock.advance(1s);
    EXPECT_FALSE(called);
}

TEST(MBWTimer2RealTest, DestroyingWaitsForARunningWorkBlock) {
    std::atomic<bool> inside{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> ranAfterDestruction{false};
    auto timer = std::make_unique<mbw::MBWTimer2>(
        [&] {
            if (destroyed.load())
                ranAfterDestruction = true;
            inside = true;
            std::this_thread::sleep_for(5ms); // holds the work block open while the owner lets go
            inside = false;
        },
        0.001f);
    timer->start();
    while (!inside.load())
        std::this_thread::yield();
    timer.reset();
    destroyed = true;
    EXPECT_FALSE(inside.load());
    std::this_thread::sleep_for(20ms); // would be long enough for several more firings
    EXPECT_FALSE(ranAfterDestruction.load());
}

TEST(DebounceTest, OnlyTheLastOfABurstRunsDelayAfterIt) {
    platform::VirtualClock clock;
    auto queue = clock.makeQueue();
    mbw::Debounce debounce(0.5);
    std::vector<std::pair<int, Ms>> ran;
    for (int i = 1; i <= 5; ++i) {
        debounce.run([&, i] { ran.emplace_back(i, clock.elapsed()); }, queue);
        clock.advance(10ms);
    }
    clock.advance(2s);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].first, 5);
    EXPECT_EQ(ran[0].second, 540ms);
}

TEST(DebounceTest, SpacedCallsEachRunAndAnItemOutlivesItsDebouncer) {
    platform::VirtualClock clock;
    auto queue = clock.makeQueue();
    std::vector<int> ran;
    {
        mbw::Debounce debounce(0.1);
        debounce.run([&] { ran.push_back(1); }, queue);
        clock.advance(150ms);
        debounce.run([&] { ran.push_back(2); }, queue);
    }
    clock.advance(1s);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(NormalLockTest, WriteInsideReadOnOneThreadCompletes) {
    mbw::NormalLock lock;
    int value = lock.read([&] { return lock.write([] { return 7; }) + 1; });
    EXPECT_EQ(value, 8);
}

TEST(NormalLockTest, ExcludesOtherThreads) {
    mbw::NormalLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                lock.write([&] { ++counter; });
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
}

TEST(DispatchLockTest, ReadsSeeWritesQueuedBeforeThemAndRunConcurrently) {
    mbw::DispatchLock lock;
    std::vector<int> values;
    for (int i = 0; i < 100; ++i)
        lock.asyncWrite([&values, i] { values.push_back(i); });
    std::size_t seen = 0;
    lock.read([&] { seen = values.size(); });
    EXPECT_EQ(seen, 100u);

    testing_support::Rendezvous meet;
    std::atomic<int> finished{0};
    std::thread a([&] { lock.read([&] { finished += meet.arrive(0); }); });
    lock.read([&] { finished += meet.arrive(1); });
    a.join();
    EXPECT_EQ(finished.load(), 2);
}

namespace {
class Watched : public platform::ObservableObject {};
} // namespace

TEST(PostChangedOnMainTest, AnnouncesOnTheMainThreadAfterTheCallerReturnsAndKeepsTheObjectAlive) {
    platform::VirtualClock clock;
    auto object = std::make_shared<Watched>();
    std::vector<bool> onMain;
    auto token = object->objectWillChange().sink([&](const platform::Unit&) {
        onMain.push_back(platform::DispatchQueue::isMainThread());
    });
    std::weak_ptr<Watched> weak = object;
    std::thread([object = std::move(object)]() mutable { mbw::postChangedOnMain(std::move(object)); }).join();
    EXPECT_TRUE(onMain.empty());
    EXPECT_FALSE(weak.expired()) << "the queued announcement keeps the object alive";
    clock.settle();
    EXPECT_EQ(onMain, (std::vector<bool>{true}));
    EXPECT_TRUE(weak.expired());
}
