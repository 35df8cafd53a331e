/*
 * Exercises the debouncer, the repeating timer, the two locks and the main-queue announcement. The
 * timing tests share a fixture that moves a virtual clock by hand and notes when each block ran,
 * so the expected times are exact and no real time passes. Scheduler entries are counted as well,
 * which shows what a timer or debouncer leaves armed. Tests of destruction and overlap use real
 * worker threads and steer them with promises: a block reports that it has begun, then stays open
 * until the test lets it go. Tables of odd intervals and delays feed the parameterised tests.
 */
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
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bounded waits: a test that goes wrong fails instead of hanging the suite.
constexpr auto kPatience = 60s;

// False means the wait ran out. Blocks on worker threads call this and drop the result: for them
// the bound only makes sure that they go on in the end, and the test's own assertions report the
// failure.
bool ready(const std::shared_future<void>& future) {
    return future.wait_for(kPatience) == std::future_status::ready;
}

// Waits (bounded) until `condition` holds, for state that other threads change without telling anyone.
template <typename Condition>
bool eventually(Condition condition) {
    // Real time, not the virtual clock, which moves only when a test advances it and so could not
    // end this wait.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The condition is tried before the deadline is looked at, so one that already holds returns
    // true at once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Counts the entries armed on a scheduler. Past a cap it stops passing them on, so a timer that re-arms without
// end fails its test instead of spinning the virtual clock for ever.
class CountingScheduler final : public platform::Scheduler {
public:
    explicit CountingScheduler(std::shared_ptr<platform::Scheduler> inner) : inner_(std::move(inner)) {}

    platform::Instant now() const override { return inner_->now(); }
    TimerId scheduleAt(platform::Instant deadline, std::function<void()> fire) override {
        // The count goes up before the comparison, so calls beyond the cap are still counted
        // although they arm nothing; call 100,001 is the first one held back.
        if (++armed_ > kCap)
            return 0;
        return inner_->scheduleAt(deadline, std::move(fire));
    }
    void cancel(TimerId id) override { inner_->cancel(id); }

    std::size_t armed() const { return armed_; }
    // Restarts the count, and with it the room under the cap. Entries already armed on the inner
    // scheduler stay there.
    void resetCount() { armed_ = 0; }

    static constexpr std::size_t kCap = 100'000;

private:
    std::shared_ptr<platform::Scheduler> inner_;
    std::atomic<std::size_t> armed_{0};
};

// A virtual clock that reads like a machine that has been up for a while (a clock near zero hides overflow), a
// manual queue timed by it through a counting scheduler, and the times things ran, from the fixture's start.
struct VirtualTimeTest : ::testing::Test {
    // Declared first because the queue and the counting scheduler are built from it, and so
    // destroyed after them.
    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("timing");
    std::shared_ptr<CountingScheduler> counting = std::make_shared<CountingScheduler>(clock.scheduler());
    platform::Instant origin;

    // The clock is moved on before the origin is read, so times in the tests start from 0 while
    // the clock itself stands 240 hours further on. The counting scheduler is put in last; what a
    // test's timers arm through this queue is then counted.
    VirtualTimeTest() {
        clock.advance(240h);
        origin = clock.now();
        queue->setScheduler(counting);
    }

    Ms sinceOrigin() const { return std::chrono::duration_cast<Ms>(clock.now() - origin); }
    // Asks the clock's own scheduler what is armed now. This differs from counting->armed(), a
    // running total that does not go down when an entry fires or is cancelled.
    std::size_t pendingEntries() const { return clock.scheduler()->pendingCount(); }
};

// Timers made here write into the fixture through `this`, so a test keeps them in local variables,
// which are gone before the fixture is.
struct TimerTest : VirtualTimeTest {
    std::vector<Ms> firedAt;

    std::unique_ptr<mbw::MBWTimer2> makeTimer(float interval) {
        return std::make_unique<mbw::MBWTimer2>([this] { firedAt.push_back(sinceOrigin()); }, interval, false,
                                                queue);
    }
};

} // namespace

// The schedule is laid down when the timer is made, at 0 s, so at 5 s its first firing is overdue.
// start() delivers that one and picks the next grid point after now, 6 s; the firings at 0 to 5 s
// arrive as a single run.
TEST_F(TimerTest, RunsAtOnceThenEverySecondAndStopsAndResumes) {
    auto timer = makeTimer(1.0f);
    clock.advance(5s);
    EXPECT_TRUE(firedAt.empty()) << "a timer does not run before start()";

    timer->start();
    clock.advance(2s);
    EXPECT_EQ(firedAt, (std::vector<Ms>{5000ms, 6000ms, 7000ms}));

    timer->stop();
    // The second call finds the timer already suspended and returns without touching the schedule.
    timer->stop();
    clock.advance(3s);
    EXPECT_EQ(firedAt.size(), 3u);

    // A firing that fell due while stopped arrives at once, then the old schedule goes on.
    timer->start();
    // Runs what start() has queued without moving the time. The firings due at 8, 9 and 10 s are
    // merged into this one, and the next grid point is 11 s.
    clock.settle();
    EXPECT_EQ(firedAt.back(), 10000ms);
    clock.advance(1s);
    EXPECT_EQ(firedAt.back(), 11000ms);
    EXPECT_EQ(firedAt.size(), 5u);
}

