#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// The thread that loaded this library: the main thread until a QCoreApplication says otherwise.
const std::thread::id kLoadThread = std::this_thread::get_id();

// Identities of the queues whose work the current thread is running, innermost last.
thread_local std::vector<const void*> runningQueues;

struct RunningMark {
    explicit RunningMark(const void* key) { runningQueues.push_back(key); }
    ~RunningMark() { runningQueues.pop_back(); }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

bool isRunning(const void* key) {
    return std::find(runningQueues.begin(), runningQueues.end(), key) != runningQueues.end();
}

// Work that throws must not take a worker thread (and the process) down with it.
void runGuarded(const Work& work, const std::string& label) {
    try {
        work();
    } catch (const std::exception& error) {
        qCritical("dispatch: work on queue %s threw: %s", label.c_str(), error.what());
    } catch (...) {
        qCritical("dispatch: work on queue %s threw", label.c_str());
    }
}

// The kernel keeps 15 characters; the end of a reverse-DNS label tells queues apart best. A worker is renamed only
// when it moves to another queue, so a busy queue costs no system call per item.
thread_local std::string threadName;

void nameThisThread(const std::string& label) {
    std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    if (name == threadName)
        return;
    pthread_setname_np(pthread_self(), name.c_str());
    threadName = std::move(name);
}

// True on the pool's workers.
thread_local bool isPoolWorker = false;

// A pool worker waiting in sync() may run, itself, the pool task its queue waits for and no worker has started
// yet: when every worker waits like that, nothing else would. The work runs as on any worker: with the marks of
// its own queue only (not those of the queues the waiting caller runs), and the worker named after it.
class TakenOverTask {
public:
    TakenOverTask() : queues_(std::exchange(runningQueues, {})), name_(threadName) {}
    ~TakenOverTask() {
        runningQueues = std::move(queues_);
        nameThisThread(name_);
    }
    TakenOverTask(const TakenOverTask&) = delete;
    TakenOverTask& operator=(const TakenOverTask&) = delete;

private:
    std::vector<const void*> queues_;
    std::string name_;
};

// --- the worker pool

// One process-wide pool runs the work of every serial and concurrent queue. Made on first use and never destroyed:
// no static destructor joins a worker, so a process exits even while one is blocked.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool* const pool = new WorkerPool;
        return *pool;
    }

    // Runs `task` on a worker, FIFO with other tasks. Starts a worker when none is idle, up to the limit; past it
    // the task waits for a worker to come free. Never calls back into the caller: safe under the caller's locks.
    void submit(std::function<void()> task) {
        bool start = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            if (tasks_.size() > idle_ && workers_ < DispatchQueue::kWorkerThreadLimit) {
                ++workers_;
                start = true;
            }
        }
        wake_.notify_one();
        if (start)
            startWorker();
    }

private:
    void startWorker() {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error& error) {
            // Out of threads: the task waits for a running worker, if there is one.
            std::lock_guard lock(mutex_);
            --workers_;
            qCritical("dispatch: cannot start a pool worker (%u running): %s", workers_, error.what());
        }
    }

    void run() {
        isPoolWorker = true;
        nameThisThread(kIdleName);
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool got = wake_.wait_for(lock, DispatchQueue::kWorkerIdleExit, [&] { return !tasks_.empty(); });
            --idle_;
            if (!got) {
                --workers_;
                return;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            if (tasks_.empty())
                nameThisThread(kIdleName);
        }
    }

    static constexpr const char* kIdleName = "dispatch.worker";

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    unsigned workers_ = 0;
    std::size_t idle_ = 0; // workers waiting for a task (including ones woken that have not taken it yet)
};

// A caller of sync() waiting for its turn; it lives on the caller's stack until the turn is granted.
struct SyncTurn {
    bool granted = false;
};

