#include "MBWShared2/Timing/MBWTimer2.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace mbw {

using platform::Duration;
using platform::Instant;
using platform::kNever;

namespace {

// The longest period the scheduler's clock can count, in milliseconds.
constexpr double kLongestPeriodMilliseconds =
    static_cast<double>(std::numeric_limits<Duration::rep>::max() / 1'000'000);

// The first point of the grid anchor + k * period (k >= 0, period > 0) after `t`; kNever when beyond the clock.
Instant firstGridPointAfter(Instant anchor, Duration period, Instant t) {
    if (t < anchor)
        return anchor;
    // steps * period <= t - anchor, so only the last step can overflow.
    const auto steps = platform::saturatingSub(t, anchor) / period;
    return platform::saturatingAdd(platform::saturatingAdd(anchor, steps * period), period);
}

std::optional<Instant> unlessNever(Instant at) {
    if (at == kNever)
        return std::nullopt;
    return at;
}

} // namespace

// The timer's state, shared with its scheduler entry and its queued block so that either may outlive the timer
// object. The scheduler and the queue never call us while holding their own locks, so we may call them while
// holding ours.
struct MBWTimer2::Core : std::enable_shared_from_this<Core> {
    enum class TimerState { suspended = 1, resumed };

    Core(std::shared_ptr<platform::DispatchQueue> queue, platform::Work work)
        : queue(std::move(queue)),
          work(work ? std::make_shared<const platform::Work>(std::move(work)) : nullptr) {}

    const std::shared_ptr<platform::DispatchQueue> queue;

    std::mutex mutex;
    std::condition_variable idle; // a block finished
    std::shared_ptr<const platform::Work> work; // absent from teardown on; a running block holds its own reference
    TimerState state = TimerState::suspended;
    bool tornDown = false;

    // The schedule: anchor + k * period; a zero period fires once, at the anchor.
    Instant anchor{};
    Duration period{0};
    std::optional<Instant> next; // the next firing not yet made; absent when none is left
    bool dueWhileStopped = false; // a firing reached the queue after stop(): delivered by the next start()

    // The one scheduler entry, armed only while started.
    std::optional<platform::Scheduler::TimerId> armed;
    std::weak_ptr<platform::Scheduler> armedOn; // weak: a timer never keeps a scheduler (and its thread) alive
    std::uint64_t armSerial = 0;

    bool runQueued = false; // a block is queued and has not started
    bool running = false;
    bool runAfter = false; // a firing came while the block ran: run again after it
    std::thread::id runner;

    void reschedule(Duration newPeriod) {
        std::lock_guard lock(mutex);
        if (tornDown)
            return;
        anchor = queue->scheduler()->now();
        period = newPeriod;
        if (period > Duration::zero() && platform::saturatingAdd(anchor, period) == kNever)
            period = Duration::zero(); // the first repeat would never come
        next = anchor;
        dueWhileStopped = false;
        disarm();
        arm();
    }

    void start() {
        bool deliver = false;
        {
            std::lock_guard lock(mutex);
            if (state == TimerState::resumed || tornDown)
                return;
            state = TimerState::resumed;
            const Instant now = queue->scheduler()->now();
            deliver = dueWhileStopped;
            dueWhileStopped = false;
            if (next && *next <= now) {
                // Firings that fell due while stopped arrive now, as one; the schedule goes on from there.
                deliver = true;
                next = period > Duration::zero() ? unlessNever(firstGridPointAfter(anchor, period, now))
                                                 : std::nullopt;
            }
            arm();
            deliver = deliver && requestRun();
        }
        if (deliver)
            queueRun();
    }

    void stop() {
        std::lock_guard lock(mutex);
        if (state == TimerState::suspended)
            return;
        state = TimerState::suspended;
        disarm();
    }

    void tearDown() {
        std::shared_ptr<const platform::Work> dropped; // let go outside the lock
        std::unique_lock lock(mutex);
        tornDown = true;
        state = TimerState::suspended;
        disarm();
        dropped = std::move(work);
        const auto self = std::this_thread::get_id();
        idle.wait(lock, [&] { return !running || runner == self; });
    }

