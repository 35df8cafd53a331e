#include "Platform/Dispatch/Scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <pthread.h>
#include <time.h>
#include <utility>

namespace platform {
namespace {

Instant monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Instant(Duration(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

// The default: made on first use and never destroyed, so no static destructor stops a timer thread that others
// (timers, queues, work still running at exit) may be using.
struct DefaultState {
    std::mutex mutex;
    std::shared_ptr<Scheduler> installed; // a test's override; empty: the real one
    std::shared_ptr<Scheduler> real;
};

DefaultState& defaultState() {
    static DefaultState* const state = new DefaultState;
    return *state;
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
    DefaultState& state = defaultState();
    std::lock_guard lock(state.mutex);
    if (state.installed)
        return state.installed;
    if (!state.real)
        state.real = std::make_shared<RealScheduler>();
    return state.real;
}

void Scheduler::setDefaultScheduler(std::shared_ptr<Scheduler> scheduler) {
    DefaultState& state = defaultState();
    std::shared_ptr<Scheduler> previous;
    {
        std::lock_guard lock(state.mutex);
        previous = std::exchange(state.installed, std::move(scheduler));
    }
    // `previous` may hold the last reference to something with entries: let it go outside the lock.
}

// --- RealScheduler

struct RealScheduler::Core {
    std::mutex mutex;
    std::condition_variable wake;
    // Keyed by (deadline, id): ordered by time, then by scheduling order.
    std::map<std::pair<Instant, TimerId>, std::function<void()>> entries;
    std::map<TimerId, Instant> deadlines;
    TimerId nextId = 1;
    bool stopping = false;
};

RealScheduler::RealScheduler() : core_(std::make_shared<Core>()) {
    // The thread holds the core, not this object: it may outlive us by the rest of a firing.
    std::thread([core = core_] { run(core); }).detach();
}

RealScheduler::~RealScheduler() {
    decltype(Core::entries) dropped; // destroyed outside the lock: entries may own things that schedule
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        dropped.swap(core_->entries);
        core_->deadlines.clear();
    }
    core_->wake.notify_all();
}

Instant RealScheduler::now() const { return monotonicNow(); }

Scheduler::TimerId RealScheduler::scheduleAt(Instant deadline, std::function<void()> fire) {
    std::lock_guard lock(core_->mutex);
    const TimerId id = core_->nextId++;
    if (deadline == kNever || core_->stopping)
        return id;
    const bool earliest = core_->entries.empty() || deadline < core_->entries.begin()->first.first;
    core_->entries.emplace(std::make_pair(deadline, id), std::move(fire));
    core_->deadlines.emplace(id, deadline);
    if (earliest)
        core_->wake.notify_all();
    return id;
}

void RealScheduler::cancel(TimerId id) {
    std::function<void()> dropped; // destroyed outside the lock: it may own things that schedule
    std::lock_guard lock(core_->mutex);
    auto it = core_->deadlines.find(id);
    if (it == core_->deadlines.end())
        return;
    auto entry = core_->entries.find({it->second, id});
    dropped = std::move(entry->second);
    core_->entries.erase(entry);
    core_->deadlines.erase(it);
}

void RealScheduler::run(const std::shared_ptr<Core>& core) {
    pthread_setname_np(pthread_self(), "dispatch.timer");
    std::unique_lock lock(core->mutex);
    while (!core->stopping) {
        if (core->entries.empty()) {
            core->wake.wait(lock);
            continue;
        }
        const auto first = core->entries.begin();
        const Instant deadline = first->first.first;
        const Instant current = monotonicNow();
        if (deadline > current) {
            // Never `deadline - now` unchecked, and never a wait the library would have to add to its own clock
            // past the end of time (it would come back at once, and the thread would spin).
            core->wake.wait_for(lock, std::min(saturatingSub(deadline, current), kLongestWait));
            continue;
        }
        std::function<void()> fire = std::move(first->second);
        core->deadlines.erase(first->first.second);
        core->entries.erase(first);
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
    if (deadline == kNever)
        return id;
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

void VirtualScheduler::advance(Duration by, const std::function<void()>& settle) {
    advanceTo(saturatingAdd(now(), by), settle);
}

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