// Runs `work` on `queue` and waits; rethrows what the work threw.
void syncThroughAsync(DispatchQueue& queue, Work work) {
    std::promise<void> done;
    auto finished = done.get_future();
    queue.async([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

// --- main queue

// Receives the main queue's drain events on the main thread, for the life of one application.
class MainQueueReceiver final : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* event) override;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("com.apple.main-thread") {}

    void async(Work work) override {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
        postDrainLocked();
    }

    void sync(Work work) override {
        if (DispatchQueue::isMainThread()) {
            RunningMark mark(this);
            work();
            return;
        }
        syncThroughAsync(*this, std::move(work));
    }

    bool isCurrent() const override { return DispatchQueue::isMainThread(); }

    std::size_t drainAll() {
        std::size_t ran = 0;
        while (runOne())
            ++ran;
        return ran;
    }

    // From the QCoreApplication constructor: work queued while there was no application runs when its loop
    // starts. A drain posted to an earlier application died with it.
    void applicationStarted(QCoreApplication* app) {
        auto* receiver = new MainQueueReceiver(app); // goes with the application
        std::lock_guard lock(mutex_);
        app_ = receiver;
        eventPosted_ = false;
        postDrainLocked();
    }

    // Whether `event` is one of ours. The event is looked at only under mutex_, which its poster held: Qt's event
    // queue is not visible to ThreadSanitizer, so a read of it before that would look like a race.
    bool isDrainEvent(QEvent* event) {
        std::lock_guard lock(mutex_);
        return event->type() == drainEventType();
    }

    // From the QCoreApplication destructor: nothing is posted to it any more, and the next application posts
    // afresh.
    void applicationGone() {
        std::lock_guard lock(mutex_);
        app_ = nullptr;
        eventPosted_ = false;
    }

private:
    void postDrainLocked() {
        if (eventPosted_ || !app_ || pending_.empty())
            return;
        eventPosted_ = true;
        // An event, not a queued call: a call's functor would be read on the main thread before any lock of ours.
        QCoreApplication::postEvent(app_, new QEvent(drainEventType()));
    }

    static QEvent::Type drainEventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

public:
    // One event runs what was queued when it began; later work comes with the next event, so the event loop
    // stays responsive under a steady stream of work.
    void drainFromEventLoop() {
        std::size_t count;
        {
            std::lock_guard lock(mutex_);
            eventPosted_ = false;
            count = pending_.size();
        }
        for (std::size_t i = 0; i < count && runOne(); ++i) {
        }
    }

private:
    bool runOne() {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty())
                return false;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        RunningMark mark(this);
        runGuarded(work, label());
        return true;
    }

    std::mutex mutex_;
    std::deque<Work> pending_;
    QObject* app_ = nullptr; // receives our events in the application's loop, between its constructor and destructor
    bool eventPosted_ = false;
};

// Never destroyed: work still running at exit may reach the main queue whatever was made first.
MainQueue& mainQueueInstance() {
    static std::shared_ptr<MainQueue>* const instance = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return **instance;
}

bool MainQueueReceiver::event(QEvent* event) {
    MainQueue& queue = mainQueueInstance();
    if (!queue.isDrainEvent(event))
        return QObject::event(event);
    queue.drainFromEventLoop();
    return true;
}

void mainQueueApplicationStarted() {
    mainQueueInstance().applicationStarted(QCoreApplication::instance());
    // Post routines run once, from this application's destructor; the next application adds its own.
    qAddPostRoutine(+[] { mainQueueInstance().applicationGone(); });
}

// --- serial queues

// Items run one at a time, FIFO, on whichever pool worker the queue borrows; an idle queue holds no thread. The
// state is shared with the pool task draining it, so the queue object can go at any time.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label)
        : DispatchQueue(label), state_(std::make_shared<State>(std::move(label))) {}

    void async(Work work) override {
        // Another thread may drop the last reference to this queue once the work is in: hold the state.
        const std::shared_ptr<State> state = state_;
        std::lock_guard lock(state->mutex);
        state->pending.push_back(Entry{std::move(work), nullptr});
        if (!state->active) {
            state->active = true;
            submitDrain(state);
        }
    }

    void sync(Work work) override {
        if (isCurrent()) {
            work();
            return;
        }
        // The work may drop the last reference to this queue: hold the state, not `this`.
        const std::shared_ptr<State> state = state_;
        {
            std::unique_lock lock(state->mutex);
            if (!state->active) {
                state->active = true; // idle (so nothing is pending): ours at once, no worker needed
            } else {
                SyncTurn turn;
                state->pending.push_back(Entry{nullptr, &turn});
                for (;;) {
                    state->turn.wait(lock, [&] { return turn.granted || (isPoolWorker && state->queuedDrain); });
                    if (turn.granted)
                        break;
                    // Held by a drain that no worker has started: run it here (see TakenOverTask), up to the
                    // first caller of sync(), then hand the queue to that caller (this one, or one before it).
                    state->queuedDrain = 0;
                    TakenOverTask takenOver;
                    runUntilSyncTurn(state, lock);
                    passOn(state);
                }
            }
        }
        struct Release {
            const std::shared_ptr<State>& state;
            ~Release() {
                std::lock_guard lock(state->mutex);
                passOn(state);
            }
        } release{state};
        RunningMark mark(state.get());
        work();
    }

    bool isCurrent() const override { return isRunning(state_.get()); }

