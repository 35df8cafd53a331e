#pragma once
// A repeating timer that delivers its handler on a queue, timed by that queue's scheduler.

#include "Platform/Dispatch/DispatchQueue.h"

#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class TimerSource : public std::enable_shared_from_this<TimerSource> {
public:
    // A new timer on `queue`; it starts suspended, with no schedule and no handler.
    static std::shared_ptr<TimerSource> create(std::shared_ptr<DispatchQueue> queue);
    ~TimerSource();

    // First firing at `start`, then every `period` after it (start + k * period, never drifting). Replaces any
    // earlier schedule. What the period means:
    //   greater than zero      repeats;
    //   zero or negative       fires once, at `start`;
    //   Duration::max()        "forever": fires once, at `start`, and never again.
    // Periods given in seconds go through secondsToDuration: NaN is zero, +infinity is forever, -infinity negative.
    // A start of kNever never fires. A period so long that the next firing would pass the end of time ends the
    // timer after the firing at hand; time arithmetic here saturates, so nothing wraps into the past.
    void schedule(Instant start, Duration period);
    void setEventHandler(Work handler);

    // A timer only holds a scheduler entry while it is resumed and has a firing to come: a suspended, never
    // started or cancelled timer wakes nothing. One that fell due while suspended is delivered once, at once, on
    // resume (the firings it missed count as merged), then goes on along its original grid.
    void resume();
    void suspend();
    // Stops for good. No handler starts after cancel() returns on the timer's queue; one already queued is dropped.
    void cancel();
    bool isCancelled() const;

    // Firings merged because the previous one had not been handled yet, or missed while suspended (counted, not
    // delivered twice).
    std::uint64_t coalescedCount() const;

    // Inside the handler: the grid time of the firing it handles (start + k * period; the latest one when firings
    // merged), however late the queue ran it. Lets periodic work stamp its output on the grid, so a handler
    // that runs a few milliseconds late does not look like a missed period. Outside a handler: the grid time of
    // the last firing handled; none before the first.
    std::optional<Instant> firingTime() const;

private:
    explicit TimerSource(std::shared_ptr<DispatchQueue> queue);
    void arm();
    void disarm();
    // Moves nextFire_ past `now` along the grid, counting the firings skipped on the way.
    void advancePast(Instant now);
    void fire(std::uint64_t generation);
    void deliver();
    void runHandler();

    std::shared_ptr<DispatchQueue> queue_;
    // Held while the handler runs, so cancel() waits for a running handler (and is re-entrant from inside it).
    mutable std::recursive_mutex handlerMutex_;
    mutable std::mutex mutex_;
    Work handler_;
    std::optional<Instant> nextFire_;
    // The grid time of the latest firing delivered (guarded by mutex_), and of the one the handler runs for (set by
    // runHandler under handlerMutex_, so a firing during the handler does not move it).
    std::optional<Instant> lastFired_;
    std::optional<Instant> handling_;
    Duration period_{0};
    // Bumped whenever the armed entry is withdrawn, so a firing already on its way is ignored.
    std::uint64_t generation_ = 0;
    std::optional<Scheduler::TimerId> pendingTimer_;
    std::shared_ptr<Scheduler> armedOn_;
    bool suspended_ = true;
    bool cancelled_ = false;
    bool handlerQueued_ = false;
    std::uint64_t coalesced_ = 0;
};

} // namespace platform
