#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::AnyCancellable;
using platform::CancellableSet;
using platform::CurrentValueSubject;
using platform::PassthroughSubject;
using platform::Publisher;

TEST(AnyCancellableTest, CancelsWhenDestroyedOrReplacedButNotWhenMoved) {
    PassthroughSubject<int> subject;
    std::vector<int> a, b;
    {
        AnyCancellable outer;
        {
            AnyCancellable inner = subject.sink([&](int v) { a.push_back(v); });
            outer = std::move(inner); // inner dies empty: the subscription lives on in outer
        }
        subject.send(1);
        outer = subject.sink([&](int v) { b.push_back(v); }); // the first subscription ends here
        subject.send(2);
    }
    subject.send(3);
    EXPECT_EQ(a, std::vector<int>{1});
    EXPECT_EQ(b, std::vector<int>{2});
}

TEST(CancellableSetTest, SubscriptionsEndWithTheSet) {
    PassthroughSubject<int> subject;
    int received = 0;
    {
        CancellableSet set;
        subject.sink([&](int) { ++received; }).store(set);
        auto token = subject.sink([&](int) { ++received; });
        token.store(set);
        EXPECT_FALSE(token.isActive());
        EXPECT_EQ(set.size(), 2u);
        subject.send(1);
        set.clear();
        EXPECT_TRUE(set.isEmpty());
        subject.send(2);
        subject.sink([&](int) { ++received; }).store(set);
        subject.send(3);
    }
    subject.send(4);
    EXPECT_EQ(received, 3);
}

TEST(CancellationTest, TeardownReleasesTheOperatorChain) {
    PassthroughSubject<int> subject;
    auto canary = std::make_shared<int>(0);
    std::weak_ptr<int> watch = canary;
    auto token = subject.map([canary](int v) { return v + *canary; })
                     .filter([canary](int) { return true; })
                     .sink([canary](int) {});
    canary.reset();
    EXPECT_FALSE(watch.expired());
    token.cancel();
    // The subject lives on, but no longer holds anything of the subscription.
    EXPECT_TRUE(watch.expired());
}

namespace {

struct ChainCase {
    const char* name;
    std::function<Publisher<int>(const Publisher<int>&)> build;
};

const ChainCase kChains[] = {
    {"Direct", [](const Publisher<int>& p) { return p; }},
    {"Map", [](const Publisher<int>& p) { return p.map([](int v) { return v; }); }},
    {"Filter", [](const Publisher<int>& p) { return p.filter([](int) { return true; }); }},
    {"RemoveDuplicates", [](const Publisher<int>& p) { return p.removeDuplicates(); }},
    {"Chain",
     [](const Publisher<int>& p) {
         return p.map([](int v) { return v * 2; }).filter([](int) { return true; }).removeDuplicates().map(
             [](int v) { return v / 2; });
     }},
};

void PrintTo(const ChainCase& chain, std::ostream* out) { *out << chain.name; }

class CancelInsideCallbackTest : public ::testing::TestWithParam<ChainCase> {};

} // namespace