private:
    struct Entry {
        Work work;
        SyncTurn* turn; // non-null: a caller waiting in sync() runs this one itself
    };

    struct State {
        explicit State(std::string label) : label(std::move(label)) {}
        const std::string label;
        std::mutex mutex;
        std::condition_variable turn;
        std::deque<Entry> pending;
        // Someone holds the queue: a drain task is submitted or running, or a sync() caller runs its work. While
        // anything is pending the queue is active.
        bool active = false;
        // The drain task submitted last, while no worker has started it (0: none). A pool worker waiting in sync()
        // may take it over; the task then finds its ticket gone and does nothing.
        std::uint64_t queuedDrain = 0;
        std::uint64_t drainTickets = 0;
    };

    // Longest run of items one worker takes from a queue before it goes to the back of the pool's line.
    static constexpr int kSlice = 64;

    // Under state->mutex.
    static void submitDrain(const std::shared_ptr<State>& state) {
        const std::uint64_t ticket = ++state->drainTickets;
        state->queuedDrain = ticket;
        state->turn.notify_all(); // a pool worker waiting in sync() may take it over
        WorkerPool::shared().submit([state, ticket] { drain(state, ticket); });
    }

    // Under state->mutex (released while work runs), by whoever holds the queue: runs the async work in front of
    // the first sync() caller.
    static void runUntilSyncTurn(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock) {
        while (!state->pending.empty() && !state->pending.front().turn) {
            Work work = std::move(state->pending.front().work);
            state->pending.pop_front();
            lock.unlock();
            {
                nameThisThread(state->label);
                RunningMark mark(state.get());
                runGuarded(work, state->label);
                work = nullptr;
            }
            lock.lock();
        }
    }

    // Under state->mutex, by whoever holds the queue and is done with it: hands it to the next sync() caller,
    // or to a new drain task, or leaves it idle.
    static void passOn(const std::shared_ptr<State>& state) {
        if (state->pending.empty()) {
            state->active = false;
        } else if (SyncTurn* turn = state->pending.front().turn) {
            state->pending.pop_front();
            turn->granted = true;
            state->turn.notify_all();
        } else {
            submitDrain(state);
        }
    }

    static void drain(const std::shared_ptr<State>& state, std::uint64_t ticket) {
        std::unique_lock lock(state->mutex);
        if (state->queuedDrain != ticket)
            return; // taken over by a caller of sync(), which holds the queue
        state->queuedDrain = 0;
        nameThisThread(state->label);
        for (int i = 0; i < kSlice && !state->pending.empty() && !state->pending.front().turn; ++i) {
            Work work = std::move(state->pending.front().work);
            state->pending.pop_front();
            lock.unlock();
            {
                RunningMark mark(state.get());
                runGuarded(work, state->label);
                work = nullptr;
            }
            lock.lock();
        }
        passOn(state);
    }

    std::shared_ptr<State> state_;
};

// --- concurrent queues

// Items start in queue order, at most `width` at once on pool workers; a barrier starts only on an idle queue
// and holds back what follows. sync() callers take their turn in the same order and run on their own threads.
class ConcurrentQueue final : public DispatchQueue {
public:
    ConcurrentQueue(std::string label, unsigned width)
        : DispatchQueue(label),
          state_(std::make_shared<State>(std::move(label),
                                         width ? width : std::max(2u, std::thread::hardware_concurrency()))) {}

