#include "Platform/Dispatch/TimerSource.h"

namespace platform {

std::shared_ptr<TimerSource> TimerSource::create(std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<TimerSource>(new TimerSource(std::move(queue)));
}

TimerSource::TimerSource(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

TimerSource::~TimerSource() {
    // May run on the timer thread, holding the last reference to the scheduler: RealScheduler allows that.
    disarm();
}

void TimerSource::schedule(Instant start, Duration period) {
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    disarm();
    if (start == kNever)
        nextFire_.reset();
    else
        nextFire_ = start;
    period_ = period;
    arm();
}

void TimerSource::setEventHandler(Work handler) {
    std::lock_guard lock(mutex_);
    if (!cancelled_)
        handler_ = std::move(handler);
}

void TimerSource::resume() {
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        if (!suspended_ || cancelled_)
            return;
        suspended_ = false;
        // A firing whose time has passed is delivered now; one due this very instant is left to the scheduler,
        // like any other.
        if (nextFire_) {
            const Instant now = queue_->scheduler()->now();
            if (*nextFire_ < now) {
                due = true;
                advancePast(now);
            }
        }
        arm();
    }
    if (due)
        deliver();
}

void TimerSource::suspend() {
    std::lock_guard lock(mutex_);
    if (suspended_)
        return;
    suspended_ = true;
    disarm();
}

void TimerSource::cancel() {
    // Waits for a handler running on another thread; from inside the handler it only marks.
    std::lock_guard handlerLock(handlerMutex_);
    Work dropped;
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    cancelled_ = true;
    disarm();
    nextFire_.reset();
    dropped = std::move(handler_);
}

bool TimerSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::optional<Instant> TimerSource::firingTime() const {
    // Read inside the handler, on the handler's thread, which holds handlerMutex_ (recursive); elsewhere this
    // waits for a running handler.
    std::lock_guard handlerLock(handlerMutex_);
    return handling_;
}

std::uint64_t TimerSource::coalescedCount() const {
    std::lock_guard lock(mutex_);
    return coalesced_;
}

// Both under mutex_. Scheduler calls never call back into a timer, so holding it across them is safe.
void TimerSource::arm() {
    if (cancelled_ || suspended_ || !nextFire_ || pendingTimer_)
        return;
    armedOn_ = queue_->scheduler();
    std::weak_ptr<TimerSource> weak = weak_from_this();
    const std::uint64_t generation = generation_;
    pendingTimer_ = armedOn_->scheduleAt(*nextFire_, [weak, generation] {
        if (auto timer = weak.lock())
            timer->fire(generation);
    });
}

void TimerSource::disarm() {
    ++generation_;
    if (pendingTimer_ && armedOn_)
        armedOn_->cancel(*pendingTimer_);
    pendingTimer_.reset();
}

void TimerSource::advancePast(Instant now) {
    if (period_ <= Duration::zero() || period_ == Duration::max()) {
        lastFired_ = nextFire_;
        nextFire_.reset(); // fires once
        return;
    }
    // The next firing stays on the start + k * period grid; firings missed on the way are counted as merged.
    // missed * period_ <= now - nextFire_, so the product cannot overflow.
    const Duration late = saturatingSub(now, *nextFire_);
    const auto missed = late < Duration::zero() ? 0 : late / period_;
    coalesced_ += static_cast<std::uint64_t>(missed);
    lastFired_ = saturatingAdd(*nextFire_, period_ * missed);
    const Instant next = saturatingAdd(saturatingAdd(*nextFire_, period_ * missed), period_);
    if (next == kNever)
        nextFire_.reset(); // the next firing would come after the end of time
    else
        nextFire_ = next;
}

void TimerSource::fire(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || cancelled_ || suspended_ || !nextFire_)
            return;
        pendingTimer_.reset();
        advancePast(armedOn_->now());
        arm();
    }
    deliver();
}

void TimerSource::deliver() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        if (handlerQueued_) {
            ++coalesced_; // the previous firing has not been handled yet: merge
            return;
        }
        handlerQueued_ = true;
    }
    std::weak_ptr<TimerSource> weak = weak_from_this();
    queue_->async([weak] {
        if (auto timer = weak.lock())
            timer->runHandler();
    });
}

void TimerSource::runHandler() {
    std::lock_guard handlerLock(handlerMutex_);
    Work handler;
    {
        std::lock_guard lock(mutex_);
        handlerQueued_ = false;
        if (cancelled_)
            return;
        handler = handler_;
        handling_ = lastFired_;
    }
    if (handler)
        handler();
}

} // namespace platform