TEST_P(CancelInsideCallbackTest, StopsLaterValuesWithoutDestroyingTheRunningCallback) {
    PassthroughSubject<int> subject;
    auto canary = std::make_shared<int>(0);
    std::weak_ptr<int> watch = canary;
    std::vector<int> seen;
    bool aliveAfterCancel = false;
    AnyCancellable token;
    token = GetParam().build(subject).sink([&, canary = std::move(canary)](int v) {
        seen.push_back(v + *canary);
        if (v == 2) {
            token.cancel();
            // The closure that is running must still be intact.
            aliveAfterCancel = !watch.expired() && *canary == 0;
        }
    });

    subject.send(1);
    subject.send(2);
    EXPECT_TRUE(aliveAfterCancel);
    EXPECT_TRUE(watch.expired()) << "callbacks are released once the delivery has returned";
    subject.send(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Chains, CancelInsideCallbackTest, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CancellationTest, DestroyingTheOwnerFromInsideACallbackEndsItsSubscriptions) {
    struct Owner {
        CancellableSet subscriptions;
    };
    PassthroughSubject<int> subject;
    auto owner = std::make_unique<Owner>();
    std::vector<int> seen;
    subject.sink([&](int v) {
        seen.push_back(v);
        owner.reset();
    }).store(owner->subscriptions);
    subject.sink([&](int v) { seen.push_back(10 + v); }).store(owner->subscriptions);

    subject.send(1); // the second subscriber is cancelled by the first before its turn
    subject.send(2);
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(CancellationTest, ReentrantSendAndSubscribeFromACallback) {
    PassthroughSubject<int> subject;
    std::vector<std::string> seen;
    CancellableSet set;
    subject.sink([&](int v) {
        seen.push_back("a" + std::to_string(v));
        if (v == 1) {
            subject.sink([&](int w) { seen.push_back("b" + std::to_string(w)); }).store(set);
            subject.send(2);
        }
        seen.push_back("/a" + std::to_string(v));
    }).store(set);
    subject.send(1);
    // The new subscriber joined for the nested send, not for the one already being delivered. The nested send
    // reaches the subscriber that made it once its callback has returned, never inside it.
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b2", "/a1", "a2", "/a2"}));
}

// --- across threads

namespace {

enum class Route { Direct = 1, Operators, ReceiveOnQueue };

const char* routeName(Route route) {
    switch (route) {
    case Route::Direct:
        return "Direct";
    case Route::Operators:
        return "Operators";
    case Route::ReceiveOnQueue:
        return "ReceiveOnQueue";
    }
    return "Unknown";
}

void PrintTo(Route route, std::ostream* out) { *out << routeName(route); }

class CancelAcrossThreadsTest : public ::testing::TestWithParam<Route> {};

} // namespace

// One thread sends without pause, this one cancels; no call may start after cancel() has returned, including a
// call that was running on the sender's (or the queue's) thread at the moment of cancelling.
TEST_P(CancelAcrossThreadsTest, SubscriberIsNeverCalledAfterCancelReturns) {
    constexpr int kRounds = 100;
    int lateCalls = 0;
    for (int round = 0; round < kRounds; ++round) {
        PassthroughSubject<int> subject;
        auto queue = std::make_shared<platform::ManualQueue>("test.receive");
        Publisher<int> publisher = subject;
        if (GetParam() == Route::Operators)
            publisher = subject.map([](int v) { return v + 1; }).filter([](int v) { return v > 0; });
        else if (GetParam() == Route::ReceiveOnQueue)
            publisher = subject.receiveOn(queue);

        std::atomic<bool> cancelled{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
        auto token = publisher.sink([&](int) {
            calls.fetch_add(1);
            // Stay busy a little, so that cancel() often meets a delivery in flight.
            volatile int busy = 0;
            for (int i = 0; i < 200; ++i)
                busy = busy + i;
            if (cancelled.load())
                late.fetch_add(1);
        });

        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread sender([&] {
            for (int i = 0; !stop.load(); ++i) {
                subject.send(i);
                sent.fetch_add(1);
            }
        });
        std::thread drainer;
        if (GetParam() == Route::ReceiveOnQueue)
            drainer = std::thread([&] {
                while (!stop.load())
                    queue->drain();
                queue->drain();
            });

        while (calls.load() < 5)
            std::this_thread::yield();
        token.cancel();
        cancelled.store(true);
        const int sentAtCancel = sent.load();
        while (sent.load() < sentAtCancel + 20)
            std::this_thread::yield();
        stop.store(true);
        sender.join();
        if (drainer.joinable())
            drainer.join();
        lateCalls += late.load();
    }
    EXPECT_EQ(lateCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, CancelAcrossThreadsTest,
                         ::testing::Values(Route::Direct, Route::Operators, Route::ReceiveOnQueue),
                         [](const auto& info) { return std::string(routeName(info.param)); });

// A writer sends 1, 2, 3... while other threads keep subscribing. Each subscription must start with a value at
// least as new as the current value read just before subscribing, delivered inside sink() on the subscribing
// thread, and continue without gap, repeat or reversal: a concurrent send may neither overtake the replayed value
// nor be lost next to it.
TEST(CurrentValueSubjectStressTest, ReplayIsNeitherOvertakenNorFollowedByAGap) {
    constexpr int kSubscriberThreads = 3;
    constexpr int kSubscriptionsPerThread = 150;
    CurrentValueSubject<int> subject(0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; !stop.load(); ++i)
            subject.send(i);
    });

    std::atomic<int> failures{0};
    std::vector<std::thread> subscribers;
    for (int t = 0; t < kSubscriberThreads; ++t)
        subscribers.emplace_back([&] {
            for (int n = 0; n < kSubscriptionsPerThread; ++n) {
                const int floor = subject.value();
                std::vector<int> seen;
                std::atomic<int> count{0};
                std::thread::id firstOn;
                auto token = subject.sink([&](int v) {
                    if (seen.empty())
                        firstOn = std::this_thread::get_id();
                    seen.push_back(v);
                    count.fetch_add(1);
                });
                // The replay came inside sink(), on this thread.
                if (count.load() < 1 || firstOn != std::this_thread::get_id())
                    failures.fetch_add(1);
                while (count.load() < 3)
                    std::this_thread::yield();
                token.cancel();
                // cancel() has waited for any delivery in flight: `seen` is ours alone now.
                bool ok = seen.front() >= floor;
                for (std::size_t i = 1; i < seen.size(); ++i)
                    ok = ok && seen[i] == seen[i - 1] + 1;
                if (!ok)
                    failures.fetch_add(1);
            }
        });
    for (auto& thread : subscribers)
        thread.join();
    stop.store(true);
    writer.join();
    EXPECT_EQ(failures.load(), 0);
}

// Subscribing, sending and cancelling from many threads at once on one subject (TSan checks the locking).
TEST(PassthroughSubjectStressTest, ConcurrentSubscribeSendAndCancel) {
    constexpr int kThreads = 4;
    constexpr int kIterations = 300;
    PassthroughSubject<int> subject;
    std::atomic<long> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<AnyCancellable> mine;
            for (int i = 0; i < kIterations; ++i) {
                mine.push_back(subject.map([](int v) { return v; }).sink([&](int) { delivered.fetch_add(1); }));
                subject.send(i);
                if (i % 3 == t % 3)
                    mine.erase(mine.begin());
            }
        });
    for (auto& thread : threads)
        thread.join();
    subject.complete();
    EXPECT_GT(delivered.load(), 0);
}