// Stopping keeps the next firing, here 2000 ms. At 1500 ms it is not yet due, so start() only arms
// it again: nothing runs at 1500 ms and the grid does not shift to 2500 ms.
TEST_F(TimerTest, StartedBetweenFiringsWaitsForTheNextOneOnTheOldSchedule) {
    auto timer = makeTimer(1.0f);
    timer->start();
    clock.advance(1200ms);
    timer->stop();
    clock.advance(300ms); // no firing falls due while stopped
    timer->start();
    clock.advance(1s);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 1000ms, 2000ms}));
}

// The new interval makes 400 ms the anchor of a fresh grid: 400, 650, 900, then 1150 ms. The clock
// ends at 1000 ms, where the old grid had its next point, so a leftover entry would show up as a
// fifth time.
TEST_F(TimerTest, ChangingTheIntervalOfARunningTimerFiresAtOnceThenOnTheNewPeriod) {
    auto timer = makeTimer(1.0f);
    timer->start();
    clock.advance(400ms);
    timer->setInterval(0.25f);
    clock.advance(600ms);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 400ms, 650ms, 900ms}));
    EXPECT_FLOAT_EQ(timer->interval(), 0.25f);
}

// The grid set while stopped is 500, 700, 900, 1100 ms. At 1000 ms the first three are overdue and
// arrive as one run, and the next point is 1100 ms, not 1200 ms: the start does not move the grid.
TEST_F(TimerTest, AStoppedTimerKeepsANewIntervalForWhenItStarts) {
    auto timer = makeTimer(1.0f);
    timer->start();
    clock.advance(500ms);
    timer->stop();
    timer->setInterval(0.2f);
    clock.advance(500ms);
    timer->start(); // the new schedule began at 500 ms: its first firing is overdue
    clock.advance(250ms);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 1000ms, 1100ms}));
}