    void async(Work work) override { enqueue(std::move(work), false); }
    void asyncBarrier(Work work) override { enqueue(std::move(work), true); }

    void sync(Work work) override {
        if (isCurrent()) {
            work();
            return;
        }
        const std::shared_ptr<State> state = state_; // see SerialQueue::sync
        {
            std::unique_lock lock(state->mutex);
            SyncTurn turn;
            state->pending.push_back(Entry{nullptr, false, &turn});
            pump(state);
            for (;;) {
                state->turn.wait(lock, [&] { return turn.granted || (isPoolWorker && !state->notStarted.empty()); });
                if (turn.granted)
                    break;
                // Work started for the pool that no worker has begun: run it here (see TakenOverTask).
                std::shared_ptr<PoolItem> item = std::move(state->notStarted.front());
                state->notStarted.pop_front();
                lock.unlock();
                {
                    TakenOverTask takenOver;
                    runItem(state, std::move(item->work), item->barrier);
                }
                lock.lock();
            }
        }
        struct Finish {
            const std::shared_ptr<State>& state;
            ~Finish() {
                std::lock_guard lock(state->mutex);
                --state->running;
                pump(state);
            }
        } finish{state};
        RunningMark mark(state.get());
        work();
    }

    bool isCurrent() const override { return isRunning(state_.get()); }

private:
    struct Entry {
        Work work;
        bool barrier;
        SyncTurn* turn; // non-null: a caller waiting in sync() runs this one itself
    };

    struct PoolItem {
        Work work;
        bool barrier;
    };

    struct State {
        State(std::string label, unsigned width) : label(std::move(label)), width(width) {}
        const std::string label;
        const unsigned width;
        std::mutex mutex;
        std::condition_variable turn;
        std::deque<Entry> pending;
        unsigned running = 0; // items and sync() callers running now
        unsigned onPool = 0;  // of which on pool workers (bounded by width)
        bool barrierRunning = false;
        // Started items handed to the pool that no worker has begun yet, oldest first. A pool worker waiting in
        // sync() may take one over; its pool task then finds it gone and does nothing.
        std::deque<std::shared_ptr<PoolItem>> notStarted;
    };

    void enqueue(Work work, bool barrier) {
        const std::shared_ptr<State> state = state_; // see SerialQueue::async
        std::lock_guard lock(state->mutex);
        state->pending.push_back(Entry{std::move(work), barrier, nullptr});
        pump(state);
    }

    // Under state->mutex: starts what may start now, in queue order.
    static void pump(const std::shared_ptr<State>& state) {
        while (!state->pending.empty() && !state->barrierRunning) {
            Entry& front = state->pending.front();
            if (front.barrier && state->running > 0)
                return;
            if (front.turn) {
                front.turn->granted = true;
                state->pending.pop_front();
                ++state->running;
                state->turn.notify_all();
                continue;
            }
            if (state->onPool >= state->width)
                return;
            Entry entry = std::move(front);
            state->pending.pop_front();
            ++state->running;
            ++state->onPool;
            if (entry.barrier)
                state->barrierRunning = true;
            auto item = std::make_shared<PoolItem>(PoolItem{std::move(entry.work), entry.barrier});
            state->notStarted.push_back(item);
            state->turn.notify_all(); // a pool worker waiting in sync() may take it over
            WorkerPool::shared().submit([state, item = std::move(item)] {
                {
                    std::lock_guard lock(state->mutex);
                    const auto it = std::find(state->notStarted.begin(), state->notStarted.end(), item);
                    if (it == state->notStarted.end())
                        return; // taken over
                    state->notStarted.erase(it);
                }
                runItem(state, std::move(item->work), item->barrier);
            });
        }
    }

    static void runItem(const std::shared_ptr<State>& state, Work work, bool barrier) {
        nameThisThread(state->label);
        {
            RunningMark mark(state.get());
            runGuarded(work, state->label);
            work = nullptr;
        }
        std::lock_guard lock(state->mutex);
        --state->running;
        --state->onPool;
        if (barrier)
            state->barrierRunning = false;
        pump(state);
    }

