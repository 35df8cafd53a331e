#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_set>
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

void nameThisThread(const std::string& label) {
    // The kernel keeps 15 characters; the end of a reverse-DNS label tells queues apart best.
    const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(pthread_self(), name.c_str());
}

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

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("com.apple.main-thread") {}

    void async(Work work) override {
        bool post = false;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
            if (!eventPosted_ && QCoreApplication::instance()) {
                eventPosted_ = true;
                post = true;
            }
        }
        if (post)
            QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { drainFromEventLoop(); },
                                      Qt::QueuedConnection);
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

private:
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
    bool eventPosted_ = false;
};

MainQueue& mainQueueInstance() {
    static const std::shared_ptr<MainQueue> instance = std::make_shared<MainQueue>();
    return *instance;
}

// --- serial queues

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label)
        : DispatchQueue(std::move(label)), state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_, name = this->label()] { run(state, name); });
    }

    ~SerialQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->wake.notify_all();
        // Work already queued still runs. Released from its own work, the thread finishes on its own.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

    void async(Work work) override {
        // The work may drop the last reference to this queue before we return: hold the state, not `this`.
        const std::shared_ptr<State> state = state_;
        {
            std::lock_guard lock(state->mutex);
            state->pending.push_back(std::move(work));
        }
        state->wake.notify_one();
    }

    void sync(Work work) override {
        if (isCurrent()) {
            work();
            return;
        }
        syncThroughAsync(*this, std::move(work));
    }

    bool isCurrent() const override { return isRunning(state_.get()); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Work> pending;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state, const std::string& label) {
        nameThisThread(label);
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return !state->pending.empty() || state->stopping; });
            if (state->pending.empty())
                return;
            Work work = std::move(state->pending.front());
            state->pending.pop_front();
            lock.unlock();
            {
                RunningMark mark(state.get());
                runGuarded(work, label);
                work = nullptr;
            }
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// --- concurrent queues

class ConcurrentQueue final : public DispatchQueue {
public:
    ConcurrentQueue(std::string label, unsigned threads)
        : DispatchQueue(std::move(label)), state_(std::make_shared<State>()) {
        if (threads == 0)
            threads = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([state = state_, name = this->label()] { run(state, name); });
    }

    ~ConcurrentQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->wake.notify_all();
        for (auto& worker : workers_) {
            if (worker.get_id() == std::this_thread::get_id())
                worker.detach();
            else
                worker.join();
        }
    }

    void async(Work work) override { enqueue(std::move(work), false); }
    void asyncBarrier(Work work) override { enqueue(std::move(work), true); }

    // Runs on the calling thread, as the platform does: the caller waits until its turn in queue order comes,
    // then counts as running work of this queue while it runs.
    void sync(Work work) override {
        if (isCurrent()) {
            work();
            return;
        }
        const std::shared_ptr<State> state = state_;
        const auto ticket = ++state->nextSyncTicket;
        std::unique_lock lock(state->mutex);
        state->pending.push_back(Item{nullptr, false, ticket});
        state->wake.wait(lock, [&] { return state->frontCanStart() && state->pending.front().syncTicket == ticket; });
        state->pending.pop_front();
        ++state->running;
        lock.unlock();
        state->wake.notify_all(); // what follows may start now
        struct Finish {
            State& state;
            ~Finish() {
                {
                    std::lock_guard lock(state.mutex);
                    --state.running;
                }
                state.wake.notify_all();
            }
        } finish{*state};
        RunningMark mark(state.get());
        work();
    }

    bool isCurrent() const override { return isRunning(state_.get()); }

private:
    struct Item {
        Work work;
        bool barrier;
        std::uint64_t syncTicket = 0; // non-zero: a caller waiting in sync() runs this item itself
    };
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Item> pending;
        unsigned running = 0;
        bool barrierRunning = false;
        bool stopping = false;
        std::atomic<std::uint64_t> nextSyncTicket{0};

        // Items start strictly in queue order; a barrier starts only on an idle queue and holds back the rest.
        bool frontCanStart() const {
            if (pending.empty() || barrierRunning)
                return false;
            return !pending.front().barrier || running == 0;
        }
    };

    void enqueue(Work work, bool barrier) {
        const std::shared_ptr<State> state = state_; // see SerialQueue::async
        {
            std::lock_guard lock(state->mutex);
            state->pending.push_back(Item{std::move(work), barrier});
        }
        state->wake.notify_all();
    }

    static void run(const std::shared_ptr<State>& state, const std::string& label) {
        nameThisThread(label);
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] {
                return (state->frontCanStart() && state->pending.front().syncTicket == 0) ||
                       (state->stopping && state->pending.empty());
            });
            if (state->pending.empty())
                return;
            Item item = std::move(state->pending.front());
            state->pending.pop_front();
            ++state->running;
            if (item.barrier)
                state->barrierRunning = true;
            lock.unlock();
            {
                RunningMark mark(state.get());
                runGuarded(item.work, label);
                item.work = nullptr;
            }
            lock.lock();
            --state->running;
            if (item.barrier)
                state->barrierRunning = false;
            state->wake.notify_all();
        }
    }

    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

} // namespace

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
    static const std::shared_ptr<DispatchQueue> instance =
        std::make_shared<ConcurrentQueue>("com.apple.root.default-qos", 0);
    return instance;
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label, unsigned threads) {
    return std::make_shared<ConcurrentQueue>(std::move(label), threads);
}

std::size_t DispatchQueue::drainMain() { return mainQueueInstance().drainAll(); }

bool DispatchQueue::isMainThread() {
    if (const QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == kLoadThread;
}

void DispatchQueue::once(const std::string& token, const Work& block) {
    static std::recursive_mutex onceMutex;
    static std::unordered_set<std::string> onceTracker; // only ever grows
    std::lock_guard lock(onceMutex);
    if (!onceTracker.insert(token).second)
        return;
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

std::size_t ManualQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
}

} // namespace platform
