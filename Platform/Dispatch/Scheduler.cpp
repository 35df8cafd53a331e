#include "Platform/Dispatch/Scheduler.h"

#include <cmath>
#include <limits>
#include <pthread.h>
#include <time.h>

namespace platform {
namespace {

std::mutex defaultMutex;
std::shared_ptr<Scheduler> defaultInstance;

Instant monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Instant(Duration(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

} // namespace

Duration secondsToDuration(double seconds) {
    if (std::isnan(seconds))
        return Duration::zero();
    constexpr double kMaxSeconds = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9;
    if (seconds >= kMaxSeconds)
        return Duration::max();
    if (seconds <= -kMaxSeconds)
        return Duration::min();
    return Duration(static_cast<std::int64_t>(seconds * 1e9));
}

std::shared_ptr<Scheduler> Scheduler::defaultScheduler() {
    std::lock_guard lock(defaultMutex);
    if (!defaultInstance)
        defaultInstance = std::make_shared<RealScheduler>();
    return defaultInstance;
}

void Scheduler::setDefaultScheduler(std::shared_ptr<Scheduler> scheduler) {
    std::shared_ptr<Scheduler> previous;
    {
        std::lock_guard lock(defaultMutex);
        previous = std::move(defaultInstance);
        defaultInstance = std::move(scheduler);
    }
    // `previous` may own a timer thread: let it go outside the lock.
}

// --- RealScheduler

RealScheduler::RealScheduler() : thread_([this] { run(); }) {}

RealScheduler::~RealScheduler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // the last owner let go from inside a firing
    else
        thread_.join();
}

Instant RealScheduler::now() const { return monotonicNow(); }

Scheduler::TimerId RealScheduler::scheduleAt(Instant deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    const bool earliest = entries_.empty() || deadline < entries_.begin()->first.first;
    entries_.emplace(std::make_pair(deadline, id), std::move(fire));
    deadlines_.emplace(id, deadline);
    if (earliest)
        wake_.notify_all();
    return id;
}

void RealScheduler::cancel(TimerId id) {
    std::function<void()> dropped; // destroyed outside the lock: it may own things that schedule
    std::lock_guard lock(mutex_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end())
        return;
    auto entry = entries_.find({it->second, id});
    dropped = std::move(entry->second);
    entries_.erase(entry);
    deadlines_.erase(it);
}

void RealScheduler::run() {
    pthread_setname_np(pthread_self(), "dispatch.timer");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (entries_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto first = entries_.begin();
        const Instant deadline = first->first.first;
        const Instant current = monotonicNow();
        if (deadline > current) {
            wake_.wait_for(lock, deadline - current);
            continue;
        }
        std::function<void()> fire = std::move(first->second);
        deadlines_.erase(first->first.second);
        entries_.erase(first);
        lock.unlock();
        fire();
        fire = nullptr;
        lock.lock();
    }
}

// --- VirtualScheduler

VirtualScheduler::VirtualScheduler(Instant start) : now_(start) {}

Instant VirtualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Scheduler::TimerId VirtualScheduler::scheduleAt(Instant deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    entries_.emplace(std::make_pair(deadline, id), std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
}

void VirtualScheduler::cancel(TimerId id) {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end())
        return;
    auto entry = entries_.find({it->second, id});
    dropped = std::move(entry->second);
    entries_.erase(entry);
    deadlines_.erase(it);
}

bool VirtualScheduler::fireNext(Instant limit) {
    std::function<void()> fire;
    {
        std::lock_guard lock(mutex_);
        if (entries_.empty())
            return false;
        auto first = entries_.begin();
        if (first->first.first > limit)
            return false;
        // An entry scheduled in the past fires at the current time: the clock never runs backwards.
        if (first->first.first > now_)
            now_ = first->first.first;
        fire = std::move(first->second);
        deadlines_.erase(first->first.second);
        entries_.erase(first);
    }
    fire();
    return true;
}

void VirtualScheduler::advance(Duration by, const std::function<void()>& settle) { advanceTo(now() + by, settle); }

void VirtualScheduler::advanceTo(Instant target, const std::function<void()>& settle) {
    if (settle)
        settle();
    while (fireNext(target)) {
        if (settle)
            settle();
    }
    std::lock_guard lock(mutex_);
    if (target > now_)
        now_ = target;
}

std::size_t VirtualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// --- ScopedDefaultScheduler

ScopedDefaultScheduler::ScopedDefaultScheduler(std::shared_ptr<Scheduler> scheduler)
    : previous_(Scheduler::defaultScheduler()) {
    Scheduler::setDefaultScheduler(std::move(scheduler));
}

ScopedDefaultScheduler::~ScopedDefaultScheduler() { Scheduler::setDefaultScheduler(std::move(previous_)); }

} // namespace platform