    std::shared_ptr<State> state_;
};

// --- once

// --- dedicated queues

// A serial queue with a thread of its own, for work that must not wait for a pool worker (the program output's
// clock). The thread holds the queue's state, not the queue: releasing the queue only marks it released, and
// the thread runs what is left, then ends on its own. Nothing joins it.
class DedicatedQueue final : public DispatchQueue {
public:
    explicit DedicatedQueue(std::string label)
        : DispatchQueue(label), state_(std::make_shared<State>(std::move(label))) {
        std::thread([state = state_] { run(state); }).detach();
    }

    ~DedicatedQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->wake.notify_all();
    }

    void async(Work work) override {
        // Once the work is in, it may drop the last reference to this queue: hold the state.
        const std::shared_ptr<State> state = state_;
        {
            std::lock_guard lock(state->mutex);
            state->pending.push_back(Entry{std::move(work), nullptr});
        }
        state->wake.notify_all();
    }

    void sync(Work work) override {
        if (isCurrent()) {
            work();
            return;
        }
        const std::shared_ptr<State> state = state_;
        SyncTurn turn;
        {
            std::unique_lock lock(state->mutex);
            state->pending.push_back(Entry{nullptr, &turn});
            state->wake.notify_all();
            state->wake.wait(lock, [&] { return turn.granted; });
        }
        // The queue's thread waits until this returns, so the work runs in queue order, alone.
        struct Release {
            const std::shared_ptr<State>& state;
            ~Release() {
                {
                    std::lock_guard lock(state->mutex);
                    state->syncRunning = false;
                }
                state->wake.notify_all();
            }
        } release{state};
        RunningMark mark(state.get());
        work();
    }

    bool isCurrent() const override { return isRunning(state_.get()); }

private:
    struct Entry {
        Work work;
        SyncTurn* turn; // non-null: a caller waiting in sync() runs this one itself
    };

    struct State {
        explicit State(std::string label) : label(std::move(label)) {}
        const std::string label;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Entry> pending;
        bool syncRunning = false;
        bool released = false;
    };

    static void run(const std::shared_ptr<State>& state) {
        nameThisThread(state->label);
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return !state->pending.empty() || state->released; });
            if (state->pending.empty())
                return; // released, and nothing left to run
            Entry entry = std::move(state->pending.front());
            state->pending.pop_front();
            if (entry.turn) {
                entry.turn->granted = true;
                state->syncRunning = true;
                state->wake.notify_all();
                state->wake.wait(lock, [&] { return !state->syncRunning; });
                continue;
            }
            lock.unlock();
            {
                RunningMark mark(state.get());
                runGuarded(entry.work, state->label);
                entry.work = nullptr; // what the work captured goes here, on this thread, outside the lock
            }
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
};

struct OnceRegistry {
    struct Token {
        bool done = false;
        bool running = false;
        std::thread::id runner;
    };
    std::mutex mutex;
    std::condition_variable finished;
    std::unordered_map<std::string, Token> tokens; // only ever grows; elements never move
};

} // namespace

// Registered at load; Qt calls it from every QCoreApplication constructor (at once if one already exists).
Q_COREAPP_STARTUP_FUNCTION(mainQueueApplicationStarted)

// --- WorkItem

void WorkItem::perform() {
    if (!isCancelled() && work_)
        work_();
}

// --- DispatchQueue

void DispatchQueue::asyncAfter(Duration delay, Work work) {
    auto self = shared_from_this();
    scheduler()->scheduleAfter(delay, [self, work = std::move(work)]() mutable { self->async(std::move(work)); });
}

void DispatchQueue::asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) {
    asyncAfter(delay, [item = std::move(item)] { item->perform(); });
}

std::shared_ptr<Scheduler> DispatchQueue::scheduler() const {
    {
        std::lock_guard lock(schedulerMutex_);
        if (scheduler_)
            return scheduler_;
    }
    return Scheduler::defaultScheduler();
}

