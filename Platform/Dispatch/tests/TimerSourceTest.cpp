#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

namespace {

struct TimerFixture : ::testing::Test {
    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("timer");
    std::shared_ptr<platform::TimerSource> timer = platform::TimerSource::create(queue);
    std::vector<Ms> firedAt;

    void SetUp() override {
        timer->setEventHandler([this] { firedAt.push_back(clock.elapsed()); });
    }
};

} // namespace

TEST_F(TimerFixture, FiresAtStartThenEveryPeriodNeverLateNorTwice) {
    timer->schedule(clock.now(), 250ms);
    timer->resume();
    clock.advance(1s);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 250ms, 500ms, 750ms, 1000ms}));
    clock.advance(249ms);
    EXPECT_EQ(firedAt.size(), 5u);
    clock.advance(1ms);
    EXPECT_EQ(firedAt.back(), 1250ms);
    EXPECT_EQ(timer->coalescedCount(), 0u);
}

TEST_F(TimerFixture, StaysOnItsGridWhenAdvancedInOddSteps) {
    timer->schedule(clock.now() + 100ms, 100ms);
    timer->resume();
    for (int i = 0; i < 37; ++i)
        clock.advance(13ms); // 481 ms in steps that never line up with the period
    EXPECT_EQ(firedAt, (std::vector<Ms>{100ms, 200ms, 300ms, 400ms}));
}

TEST_F(TimerFixture, SuspendedTimerHoldsOneFiringForResume) {
    timer->schedule(clock.now(), 1s);
    timer->resume();
    clock.advance(0ms);
    ASSERT_EQ(firedAt.size(), 1u);
    timer->suspend();
    timer->suspend(); // repeated calls do not unbalance anything
    clock.advance(3500ms);
    EXPECT_EQ(firedAt.size(), 1u);
    timer->resume();
    clock.settle();
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 3500ms}));
    clock.advance(500ms);
    EXPECT_EQ(firedAt.back(), 4000ms); // back on the original grid
}

TEST_F(TimerFixture, RescheduleFiresAtOnceThenOnTheNewPeriod) {
    timer->schedule(clock.now(), 1s);
    timer->resume();
    clock.advance(300ms);
    timer->schedule(clock.now(), 250ms);
    clock.advance(600ms);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 300ms, 550ms, 800ms}));
}

TEST_F(TimerFixture, ZeroPeriodFiresOnce) {
    timer->schedule(clock.now() + 10ms, 0ms);
    timer->resume();
    clock.advance(1s);
    EXPECT_EQ(firedAt, (std::vector<Ms>{10ms}));
}

TEST_F(TimerFixture, UnhandledFiringsAreMergedNotQueuedTwice) {
    timer->schedule(clock.now(), 100ms);
    timer->resume();
    // Fire without letting the queue run: the firings merge into the one handler call already queued.
    clock.scheduler()->advance(350ms);
    EXPECT_EQ(queue->pendingCount(), 1u);
    EXPECT_EQ(timer->coalescedCount(), 3u);
    queue->drain();
    EXPECT_EQ(firedAt.size(), 1u);
}

TEST_F(TimerFixture, CancelStopsQueuedAndFutureFirings) {
    timer->schedule(clock.now(), 100ms);
    timer->resume();
    clock.scheduler()->advance(0ms); // a firing is queued, not yet handled
    timer->cancel();
    clock.advance(1s);
    EXPECT_TRUE(firedAt.empty());
    EXPECT_TRUE(timer->isCancelled());
}

TEST_F(TimerFixture, ReleasedTimerNeverCallsItsHandler) {
    timer->schedule(clock.now(), 100ms);
    timer->resume();
    clock.scheduler()->advance(0ms);
    timer.reset();
    clock.advance(1s);
    EXPECT_TRUE(firedAt.empty());
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

TEST(TimerSourceRealTest, CancelWaitsForARunningHandler) {
    auto queue = platform::DispatchQueue::makeSerial("test.timer.cancel");
    auto timer = platform::TimerSource::create(queue);
    std::atomic<bool> cancelled{false};
    std::atomic<bool> ranAfterCancel{false};
    std::atomic<int> runs{0};
    timer->setEventHandler([&] {
        if (cancelled.load())
            ranAfterCancel = true;
        ++runs;
        std::this_thread::yield();
    });
    timer->schedule(platform::Scheduler::defaultScheduler()->now(), 1ms);
    timer->resume();
    while (runs.load() < 3)
        std::this_thread::yield();
    timer->cancel();
    cancelled = true;
    queue->sync([] {});
    EXPECT_FALSE(ranAfterCancel.load());
}
