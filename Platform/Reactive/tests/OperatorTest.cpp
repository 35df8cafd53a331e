/*
 * Sends values through the publisher operators at known virtual times and compares what a
 * subscriber received, and when, with a written-out list. Many cases share a fixture: a test
 * attaches an operator chain to its subject, plays the sends, moves the virtual clock forward and
 * checks a log of time and value pairs. Delivery waits for the queue to run, so a test has to
 * drain it or let the clock do so before it looks at the log. Tables of cases drive the throttle,
 * debounce and interval tests. The last part covers the hop that keeps the newest waiting value,
 * finishing with real threads on both sides of the queue.
 */
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/DropCounter.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using platform::AnyCancellable;
using platform::CurrentValueSubject;
using platform::DropCounter;
using platform::Duration;
using platform::PassthroughSubject;
using platform::Publisher;

TEST(MapFilterTest, TransformAndSelectIncludingTheReplayedValue) {
    CurrentValueSubject<int> subject(1);
    std::vector<std::string> seen;
    // The initial 1 is replayed on subscribing and takes the same path as a sent value, hence "#1"
    // in front. The filter runs first, so 2 and 4 never reach the transform.
    auto token = subject.filter([](int v) { return v % 2 == 1; })
                     .map([](int v) { return "#" + std::to_string(v); })
                     .sink([&](const std::string& s) { seen.push_back(s); });
    for (int v : {2, 3, 4, 5})
        subject.send(v);
    EXPECT_EQ(seen, (std::vector<std::string>{"#1", "#3", "#5"}));
}

TEST(RemoveDuplicatesTest, DropsOnlyConsecutiveEqualValues) {
    PassthroughSubject<int> subject;
    std::vector<int> seen;
    auto token = subject.removeDuplicates().sink([&](int v) { seen.push_back(v); });
    // A value is compared with the one before it, not with everything seen: the 1 after the 2s
    // passes although 1 was delivered earlier.
    for (int v : {1, 1, 2, 2, 2, 1, 3, 3})
        subject.send(v);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 3}));
}

TEST(RemoveDuplicatesTest, PredicateDecidesWhatCountsAsARepeat) {
    // viewWidth is left out of the comparison below, so it can serve as a label telling which of
    // the sends got through.
    struct Settings {
        int width;
        int height;
        int viewWidth;
    };
    PassthroughSubject<Settings> subject;
    std::vector<int> views;
    auto token = subject
                     .removeDuplicates([](const Settings& a, const Settings& b) {
                         return a.width == b.width && a.height == b.height;
                     })
                     .sink([&](const Settings& s) { views.push_back(s.viewWidth); });
    subject.send({1920, 1080, 1});
    subject.send({1920, 1080, 2}); // same frame size, other view size: a repeat
    subject.send({1280, 720, 3});
    // Same frame size as the first send, yet delivered: the last value to pass was 1280 by 720.
    subject.send({1920, 1080, 4});
    EXPECT_EQ(views, (std::vector<int>{1, 3, 4}));
}

TEST(RemoveDuplicatesTest, EachSubscriptionKeepsItsOwnLastValue) {
    PassthroughSubject<int> subject;
    // One publisher, subscribed to twice. The remembered value must belong to the subscription and
    // not to this object.
    auto deduplicated = subject.removeDuplicates();
    std::vector<int> first, second;
    auto a = deduplicated.sink([&](int v) { first.push_back(v); });
    subject.send(1);
    auto b = deduplicated.sink([&](int v) { second.push_back(v); });
    // The first subscription has seen 1 and drops this one. For the second it is the first value;
    // with shared memory it would be dropped there too and `second` would stay empty.
    subject.send(1);
    EXPECT_EQ(first, std::vector<int>{1});
    EXPECT_EQ(second, std::vector<int>{1});
}

// --- queued and timed operators