void DispatchQueue::setScheduler(std::shared_ptr<Scheduler> scheduler) {
    std::lock_guard lock(schedulerMutex_);
    scheduler_ = std::move(scheduler);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() { return mainQueueInstance().shared_from_this(); }

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static std::shared_ptr<DispatchQueue>* const instance =
        new std::shared_ptr<DispatchQueue>(std::make_shared<ConcurrentQueue>("com.apple.root.default-qos", 0));
    return *instance;
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

namespace {

struct DedicatedMakerHolder {
    std::mutex mutex;
    DispatchQueue::DedicatedQueueMaker maker;
};

// Never destroyed: a queue may be made while the process exits.
DedicatedMakerHolder& dedicatedMaker() {
    static auto* const holder = new DedicatedMakerHolder;
    return *holder;
}

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::makeDedicated(std::string label) {
    DedicatedQueueMaker maker;
    {
        std::lock_guard lock(dedicatedMaker().mutex);
        maker = dedicatedMaker().maker;
    }
    if (maker) {
        if (auto made = maker(label))
            return made;
    }
    return makeDedicatedThread(std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeDedicatedThread(std::string label) {
    return std::make_shared<DedicatedQueue>(std::move(label));
}

DispatchQueue::DedicatedQueueMaker DispatchQueue::setDedicatedQueueMaker(DedicatedQueueMaker maker) {
    std::lock_guard lock(dedicatedMaker().mutex);
    return std::exchange(dedicatedMaker().maker, std::move(maker));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label, unsigned width) {
    return std::make_shared<ConcurrentQueue>(std::move(label), width);
}

std::size_t DispatchQueue::drainMain() { return mainQueueInstance().drainAll(); }

bool DispatchQueue::isMainThread() {
    if (const QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == kLoadThread;
}

void DispatchQueue::once(const std::string& token, const Work& block) {
    static OnceRegistry* const registry = new OnceRegistry;
    std::unique_lock lock(registry->mutex);
    OnceRegistry::Token& entry = registry->tokens[token];
    for (;;) {
        if (entry.done)
            return;
        if (!entry.running)
            break;
        if (entry.runner == std::this_thread::get_id())
            return; // called again from inside its own block
        registry->finished.wait(lock);
    }
    entry.running = true;
    entry.runner = std::this_thread::get_id();
    lock.unlock();
    struct Finish {
        OnceRegistry& registry;
        OnceRegistry::Token& entry;
        ~Finish() {
            {
                std::lock_guard lock(registry.mutex);
                entry.running = false;
                entry.done = true;
            }
            registry.finished.notify_all();
        }
    } finish{*registry, entry};
    block();
}

void DispatchQueue::once(const Work& block, std::source_location where) {
    once(std::string(where.file_name()) + ':' + where.function_name() + ':' + std::to_string(where.line()), block);
}

// --- ManualQueue

struct ManualQueue::State {
    mutable std::mutex mutex;
    std::deque<Work> pending;
};

ManualQueue::ManualQueue(std::string label) : DispatchQueue(std::move(label)), state_(std::make_unique<State>()) {}
ManualQueue::~ManualQueue() = default;

void ManualQueue::async(Work work) {
    std::lock_guard lock(state_->mutex);
    state_->pending.push_back(std::move(work));
}

void ManualQueue::sync(Work work) {
    // Keeps queue order: what was queued before runs first, all on the calling thread.
    drain();
    RunningMark mark(this);
    work();
}

bool ManualQueue::isCurrent() const { return isRunning(this); }

std::size_t ManualQueue::drain() {
    std::size_t ran = 0;
    for (;;) {
        Work work;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->pending.empty())
                return ran;
            work = std::move(state_->pending.front());
            state_->pending.pop_front();
        }
        RunningMark mark(this);
        work();
        ++ran;
    }
}

std::size_t ManualQueue::discard() {
    std::size_t dropped = 0;
    for (;;) {
        std::deque<Work> going;
        {
            std::lock_guard lock(state_->mutex);
            going.swap(state_->pending);
        }
        if (going.empty())
            return dropped;
        dropped += going.size();
        // What the work captured is released here, outside the lock: a release may queue more.
    }
}

std::size_t ManualQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
}

} // namespace platform
