#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;
using platform::Duration;
using platform::Instant;

namespace {

// Counts the entries armed on a virtual clock, to see who wakes the scheduler.
class CountingScheduler final : public platform::Scheduler {
public:
    explicit CountingScheduler(std::shared_ptr<platform::VirtualScheduler> inner) : inner_(std::move(inner)) {}
    Instant now() const override { return inner_->now(); }
    TimerId scheduleAt(Instant deadline, std::function<void()> fire) override {
        ++armed;
        return inner_->scheduleAt(deadline, std::move(fire));
    }
    void cancel(TimerId id) override { inner_->cancel(id); }

    std::atomic<int> armed{0};

private:
    std::shared_ptr<platform::VirtualScheduler> inner_;
};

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
    EXPECT_EQ(timer->coalescedCount(), 2u); // the firings at 2 s and 3 s were merged into the one delivered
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

TEST_F(TimerFixture, EachKindOfPeriodHasOneMeaning) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        bool startsNever;
        Duration period;
        std::vector<Ms> expected; // firings in the first hour after a start 10 ms from now
    };
    const std::vector<Row> rows = {
        {"repeating", false, 20min, {10ms, 1200010ms, 2400010ms}},
        {"zero: once", false, 0ms, {10ms}},
        {"negative: once", false, -5ms, {10ms}},
        {"most negative: once", false, Duration::min(), {10ms}},
        {"NaN seconds: once", false, platform::secondsToDuration(std::nan("")), {10ms}},
        {"forever: once", false, Duration::max(), {10ms}},
        {"infinite seconds: once", false, platform::secondsToDuration(kInfinity), {10ms}},
        {"1e30 seconds: once", false, platform::secondsToDuration(1e30), {10ms}},
        {"a nanosecond short of forever: once", false, Duration::max() - 1ns, {10ms}},
        {"start never", true, 10ms, {}},
        {"start never, period forever", true, Duration::max(), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::VirtualClock rowClock;
        rowClock.advance(1s); // a clock past zero, as a real one always is
        auto counting = std::make_shared<CountingScheduler>(rowClock.scheduler());
        auto rowQueue = rowClock.makeQueue();
        rowQueue->setScheduler(counting);
        auto rowTimer = platform::TimerSource::create(rowQueue);
        const Instant start = rowClock.now() + 10ms;
        std::vector<Ms> fired;
        rowTimer->setEventHandler([&] {
            fired.push_back(std::chrono::duration_cast<Ms>(rowClock.now() - start) + 10ms);
        });
        rowTimer->schedule(row.startsNever ? platform::kNever : start, row.period);
        rowTimer->resume();
        // Bounded: a period that wrapped into the past would otherwise fire for ever at one instant.
        const Instant end = start - 10ms + 1h;
        for (int i = 0; i < 100 && rowClock.scheduler()->fireNext(end); ++i)
            rowClock.settle();
        EXPECT_EQ(fired, row.expected);
        EXPECT_LE(counting->armed.load(), static_cast<int>(row.expected.size()) + 1);
    }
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

// What a handler run late learns of the firing it stands for: its grid time, the latest one when firings merged.
TEST_F(TimerFixture, HandlerRunLateSeesItsFiringsGridTime) {
    const Instant start = clock.now();
    std::vector<Ms> due;
    timer->setEventHandler([&] {
        firedAt.push_back(clock.elapsed());
        const std::optional<Instant> firing = timer->firingTime();
        ASSERT_TRUE(firing.has_value());
        due.push_back(std::chrono::duration_cast<Ms>(*firing - start));
    });
    EXPECT_EQ(timer->firingTime(), std::nullopt); // nothing handled yet
    timer->schedule(clock.now() + 100ms, 100ms);
    timer->resume();
    clock.advance(100ms); // on time
    // The queue runs 30 ms after the firing at 200 ms.
    clock.scheduler()->advance(130ms);
    clock.advance(0ms);
    // Firings at 300 and 400 ms come while the queue waits; it runs at 450 ms, once.
    clock.scheduler()->advance(220ms);
    clock.advance(0ms);
    // A later firing while the handler runs does not move what that handler sees.
    bool movedOn = false;
    timer->setEventHandler([&] {
        const std::optional<Instant> before = timer->firingTime();
        ASSERT_TRUE(before.has_value());
        if (!movedOn) {
            movedOn = true;
            clock.scheduler()->advance(100ms); // the firing at 600 ms, delivered on the timer's side
            EXPECT_EQ(timer->firingTime(), before);
        }
        due.push_back(std::chrono::duration_cast<Ms>(*before - start));
    });
    clock.scheduler()->advance(50ms);
    clock.advance(0ms);
    EXPECT_EQ(firedAt, (std::vector<Ms>{100ms, 230ms, 450ms}));
    EXPECT_EQ(due, (std::vector<Ms>{100ms, 200ms, 400ms, 500ms, 600ms}));
    EXPECT_EQ(timer->coalescedCount(), 1u);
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

TEST(TimerSourceIdleTest, SuspendedUnstartedOrCancelledTimersArmNothing) {
    struct Row {
        const char* name;
        std::function<void(platform::TimerSource&, platform::VirtualClock&)> setUp;
    };
    constexpr Duration k30Hz = Duration(33'333'333);
    const std::vector<Row> rows = {
        {"scheduled, never resumed", [&](auto& timer, auto&) { timer.schedule(Instant{}, k30Hz); }},
        {"resumed, then suspended",
         [&](auto& timer, auto& clock) {
             timer.schedule(clock.now(), k30Hz);
             timer.resume();
             clock.advance(100ms);
             timer.suspend();
         }},
        {"suspended, then scheduled again",
         [&](auto& timer, auto& clock) {
             timer.resume();
             timer.suspend();
             timer.schedule(clock.now(), k30Hz);
         }},
        {"cancelled",
         [&](auto& timer, auto& clock) {
             timer.schedule(clock.now(), k30Hz);
             timer.resume();
             clock.advance(100ms);
             timer.cancel();
         }},
        {"resumed with no schedule", [&](auto& timer, auto&) { timer.resume(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::VirtualClock clock;
        auto counting = std::make_shared<CountingScheduler>(clock.scheduler());
        auto queue = clock.makeQueue();
        queue->setScheduler(counting);
        auto timer = platform::TimerSource::create(queue);
        int handled = 0;
        timer->setEventHandler([&] { ++handled; });
        row.setUp(*timer, clock);
        const int handledBefore = handled;
        counting->armed = 0;
        clock.advance(60s);
        EXPECT_EQ(counting->armed.load(), 0);
        EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
        EXPECT_EQ(handled, handledBefore);
    }
}

TEST(TimerSourceThreadTest, CancelWaitsForAHandlerRunningOnAnotherThread) {
    platform::VirtualClock clock;
    auto queue = platform::DispatchQueue::makeSerial("test.timer.cancel");
    queue->setScheduler(clock.scheduler());
    auto timer = platform::TimerSource::create(queue);
    std::promise<void> entered;
    std::atomic<bool> cancelling{false};
    bool finished = false; // plain: ThreadSanitizer reports a cancel() that returns before the handler ends
    std::atomic<int> runs{0};
    std::atomic<bool> cancelReturned{false};
    std::atomic<bool> ranAfterCancel{false};
    timer->setEventHandler([&] {
        if (cancelReturned.load())
            ranAfterCancel = true;
        if (++runs > 1)
            return;
        entered.set_value();
        while (!cancelling.load())
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i) // still inside while cancel() is called
            std::this_thread::yield();
        finished = true;
    });
    timer->schedule(clock.now(), 10ms);
    timer->resume();
    clock.scheduler()->advance(0ms); // the handler starts on the queue's worker
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    clock.scheduler()->advance(50ms); // more firings, merged behind the running one
    cancelling = true;
    timer->cancel();
    cancelReturned = true;
    EXPECT_TRUE(finished);
    queue->sync([] {});
    EXPECT_FALSE(ranAfterCancel.load());
}