namespace {

// One log entry. Using -1 for the completion works because the tests that fill this log deliver no
// negative values.
struct Delivery {
    long atMs;
    int value; // -1: the completion
    bool operator==(const Delivery&) const = default;
};

// GoogleTest finds this through the namespace of Delivery and uses it in failure messages, so {30,
// -1} prints as done@30ms.
std::ostream& operator<<(std::ostream& out, const Delivery& d) {
    return out << (d.value < 0 ? std::string("done") : std::to_string(d.value)) << "@" << d.atMs << "ms";
}

using Deliveries = std::vector<Delivery>;

class QueuedOperatorTest : public ::testing::Test {
protected:
    // Subscribes with callbacks that log into this fixture. They capture `this`, so the
    // subscription must not outlive it; the tests hold the token in a local variable, which is
    // destroyed before the fixture.
    AnyCancellable attach(const Publisher<int>& publisher) {
        return publisher.sink(
            [this](int v) {
                EXPECT_TRUE(queue->isCurrent()) << "delivered off the queue";
                delivered.push_back({clock.elapsed().count(), v});
            },
            [this] {
                EXPECT_TRUE(queue->isCurrent()) << "completion delivered off the queue";
                delivered.push_back({clock.elapsed().count(), -1});
            });
    }

    // Sends each value at its time (virtual milliseconds from the start), letting timers fire and queues drain
    // on the way.
    void play(const std::vector<std::pair<long, int>>& sends) {
        // The times must not decrease, because each one is turned into a step forward from the
        // current time.
        for (const auto& [atMs, value] : sends) {
            advanceTo(atMs);
            subject.send(value);
            // Runs what this send put on the queue while the clock still reads atMs, so a value
            // passed on at once is logged with the time it was sent.
            clock.settle();
        }
    }

    // Takes a time counted from the start, not a step: with 20 ms elapsed, advanceTo(30) advances
    // by 10 ms.
    void advanceTo(long atMs) { clock.advance(std::chrono::milliseconds(atMs) - clock.elapsed()); }

    // Must stay declared before `queue`, whose initializer calls it; members are initialized in
    // the order of declaration.
    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("test.operators");
    PassthroughSubject<int> subject;
    Deliveries delivered;
};

} // namespace

TEST_F(QueuedOperatorTest, ReceiveOnDeliversOnTheQueueInOrderWithTheCompletionLast) {
    auto token = attach(subject.receiveOn(queue));
    for (int v : {1, 2, 3})
        subject.send(v);
    // The completion has to queue up behind the three values. If it went straight through, it
    // would be logged before them and the check for an empty log would fail.
    subject.complete();
    EXPECT_TRUE(delivered.empty()) << "nothing is delivered before the queue runs";
    queue->drain();
    EXPECT_EQ(delivered, (Deliveries{{0, 1}, {0, 2}, {0, 3}, {0, -1}}));
}

TEST_F(QueuedOperatorTest, ReceiveOnDropsQueuedValuesOnceCancelled) {
    auto token = attach(subject.receiveOn(queue));
    subject.send(1);
    subject.send(2);
    // Both values are already on the queue here, so cancelling has to reach work that is waiting,
    // not just stop later sends.
    token.cancel();
    queue->drain();
    EXPECT_TRUE(delivered.empty());
}

namespace {

// `latest` picks which of the values arriving during an interval goes out at its end: the newest
// if true, the first if false.
struct ThrottleCase {
    const char* name;
    bool latest;
    std::vector<std::pair<long, int>> sends;
    Deliveries expected;
};

// Interval 100 ms throughout.
const ThrottleCase kThrottleCases[] = {
    {"SingleValueGoesAtOnce", false, {{0, 1}}, {{0, 1}}},
    {"BurstKeepsTheFirstHeld", false, {{0, 1}, {10, 2}, {20, 3}}, {{0, 1}, {100, 2}}},
    {"BurstKeepsTheLatestHeld", true, {{0, 1}, {10, 2}, {20, 3}}, {{0, 1}, {100, 3}}},
    {"QuietIntervalEndsTheBusyPeriod", true, {{0, 1}, {250, 2}}, {{0, 1}, {250, 2}}},
    {"SteadyStreamFirst",
     false,
     {{0, 1}, {50, 2}, {120, 3}, {150, 4}, {210, 5}},
     {{0, 1}, {100, 2}, {200, 3}, {300, 5}}},
    {"SteadyStreamLatest",
     true,
     {{0, 1}, {50, 2}, {120, 3}, {150, 4}, {210, 5}},
     {{0, 1}, {100, 2}, {200, 4}, {300, 5}}},
    // The interval that ended at 100 held nothing, so 2 starts a new one and goes at once; 3 waits for its end.
    {"ValueRightAfterAQuietIntervalGoesAtOnce", false, {{0, 1}, {100, 2}, {150, 3}}, {{0, 1}, {100, 2}, {200, 3}}},
};

void PrintTo(const ThrottleCase& c, std::ostream* out) { *out << c.name; }

// Adds WithParamInterface rather than deriving from TestWithParam, which would bring in a second
// ::testing::Test base beside the fixture's.
class ThrottleTest : public QueuedOperatorTest, public ::testing::WithParamInterface<ThrottleCase> {};

} // namespace

