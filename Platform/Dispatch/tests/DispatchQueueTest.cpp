#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "testing/Rendezvous.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::DispatchQueue;

namespace {

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Waits (bounded) for a queue to run everything queued before this call.
void flush(DispatchQueue& queue) { queue.sync([] {}); }

} // namespace

TEST(SerialQueueTest, RunsInOrderOnOneNamedThread) {
    auto queue = DispatchQueue::makeSerial("com.test.serial");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::string name;
    for (int i = 0; i < 100; ++i)
        queue->async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            name = currentThreadName();
        });
    flush(*queue);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 100);
    EXPECT_EQ(name, "com.test.serial");
}

TEST(SerialQueueTest, SyncFromItsOwnWorkRunsInlineInsteadOfDeadlocking) {
    auto queue = DispatchQueue::makeSerial("test.reentrant");
    bool inner = false;
    bool current = false;
    queue->sync([&] {
        current = queue->isCurrent();
        queue->sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueueTest, SyncPassesOnWhatTheWorkThrows) {
    auto queue = DispatchQueue::makeSerial("test.throws");
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // The worker survived.
    int ran = 0;
    queue->sync([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

TEST(SerialQueueTest, ThrowingAsyncWorkDoesNotStopTheQueue) {
    auto queue = DispatchQueue::makeSerial("test.throws.async");
    queue->async([] { throw std::runtime_error("boom"); });
    int ran = 0;
    queue->sync([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

TEST(SerialQueueTest, ReleasingTheQueueStillRunsQueuedWork) {
    std::atomic<int> ran{0};
    {
        auto queue = DispatchQueue::makeSerial("test.release");
        for (int i = 0; i < 50; ++i)
            queue->async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueueTest, LastReferenceDroppedFromItsOwnWork) {
    auto queue = DispatchQueue::makeSerial("test.selfrelease");
    std::promise<void> done;
    auto* raw = queue.get();
    std::shared_ptr<DispatchQueue> held = std::move(queue);
    raw->async([&held, &done] {
        held.reset(); // destroys the queue on its own thread
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(ConcurrentQueueTest, BarrierRunsAloneAndInOrder) {
    auto queue = DispatchQueue::makeConcurrent("test.concurrent", 4);
    std::atomic<int> active{0};
    std::atomic<bool> overlap{false};
    std::mutex mutex;
    std::vector<std::string> log;
    auto record = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        log.push_back(what);
    };
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 4; ++i)
            queue->async([&] {
                ++active;
                record("read");
                --active;
            });
        queue->asyncBarrier([&, round] {
            if (active.load() != 0)
                overlap = true;
            record("write" + std::to_string(round));
        });
    }
    flush(*queue);
    EXPECT_FALSE(overlap.load());
    // Each barrier comes after the four reads queued before it and before the four after it.
    ASSERT_EQ(log.size(), 100u);
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(log[round * 5 + 4], "write" + std::to_string(round));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(log[round * 5 + i], "read");
    }
}

TEST(ConcurrentQueueTest, RunsWorkInParallel) {
    auto queue = DispatchQueue::makeConcurrent("test.parallel", 2);
    // Two items that each wait for the other can only finish when they run at the same time.
    testing_support::Rendezvous meet;
    std::atomic<int> finished{0};
    queue->async([&] { finished += meet.arrive(0); });
    queue->async([&] { finished += meet.arrive(1); });
    queue->asyncBarrier([] {});
    flush(*queue);
    EXPECT_EQ(finished.load(), 2);
}

TEST(ConcurrentQueueTest, SyncRunsOnTheCallerConcurrentlyAndAfterEarlierBarriers) {
    auto queue = DispatchQueue::makeConcurrent("test.sync", 1);
    int written = 0;
    queue->asyncBarrier([&] { written = 42; });
    int seen = 0;
    std::thread::id ranOn;
    queue->sync([&] {
        seen = written;
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Two sync readers that each wait for the other finish only if they run at the same time, with one worker.
    testing_support::Rendezvous meet;
    std::atomic<int> finished{0};
    std::thread a([&] { queue->sync([&] { finished += meet.arrive(0); }); });
    std::thread b([&] { queue->sync([&] { finished += meet.arrive(1); }); });
    a.join();
    b.join();
    EXPECT_EQ(finished.load(), 2);
}

TEST(MainQueueTest, DrainRunsWorkFromManyThreadsFifoPerThread) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                DispatchQueue::main()->async([&, t, i] { seen[t].push_back(i); });
        });
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(DispatchQueue::drainMain(), std::size_t(kThreads * kPerThread));
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(seen[t][i], i);
    }
}

TEST(MainQueueTest, RunsFromTheQtEventLoopOnTheMainThread) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    std::vector<int> order;
    bool onMain = false;
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            DispatchQueue::main()->async([&, i] {
                order.push_back(i);
                onMain = DispatchQueue::isMainThread() && DispatchQueue::main()->isCurrent();
            });
    }).join();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onMain);
}

TEST(MainQueueTest, SyncFromAWorkerWaitsForTheMainThread) {
    std::atomic<bool> ran{false};
    std::thread worker([&] { DispatchQueue::main()->sync([&] { ran = true; }); });
    // Pump until the worker's work has run on this (main) thread.
    while (!ran.load())
        DispatchQueue::drainMain();
    worker.join();
    EXPECT_TRUE(ran.load());
}

TEST(MainThreadTest, WorkersAreNotTheMainThread) {
    EXPECT_TRUE(DispatchQueue::isMainThread());
    bool onWorker = true;
    std::thread([&] { onWorker = DispatchQueue::isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(AsyncAfterTest, RunsOnceTheDelayHasPassedOnTheQueuesClock) {
    platform::VirtualClock clock;
    auto queue = clock.makeQueue();
    std::vector<std::chrono::milliseconds> ranAt;
    queue->asyncAfter(250ms, [&] { ranAt.push_back(clock.elapsed()); });
    DispatchQueue::main()->asyncAfter(100ms, [&] { ranAt.push_back(clock.elapsed()); });
    clock.advance(99ms);
    EXPECT_TRUE(ranAt.empty());
    clock.advance(1s);
    EXPECT_EQ(ranAt, (std::vector<std::chrono::milliseconds>{100ms, 250ms}));
}

TEST(AsyncAfterTest, CancelledWorkItemDoesNotRun) {
    platform::VirtualClock clock;
    auto queue = clock.makeQueue();
    int ran = 0;
    auto item = platform::WorkItem::create([&] { ++ran; });
    auto kept = platform::WorkItem::create([&] { ran += 10; });
    queue->asyncAfter(10ms, item);
    queue->asyncAfter(10ms, kept);
    item->cancel();
    clock.advance(20ms);
    EXPECT_EQ(ran, 10);
}

TEST(OnceTest, RunsOncePerTokenAndCallSite) {
    int a = 0;
    int b = 0;
    for (int i = 0; i < 3; ++i) {
        DispatchQueue::once([&] { ++a; });
        DispatchQueue::once([&] { ++b; });
    }
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);

    int nested = 0;
    DispatchQueue::once("test.token.nested", [&] {
        ++nested;
        DispatchQueue::once("test.token.nested", [&] { ++nested; });
        DispatchQueue::once("test.token.other", [&] { nested += 10; });
    });
    EXPECT_EQ(nested, 11);
}

TEST(OnceTest, ConcurrentCallersRunTheBlockOnce) {
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { DispatchQueue::once("test.token.concurrent", [&] { ++ran; }); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ran.load(), 1);
}

TEST(ManualQueueTest, KeepsWorkUntilDrainedAndRunsWorkQueuedWhileDraining) {
    auto queue = std::make_shared<platform::ManualQueue>();
    std::vector<int> order;
    queue->async([&] {
        order.push_back(1);
        queue->async([&] { order.push_back(3); });
    });
    queue->async([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue->drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}
