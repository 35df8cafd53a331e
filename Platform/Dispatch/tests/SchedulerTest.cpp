/*
 * Tests timer scheduling in two modes, plus the conversion from seconds and the swapping of the
 * default scheduler. The virtual-clock tests move time with advance() and check results as soon as
 * it returns, so they need no waiting or locking. The real-clock tests get their firings on a
 * separate timer thread, so results come back through promises, with waits limited to 10 seconds.
 * Two helpers find that thread's CPU clock and read it, which lets a test tell a sleeping thread
 * from a busy one.
 */
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Dispatch/TimerSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <vector>

using namespace std::chrono_literals;
using platform::Duration;
using platform::Instant;
using platform::VirtualScheduler;

namespace {

Instant at(std::chrono::milliseconds ms) { return Instant(ms); }

// A thread's CPU clock advances only while that thread runs, so the difference between two
// readings is work done, not time passed. Seconds and nanoseconds are added into one Duration: 2 s
// and 500 ns give 2,000,000,500 ns.
Duration cpuTime(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + Duration(ts.tv_nsec);
}

// The CPU clock of the scheduler's timer thread, found from inside a firing.
clockid_t timerThreadClock(platform::Scheduler& scheduler) {
    std::promise<clockid_t> found;
    scheduler.scheduleAt(scheduler.now(), [&] {
        clockid_t clock{};
        // pthread_self() has to be called in here: outside the callback it would name the test's
        // thread, and the wrong clock would be measured.
        pthread_getcpuclockid(pthread_self(), &clock);
        found.set_value(clock);
    });
    // Taking the future after scheduling loses nothing, since the promise keeps a value that was
    // set earlier.
    auto future = found.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

} // namespace

TEST(VirtualSchedulerTest, FiresInDeadlineOrderThenSchedulingOrder) {
    VirtualScheduler scheduler;
    std::vector<int> fired;
    scheduler.scheduleAt(at(30ms), [&] { fired.push_back(3); });
    scheduler.scheduleAt(at(10ms), [&] { fired.push_back(1); });
    scheduler.scheduleAt(at(10ms), [&] { fired.push_back(2); });
    // One millisecond past the advance below, so this is the single entry still pending at the
    // end.
    scheduler.scheduleAt(at(31ms), [&] { fired.push_back(4); });

    // The end of an advance is inclusive: the entry due at exactly 30ms fires. The two entries at
    // 10ms tie, and the one scheduled first goes first.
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
    // The clock must stop at 5, 17 and 40ms on the way. A jump straight to 100ms would make all
    // three entries record 100ms.
    scheduler.advance(100ms);
    EXPECT_EQ(seen, (std::vector<Instant>{at(5ms), at(17ms), at(40ms)}));
    EXPECT_EQ(scheduler.now(), at(100ms));
}

TEST(VirtualSchedulerTest, EntriesScheduledWhileFiringFireInTheSameAdvance) {
    VirtualScheduler scheduler;
    std::vector<Instant> seen;
    // A std::function rather than an auto lambda, because the body has to name itself to schedule
    // the next tick.
    std::function<void()> tick = [&] {
        seen.push_back(scheduler.now());
        if (seen.size() < 4)
            scheduler.scheduleAfter(10ms, tick);
    };
    scheduler.scheduleAfter(10ms, tick);
    // Ticks at 10, 20 and 30ms each schedule the next one inside this single call. The one due at
    // 40ms lies beyond 35ms and waits.
    scheduler.advance(35ms);
    EXPECT_EQ(seen, (std::vector<Instant>{at(10ms), at(20ms), at(30ms)}));
    // Reaches 40ms exactly. The fourth tick finds four values recorded and schedules no successor,
    // so the chain ends.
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
    // Advances add up: 9ms leaves the entry one millisecond short, and the next call lands on its
    // deadline.
    scheduler.advance(9ms);
    EXPECT_FALSE(fired);
    scheduler.advance(1ms);
    EXPECT_TRUE(fired);
}

TEST(VirtualSchedulerTest, FarFutureAndNeverTimesStayInTheFuture) {
    struct Row {
        const char* name;
        Duration delay;
        bool firesAtTheEndOfTime;
    };
    const Row rows[] = {
        {"an hour", 1h, true},
        {"a day short of forever", Duration::max() - 24h, true},
        {"forever", Duration::max(), false},
        {"1e30 seconds", platform::secondsToDuration(1e30), false},
        {"infinite seconds", platform::secondsToDuration(std::numeric_limits<double>::infinity()), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualScheduler scheduler;
        scheduler.advance(1s); // a clock past zero, as a real one always is
        bool fired = false;
        // With the clock at 1s, adding Duration::max() would overflow, so the sum has to saturate
        // at kNever instead of wrapping into the past and firing at once. A day short of forever
        // still fits and remains a real deadline.
        scheduler.scheduleAfter(row.delay, [&] { fired = true; });
        scheduler.advance(10min);
        EXPECT_FALSE(fired);
        EXPECT_EQ(scheduler.pendingCount(), row.firesAtTheEndOfTime ? 1u : 0u) << "nothing is kept for never";
        // The clock already stands at 10min 1s, so this sum saturates too and leaves now() at
        // kNever. Entries with a real deadline fire on the way; those set for never do not, even
        // though the clock reaches that value.
        scheduler.advance(Duration::max());
        EXPECT_EQ(fired, row.firesAtTheEndOfTime);
        EXPECT_EQ(scheduler.now(), platform::kNever);
    }
}

TEST(RealSchedulerTest, FiresInDeadlineOrderThenSchedulingOrderOnItsOwnThread) {
    platform::RealScheduler scheduler;
    std::mutex mutex;
    std::vector<int> fired;
    std::promise<void> done;
    const auto caller = std::this_thread::get_id();
    bool otherThread = true;
    // Runs on the timer thread while the test thread owns the data, hence the lock. The promise
    // may be set only once, which the exact comparison with 4 ensures. otherThread starts true and
    // stays so only if no firing ran on the caller's thread.
    auto record = [&](int what) {
        std::lock_guard lock(mutex);
        fired.push_back(what);
        otherThread = otherThread && std::this_thread::get_id() != caller;
        if (fired.size() == 4)
            done.set_value();
    };
    // The first entry holds the timer thread until every other one is in, and the rest take their deadlines
    // from one reading of the clock: however late this thread runs, the order is fixed.
    std::promise<void> allIn;
    const Instant base = scheduler.now();
    scheduler.scheduleAt(base, [gate = allIn.get_future().share()] { gate.wait_for(10s); });
    scheduler.scheduleAt(base + 3ms, [&] { record(3); });
    scheduler.scheduleAt(base + 1ms, [&] { record(1); });
    scheduler.scheduleAt(base + 3ms, [&] { record(4); });
    scheduler.scheduleAt(base + 2ms, [&] { record(2); });
    allIn.set_value();
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(otherThread);
}

TEST(RealSchedulerTest, NeverFiresEarly) {
    platform::RealScheduler scheduler;
    std::promise<Instant> firedAt;
    const Instant deadline = scheduler.now() + 20ms;
    // The time is read inside the firing, since a reading taken after the future wakes would be
    // later and could hide an early firing. Only the lower bound is checked, because a busy
    // machine may delay a firing.
    scheduler.scheduleAt(deadline, [&] { firedAt.set_value(scheduler.now()); });
    auto future = firedAt.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_GE(future.get(), deadline);
}

TEST(RealSchedulerTest, FarDeadlinesSleepInsteadOfSpinning) {
    struct Row {
        const char* name;
        std::function<Instant(Instant now)> deadline;
    };
    const Row rows[] = {
        {"never", [](Instant) { return platform::kNever; }},
        {"a nanosecond short of never", [](Instant) { return platform::kNever - 1ns; }},
        {"an hour short of never", [](Instant) { return platform::kNever - 1h; }},
        {"half of forever from now", [](Instant now) { return now + Duration::max() / 2; }},
    };
    // The members initialise in the order declared, and each needs the one before it. The first
    // CPU reading comes after a firing has completed, so thread start-up is not counted.
    struct Probe {
        std::shared_ptr<platform::RealScheduler> scheduler = std::make_shared<platform::RealScheduler>();
        clockid_t clock = timerThreadClock(*scheduler);
        Duration before = cpuTime(clock);
    };
    // All the schedulers exist side by side, so a single 200ms sleep measures every row.
    std::vector<Probe> probes(std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i)
        probes[i].scheduler->scheduleAt(rows[i].deadline(probes[i].scheduler->now()), [] {});
    // Gives a spinning timer thread time to show in its CPU clock; nothing here waits for a timer to fire.
    std::this_thread::sleep_for(200ms);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // A thread that spun throughout could use up to 200ms here, while a sleeping one uses next
        // to none; 40ms separates the two.
        const Duration used = cpuTime(probes[i].clock) - probes[i].before;
        EXPECT_LT(used, 40ms) << rows[i].name;
        // A spinning timer thread can keep its own destructor from ever getting the lock: leave it be, so the
        // test fails instead of hanging.
        if (used >= 40ms)
            new std::shared_ptr<platform::RealScheduler>(std::move(probes[i].scheduler));
    }
}

TEST(RealSchedulerTest, LastOwnerMayLetGoInsideItsOwnFiring) {
    struct Row {
        const char* name;
        bool throughATimer; // the firing drops a timer that holds the last reference, not the scheduler itself
    };
    for (const Row& row : {Row{"the scheduler", false}, Row{"a timer armed on it", true}}) {
        SCOPED_TRACE(row.name);
        auto owner = std::make_shared<platform::RealScheduler>();
        std::shared_ptr<void> held;
        if (row.throughATimer) {
            auto queue = std::make_shared<platform::ManualQueue>();
            queue->setScheduler(owner);
            auto timer = platform::TimerSource::create(queue);
            timer->schedule(owner->now() + 1h, 1h);
            timer->resume(); // armed: the timer now holds the scheduler
            // Drops the queue's reference, so that the armed timer is what keeps the scheduler
            // alive once owner is reset.
            queue->setScheduler(nullptr);
            held = std::move(timer);
        } else {
            held = owner;
        }
        std::promise<void> go;
        std::promise<void> done;
        // The lambda is mutable so that it can reset its own capture. done is captured by
        // reference, which holds because the test waits on it before leaving the loop body.
        owner->scheduleAt(owner->now(), [held = std::move(held), gate = go.get_future().share(), &done]() mutable {
            gate.wait_for(10s); // until the test has let go of its own reference
            held.reset();
            done.set_value();
        });
        // Must come before the gate opens. Otherwise the firing could drop its reference first,
        // and the last one would go on the test's thread, leaving the case untested.
        owner.reset();
        go.set_value();
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        // A round trip through another timer thread gives the first one time to touch what it may have freed.
        platform::RealScheduler other;
        timerThreadClock(other);
    }
}

TEST(SecondsToDurationTest, TruncatesAndSaturates) {
    struct Row {
        double seconds;
        Duration expected;
    };
    // Fractions of a nanosecond are cut off, not rounded: 1/15 s is 66,666,666.67 ns and gives
    // 66,666,666. NaN becomes zero, and values too large for Duration become its maximum.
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
        // The override lasts as long as this object, so the inner block's closing brace is what
        // restores the earlier default. The comparisons are between pointers, so the very same
        // scheduler must come back, not an equivalent one.
        platform::ScopedDefaultScheduler scope(virtualScheduler);
        EXPECT_EQ(platform::Scheduler::defaultScheduler(), virtualScheduler);
    }
    EXPECT_EQ(platform::Scheduler::defaultScheduler(), original);
}
