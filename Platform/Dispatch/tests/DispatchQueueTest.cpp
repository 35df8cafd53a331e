/*
 * Checks the dispatch queues by running real work on them and looking at where it ran, in what
 * order and beside what. A test queues closures that write to its locals or to shared counters,
 * then waits with a flush, a gate, a counter or a virtual clock before it reads the results.
 * Ordinary vectors and ints are often left unsynchronised on purpose, because the queue's own
 * ordering is what has to protect them. Waits that could deadlock run on a separate thread or
 * under a rescue thread, so a failure is reported within seconds. The worker pool, the main queue
 * and the once tokens belong to the whole process, so a test that blocks workers frees them before
 * it ends.
 */
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "testing/Rendezvous.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <functional>
#include <future>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::DispatchQueue;

namespace {

// Thread names on Linux hold at most 15 characters plus the terminator, hence the 16 bytes. Tests
// that compare names must expect no more than 15 characters, whatever the length of the queue's
// label.
std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Waits for a queue to run everything queued before this call.
void flush(DispatchQueue& queue) { queue.sync([] {}); }

// Runs `body` on a thread of its own and waits at most `limit` for it. A body that deadlocks is left behind (the
// test has failed by then) instead of hanging the suite.
bool finishesWithin(std::chrono::seconds limit, std::function<void()> body) {
    // The promise is shared because the detached thread may still be in the body after this
    // function has returned false; a promise on the stack would be gone when that thread sets it.
    // The future is taken before the thread starts. The body must not throw: an exception leaving
    // a thread ends the process.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, body = std::move(body)] {
        body();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// For deadlocks that hold the main thread, which the test itself is on: if the test has not called back() within
// the limit, this drains the main queue from another thread to break the deadlock, and rescued() tells.
class MainThreadRescue {
public:
    // The thread starts inside the initialiser list and uses back_ and rescued_ at once, so both
    // must be declared before thread_. The future is taken in the capture, which is evaluated on
    // the constructing thread before the new one exists.
    explicit MainThreadRescue(std::chrono::seconds limit)
        : thread_([this, limit, back = back_.get_future()] {
              if (back.wait_for(limit) == std::future_status::ready)
                  return;
              // From here the main thread counts as stuck. Draining repeats each millisecond
              // rather than once, because the work that the main thread waits for may reach the
              // main queue only later, and it stops as soon as back() is called.
              rescued_ = true;
              while (back.wait_for(1ms) != std::future_status::ready)
                  DispatchQueue::drainMain();
          }) {}
    // Covers a test that leaves early, through a failed ASSERT or an exception. Destroying a
    // joinable std::thread would end the process, while after an explicit back() the thread is no
    // longer joinable and the promise is not set a second time.
    ~MainThreadRescue() {
        if (thread_.joinable())
            back();
    }
    // Returns whether the rescue had to step in.
    bool back() {
        // May be called once only, as setting a promise twice throws. Joining before the flag is
        // read makes the answer final: the helper can no longer decide to step in.
        back_.set_value();
        thread_.join();
        return rescued_.load();
    }

private:
    std::promise<void> back_;
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

// A gate that work can wait at (bounded, so a test that fails still ends) until the test opens it.
class Gate {
public:
    // True if the gate was opened in time. The default bound only keeps a broken test from hanging: work that stops
    // waiting early frees its worker, and on a loaded machine a test's checks before it opens the gate may take
    // seconds.
    bool wait(std::chrono::seconds limit = 120s) const { return opened_.wait_for(limit) == std::future_status::ready; }
    // Opens for good and releases all present and later waiters. A second call would throw, since
    // the promise can be set only once.
    void open() { open_.set_value(); }

private:
    // Must stay declared before opened_, whose initialiser takes the future from it. The future is
    // shared so that many work items can wait at the same gate.
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
};

// Counts arrivals and lets a test wait (bounded) for a number of them.
class Counter {
public:
    // The lock is released before notifying, so a waiter can see the count and return while this
    // call is still about to touch changed_. Work should therefore own the counter through a
    // shared_ptr instead of referring to one on a test's stack. All waiters are woken because each
    // may wait for a different number.
    void arrive() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    // Returns at once if the number has already been reached, so arrivals before the wait are not
    // lost. More arrivals than asked for also satisfy it; a test that needs an exact number
    // compares count() as well.
    bool waitFor(int count, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Threads a sanitizer's runtime may start on its own once the process has more than one.
constexpr int kRuntimeThreads = 2;

// Reads the kernel's own count, so threads started by libraries are included. For a line
// "Threads:" followed by a tab and 12, the prefix is eight characters, substr(8) leaves the tab
// and the digits, and stoi skips the tab and gives 12. Returns -1 when there is no such line.
int threadsInProcess() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

} // namespace

// The two vectors have no lock: they stay intact only if the queue really runs one item at a time
// and makes each item's writes visible to the next. The active counter catches an overlap
// directly, since a second item inside would raise it to 2.
TEST(SerialQueueTest, RunsInOrderOneAtATimeOnWorkersNamedAfterIt) {
    auto queue = DispatchQueue::makeSerial("com.test.serial");
    std::vector<int> order;
    std::vector<std::string> names;
    std::atomic<int> active{0};
    std::atomic<bool> overlap{false};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 300; ++i)
        queue->async([&, i] {
            if (++active > 1)
                overlap = true;
            order.push_back(i);
            names.push_back(currentThreadName());
            if (std::this_thread::get_id() == caller)
                onCaller = true;
            --active;
        });
    // The items refer to locals of this test, so nothing may be read, and the test may not return,
    // before all 300 have finished. The sync inside flush lines up behind them.
    flush(*queue);
    ASSERT_EQ(order.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlap.load());
    EXPECT_FALSE(onCaller.load());
    // The label is exactly 15 characters long, so it fits into a thread name uncut and can be
    // compared whole.
    EXPECT_EQ(std::count(names.begin(), names.end(), "com.test.serial"), 300);
}

// The inner sync is called while the outer one still occupies the queue. Waiting for its turn
// would mean waiting for itself, so the queue has to recognise its own work and run the block in
// place. The last check makes sure that the mark is taken off again when the outer sync returns.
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
    // The exception has to travel to the caller and also leave the queue free. If the queue still
    // counted as busy after the throw, the next sync would never get its turn.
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
    // An async item has no caller to receive its exception, so it must end with the item. This
    // sync lies behind the throwing one and returns only if the queue moved on.
    queue->sync([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

// Covers chains in which a queue is entered again through another one. The innermost sync targets
// a queue that is already held further up the same call chain, so the queue must look through all
// the marks of the current thread and not just the latest.
TEST(SerialQueueTest, NestedSyncsAcrossQueuesRunInlineOnTheCaller) {
    struct Seen {
        bool ran = false;
        bool sameThread = false;
        bool marksKept = false;
    };
    struct Row {
        const char* name;
        bool fromMain;
        std::function<void(Seen&)> body;
    };
    const std::vector<Row> rows = {
        {"A.async { B.sync { A.sync {} } }", false,
         [](Seen& seen) {
             auto a = DispatchQueue::makeSerial("test.nested.a");
             auto b = DispatchQueue::makeSerial("test.nested.b");
             std::promise<void> done;
             a->async([&] {
                 const auto outer = std::this_thread::get_id();
                 b->sync([&] {
                     // Evaluated inside the inner sync: entering B must add its mark to that of A
                     // and not replace it, otherwise the following sync onto A would wait for the
                     // item it is part of.
                     seen.marksKept = a->isCurrent() && b->isCurrent();
                     a->sync([&] {
                         seen.ran = true;
                         seen.sameThread = std::this_thread::get_id() == outer;
                     });
                 });
                 done.set_value();
             });
             done.get_future().wait();
         }},
        {"concurrent.async { serial.sync { concurrent.sync {} } }", false,
         [](Seen& seen) {
             // With a width of 1 the outer item takes the only slot. The nested sync cannot count
             // on a second slot becoming free and passes only by running inline.
             auto concurrent = DispatchQueue::makeConcurrent("test.nested.c", 1);
             auto serial = DispatchQueue::makeSerial("test.nested.s");
             std::promise<void> done;
             concurrent->async([&] {
                 const auto outer = std::this_thread::get_id();
                 serial->sync([&] {
                     seen.marksKept = concurrent->isCurrent() && serial->isCurrent();
                     concurrent->sync([&] {
                         seen.ran = true;
                         seen.sameThread = std::this_thread::get_id() == outer;
                     });
                 });
                 done.set_value();
             });
             done.get_future().wait();
         }},
        {"main: serial.sync { main.sync {} }", true,
         [](Seen& seen) {
             auto serial = DispatchQueue::makeSerial("test.nested.main");
             const auto outer = std::this_thread::get_id();
             serial->sync([&] {
                 seen.marksKept = DispatchQueue::main()->isCurrent() && serial->isCurrent();
                 DispatchQueue::main()->sync([&] {
                     seen.ran = true;
                     seen.sameThread = std::this_thread::get_id() == outer;
                 });
             });
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Shared with the body, because a deadlocked body is left running and may still write its
        // results after the test has moved on to the next row.
        auto seen = std::make_shared<Seen>();
        // The main-thread row cannot be moved to a helper thread, since being on the main thread
        // is its whole point. It runs here under the rescue thread, whose draining would let a
        // stuck main sync finish and turn the hang into a failed check.
        if (row.fromMain) {
            ASSERT_TRUE(DispatchQueue::isMainThread());
            MainThreadRescue rescue(5s);
            row.body(*seen);
            EXPECT_FALSE(rescue.back()) << "deadlocked until the main queue was drained from another thread";
        } else {
            EXPECT_TRUE(finishesWithin(5s, [seen, body = row.body] { body(*seen); })) << "deadlocked";
        }
        EXPECT_TRUE(seen->ran);
        EXPECT_TRUE(seen->sameThread);
        EXPECT_TRUE(seen->marksKept);
    }
}

// The gate is opened by another thread because this one is blocked in sync until the earlier item
// has run. It makes no difference whether the gate opens before or after the sync is queued: the
// order of the log must be the same.
TEST(SerialQueueTest, SyncWaitsForEarlierWorkAndHoldsBackLaterWork) {
    auto queue = DispatchQueue::makeSerial("test.sync.order");
    Gate gate;
    std::vector<std::string> order; // touched only by work of the queue, one at a time
    queue->async([&] {
        gate.wait();
        order.push_back("earlier");
    });
    std::thread opener([&] { gate.open(); });
    std::thread::id ranOn;
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        order.push_back("sync");
        // Queued from another thread while the sync runs: it must wait for the sync to return.
        std::thread([&] { queue->async([&] { order.push_back("later"); }); }).join();
        // Gives a worker time to start the later item wrongly. Without this pause an overlap could
        // go unnoticed, as the sync would be over before any worker had picked the item up.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        order.push_back("sync end");
    });
    opener.join();
    flush(*queue);
    // The sync block runs on the calling thread although the earlier item ran elsewhere: the
    // caller waits for its turn in the queue and then does the work itself.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<std::string>{"earlier", "sync", "sync end", "later"}));
}

TEST(QueueReleaseTest, ReleasingNeverWaitsForQueuedWork) {
    struct Row {
        const char* name;
        std::function<std::shared_ptr<DispatchQueue>()> make;
    };
    const std::vector<Row> rows = {
        {"serial", [] { return DispatchQueue::makeSerial("test.release.serial"); }},
        {"concurrent", [] { return DispatchQueue::makeConcurrent("test.release.concurrent", 2); }},
        {"dedicated", [] { return DispatchQueue::makeDedicated("test.release.dedicated"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto gate = std::make_shared<Gate>();
        auto ran = std::make_shared<Counter>();
        auto openedInTime = std::make_shared<std::atomic<bool>>(false);
        auto queue = row.make();
        // Captures copies of the shared pointers, because the work outlives the queue handle. The
        // gate's 10 s are longer than the 5 s allowed for the release, so a release that waits for
        // this item fails before the item gives up. The flag is written before arrive(), so it is
        // settled once all 21 arrivals, this one and the 20 barriers, have been counted.
        queue->async([=] {
            *openedInTime = gate->wait(10s);
            ran->arrive();
        });
        for (int i = 0; i < 20; ++i)
            queue->asyncBarrier([=] { ran->arrive(); });
        // Released while its first item is still held at the gate: the release must not wait for it.
        EXPECT_TRUE(finishesWithin(5s, [queue = std::move(queue)]() mutable { queue.reset(); }));
        gate->open();
        EXPECT_TRUE(ran->waitFor(21)) << "work queued before the release still runs";
        EXPECT_TRUE(openedInTime->load());
    }
}

// The worker item blocks until the main thread drains, while the main thread is the one that drops
// the queue. A release that waited for the item would leave each side waiting for the other.
TEST(QueueReleaseTest, ReleasingOnMainAQueueWhoseWorkWaitsForMainDoesNotDeadlock) {
    ASSERT_TRUE(DispatchQueue::isMainThread());
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::promise<void>>();
    auto queue = DispatchQueue::makeSerial("test.release.main");
    queue->async([ran, started] {
        started->set_value();
        DispatchQueue::main()->sync([ran] { *ran = true; });
    });
    ASSERT_EQ(started->get_future().wait_for(10s), std::future_status::ready);
    {
        MainThreadRescue rescue(5s);
        queue.reset();
        EXPECT_FALSE(rescue.back()) << "releasing the queue waited for work that waits for the main thread";
    }
    // The started signal comes just before the item calls sync, so its block may not be in the
    // main queue yet. Draining is therefore repeated until the block has run, with a deadline so
    // that a lost item ends the test.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ran->load() && std::chrono::steady_clock::now() < deadline)
        DispatchQueue::drainMain();
    EXPECT_TRUE(ran->load());
}

TEST(QueueReleaseTest, LastReferenceDroppedFromItsOwnWork) {
    auto queue = DispatchQueue::makeSerial("test.selfrelease");
    std::promise<void> done;
    auto* raw = queue.get();
    std::shared_ptr<DispatchQueue> held = std::move(queue);
    // The reference to held matters: resetting it from inside drops the last owner, whereas a copy
    // would leave one behind in the test. The promise is set only after reset() returns, so a
    // destructor that waited for its own running work would show up as a timeout.
    raw->async([&held, &done] {
        held.reset(); // destroys the queue from its own work
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

namespace {

// Names of the process's threads, from /proc (the kernel's 15 characters).
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// Compares whole names, so callers must pass the shortened form that the kernel keeps and not the
// queue's label.
bool hasThreadNamed(const std::string& name) {
    const auto names = threadNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// The output's queue must keep its own thread: work on it runs there, in order, one item at a time, even while
// every pool worker is taken; sync callers run their work themselves in queue order.
TEST(DedicatedQueueTest, RunsInOrderOnOneThreadOfItsOwnWhileThePoolIsFull) {
    auto queue = DispatchQueue::makeDedicated("test.dedicated.order");
    // Every pool worker held at a gate: a queue that borrowed pool workers would stall here.
    // Held by the work itself: a worker may still be leaving the gate when the test ends.
    auto poolGate = std::make_shared<Gate>();
    auto blocked = std::make_shared<Counter>();
    auto released = std::make_shared<Counter>();
    // The width equals the pool's limit, so each of these items can occupy a worker of its own. A
    // smaller width would leave some workers free for the dedicated queue to borrow unnoticed.
    auto pool = DispatchQueue::makeConcurrent("test.dedicated.pool", DispatchQueue::kWorkerThreadLimit);
    for (unsigned i = 0; i < DispatchQueue::kWorkerThreadLimit; ++i)
        pool->async([poolGate, blocked, released] {
            blocked->arrive();
            poolGate->wait();
            released->arrive();
        });
    // Must come before the dedicated queue gets its work: only once all the items have arrived is
    // it certain that no pool worker is left.
    ASSERT_TRUE(blocked->waitFor(int(DispatchQueue::kWorkerThreadLimit), 60s));

    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        queue->async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            names.push_back(currentThreadName());
        });
    bool syncRanHere = false;
    bool syncSawEarlierWork = false;
    queue->sync([&] {
        // Three things are checked from inside the block: earlier work ran on a different thread,
        // this block runs on the caller, and the caller still counts as being on the queue. The
        // test for an empty vector comes first so that front() is valid.
        syncRanHere = !threads.empty() && threads.front() != std::this_thread::get_id() && queue->isCurrent();
        syncSawEarlierWork = order.size() == 100;
    });
    // Opened before the first ASSERT on the results, so that a failure there cannot leave the
    // workers blocked for the tests that follow.
    poolGate->open();
    // The workers are free again before the next test counts them.
    EXPECT_TRUE(released->waitFor(int(DispatchQueue::kWorkerThreadLimit), 60s));
    EXPECT_TRUE(syncRanHere);
    EXPECT_TRUE(syncSawEarlierWork);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 100);
    // The label has 20 characters and the thread carries the last 15 of them:
    // "test.dedicated.order" becomes "dedicated.order". Keeping the tail preserves the part in
    // which labels differ.
    EXPECT_EQ(std::count(names.begin(), names.end(), "dedicated.order"), 100);
    EXPECT_FALSE(queue->isCurrent());
}

// Under a virtual clock the output's queue must run where the clock drains, so timed tests stay deterministic; a
// test of the thread itself still gets one.
TEST(DedicatedQueueTest, UnderAVirtualClockDedicatedQueuesAreDrainedByItUnlessAThreadIsAskedFor) {
    std::thread::id ranOn;
    {
        platform::VirtualClock clock;
        auto drained = DispatchQueue::makeDedicated("test.dedicated.clock");
        // The timer's firing only queues the work; the drain that advance() performs after it runs
        // the closure on this thread. The thread id is compared below, and the delay equals the
        // advance, so an entry due exactly at the target counts as due.
        drained->asyncAfter(10ms, [&] { ranOn = std::this_thread::get_id(); });
        clock.advance(10ms);
        EXPECT_EQ(ranOn, std::this_thread::get_id());

        auto threaded = DispatchQueue::makeDedicatedThread("test.dedicated.thread");
        std::thread::id threadRanOn;
        threaded->sync([] {});
        threaded->async([&] { threadRanOn = std::this_thread::get_id(); });
        flush(*threaded);
        EXPECT_NE(threadRanOn, std::this_thread::get_id());
    }
    // The clock gone, threads again.
    auto after = DispatchQueue::makeDedicated("test.dedicated.after");
    std::thread::id afterRanOn;
    after->async([&] { afterRanOn = std::this_thread::get_id(); });
    flush(*after);
    EXPECT_NE(afterRanOn, std::this_thread::get_id());
    // An id that was never assigned also differs from this thread's id. This second comparison
    // shows that the work really ran.
    EXPECT_NE(afterRanOn, std::thread::id());
}

TEST(DedicatedQueueTest, ItsThreadEndsAfterTheQueueIsReleasedAndDrained) {
    auto queue = DispatchQueue::makeDedicated("test.dedicated.end");
    auto ran = std::make_shared<Counter>();
    for (int i = 0; i < 10; ++i)
        queue->async([ran] { ran->arrive(); });
    flush(*queue);
    // "test.dedicated.end" has 18 characters, so its thread shows the last 15, "t.dedicated.end".
    // Seeing it alive first gives the later absence its meaning: a misspelt name would never be
    // found at all.
    EXPECT_TRUE(hasThreadNamed("t.dedicated.end"));
    queue.reset();
    // Releasing the queue does not wait for its thread, which ends in its own time. The name is
    // therefore polled for, up to a limit.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (hasThreadNamed("t.dedicated.end") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(hasThreadNamed("t.dedicated.end"));
    EXPECT_EQ(ran->count(), 10);
}

// Two hard cases follow each other on the same thread: the throwing item must not take the thread
// down, and the next item then destroys the queue from inside that thread. A destructor that
// joined its thread would be joining itself.
TEST(DedicatedQueueTest, LastReferenceDroppedFromItsOwnWorkAndThrowingWorkIsDropped) {
    auto queue = DispatchQueue::makeDedicated("test.dedicated.self");
    std::promise<void> done;
    queue->async([] { throw std::runtime_error("dropped"); });
    auto* raw = queue.get();
    std::shared_ptr<DispatchQueue> held = std::move(queue);
    raw->async([&held, &done] {
        held.reset();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

// The queues stay alive in the vector while the threads are counted, so what is measured is the
// cost of idle queues. The growth may reach the pool's limit, however many queues exist, plus the
// allowance for a sanitizer's own threads.
TEST(WorkerPoolTest, IdleSerialQueuesHoldNoThreads) {
    const int before = threadsInProcess();
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i) {
        queues.push_back(DispatchQueue::makeSerial("test.idle." + std::to_string(i)));
        queues.back()->async([&] { ++ran; });
    }
    for (auto& queue : queues)
        flush(*queue);
    EXPECT_EQ(ran.load(), 200);
    EXPECT_LE(threadsInProcess() - before, static_cast<int>(DispatchQueue::kWorkerThreadLimit) + kRuntimeThreads);
}

TEST(WorkerPoolTest, KeepsToItsLimitAndSyncNeedsNoWorker) {
    constexpr int kLimit = static_cast<int>(DispatchQueue::kWorkerThreadLimit);
    // The 36 extra queues each have an item that finds no free worker. They make it visible
    // whether the pool keeps to its limit or starts more threads when it is blocked.
    constexpr int kQueues = kLimit + 36;
    const int before = threadsInProcess();
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<Counter>();
    auto finished = std::make_shared<Counter>();
    auto gaveUp = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    for (int i = 0; i < kQueues; ++i) {
        queues.push_back(DispatchQueue::makeSerial("test.blocked." + std::to_string(i)));
        queues.back()->async([=] {
            started->arrive();
            if (!gate->wait())
                gaveUp->store(true);
            finished->arrive();
        });
    }
    ASSERT_TRUE(started->waitFor(kLimit, 60s));
    // Reaching the limit is not enough, as a thread too many might only be starting. The yields
    // give it time to show up in the exact count below. The flag has to be checked first, because
    // an item that gave up at the gate would free its worker and let another item start.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    ASSERT_FALSE(gaveUp->load()) << "blocked work stopped waiting before the checks";
    EXPECT_EQ(started->count(), kLimit) << "every worker is blocked: the rest wait for one";
    EXPECT_LE(threadsInProcess() - before, kLimit + kRuntimeThreads);

    // With every worker blocked, sync onto an idle queue and the main queue still run: on the caller.
    auto idleSerial = DispatchQueue::makeSerial("test.blocked.idle");
    auto idleConcurrent = DispatchQueue::makeConcurrent("test.blocked.idle.concurrent");
    bool serialRan = false;
    bool concurrentRan = false;
    bool mainRan = false;
    // No worker can help here, so these calls return only if the caller runs the block itself. A
    // helper thread makes each call so that a queue that insists on a worker fails after 5 s. The
    // main queue is called directly because this is the main thread.
    EXPECT_TRUE(finishesWithin(5s, [&] { idleSerial->sync([&] { serialRan = true; }); }));
    EXPECT_TRUE(finishesWithin(5s, [&] { idleConcurrent->sync([&] { concurrentRan = true; }); }));
    DispatchQueue::main()->sync([&] { mainRan = true; });
    EXPECT_TRUE(serialRan);
    EXPECT_TRUE(concurrentRan);
    EXPECT_TRUE(mainRan);

    gate->open();
    EXPECT_TRUE(finished->waitFor(kQueues));
}

// The four reads of a round may run in any order, so they all log the same word. The barriers
// carry their round number, which pins their exact places in the log.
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
            // A read counts as active from its first to its last statement, so any value but 0
            // means that the barrier started beside one.
            if (active.load() != 0)
                overlap = true;
            record("write" + std::to_string(round));
        });
    }
    flush(*queue);
    EXPECT_FALSE(overlap.load());
    // Each barrier comes after the four reads queued before it and before the four after it.
    ASSERT_EQ(log.size(), 100u);
    // Each round takes five places in the log. For round 2 the reads are at 10 to 13 and the
    // barrier is at 14, which is 2 * 5 + 4.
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
    // The barrier waits for both items, and the sync in flush waits for the barrier. After that,
    // neither item can still be using the locals it refers to.
    queue->asyncBarrier([] {});
    flush(*queue);
    EXPECT_EQ(finished.load(), 2);
}

TEST(ConcurrentQueueTest, RunsAtMostItsWidthAtOnce) {
    constexpr int kWidth = 3;
    auto queue = DispatchQueue::makeConcurrent("test.width", kWidth);
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 60; ++i)
        queue->async([&] {
            const int now = ++active;
            int seen = most.load();
            // Raises the recorded maximum without a lock. With now 3 and seen 2 the exchange
            // stores 3; if another item stored 3 first, the failed exchange reloads seen and 3 > 3
            // ends the loop. The weak form may also fail for no reason, which just costs another
            // turn.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Keeps the item in its slot long enough for others to overlap with it; with instant
            // items a queue that ignored its width could look correct. The lower check asks only
            // for 1, since how many items really overlap is up to the system.
            for (int spin = 0; spin < 200; ++spin)
                std::this_thread::yield();
            --active;
        });
    queue->asyncBarrier([] {});
    flush(*queue);
    EXPECT_LE(most.load(), kWidth);
    EXPECT_GE(most.load(), 1);
}

// The plain int is written by the barrier on a worker and read by the sync on this thread, so the
// queue must order the two and make the write visible. The second half shows that the width limits
// workers and not callers: two syncs overlap although the width is 1.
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
    // Drained only after all the posters have been joined, so a single call finds all 4 * 200 =
    // 800 items. The exact number also requires that no earlier test left work on the main queue.
    // Order is promised within each poster's items only; items of different posters may
    // interleave.
    EXPECT_EQ(DispatchQueue::drainMain(), std::size_t(kThreads * kPerThread));
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(seen[t][i], i);
    }
}

// Nothing here drains the queue by hand: the work has to arrive through an event posted to the
// application object, which is why one must exist already. The poster is joined first, so all
// three items are queued when the events are processed.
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
    // Starts with the wrong answer, so that the check fails if the thread never writes its result.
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
    // Jumps from 99 ms to 1099 ms in one go, yet the work must see 100 ms and 250 ms. The clock
    // stops at each deadline and the queues are drained there before it moves on; draining only at
    // the end would record 1099 ms twice.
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
    // Cancelled after it was handed to the queue but before the clock moves, so the delayed entry
    // may still fire and must find the item cancelled. The total of 10 shows that the other item,
    // due at the same instant, was not affected.
    item->cancel();
    clock.advance(20ms);
    EXPECT_EQ(ran, 10);
}

TEST(AsyncAfterTest, DelaysPastTheEndOfTimeNeverRunAndKeepNothing) {
    platform::VirtualClock clock;
    clock.advance(1s); // a clock past zero, as a real one always is
    auto queue = clock.makeQueue();
    int ran = 0;
    // The delays reach the end of time in different ways. With the clock at 1 s, max() - 1s lands
    // exactly on Instant::max(), while the others are too long and saturate there instead of
    // wrapping. That instant is kNever, for which the scheduler keeps no entry, so the pending
    // count must be 0.
    for (const platform::Duration delay :
         {platform::secondsToDuration(1e30), platform::secondsToDuration(std::numeric_limits<double>::infinity()),
          platform::Duration::max(), platform::Duration::max() - 1s})
        queue->asyncAfter(delay, [&] { ++ran; });
    DispatchQueue::main()->asyncAfter(platform::secondsToDuration(1e30), [&] { ++ran; });
    clock.advance(24h);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}

TEST(OnceTest, RunsOncePerTokenAndCallSite) {
    int a = 0;
    int b = 0;
    // The two calls have no token and differ only in their place in the source. Three passes
    // through the loop must run each block once, so the second call may not be taken for a repeat
    // of the first.
    for (int i = 0; i < 3; ++i) {
        DispatchQueue::once([&] { ++a; });
        DispatchQueue::once([&] { ++b; });
    }
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);

    // The outer block adds 1. The same token inside it is already in progress on this thread, so
    // that call returns without running or waiting, and the other token adds 10, which gives 11.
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

// The first row would deadlock if one lock were held for all tokens while a block runs, since the
// outer block waits for a worker that calls once itself. In the second row the sync brings the
// nested call back onto the same thread, where it must be recognised as nested and skipped.
TEST(OnceTest, BlocksMayWaitOnWorkThatCallsOnce) {
    struct Row {
        const char* name;
        std::function<void(std::atomic<bool>& innerRan)> body;
        bool innerRuns;
    };
    const std::vector<Row> rows = {
        {"another token, on a queue the block waits for",
         [](std::atomic<bool>& innerRan) {
             auto queue = DispatchQueue::makeSerial("test.once.other");
             DispatchQueue::once("test.once.outer", [&] {
                 std::promise<void> inner;
                 queue->async([&] {
                     DispatchQueue::once("test.once.inner", [&] { innerRan = true; });
                     inner.set_value();
                 });
                 // Longer than the 5 s that finishesWithin allows, so a blocked inner call is
                 // reported as a deadlock before this wait can give up and hide it.
                 inner.get_future().wait_for(10s);
             });
             flush(*queue);
         },
         true},
        {"the same token, from a sync inside its own block",
         [](std::atomic<bool>& innerRan) {
             auto queue = DispatchQueue::makeSerial("test.once.same");
             DispatchQueue::once("test.once.same", [&] {
                 queue->sync([&] { DispatchQueue::once("test.once.same", [&] { innerRan = true; }); });
             });
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto innerRan = std::make_shared<std::atomic<bool>>(false);
        EXPECT_TRUE(finishesWithin(5s, [innerRan, body = row.body] { body(*innerRan); })) << "deadlocked";
        EXPECT_EQ(innerRan->load(), row.innerRuns);
    }
}

TEST(OnceTest, ASecondCallerWaitsForTheRunningBlock) {
    int value = 0; // plain: ThreadSanitizer reports a second caller that returns before the block has finished
    std::promise<void> inside;
    std::atomic<bool> secondCalling{false};
    std::thread first([&] {
        DispatchQueue::once("test.once.wait", [&] {
            // Signals from inside the block, so the second thread is started only when the first
            // is certain to hold the token. If both started together, the second could win and
            // store -1.
            inside.set_value();
            while (!secondCalling.load())
                std::this_thread::yield();
            // The second thread raises its flag just before it calls once. The yields give it time
            // to get into that call while the block is still unfinished; returning early, it would
            // read 0 and not 42.
            for (int i = 0; i < 1000; ++i)
                std::this_thread::yield();
            value = 42;
        });
    });
    inside.get_future().wait();
    int seen = -1;
    std::thread second([&] {
        secondCalling = true;
        DispatchQueue::once("test.once.wait", [&] { value = -1; });
        seen = value;
    });
    first.join();
    second.join();
    EXPECT_EQ(seen, 42);
}

// Everything runs on this thread, inside drain(). The nested item goes to the end of the line,
// behind the one queued before draining began, and the same call still runs it and includes it in
// the returned 3.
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

// Every worker blocked in sync() onto one queue whose earlier async work has not started yet (it came while the
// pool was full): that work must still run, or no worker ever comes free. sync needs no worker, so neither may
// the work it waits for.
TEST(WorkerPoolTest, SyncsFromEveryWorkerOntoAQueueWithWorkNotYetStartedDoNotDeadlock) {
    constexpr int kLimit = static_cast<int>(DispatchQueue::kWorkerThreadLimit);
    struct Row {
        const char* name;
        std::function<std::shared_ptr<DispatchQueue>()> make;
        bool barrier;
    };
    const std::vector<Row> rows = {
        {"serial", [] { return DispatchQueue::makeSerial("test.saturated.serial"); }, false},
        {"concurrent, barrier queued", [] { return DispatchQueue::makeConcurrent("test.saturated.lock", 1); }, true},
        {"concurrent, item queued", [] { return DispatchQueue::makeConcurrent("test.saturated.concurrent", 1); },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto target = row.make();
        auto gate = std::make_shared<Gate>();
        auto started = std::make_shared<Counter>();
        auto finished = std::make_shared<Counter>();
        std::vector<std::shared_ptr<DispatchQueue>> queues;
        for (int i = 0; i < kLimit; ++i) {
            queues.push_back(DispatchQueue::makeSerial("test.saturated." + std::to_string(i)));
            queues.back()->async([=] {
                started->arrive();
                gate->wait();
                target->sync([] {});
                finished->arrive();
            });
        }
        // Needed before the earlier work is queued: while any worker was still free, it could take
        // that work at once and the case under test would not arise.
        ASSERT_TRUE(started->waitFor(kLimit));
        // Queued while no worker is free: its run waits in the pool's line.
        auto earlier = std::make_shared<std::atomic<bool>>(false);
        auto work = [earlier] { earlier->store(true); };
        if (row.barrier)
            target->asyncBarrier(work);
        else
            target->async(work);
        // Lets all the workers go on into sync onto the target together. From then on the pool has
        // no thread left for the earlier item, so one of the waiting callers has to run it.
        gate->open();
        EXPECT_TRUE(finished->waitFor(kLimit, 10s)) << "every worker waits in sync for work that needs a worker";
        EXPECT_TRUE(earlier->load());
    }
}

// An owner that holds its queue, with work on that queue that holds the owner (a release it queued there): once
// the clock that drains the queue is gone, nothing would run the work, and both would stay for good.
TEST(VirtualClockTest, WorkLeftOnItsQueuesAtItsEndIsLetGoWithWhatItHolds) {
    struct Owner {
        std::shared_ptr<DispatchQueue> queue;
    };
    std::weak_ptr<Owner> left;
    std::weak_ptr<DispatchQueue> leftQueue;
    {
        platform::VirtualClock clock;
        auto owner = std::make_shared<Owner>();
        owner->queue = DispatchQueue::makeDedicated("test.clock.cycle"); // one the clock drains
        // Closes the circle: the owner holds the queue, the queue holds this closure, and the
        // closure holds the owner. When the block ends, the local pointer goes first and frees
        // nothing; the clock's destructor then discards the closure, which releases the owner and
        // with it the queue.
        owner->queue->async([owner] {});
        left = owner;
        leftQueue = owner->queue;
    }
    // Weak pointers watch both objects without keeping them alive. They are read after the block
    // because the clock itself holds its queues until it has been destroyed.
    EXPECT_TRUE(left.expired());
    EXPECT_TRUE(leftQueue.expired());
}