TEST(MBWTimer2PeriodTest, IntervalToMilliseconds) {
    struct Row {
        float interval;
        std::int64_t milliseconds;
    };
    // The product is truncated, not rounded: a fifteenth of a second is 66.67 ms and gives 66, and
    // 0.0015 s gives 1. Anything that ends up below 1 ms gives 0, as does 1e30, which is beyond
    // the clock, while 1e6 seconds still fits as 1,000,000,000 ms.
    const Row rows[] = {{1.0f, 1000},     {1.0f / 15.0f, 66}, {0.0015f, 1}, {0.0004f, 0},      {2.0f, 2000},
                        {-1.0f, 0},       {0.0f, 0},          {kNaN, 0},    {kInfinity, 0},    {-kInfinity, 0},
                        {1e30f, 0},       {1e6f, 1'000'000'000}};
    for (const auto& row : rows)
        EXPECT_EQ(mbw::MBWTimer2::periodMilliseconds(row.interval), row.milliseconds) << row.interval;
}

namespace {

// One interval and the whole run expected of it. The timer starts at the fixture's origin, so the
// times in firedAt count from its start as well.
struct IntervalCase {
    const char* name;
    float interval;
    std::chrono::nanoseconds window; // how long the started timer runs
    std::vector<Ms> firedAt;
    std::size_t entriesLeft; // scheduler entries armed at the end
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }

// A window includes its last instant: at 100 ms the firing at 300 ms counts, while at 66 ms the
// fifth repeat, due at 330 ms, falls outside. Repeating rows leave one entry, for the next firing;
// rows without a period leave none.
const IntervalCase kIntervalCases[] = {
    {"OneSecond", 1.0f, 2500ms, {0ms, 1000ms, 2000ms}, 1},
    {"LevelMonitor", 1.0f / 15.0f, 300ms, {0ms, 66ms, 132ms, 198ms, 264ms}, 1},
    {"TenthOfASecond", 0.1f, 300ms, {0ms, 100ms, 200ms, 300ms}, 1},
    {"UnderAMillisecond", 0.0004f, 300ms, {0ms}, 0},
    {"Zero", 0.0f, 300ms, {0ms}, 0},
    {"Negative", -1.0f, 300ms, {0ms}, 0},
    {"NaN", kNaN, 300ms, {0ms}, 0},
    {"Infinite", kInfinity, 300ms, {0ms}, 0},
    {"MinusInfinite", -kInfinity, 300ms, {0ms}, 0},
    {"BeyondTheClock", 1e30f, 300ms, {0ms}, 0},
    {"LongButCountable", 1e6f, 2'500'000s, {0ms, 1'000'000'000ms, 2'000'000'000ms}, 1},
};

class TimerIntervalTest : public TimerTest, public ::testing::WithParamInterface<IntervalCase> {};

} // namespace

// Every interval has one meaning: a period in whole milliseconds, or (when it gives none) a single firing.
TEST_P(TimerIntervalTest, FiresAtOnceThenOnItsPeriodOrOnlyOnce) {
    const auto& c = GetParam();
    auto timer = makeTimer(c.interval);
    timer->start();
    clock.advance(c.window);
    EXPECT_EQ(firedAt, c.firedAt);
    // After a single firing the timer has no next one, so nothing may stay armed; a repeating
    // timer holds exactly one entry, however long it has run.
    EXPECT_EQ(pendingEntries(), c.entriesLeft);
    // For one second the count is 3: start() delivers the firing at 0 ms directly and arms 1000
    // ms, and the firings at 1000 and 2000 ms arm one more each. A zero period that kept re-arming
    // would go far past this limit.
    EXPECT_LE(counting->armed(), c.firedAt.size() + 1) << "one entry per firing at most";
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Intervals, TimerIntervalTest, ::testing::ValuesIn(kIntervalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Once its one firing is made, the schedule has no next point, so stopping and starting at 1 s
// finds nothing to deliver. Setting the interval anchors a new schedule at 2 s even though the
// value is the same.
TEST_F(TimerTest, AOneShotIntervalFiresAgainOnlyAfterTheIntervalIsSetAgain) {
    auto timer = makeTimer(kInfinity);
    timer->start();
    clock.advance(1s);
    timer->stop();
    timer->start();
    clock.advance(1s);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms}));
    timer->setInterval(kInfinity);
    clock.advance(1s);
    EXPECT_EQ(firedAt, (std::vector<Ms>{0ms, 2000ms}));
}

namespace {

// Declared ahead because the two types need each other: the case holds a function that takes the
// test class, and the test class has the case as its parameter type.
class IdleTimerTest;

struct IdleCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table may not capture; they reach the timer
    // and the clock through the argument.
    void (*setUp)(IdleTimerTest& test);
};

void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

// A 30 Hz timer (the level monitor's rate, near enough) whose block can be given something more to do.
class IdleTimerTest : public TimerTest, public ::testing::WithParamInterface<IdleCase> {
public:
    // Declared before the timer whose block reads it, so that the timer is destroyed first.
    std::function<void()> alsoInBlock;
    std::unique_ptr<mbw::MBWTimer2> timer = std::make_unique<mbw::MBWTimer2>(
        [this] {
            firedAt.push_back(sinceOrigin());
            if (alsoInBlock)
                alsoInBlock();
        },
        1.0f / 30.0f, false, queue);
};

// Each row brings the timer to rest in its own way, and each leaves a firing that falls due during
// the idle minute or is due already; the end of the test relies on that.
const IdleCase kIdleCases[] = {
    {"NeverStarted", [](IdleTimerTest&) {}},
    {"Stopped",
     [](IdleTimerTest& test) {
         test.timer->start();
         test.clock.advance(100ms);
         test.timer->stop();
     }},
    {"StoppedThenGivenANewInterval",
     [](IdleTimerTest& test) {
         test.timer->start();
         test.clock.advance(100ms);
         test.timer->stop();
         test.timer->setInterval(1.0f / 60.0f);
     }},
    {"StoppedFromInsideItsBlock",
     [](IdleTimerTest& test) {
         // The first block, at 0 ms, stops its own timer. start() had already armed the firing at
         // 33 ms, so this also checks that the entry is withdrawn.
         test.alsoInBlock = [&test] { test.timer->stop(); };
         test.timer->start();
         test.clock.advance(100ms);
         // Taken away again because the test starts the timer once more: a block that still
         // stopped it would leave no entry armed at the end, where one is expected.
         test.alsoInBlock = nullptr;
     }},
};

} // namespace

