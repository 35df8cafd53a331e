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

    // First firing at `start`, then every `period` after it (start + k * period, never drifting). A zero period
    // fires once. Replaces any earlier schedule.
    void schedule(Instant start, Duration period);
    void setEventHandler(Work handler);

    // Suspended timers hold back their firing: one that fell due while suspended is delivered on resume.
    void resume();
    void suspend();
    // Stops for good. No handler starts after cancel() returns on the timer's queue; one already queued is dropped.
    void cancel();
    bool isCancelled() const;

    // Firings merged because the previous one had not been handled yet (counted, not delivered twice).
    std::uint64_t coalescedCount() const;

private:
    explicit TimerSource(std::shared_ptr<DispatchQueue> queue);
    void arm(std::unique_lock<std::mutex>& lock);
    void fire(std::uint64_t generation);
    void deliver();
    void runHandler();

    std::shared_ptr<DispatchQueue> queue_;
    // Held while the handler runs, so cancel() waits for a running handler (and is re-entrant from inside it).
    std::recursive_mutex handlerMutex_;
    mutable std::mutex mutex_;
    Work handler_;
    std::optional<Instant> nextFire_;
    Duration period_{0};
    std::uint64_t generation_ = 0;
    std::optional<Scheduler::TimerId> pendingTimer_;
    std::shared_ptr<Scheduler> armedOn_;
    bool suspended_ = true;
    bool cancelled_ = false;
    bool dueWhileSuspended_ = false;
    bool handlerQueued_ = false;
    std::uint64_t coalesced_ = 0;
};

} // namespace platform