    // Lock held.
    void arm() {
        if (state != TimerState::resumed || tornDown || !next)
            return;
        const auto scheduler = queue->scheduler();
        const std::uint64_t serial = ++armSerial;
        std::weak_ptr<Core> weak = weak_from_this();
        armed = scheduler->scheduleAt(*next, [weak, serial] {
            if (auto core = weak.lock())
                core->fire(serial);
        });
        armedOn = scheduler;
    }

    // Lock held.
    void disarm() {
        if (armed) {
            if (auto scheduler = armedOn.lock())
                scheduler->cancel(*armed);
        }
        armed.reset();
        ++armSerial; // an entry firing right now on another thread finds itself superseded
    }

    void fire(std::uint64_t serial) {
        bool deliver = false;
        {
            std::lock_guard lock(mutex);
            if (serial != armSerial || !armed)
                return;
            armed.reset();
            if (state != TimerState::resumed || tornDown)
                return;
            if (period > Duration::zero()) {
                // Firings missed on the way (a late timer thread) are merged into this one.
                const auto scheduler = armedOn.lock();
                const Instant now = scheduler ? scheduler->now() : *next;
                next = unlessNever(firstGridPointAfter(anchor, period, std::max(now, *next)));
            } else {
                next.reset();
            }
            arm();
            deliver = requestRun();
        }
        if (deliver)
            queueRun();
    }

    // Lock held. True when the caller must queue a block.
    bool requestRun() {
        if (runQueued)
            return false; // merged with the one waiting to start
        if (running) {
            runAfter = true;
            return false;
        }
        runQueued = true;
        return true;
    }

    void queueRun() {
        std::weak_ptr<Core> weak = weak_from_this();
        queue->async([weak] {
            if (auto core = weak.lock())
                core->run();
        });
    }

    void run() {
        std::shared_ptr<const platform::Work> block;
        {
            std::lock_guard lock(mutex);
            runQueued = false;
            if (tornDown)
                return;
            if (state != TimerState::resumed) {
                dueWhileStopped = true;
                return;
            }
            if (!work)
                return;
            running = true;
            runner = std::this_thread::get_id();
            block = work;
        }
        try {
            (*block)();
        } catch (...) {
            block.reset();
            finishRun();
            throw; // the queue logs it
        }
        // Released before the destructor may go on: nothing of the block outlives the timer.
        block.reset();
        finishRun();
    }

    void finishRun() {
        bool again = false;
        {
            std::lock_guard lock(mutex);
            running = false;
            runner = {};
            if (runAfter && !tornDown) {
                if (state == TimerState::resumed)
                    again = runQueued = true;
                else
                    dueWhileStopped = true;
            }
            runAfter = false;
            idle.notify_all();
        }
        if (again)
            queueRun();
    }
};

MBWTimer2::MBWTimer2(platform::Work work, float interval, bool /*strict*/,
                     std::shared_ptr<platform::DispatchQueue> queue)
    : core_(std::make_shared<Core>(queue ? std::move(queue) : platform::DispatchQueue::global(), std::move(work))) {
    setInterval(interval);
}

MBWTimer2::MBWTimer2(platform::Work work, float interval) : MBWTimer2(std::move(work), interval, false, nullptr) {}

MBWTimer2::~MBWTimer2() { core_->tearDown(); }

std::int64_t MBWTimer2::periodMilliseconds(float interval) {
    const double milliseconds = static_cast<double>(interval) * 1000.0;
    if (!(milliseconds >= 1.0) || milliseconds >= kLongestPeriodMilliseconds)
        return 0; // does not repeat (NaN fails every comparison)
    return static_cast<std::int64_t>(milliseconds);
}

void MBWTimer2::setInterval(float interval) {
    interval_ = interval;
    core_->reschedule(std::chrono::milliseconds(periodMilliseconds(interval)));
}

void MBWTimer2::start() { core_->start(); }

void MBWTimer2::stop() { core_->stop(); }

void MBWTimer2::cleanUp(const std::function<void()>&) {}

} // namespace mbw