// A timer that is not running must not wake the scheduler: over a minute it arms nothing at all.
TEST_P(IdleTimerTest, ArmsNothingUntilStarted) {
    GetParam().setUp(*this);
    const auto firedBefore = firedAt.size();

    // Most set-ups have run the timer and armed entries. Only what is armed from here on counts.
    counting->resetCount();
    clock.advance(60s);
    EXPECT_EQ(counting->armed(), 0u);
    EXPECT_EQ(pendingEntries(), 0u);
    EXPECT_EQ(firedAt.size(), firedBefore);

    // Started again, it delivers the firing that fell due at once and then keeps one entry armed.
    timer->start();
    // No time passes, so only work that is due now can run. At a 33 ms period the idle minute held
    // some 1800 firings; they must arrive as one.
    clock.advance(0ms);
    EXPECT_EQ(firedAt.size(), firedBefore + 1);
    EXPECT_EQ(pendingEntries(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Idle, IdleTimerTest, ::testing::ValuesIn(kIdleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a timer destroyed before it started, after it stopped, and while it has both a block
// queued and a next firing armed.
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
        // The stopped timer above queued its first firing on start(), and nobody has drained the
        // queue since. Only the increase from here belongs to the new timer.
        const auto queuedBefore = queue->pendingCount();
        running->start();
        clock.scheduler()->advance(0ms); // its first firing is queued but not yet run
        EXPECT_EQ(queue->pendingCount(), queuedBefore + 1);
        // This firing finds a block still waiting to start and is merged with it; it queues
        // nothing, but arms the one after. Destroying the timer must cancel that entry and make
        // the waiting block do nothing.
        clock.scheduler()->advance(100ms); // and the next is due
    }
    // Drains the queue. The blocks left there hold their timers' state weakly, find it gone and
    // return without calling the work.
    clock.advance(1s);
    EXPECT_TRUE(firedAt.empty());
    EXPECT_EQ(pendingEntries(), 0u);
}

// The block may release the last reference to its own timer; it runs on with everything it captured intact.
TEST_F(TimerTest, ReleasedFromInsideItsOwnBlockTheBlockRunsToItsEnd) {
    std::vector<std::string> seen;
    std::unique_ptr<mbw::MBWTimer2> timer;
    const std::string captured(64, 'x'); // long enough to live on the heap
    timer = std::make_unique<mbw::MBWTimer2>(
        [&timer, &seen, captured] {
            // The destructor sees that the running block is on its own thread and does not wait.
            // It drops the timer's reference to the work, but the run in progress holds another,
            // so the captures last until the block returns.
            timer.reset();
            seen.push_back(captured); // reads the block's own capture after the release
        },
        0.1f, false, queue);
    timer->start();
    clock.advance(1s);
    // One entry only: at a period of 100 ms a timer that survived would have run again within the
    // second.
    EXPECT_EQ(seen, (std::vector<std::string>{captured}));
    EXPECT_EQ(pendingEntries(), 0u);
}

TEST_F(TimerTest, CleanUpDoesNotCallItsBlock) {
    auto timer = makeTimer(1.0f);
    bool called = false;
    timer->cleanUp([&] { called = true; });
    // The timer was not started, so a second of virtual time could only bring out a call that
    // cleanUp() had put off.
    clock.advance(1s);
    EXPECT_FALSE(called);
}

// Timers on real worker threads, timed by the virtual clock.
namespace {

struct MBWTimer2RealTest : ::testing::Test {
    platform::VirtualClock clock;
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::makeSerial("timing.test.worker");

    // Waits for what the worker was given so far.
    void flush() { queue->sync([] {}); }
};

} // namespace

// The block holds itself open while another thread destroys the timer. If the destructor waits,
// `destroyed` cannot be set before the block ends, so the block's 200 ms wait runs out; that is
// the passing path and takes real time.
TEST_F(MBWTimer2RealTest, DestroyingWaitsForARunningWorkBlock) {
    std::promise<void> entered, destroying, destroyed;
    const std::shared_future<void> enteredSeen = entered.get_future().share();
    const std::shared_future<void> destroyingSeen = destroying.get_future().share();
    const std::shared_future<void> destroyedSeen = destroyed.get_future().share();
    std::atomic<int> runs{0};
    std::atomic<bool> destructorReturnedWhileRunning{false};
    std::atomic<bool> blockDone{false};
    auto timer = std::make_unique<mbw::MBWTimer2>(
        [&] {
            // Later runs are only counted. Going on would set `entered` a second time, which
            // throws.
            if (runs++ > 0)
                return;
            entered.set_value();
            // Without this the 200 ms could be over before the other thread had even started, and
            // the check would show nothing.
            ready(destroyingSeen);
            // Holds the block open; a destructor that does not wait returns meanwhile.
            if (destroyedSeen.wait_for(200ms) == std::future_status::ready)
                destructorReturnedWhileRunning = true;
            blockDone = true;
        },
        0.05f, false, queue);
    timer->start();
    clock.advance(0ms);
    ASSERT_TRUE(ready(enteredSeen));

    bool doneWhenDestroyed = false;
    std::thread destroyer([&] {
        destroying.set_value();
        timer.reset();
        // A plain bool is enough: it is read after the join, which orders this write before the
        // read. It must be taken right after the reset, since later the block would be done in
        // either case.
        doneWhenDestroyed = blockDone.load();
        destroyed.set_value();
    });
    destroyer.join();
    EXPECT_FALSE(destructorReturnedWhileRunning.load());
    EXPECT_TRUE(doneWhenDestroyed);

    // Twenty periods pass, then the flush lets the worker finish whatever it was given; a timer
    // still at work would have raised the count.
    clock.advance(1s);
    flush();
    EXPECT_EQ(runs.load(), 1);
}

// A destructor that waited for its own thread would stop here for good and the promise would stay
// unset; the bounded wait turns that into a failure. The string sent back was captured by the
// block and is read after the timer is gone.
TEST_F(MBWTimer2RealTest, DestroyedFromInsideItsBlockOnAWorkerItDoesNotWaitForItself) {
    std::promise<std::string> finished;
    auto result = finished.get_future();
    std::unique_ptr<mbw::MBWTimer2> timer;
    const std::string captured(64, 'y');
    timer = std::make_unique<mbw::MBWTimer2>(
        [&timer, &finished, captured] {
            timer.reset();
            finished.set_value(captured);
        },
        0.05f, false, queue);
    timer->start();
    clock.advance(0ms);
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready) << "the destructor waited for itself";
    EXPECT_EQ(result.get(), captured);
}

// On a concurrent queue the blocks of one timer still run one at a time: a firing that comes while the block runs
// is delivered after it, merged with any others that came meanwhile.
TEST(ConcurrentTimerTest, BlocksNeverOverlapAndFiringsDuringABlockComeAfterIt) {
    platform::VirtualClock clock;
    auto queue = platform::DispatchQueue::makeConcurrent("timing.test.pool", 4);
    std::promise<void> entered, release, secondDone;
    const std::shared_future<void> enteredSeen = entered.get_future().share();
    const std::shared_future<void> releaseSeen = release.get_future().share();
    const std::shared_future<void> secondSeen = secondDone.get_future().share();
    std::atomic<int> active{0}, runs{0};
    std::atomic<bool> overlapped{false};
    // Declared after the promises and counters its block refers to, so on leaving the test it is
    // destroyed first and waits for a running block.
    mbw::MBWTimer2 timer(
        [&] {
            // fetch_add returns the value from before: anything above 0 means another block is
            // inside. With four workers the queue itself would allow that, so the timer has to
            // prevent it.
            if (active.fetch_add(1) > 0)
                overlapped = true;
            const int run = ++runs;
            if (run == 1) {
                entered.set_value();
                ready(releaseSeen);
            }
            active.fetch_sub(1);
            // Only the second run may do this; a third would set the promise again and throw.
            if (run == 2)
                secondDone.set_value();
        },
        0.1f, false, queue);
    timer.start();
    clock.advance(0ms);
    ASSERT_TRUE(ready(enteredSeen));
    clock.advance(500ms); // five firings while the first block runs
    release.set_value();
    ASSERT_TRUE(ready(secondSeen));
    std::promise<void> drained;
    // The second block sets its promise before it has returned. The barrier runs alone after the
    // work queued before it, so that block is over when the counters are read.
    queue->asyncBarrier([&] { drained.set_value(); });
    ASSERT_TRUE(ready(drained.get_future().share()));
    EXPECT_FALSE(overlapped.load());
    // The firings at 100 to 500 ms all set the same mark, that a run must follow. That gives one
    // run after the first, not five.
    EXPECT_EQ(runs.load(), 2);
}

// Owner-side calls (start, stop, interval) from one thread while blocks run on workers.
TEST(ConcurrentTimerTest, StartStopAndIntervalChangesWhileBlocksRunOnWorkers) {
    platform::VirtualClock clock;
    auto queue = platform::DispatchQueue::makeConcurrent("timing.test.pool", 4);
    std::atomic<int> active{0}, runs{0};
    std::atomic<bool> overlapped{false}, ranAfterDestruction{false}, destroyed{false};
    auto timer = std::make_unique<mbw::MBWTimer2>(
        [&] {
            if (destroyed.load())
                ranAfterDestruction = true;
            if (active.fetch_add(1) > 0)
                overlapped = true;
            ++runs;
            active.fetch_sub(1);
        },
        0.01f, false, queue);
    for (int i = 0; i < 200; ++i) {
        const int before = runs.load();
        timer->start();
        clock.advance(25ms);
        // Waits for at least one new run in each round before the interval changes, which is also
        // what guarantees the total of 200 at the end.
        ASSERT_TRUE(eventually([&] { return runs.load() > before; })); // control calls meet running blocks
        // Truncation bites here: as floats both values lie just under their decimal form, so the
        // periods are 9 ms and 4 ms, not 10 and 5. The test therefore asks for a minimum of runs,
        // not an exact number.
        timer->setInterval(i % 2 ? 0.01f : 0.005f);
        clock.advance(10ms);
        timer->stop();
        clock.advance(10ms);
    }
    timer->start();
    clock.advance(20ms);
    timer.reset();
    // Set only after the destructor has returned, since a block that began earlier may rightly
    // still be running while the destructor waits for it.
    destroyed = true;
    clock.advance(1s);
    std::promise<void> drained;
    queue->asyncBarrier([&] { drained.set_value(); });
    ASSERT_TRUE(ready(drained.get_future().share()));
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(ranAfterDestruction.load());
    EXPECT_GE(runs.load(), 200);
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

// --- Debounce

namespace {

struct DebounceFixture : VirtualTimeTest {};

} // namespace

// The five calls come at 0, 10, 20, 30 and 40 ms. Each withdraws the entry of the one before, so
// only the fifth is left, due at 40 + 500 = 540 ms.
TEST_F(DebounceFixture, OnlyTheLastOfABurstRunsDelayAfterIt) {
    mbw::Debounce debounce(0.5);
    std::vector<std::pair<int, Ms>> ran;
    for (int i = 1; i <= 5; ++i) {
        debounce.run([&, i] { ran.emplace_back(i, sinceOrigin()); }, queue);
        clock.advance(10ms);
    }
    EXPECT_EQ(pendingEntries(), 1u) << "a burst leaves one scheduler entry, not one per call";
    clock.advance(2s);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].first, 5);
    EXPECT_EQ(ran[0].second, 540ms);
}