TEST_P(ThrottleTest, DeliversAtMostOneValuePerInterval) {
    const auto& param = GetParam();
    // Traced for SteadyStreamFirst: 1 goes at 0 and opens an interval; 2 is held until 100, and
    // that delivery opens the next one; 3 is held until 200 and 4 is passed over; 5 is held until
    // 300. With `latest` true, 4 replaces 3 and goes out at 200 instead.
    auto token = attach(subject.throttle(100ms, queue, param.latest));
    play(param.sends);
    // Far enough past the last send plus 100 ms for whatever is still held to be delivered.
    advanceTo(1000);
    EXPECT_EQ(delivered, param.expected);
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u) << "an interval without values leaves no timer behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrottleTest, ::testing::ValuesIn(kThrottleCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct DebounceCase {
    const char* name;
    std::vector<std::pair<long, int>> sends;
    Deliveries expected;
};

// Interval 100 ms throughout.
const DebounceCase kDebounceCases[] = {
    {"SingleValueAfterTheInterval", {{0, 1}}, {{100, 1}}},
    {"BurstDeliversOnlyItsLastAfterTheLastPlusInterval", {{0, 1}, {50, 2}, {90, 3}}, {{190, 3}}},
    {"SeparateValuesEachSettle", {{0, 1}, {150, 2}}, {{100, 1}, {250, 2}}},
};

void PrintTo(const DebounceCase& c, std::ostream* out) { *out << c.name; }

class DebounceTest : public QueuedOperatorTest, public ::testing::WithParamInterface<DebounceCase> {};

} // namespace

