#pragma once
// Queues of work: the main queue (the Qt GUI thread), serial and concurrent queues (logical queues that borrow
// workers from one process-wide pool; concurrent ones with barriers) and a hand-drained queue for tests. See
// THREADS.md for who runs where and how many threads there may be.

#include "Platform/Dispatch/Scheduler.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>

namespace platform {

using Work = std::function<void()>;

// A unit of work that can be cancelled before it starts (an item already running is not interrupted).
class WorkItem {
public:
    explicit WorkItem(Work work) : work_(std::move(work)) {}
    static std::shared_ptr<WorkItem> create(Work work) { return std::make_shared<WorkItem>(std::move(work)); }

    // Runs the work unless the item was cancelled. Thread-safe against cancel().
    void perform();
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    Work work_;
    std::atomic<bool> cancelled_{false};
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    // The most worker threads the pool ever holds, for all serial and concurrent queues together. Workers start
    // on demand and an idle one exits after kWorkerIdleExit.
    static constexpr unsigned kWorkerThreadLimit = 64;
    static constexpr std::chrono::seconds kWorkerIdleExit{5};

    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}
    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues work and returns at once. Work queued from one thread runs in the order it was queued (on a
    // concurrent queue it starts in that order). Thread-safe.
    virtual void async(Work work) = 0;

    // Runs work on this queue and returns when it has run, passing on what it throws. On serial and concurrent
    // queues the work runs on the calling thread once the queue reaches it in queue order (so it needs no
    // worker), counting as running on this queue and on every queue the caller was already running; work queued
    // on a serial queue after it waits until it returns. Called from work already running on this queue, or on
    // the main queue from the main thread, it runs inline at once rather than deadlock.
    virtual void sync(Work work) = 0;

    // On a concurrent queue: runs alone, after everything queued before it and before everything queued after.
    // On a serial queue it is plain async.
    virtual void asyncBarrier(Work work) { async(std::move(work)); }

    // True while the calling thread is running work of this queue.
    virtual bool isCurrent() const = 0;

    // Queues work once `delay` has passed on this queue's scheduler (saturating: a delay that reaches past the end
    // of time never comes, and the work is dropped).
    void asyncAfter(Duration delay, Work work);
    void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item);

    // The scheduler that times this queue's delayed work: the one set, else the default at the time of the call.
    std::shared_ptr<Scheduler> scheduler() const;
    void setScheduler(std::shared_ptr<Scheduler> scheduler);

    // The main queue: work runs on the Qt GUI thread, FIFO, from the event loop; while no QCoreApplication
    // exists (or the loop is not running) it waits for drainMain(), or for the next application's loop.
    // The main queue, global() and the pool are made on first use and never destroyed.
    static std::shared_ptr<DispatchQueue> main();
    // The shared concurrent queue for background work (one item per core at once, at least 2).
    static std::shared_ptr<DispatchQueue> global();
    // A new serial queue. It holds no thread while idle; a pool worker runs its work, named after the label
    // while it does. Releasing a queue never blocks: work already queued still runs, later, on the pool.
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);
    // A new serial queue with one thread of its own (named after the label), for work that must never wait for a
    // pool worker: the program output. The thread does not count against kWorkerThreadLimit. Releasing the queue
    // never blocks: the thread runs the work already queued, then ends by itself (nothing joins it). sync()
    // behaves as on a serial queue: the work runs on the caller, in queue order. While a test installed a maker
    // (setDedicatedQueueMaker; a VirtualClock does), the queue is what that maker makes instead.
    static std::shared_ptr<DispatchQueue> makeDedicated(std::string label);
    // The same, always with a thread, whatever maker is installed: for tests of the thread itself.
    static std::shared_ptr<DispatchQueue> makeDedicatedThread(std::string label);
    // Makes the queues makeDedicated() gives from now on; null for threads again. Returns the maker it replaces.
    // Thread-safe.
    using DedicatedQueueMaker = std::function<std::shared_ptr<DispatchQueue>(const std::string& label)>;
    static DedicatedQueueMaker setDedicatedQueueMaker(DedicatedQueueMaker maker);
    // A new concurrent queue that runs at most `width` pool-run items at once (0: one per core, at least 2).
    // Callers of sync() run on their own threads and do not count against the width.
    static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, unsigned width = 0);

    // Runs every piece of main-queue work queued so far (and what it queues in turn) on the calling thread, which
    // must be the main thread. Returns how many ran. Tests use it in place of the event loop.
    static std::size_t drainMain();

    // True on the main thread: the QCoreApplication's thread, or the thread that loaded this library while no
    // application object exists.
    static bool isMainThread();

    // Runs `block` the first time `token` is seen in the life of the process. No lock is held while the block
    // runs, so blocks of different tokens may run at once and wait on each other. Another thread that calls with
    // a token whose block is running waits until it has finished; a nested call with the same token on the
    // thread running its block returns at once. A block that throws still uses up its token; the exception
    // reaches its caller.
    static void once(const std::string& token, const Work& block);
    // The same with a token made from the call site ("file:function:line").
    static void once(const Work& block, std::source_location where = std::source_location::current());

private:
    std::string label_;
    mutable std::mutex schedulerMutex_;
    std::shared_ptr<Scheduler> scheduler_;
};

// Test stand-in: keeps queued work until drain() runs it on the calling thread.
class ManualQueue final : public DispatchQueue {
public:
    explicit ManualQueue(std::string label = "manual");
    ~ManualQueue() override;

    void async(Work work) override;
    void sync(Work work) override;
    bool isCurrent() const override;

    // Runs queued work, including work queued while draining, until none is left. Returns how many ran.
    std::size_t drain();
    std::size_t pendingCount() const;
    // Lets queued work go unrun, including work queued while it is let go, and returns how many went.
    std::size_t discard();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform

// Debug builds check that code meant for the main queue really runs there.
#ifdef NDEBUG
#define MBW_ASSERT_MAIN_QUEUE() ((void)0)
#else
#include <cassert>
#define MBW_ASSERT_MAIN_QUEUE() assert(::platform::DispatchQueue::isMainThread() && "must run on the main queue")
#endif