// The first action is due at 100 ms and has run by 150 ms, when the second is submitted; a later
// call replaces only what has not begun.
TEST_F(DebounceFixture, SpacedCallsEachRun) {
    mbw::Debounce debounce(0.1);
    std::vector<int> ran;
    debounce.run([&] { ran.push_back(1); }, queue);
    clock.advance(150ms);
    debounce.run([&] { ran.push_back(2); }, queue);
    clock.advance(1s);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

namespace {

struct DelayCase {
    const char* name;
    double delay;
    std::vector<Ms> ranAt; // empty: never
};

void PrintTo(const DelayCase& c, std::ostream* out) { *out << c.name; }

// A zero delay still goes through the scheduler and the queue; run() does not call the action
// itself. For the last two rows the due time saturates to "never", so run() returns without arming
// anything.
const DelayCase kDelayCases[] = {
    {"HalfASecond", 0.5, {500ms}},
    {"Zero", 0.0, {0ms}},
    {"Negative", -1.0, {0ms}},
    {"NaN", std::nan(""), {0ms}},
    {"MinusInfinite", -std::numeric_limits<double>::infinity(), {0ms}},
    {"Infinite", std::numeric_limits<double>::infinity(), {}},
    {"BeyondTheClock", 1e30, {}},
};

class DebounceDelayTest : public DebounceFixture, public ::testing::WithParamInterface<DelayCase> {};

} // namespace

TEST_P(DebounceDelayTest, RunsAfterItsDelayOrNever) {
    const auto& c = GetParam();
    mbw::Debounce debounce(c.delay);
    std::vector<Ms> ranAt;
    debounce.run([&] { ranAt.push_back(sinceOrigin()); }, queue);
    clock.advance(24h);
    EXPECT_EQ(ranAt, c.ranAt);
    EXPECT_EQ(pendingEntries(), 0u) << "a delay that never comes arms nothing";
}

INSTANTIATE_TEST_SUITE_P(Delays, DebounceDelayTest, ::testing::ValuesIn(kDelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The delay belongs to the debouncer, so the second action is held for ever just like the first.
// Neither runs, and replacing one by the other leaves no entry behind.
TEST_F(DebounceFixture, AnInfiniteDelayIsReplacedByALaterRun) {
    mbw::Debounce debounce(std::numeric_limits<double>::infinity());
    std::vector<int> ran;
    debounce.run([&] { ran.push_back(1); }, queue);
    clock.advance(1s);
    debounce.run([&] { ran.push_back(2); }, queue);
    clock.advance(24h);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(pendingEntries(), 0u);
}

// The usual owner: a debouncer member whose actions capture `this`.
namespace {

class Owner {
public:
    Owner(std::shared_ptr<platform::DispatchQueue> queue, std::shared_ptr<int> actions)
        : queue_(std::move(queue)), actions_(std::move(actions)) {}
    void changed(int value) {
        debounce_.run(
            [this, value, actions = actions_] {
                // Counted through its own shared pointer, not through `this`, so the test can read
                // the number after the owner is gone.
                ++*actions;
                values_.push_back(value);
            },
            queue_);
    }
    const std::vector<int>& values() const { return values_; }

private:
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<int> actions_;
    std::vector<int> values_;
    // Last on purpose: members are destroyed in reverse order, so pending actions are cancelled
    // before values_, which they write to, goes away.
    mbw::Debounce debounce_{0.2};
};

} // namespace

// The first change runs at 200 ms and shows that the action works. The second is still waiting for
// its delay when the owner goes, so its entry must be cancelled and nothing may reach the queue.
TEST_F(DebounceFixture, DestroyingTheDebouncerCancelsItsPendingAction) {
    auto actions = std::make_shared<int>(0);
    auto owner = std::make_unique<Owner>(queue, actions);
    owner->changed(1);
    clock.advance(300ms);
    ASSERT_EQ(owner->values(), (std::vector<int>{1}));
    owner->changed(2);
    owner.reset();
    clock.advance(1s); // the action would write into the destroyed owner
    EXPECT_EQ(*actions, 1);
    EXPECT_EQ(pendingEntries(), 0u);
    EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(DebounceFixture, DestroyingCancelsAnActionAlreadyQueuedButNotStarted) {
    int ran = 0;
    auto debounce = std::make_unique<mbw::Debounce>(0.1);
    debounce->run([&] { ++ran; }, queue);
    // Moves only the scheduler. The entry is spent by now, so cancelling it cannot help; the
    // queued action has to find out for itself that its debouncer is gone.
    clock.scheduler()->advance(100ms); // the action reaches the queue, which is not drained
    ASSERT_EQ(queue->pendingCount(), 1u);
    debounce.reset();
    clock.settle();
    EXPECT_EQ(ran, 0);
}

TEST_F(DebounceFixture, DestroyedFromInsideItsOwnActionTheActionRunsToItsEnd) {
    auto debounce = std::make_unique<mbw::Debounce>(0.1);
    std::vector<std::string> seen;
    const std::string captured(64, 'z');
    debounce->run(
        [&debounce, &seen, captured] {
            // The only running action is on this very thread, so the destructor does not wait. The
            // debouncer's shared state stays until the action returns, because the call that runs
            // it holds a reference.
            debounce.reset();
            seen.push_back(captured);
        },
        queue);
    clock.advance(1s);
    EXPECT_EQ(seen, (std::vector<std::string>{captured}));
}

// The same arrangement as for the timer: with a destructor that waits, the 200 ms below run out
// and the flag stays false.
TEST(DebounceWorkerTest, DestroyingWaitsForAnActionRunningOnAnotherThread) {
    platform::VirtualClock clock;
    auto queue = platform::DispatchQueue::makeSerial("timing.test.debounce");
    std::promise<void> entered, destroying, destroyed;
    const std::shared_future<void> enteredSeen = entered.get_future().share();
    const std::shared_future<void> destroyingSeen = destroying.get_future().share();
    const std::shared_future<void> destroyedSeen = destroyed.get_future().share();
    std::atomic<bool> destructorReturnedWhileRunning{false};
    std::atomic<bool> actionDone{false};
    auto debounce = std::make_unique<mbw::Debounce>(0.1);
    debounce->run(
        [&] {
            entered.set_value();
            ready(destroyingSeen);
            if (destroyedSeen.wait_for(200ms) == std::future_status::ready)
                destructorReturnedWhileRunning = true;
            actionDone = true;
        },
        queue);
    clock.advance(100ms);
    ASSERT_TRUE(ready(enteredSeen));
    bool doneWhenDestroyed = false;
    std::thread destroyer([&] {
        destroying.set_value();
        debounce.reset();
        doneWhenDestroyed = actionDone.load();
        destroyed.set_value();
    });
    destroyer.join();
    EXPECT_FALSE(destructorReturnedWhileRunning.load());
    EXPECT_TRUE(doneWhenDestroyed);
}

TEST(DebounceWorkerTest, DestroyedFromInsideItsActionOnAWorkerItDoesNotWaitForItself) {
    platform::VirtualClock clock;
    auto queue = platform::DispatchQueue::makeSerial("timing.test.debounce");
    std::promise<void> finished;
    const std::shared_future<void> finishedSeen = finished.get_future().share();
    // With no delay the action is due at once, so advancing by 0 ms is enough to hand it to the
    // worker.
    auto debounce = std::make_unique<mbw::Debounce>(0.0);
    debounce->run(
        [&] {
            debounce.reset();
            finished.set_value();
        },
        queue);
    clock.advance(0ms);
    EXPECT_TRUE(ready(finishedSeen)) << "the destructor waited for itself";
}

// --- Locks

TEST(NormalLockTest, WriteInsideReadOnOneThreadCompletes) {
    mbw::NormalLock lock;
    // The inner write returns 7 and the outer read adds 1. The thread already holds the lock when
    // it takes it again, which only a recursive mutex allows.
    int value = lock.read([&] { return lock.write([] { return 7; }) + 1; });
    EXPECT_EQ(value, 8);
}

// The counter is a plain long, so its increments are ordered by the lock alone; without it some of
// the 4 x 10,000 could be lost.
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

TEST(NormalLockTest, ABlockThatThrowsReleasesTheLock) {
    mbw::NormalLock lock;
    EXPECT_THROW(lock.write([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    // Must be another thread: the one that threw could take the recursive lock again even if it
    // had not been released.
    auto other = std::async(std::launch::async, [&] { return lock.read([] { return 1; }); });
    ASSERT_EQ(other.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(other.get(), 1);
}

TEST(DispatchLockTest, ReadsSeeWritesQueuedBeforeThemAndRunConcurrently) {
    mbw::DispatchLock lock;
    std::vector<int> values;
    for (int i = 0; i < 100; ++i)
        lock.asyncWrite([&values, i] { values.push_back(i); });
    std::size_t seen = 0;
    // The read comes after the hundred writes queued before it and returns only when it has run.
    // It also empties the queue of writes that refer to `values`, which is destroyed before the
    // lock.
    lock.read([&] { seen = values.size(); });
    EXPECT_EQ(seen, 100u);

    testing_support::Rendezvous meet;
    std::atomic<int> finished{0};
    // Both blocks arrive at the meeting point from inside their reads, one on the new thread and
    // one on the test's, so the two reads have to be open at the same time.
    std::thread a([&] { lock.read([&] { finished += meet.arrive(0); }); });
    lock.read([&] { finished += meet.arrive(1); });
    a.join();
    EXPECT_EQ(finished.load(), 2);
}

// Readers on several threads never see a write half done (and ThreadSanitizer sees no race on the value).
TEST(DispatchLockTest, ReadersOnManyThreadsNeverSeeAHalfDoneWrite) {
    mbw::DispatchLock lock;
    struct Pair {
        long a = 0;
        long b = 0;
    } guarded;
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                lock.read([&] {
                    // A read that got in between the two assignments of write 5 would see a = 5
                    // and b = 4.
                    if (guarded.a != guarded.b)
                        ++torn;
                });
        });
    for (long i = 1; i <= 300; ++i)
        lock.asyncWrite([&guarded, i] {
            guarded.a = i;
            guarded.b = i;
        });
    for (auto& reader : readers)
        reader.join();
    long last = 0;
    // Queued after the 300 writes, so it sees the last of them. It also makes sure that no write
    // is left when `guarded` goes, since the lock, declared earlier, is destroyed later.
    lock.read([&] { last = guarded.b; });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(last, 300);
}

// Writes usually touch a value the lock's owner holds: they must not outlive the lock.
TEST(DispatchLockTest, DestroyingTheLockFinishesTheWritesQueuedOnIt) {
    auto counter = std::make_unique<int>(0);
    auto lock = std::make_unique<mbw::DispatchLock>();
    std::promise<void> release;
    const std::shared_future<void> releaseSeen = release.get_future().share();
    // Holds up the writes behind it, so that the lock can be destroyed while they are still
    // queued.
    lock->asyncWrite([releaseSeen] { ready(releaseSeen); });
    for (int i = 0; i < 50; ++i)
        lock->asyncWrite([&counter] { ++*counter; });
    // On another thread because the destructor waits for the first write, which ends only when
    // this thread releases it.
    auto destroyer = std::async(std::launch::async, [&] { lock.reset(); });
    release.set_value();
    ASSERT_EQ(destroyer.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(*counter, 50);
    counter.reset();
}

// --- postChangedOnMain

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
    // The reference is moved into the thread and on into the call, so the test keeps only a weak
    // one. After the join, nothing but the queued announcement can hold the object.
    std::thread([object = std::move(object)]() mutable { mbw::postChangedOnMain(std::move(object)); }).join();
    EXPECT_TRUE(onMain.empty());
    EXPECT_FALSE(weak.expired()) << "the queued announcement keeps the object alive";
    clock.settle();
    // One element, so the change was announced exactly once, and it is true, so that happened on
    // the main thread.
    EXPECT_EQ(onMain, (std::vector<bool>{true}));
    EXPECT_TRUE(weak.expired());
}

TEST(PostChangedOnMainTest, PostsFromManyThreadsAllArriveOnMain) {
    platform::VirtualClock clock;
    auto object = std::make_shared<Watched>();
    int announced = 0;
    bool allOnMain = true;
    auto token = object->objectWillChange().sink([&](const platform::Unit&) {
        // Plain variables will do: the posting threads only queue, and the announcements are
        // delivered on the main thread after they have been joined.
        ++announced;
        allOnMain = allOnMain && platform::DispatchQueue::isMainThread();
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([object] {
            for (int i = 0; i < 50; ++i)
                mbw::postChangedOnMain(object);
        });
    for (auto& poster : posters)
        poster.join();
    clock.settle();
    EXPECT_EQ(announced, 200);
    EXPECT_TRUE(allOnMain);
}

TEST(PostChangedOnMainTest, NoObjectAnnouncesNothing) {
    platform::VirtualClock clock;
    // Empties the main queue first, so that the 0 below speaks only of the call with no object.
    clock.settle();
    mbw::postChangedOnMain(nullptr);
    EXPECT_EQ(platform::DispatchQueue::drainMain(), 0u);
}