TEST_P(DebounceTest, DeliversAValueOnlyAfterAQuietInterval) {
    // Each value starts the wait again and replaces the one held. In the burst, 2 at 50 replaces
    // 1, 3 at 90 replaces 2, and only 3 is delivered, at 90 + 100 = 190.
    auto token = attach(subject.debounce(100ms, queue));
    play(GetParam().sends);
    advanceTo(1000);
    EXPECT_EQ(delivered, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DebounceTest, ::testing::ValuesIn(kDebounceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueuedOperatorTest, ThrottleDeliversTheHeldValueBeforeTheCompletion) {
    auto token = attach(subject.throttle(100ms, queue, true));
    play({{0, 1}, {10, 2}, {20, 3}});
    advanceTo(30);
    // At 30 ms the value 3 is held for the interval's end at 100. Completing hands it over at
    // once, with the completion right behind it.
    subject.complete();
    clock.settle();
    // Passes the time at which the interval would have ended, to show that the held value is not
    // delivered again.
    advanceTo(1000);
    EXPECT_EQ(delivered, (Deliveries{{0, 1}, {30, 3}, {30, -1}}));
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

TEST_F(QueuedOperatorTest, DebounceDeliversTheHeldValueBeforeTheCompletion) {
    auto token = attach(subject.debounce(100ms, queue));
    play({{0, 1}, {10, 2}});
    advanceTo(40);
    // Without the completion, 2 would go out at 10 + 100 = 110. It must not be lost, so it is
    // delivered at 40, ahead of the completion.
    subject.complete();
    clock.settle();
    advanceTo(1000);
    EXPECT_EQ(delivered, (Deliveries{{40, 2}, {40, -1}}));
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

TEST_F(QueuedOperatorTest, CancelDropsHeldAndQueuedValuesAndStopsTheTimers) {
    auto throttled = attach(subject.throttle(100ms, queue, true));
    auto debounced = attach(subject.debounce(100ms, queue));
    subject.send(1); // throttle queues 1 at once; debounce holds it
    subject.send(2); // throttle holds 2
    // The queue has not run yet, so this covers both stages: the 1 that throttle has already
    // queued and the 2 that each operator still holds.
    throttled.cancel();
    debounced.cancel();
    advanceTo(1000);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

TEST_F(QueuedOperatorTest, ThrottleAfterRemoveDuplicatesOnACurrentValue) {
    CurrentValueSubject<int> state(0);
    auto token = attach(state.map([](int v) { return v / 10; }).removeDuplicates().throttle(100ms, queue, true));
    // Lets the replayed 0 through at time 0, before the sends below.
    clock.settle();
    // Divided by ten these are 0, 0, 1, 1, 2. The zeros repeat the replayed value and the second 1
    // repeats the first, so throttle receives 1 and then 2, keeps the newer one and delivers it at
    // 100.
    for (int v : {1, 5, 12, 19, 25})
        state.send(v);
    advanceTo(1000);
    EXPECT_EQ(delivered, (Deliveries{{0, 0}, {100, 2}}));
}

// --- what an interval means

namespace {

using Queue = std::shared_ptr<platform::ManualQueue>;

// `build` is a function because the subject and the queue are created anew for each test, after
// this table. `timersWhileHolding` is the number of timers expected at 490 ms, after the sends and
// before the completion.
struct IntervalCase {
    const char* name;
    std::function<Publisher<int>(const Publisher<int>&, const Queue&)> build;
    Deliveries expected; // sends 1, 2, 3 at 0, 10, 20 ms; completion at 500 ms
    std::size_t timersWhileHolding;
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();
const Deliveries kEveryValueAtOnce = {{0, 1}, {10, 2}, {20, 3}, {500, -1}};
// 3 has replaced 1 and 2, and only the completion at 500 ms brings it out.
const Deliveries kLastHeldToTheEnd = {{500, 3}, {500, -1}};

// These helpers take the interval as a double, so the plain 0 and -1 in the table reach the
// operators as seconds in floating point.
Publisher<int> debounced(const Publisher<int>& p, const Queue& q, double seconds) { return p.debounce(seconds, q); }
Publisher<int> throttled(const Publisher<int>& p, const Queue& q, double seconds) {
    return p.throttle(seconds, q, true);
}

const IntervalCase kIntervalCases[] = {
    // No interval: every value goes on at once, and no timer runs.
    {"DebounceZero", [](auto& p, auto& q) { return debounced(p, q, 0); }, kEveryValueAtOnce, 0},
    {"DebounceNegative", [](auto& p, auto& q) { return debounced(p, q, -1); }, kEveryValueAtOnce, 0},
    {"DebounceNaN", [](auto& p, auto& q) { return debounced(p, q, std::nan("")); }, kEveryValueAtOnce, 0},
    {"DebounceMinusInfinity", [](auto& p, auto& q) { return debounced(p, q, -kInfinity); }, kEveryValueAtOnce, 0},
    {"ThrottleZero", [](auto& p, auto& q) { return throttled(p, q, 0); }, kEveryValueAtOnce, 0},
    {"ThrottleNaN", [](auto& p, auto& q) { return throttled(p, q, std::nan("")); }, kEveryValueAtOnce, 0},
    {"ThrottleNegativeDuration", [](auto& p, auto& q) { return p.throttle(-1ms, q, false); }, kEveryValueAtOnce, 0},
    // An interval that never ends: nothing fires before the completion, and no timer is armed for it.
    {"DebounceInfinity", [](auto& p, auto& q) { return debounced(p, q, kInfinity); }, kLastHeldToTheEnd, 0},
    {"Debounce1e30Seconds", [](auto& p, auto& q) { return debounced(p, q, 1e30); }, kLastHeldToTheEnd, 0},
    {"DebounceDurationMax", [](auto& p, auto& q) { return p.debounce(Duration::max(), q); }, kLastHeldToTheEnd, 0},
    {"ThrottleInfinityLatest", [](auto& p, auto& q) { return throttled(p, q, kInfinity); },
     Deliveries{{0, 1}, {500, 3}, {500, -1}}, 0},
    {"ThrottleInfinityFirst", [](auto& p, auto& q) { return p.throttle(kInfinity, q, false); },
     Deliveries{{0, 1}, {500, 2}, {500, -1}}, 0},
    // Long but within range: a timer far off.
    {"DebounceACentury", [](auto& p, auto& q) { return p.debounce(std::chrono::hours(24 * 365 * 100), q); },
     kLastHeldToTheEnd, 1},
};

void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }

class IntervalTest : public QueuedOperatorTest, public ::testing::WithParamInterface<IntervalCase> {};

} // namespace

TEST_P(IntervalTest, ZeroNegativeNaNAndNeverEndingIntervals) {
    auto token = attach(GetParam().build(subject, queue));
    play({{0, 1}, {10, 2}, {20, 3}});
    advanceTo(490);
    // The century case expects 1 here although three values were sent: a new value must not leave
    // the previous timer behind.
    EXPECT_EQ(clock.scheduler()->pendingCount(), GetParam().timersWhileHolding);
    advanceTo(500);
    subject.complete();
    clock.settle();
    advanceTo(1000);
    EXPECT_EQ(delivered, GetParam().expected);
    // The century timer cannot have fired by 1000 ms, so for that case a zero here means the
    // completion removed it.
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntervalTest, ::testing::ValuesIn(kIntervalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Near the end of the clock's range, an interval's end saturates instead of wrapping into the past.
TEST(IntervalNearTheEndOfTimeTest, NeverFiresEarly) {
    // The clock starts one hour before the end of its range, so the two-hour intervals below would
    // end an hour beyond it.
    auto scheduler = std::make_shared<platform::VirtualScheduler>(platform::kNever - std::chrono::hours(1));
    auto queue = std::make_shared<platform::ManualQueue>("test.late");
    queue->setScheduler(scheduler);
    PassthroughSubject<int> subject;
    std::vector<int> seen;
    auto debounced = subject.debounce(std::chrono::hours(2), queue).sink([&](int v) { seen.push_back(v); });
    // Logs negated values to tell the two operators apart in one list. The -1 expected below is
    // throttle passing its first value on at once.
    auto throttled = subject.throttle(std::chrono::hours(2), queue, true).sink([&](int v) { seen.push_back(-v); });
    subject.send(1);
    subject.send(2);
    // Stays half an hour short of the end of the range. An interval's end that had wrapped would
    // already lie in the past, and the held 2 would show up in `seen`.
    scheduler->advance(std::chrono::minutes(30), [&] { queue->drain(); });
    queue->drain();
    EXPECT_EQ(seen, std::vector<int>{-1});
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

// --- the latest-value hop

TEST_F(QueuedOperatorTest, ReceiveOnLatestDeliversTheNewestWaitingValueAndCountsTheRest) {
    auto drops = std::make_shared<DropCounter>();
    auto token = attach(subject.receiveOnLatest(queue, drops));
    for (int v = 1; v <= 100; ++v)
        subject.send(v);
    EXPECT_EQ(queue->pendingCount(), 1u) << "one piece of work for the queue, not one per value";
    queue->drain();
    // The queue has just been emptied, so this send must queue new work; if the hop believed work
    // was still pending, 101 would never arrive.
    subject.send(101);
    queue->drain();
    subject.send(102); // waits; the completion follows it and drops nothing
    subject.complete();
    queue->drain();
    EXPECT_EQ(delivered, (Deliveries{{0, 100}, {0, 101}, {0, 102}, {0, -1}}));
    // Only 1 to 99 were replaced while waiting. 100, 101 and 102 were all delivered.
    EXPECT_EQ(drops->count(), 99u);
}

TEST_F(QueuedOperatorTest, ReceiveOnLatestCountsForEverySubscriptionSharingTheCounter) {
    auto drops = std::make_shared<DropCounter>();
    auto latest = subject.receiveOnLatest(queue, drops);
    auto first = attach(latest);
    auto second = attach(latest);
    for (int v = 1; v <= 3; ++v)
        subject.send(v);
    queue->drain();
    EXPECT_EQ(delivered, (Deliveries{{0, 3}, {0, 3}}));
    // Each subscription holds its own waiting value and drops 1 and 2, so the shared counter gets
    // two from each.
    EXPECT_EQ(drops->count(), 4u);
}

namespace {

// A stand-in for a pooled frame: counts the live ones.
struct Frame {
    explicit Frame(int number) : number(number) { alive.fetch_add(1); }
    ~Frame() { alive.fetch_sub(1); }
    // Without copies, `alive` counts exactly the frames that somebody still holds.
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    int number;
    static inline std::atomic<int> alive{0};
};

using FramePtr = std::shared_ptr<const Frame>;

} // namespace

// The main thread stalls while a capturer sends 30 frames: the hop keeps the newest only and lets each replaced
// frame go at once; cancelling lets the waiting one go too.
TEST(ReceiveOnLatestTest, AStalledQueueHoldsOneFrameAtMost) {
    PassthroughSubject<FramePtr> frames;
    auto stalled = std::make_shared<platform::ManualQueue>("test.stalled");
    auto drops = std::make_shared<DropCounter>();
    std::vector<int> shown;
    auto token = frames.receiveOnLatest(stalled, drops).sink([&](const FramePtr& f) { shown.push_back(f->number); });
    int mostAlive = 0;
    for (int n = 0; n < 30; ++n) {
        // The caller's pointer is a temporary that is gone when this statement ends, so the count
        // read next shows only what the hop retains. One queue entry per value would let it climb
        // to 30.
        frames.send(std::make_shared<const Frame>(n));
        mostAlive = std::max(mostAlive, Frame::alive.load());
    }
    EXPECT_EQ(mostAlive, 1);
    EXPECT_EQ(drops->count(), 29u);
    stalled->drain();
    EXPECT_EQ(shown, std::vector<int>{29});
    EXPECT_EQ(Frame::alive.load(), 0) << "a delivered frame is not kept";

    frames.send(std::make_shared<const Frame>(30));
    EXPECT_EQ(Frame::alive.load(), 1);
    // The queue has not been drained since frame 30 was sent, so the frame has to be released by
    // cancel() itself.
    token.cancel();
    EXPECT_EQ(Frame::alive.load(), 0) << "cancelling releases the waiting frame without waiting for the queue";
    stalled->drain();
    EXPECT_EQ(shown, std::vector<int>{29});
}

// A producer sends as fast as it can while another thread drains the queue through a slow subscriber: values
// arrive in order, the last one always arrives, and each value is either delivered or counted as dropped.
TEST(ReceiveOnLatestTest, FastProducerSlowConsumerOnAnotherThread) {
    constexpr int kValues = 20000;
    PassthroughSubject<int> subject;
    auto queue = std::make_shared<platform::ManualQueue>("test.latest");
    auto drops = std::make_shared<DropCounter>();
    std::vector<int> got; // written on the draining thread only, read after it has been joined
    auto token = subject.receiveOnLatest(queue, drops).sink([&](int v) {
        got.push_back(v);
        // volatile keeps the compiler from removing the loop, which slows the subscriber so that
        // values pile up and get replaced.
        volatile int busy = 0;
        for (int i = 0; i < 2000; ++i)
            busy = busy + i;
    });
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
        while (!stop.load())
            queue->drain();
    });
    for (int v = 0; v < kValues; ++v)
        subject.send(v);
    // The drainer looks at the flag only between drains and may leave while the last value is
    // still waiting.
    stop.store(true);
    drainer.join();
    // Delivers a value left behind in that way. This runs the subscriber on the current thread, so
    // it must come after join(), or two threads could append to `got` at once.
    queue->drain();

    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), kValues - 1);
    // is_sorted accepts equal neighbours, so adjacent_find is needed as well to show that no value
    // arrived twice.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) && std::adjacent_find(got.begin(), got.end()) == got.end());
    // The split depends on thread timing, but the sum does not: with 300 values delivered, 19700
    // must have been counted as dropped.
    EXPECT_EQ(got.size() + drops->count(), static_cast<std::size_t>(kValues));
}
