#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using platform::AnyCancellable;
using platform::CurrentValueSubject;
using platform::PassthroughSubject;
using platform::Publisher;

TEST(MapFilterTest, TransformAndSelectIncludingTheReplayedValue) {
    CurrentValueSubject<int> subject(1);
    std::vector<std::string> seen;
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
    for (int v : {1, 1, 2, 2, 2, 1, 3, 3})
        subject.send(v);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 3}));
}

TEST(RemoveDuplicatesTest, PredicateDecidesWhatCountsAsARepeat) {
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
    subject.send({1920, 1080, 4});
    EXPECT_EQ(views, (std::vector<int>{1, 3, 4}));
}

TEST(RemoveDuplicatesTest, EachSubscriptionKeepsItsOwnLastValue) {
    PassthroughSubject<int> subject;
    auto deduplicated = subject.removeDuplicates();
    std::vector<int> first, second;
    auto a = deduplicated.sink([&](int v) { first.push_back(v); });
    subject.send(1);
    auto b = deduplicated.sink([&](int v) { second.push_back(v); });
    subject.send(1);
    EXPECT_EQ(first, std::vector<int>{1});
    EXPECT_EQ(second, std::vector<int>{1});
}

// --- queued and timed operators

namespace {

struct Delivery {
    long atMs;
    int value; // -1: the completion
    bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivery& d) {
    return out << (d.value < 0 ? std::string("done") : std::to_string(d.value)) << "@" << d.atMs << "ms";
}

using Deliveries = std::vector<Delivery>;

class QueuedOperatorTest : public ::testing::Test {
protected:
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
        for (const auto& [atMs, value] : sends) {
            advanceTo(atMs);
            subject.send(value);
            clock.settle();
        }
    }

    void advanceTo(long atMs) { clock.advance(std::chrono::milliseconds(atMs) - clock.elapsed()); }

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
    subject.complete();
    EXPECT_TRUE(delivered.empty()) << "nothing is delivered before the queue runs";
    queue->drain();
    EXPECT_EQ(delivered, (Deliveries{{0, 1}, {0, 2}, {0, 3}, {0, -1}}));
}

TEST_F(QueuedOperatorTest, ReceiveOnDropsQueuedValuesOnceCancelled) {
    auto token = attach(subject.receiveOn(queue));
    subject.send(1);
    subject.send(2);
    token.cancel();
    queue->drain();
    EXPECT_TRUE(delivered.empty());
}

namespace {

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

class ThrottleTest : public QueuedOperatorTest, public ::testing::WithParamInterface<ThrottleCase> {};

} // namespace

TEST_P(ThrottleTest, DeliversAtMostOneValuePerInterval) {
    const auto& param = GetParam();
    auto token = attach(subject.throttle(100ms, queue, param.latest));
    play(param.sends);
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
    subject.complete();
    clock.settle();
    advanceTo(1000);
    EXPECT_EQ(delivered, (Deliveries{{0, 1}, {30, 3}, {30, -1}}));
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

TEST_F(QueuedOperatorTest, DebounceDeliversTheHeldValueBeforeTheCompletion) {
    auto token = attach(subject.debounce(100ms, queue));
    play({{0, 1}, {10, 2}});
    advanceTo(40);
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
    throttled.cancel();
    debounced.cancel();
    advanceTo(1000);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

TEST_F(QueuedOperatorTest, ThrottleAfterRemoveDuplicatesOnACurrentValue) {
    CurrentValueSubject<int> state(0);
    auto token = attach(state.map([](int v) { return v / 10; }).removeDuplicates().throttle(100ms, queue, true));
    clock.settle();
    for (int v : {1, 5, 12, 19, 25})
        state.send(v);
    advanceTo(1000);
    EXPECT_EQ(delivered, (Deliveries{{0, 0}, {100, 2}}));
}
