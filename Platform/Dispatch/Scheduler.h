#pragma once
// Time and delayed work. Every period, throttle, debounce and animation goes through a Scheduler, so tests run
// them on a VirtualScheduler in milliseconds of virtual time instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// The clock behind a Scheduler. Steady; the epoch is the scheduler's own (CLOCK_MONOTONIC for the real one).
struct SchedulerClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SchedulerClock>;
    static constexpr bool is_steady = true;
};
using Instant = SchedulerClock::time_point;
using Duration = std::chrono::nanoseconds;

// Converts seconds (the unit callers give intervals in) to a Duration, truncating toward zero. NaN gives zero;
// +/-infinity and values beyond the range saturate at Duration::max() / Duration::min().
Duration secondsToDuration(double seconds);

// Saturating time arithmetic: a far-off or "never" time stays far off instead of wrapping into the past.
// Instant::max() is "never"; Duration::max() is "forever".
constexpr Duration saturatingAdd(Duration a, Duration b) {
    const auto x = a.count();
    const auto y = b.count();
    using Rep = Duration::rep;
    if (y > 0 && x > std::numeric_limits<Rep>::max() - y)
        return Duration::max();
    if (y < 0 && x < std::numeric_limits<Rep>::min() - y)
        return Duration::min();
    return Duration(x + y);
}
constexpr Instant saturatingAdd(Instant at, Duration by) {
    return Instant(saturatingAdd(at.time_since_epoch(), by));
}
// a - b, saturating.
constexpr Duration saturatingSub(Instant a, Instant b) {
    const auto y = b.time_since_epoch().count();
    if (y == std::numeric_limits<Duration::rep>::min())
        return saturatingAdd(saturatingAdd(a.time_since_epoch(), Duration::max()), Duration(1));
    return saturatingAdd(a.time_since_epoch(), Duration(-y));
}
inline constexpr Instant kNever = Instant::max();

class Scheduler {
public:
    using TimerId = std::uint64_t;

    virtual ~Scheduler() = default;

    virtual Instant now() const = 0;

    // Calls `fire` once, at `deadline` or as soon after it as possible, on a thread the scheduler owns (the real
    // one's timer thread; the thread that advances a virtual clock). `fire` must be short: it normally only hands
    // work to a queue. Entries with equal deadlines fire in the order they were scheduled. A deadline of kNever
    // never comes: nothing is kept for it (the id is still valid to cancel). Thread-safe.
    virtual TimerId scheduleAt(Instant deadline, std::function<void()> fire) = 0;

    // Forgets a pending entry. An entry that is firing right now on another thread still completes. Thread-safe.
    virtual void cancel(TimerId id) = 0;

    TimerId scheduleAfter(Duration delay, std::function<void()> fire) {
        return scheduleAt(saturatingAdd(now(), delay), std::move(fire));
    }

    // The scheduler used where none is given: the real one, unless a test installed another. The real default is
    // made on first use and never destroyed, so timers may outlive static teardown.
    static std::shared_ptr<Scheduler> defaultScheduler();
    static void setDefaultScheduler(std::shared_ptr<Scheduler> scheduler);
};

// Wall-time scheduler on CLOCK_MONOTONIC with one timer thread ("dispatch.timer"). Its state lives in a block
// shared with that thread, so the last owner may let go anywhere, even inside one of its own firings: the thread
// finishes on its own and nothing joins it. Releasing it drops the entries not yet fired.
class RealScheduler final : public Scheduler {
public:
    RealScheduler();
    ~RealScheduler() override;

    Instant now() const override;
    TimerId scheduleAt(Instant deadline, std::function<void()> fire) override;
    void cancel(TimerId id) override;

    // The longest the timer thread sleeps in one wait; a far-off deadline is reached in several.
    static constexpr Duration kLongestWait = std::chrono::hours(1);

private:
    struct Core;
    static void run(const std::shared_ptr<Core>& core);

    std::shared_ptr<Core> core_;
};

// A clock that moves only when told to. Fires due entries on the thread that advances it, in deadline order.
class VirtualScheduler final : public Scheduler {
public:
    explicit VirtualScheduler(Instant start = Instant{});

    Instant now() const override;
    TimerId scheduleAt(Instant deadline, std::function<void()> fire) override;
    void cancel(TimerId id) override;

    // Fires the earliest entry due at or before `limit`, moving the clock to its deadline. Returns false (and
    // leaves the clock alone) when nothing is due by then.
    bool fireNext(Instant limit);

    // Moves the clock forward by `by` (saturating at the end of time), firing every entry that falls due on the
    // way, including entries scheduled by those that fire, each with the clock at its own deadline. `settle` runs
    // after each firing (tests drain their queues there so that chained work is scheduled before the clock moves
    // on).
    void advance(Duration by, const std::function<void()>& settle = {});
    void advanceTo(Instant target, const std::function<void()>& settle = {});

    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    Instant now_;
    std::map<std::pair<Instant, TimerId>, std::function<void()>> entries_;
    std::map<TimerId, Instant> deadlines_;
    TimerId nextId_ = 1;
};

// Installs a scheduler as the default for the lifetime of this object (tests).
class ScopedDefaultScheduler {
public:
    explicit ScopedDefaultScheduler(std::shared_ptr<Scheduler> scheduler);
    ~ScopedDefaultScheduler();
    ScopedDefaultScheduler(const ScopedDefaultScheduler&) = delete;
    ScopedDefaultScheduler& operator=(const ScopedDefaultScheduler&) = delete;

private:
    std::shared_ptr<Scheduler> previous_;
};

} // namespace platform
