#include "Platform/Dispatch/Scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <vector>

using namespace std::chrono_literals;
using platform::Duration;
using platform::Instant;
using platform::VirtualScheduler;

namespace {

Instant at(std::chrono::milliseconds ms) { return Instant(ms); }

} // namespace

TEST(VirtualSchedulerTest, FiresInDeadlineOrderThenSchedulingOrder) {
    VirtualScheduler scheduler;
    std::vector<int> fired;
    scheduler.scheduleAt(at(30ms), [&] { fired.push_back(3); });
    scheduler.scheduleAt(at(10ms), [&] { fired.push_back(1); });
    scheduler.scheduleAt(at(10ms), [&] { fired.push_back(2); });
    scheduler.scheduleAt(at(31ms), [&] { fired.push_back(4); });

    scheduler.advance(30ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(scheduler.now(), at(30ms));
    EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST(VirtualSchedulerTest, EachEntrySeesTheClockAtItsOwnDeadline) {
    VirtualScheduler scheduler;
    std::vector<Instant> seen;
    for (auto ms : {5ms, 17ms, 40ms})
        scheduler.scheduleAt(at(ms), [&] { seen.push_back(scheduler.now()); });
    scheduler.advance(100ms);
    EXPECT_EQ(seen, (std::vector<Instant>{at(5ms), at(17ms), at(40ms)}));
    EXPECT_EQ(scheduler.now(), at(100ms));
}

TEST(VirtualSchedulerTest, EntriesScheduledWhileFiringFireInTheSameAdvance) {
    VirtualScheduler scheduler;
    std::vector<Instant> seen;
    std::function<void()> tick = [&] {
        seen.push_back(scheduler.now());
        if (seen.size() < 4)
            scheduler.scheduleAfter(10ms, tick);
    };
    scheduler.scheduleAfter(10ms, tick);
    scheduler.advance(35ms);
    EXPECT_EQ(seen, (std::vector<Instant>{at(10ms), at(20ms), at(30ms)}));
    scheduler.advance(5ms);
    EXPECT_EQ(seen.size(), 4u);
}

TEST(VirtualSchedulerTest, CancelledEntryNeverFires) {
    VirtualScheduler scheduler;
    bool fired = false;
    const auto id = scheduler.scheduleAfter(10ms, [&] { fired = true; });
    scheduler.cancel(id);
    scheduler.cancel(id); // a second cancel is harmless
    scheduler.advance(1s);
    EXPECT_FALSE(fired);
}

TEST(VirtualSchedulerTest, NothingFiresBeforeItsDeadline) {
    VirtualScheduler scheduler;
    bool fired = false;
    scheduler.scheduleAfter(10ms, [&] { fired = true; });
    scheduler.advance(9ms);
    EXPECT_FALSE(fired);
    scheduler.advance(1ms);
    EXPECT_TRUE(fired);
}

TEST(RealSchedulerTest, FiresShortDelaysInOrderOnItsOwnThread) {
    platform::RealScheduler scheduler;
    std::mutex mutex;
    std::vector<int> fired;
    std::promise<void> done;
    const auto caller = std::this_thread::get_id();
    bool otherThread = true;
    scheduler.scheduleAfter(3ms, [&] {
        std::lock_guard lock(mutex);
        fired.push_back(2);
        otherThread = otherThread && std::this_thread::get_id() != caller;
        done.set_value();
    });
    scheduler.scheduleAfter(1ms, [&] {
        std::lock_guard lock(mutex);
        fired.push_back(1);
    });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_TRUE(otherThread);
}

TEST(RealSchedulerTest, NeverFiresEarly) {
    platform::RealScheduler scheduler;
    std::promise<Instant> firedAt;
    const Instant deadline = scheduler.now() + 20ms;
    scheduler.scheduleAt(deadline, [&] { firedAt.set_value(scheduler.now()); });
    auto future = firedAt.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_GE(future.get(), deadline);
}

TEST(SecondsToDurationTest, TruncatesAndSaturates) {
    struct Row {
        double seconds;
        Duration expected;
    };
    const Row rows[] = {
        {1.0, 1s},
        {0.0015, 1500us},
        {1.0 / 15.0, Duration(66'666'666)},
        {std::nan(""), Duration::zero()},
        {1e30, Duration::max()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::secondsToDuration(row.seconds), row.expected) << row.seconds;
}

TEST(DefaultSchedulerTest, ScopedOverrideIsRestored) {
    const auto original = platform::Scheduler::defaultScheduler();
    {
        auto virtualScheduler = std::make_shared<VirtualScheduler>();
        platform::ScopedDefaultScheduler scope(virtualScheduler);
        EXPECT_EQ(platform::Scheduler::defaultScheduler(), virtualScheduler);
    }
    EXPECT_EQ(platform::Scheduler::defaultScheduler(), original);
}
