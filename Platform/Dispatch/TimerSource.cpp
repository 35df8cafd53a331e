#include "Platform/Dispatch/TimerSource.h"

namespace platform {

std::shared_ptr<TimerSource> TimerSource::create(std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<TimerSource>(new TimerSource(std::move(queue)));
}

TimerSource::TimerSource(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

TimerSource::~TimerSource() {
    if (pendingTimer_ && armedOn_)
        armedOn_->cancel(*pendingTimer_);
}

void TimerSource::schedule(Instant start, Duration period) {
    std::unique_lock lock(mutex_);
    if (cancelled_)
        return;
    if (pendingTimer_ && armedOn_)
        armedOn_->cancel(*pendingTimer_);
    pendingTimer_.reset();
    ++generation_;
    nextFire_ = start;
    period_ = period < Duration::zero() ? Duration::zero() : period;
    arm(lock);
}

void TimerSource::setEventHandler(Work handler) {
    std::lock_guard lock(mutex_);
    if (!cancelled_)
        handler_ = std::move(handler);
}

void TimerSource::resume() {
    std::unique_lock lock(mutex_);
    if (!suspended_ || cancelled_)
        return;
    suspended_ = false;
    if (dueWhileSuspended_) {
        dueWhileSuspended_ = false;
        lock.unlock();
        deliver();
    }
}

void TimerSource::suspend() {
    std::lock_guard lock(mutex_);
    suspended_ = true;
}

void TimerSource::cancel() {
    // Waits for a handler running on another thread; from inside the handler it only marks.
    std::lock_guard handlerLock(handlerMutex_);
    Work dropped;
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    cancelled_ = true;
    if (pendingTimer_ && armedOn_)
        armedOn_->cancel(*pendingTimer_);
    pendingTimer_.reset();
    nextFire_.reset();
    dropped = std::move(handler_);
}

bool TimerSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::uint64_t TimerSource::coalescedCount() const {
    std::lock_guard lock(mutex_);
    return coalesced_;
}

void TimerSource::arm(std::unique_lock<std::mutex>&) {
    if (cancelled_ || !nextFire_)
        return;
    armedOn_ = queue_->scheduler();
    std::weak_ptr<TimerSource> weak = weak_from_this();
    const std::uint64_t generation = generation_;
    pendingTimer_ = armedOn_->scheduleAt(*nextFire_, [weak, generation] {
        if (auto timer = weak.lock())
            timer->fire(generation);
    });
}

void TimerSource::fire(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    if (generation != generation_ || cancelled_ || !nextFire_)
        return;
    pendingTimer_.reset();
    if (period_ > Duration::zero()) {
        // The next firing stays on the start + k * period grid; firings missed on the way are counted as merged.
        const Instant now = armedOn_->now();
        Instant next = *nextFire_ + period_;
        if (next <= now) {
            const auto missed = (now - *nextFire_) / period_;
            coalesced_ += static_cast<std::uint64_t>(missed);
            next = *nextFire_ + period_ * (missed + 1);
        }
        nextFire_ = next;
    } else {
        nextFire_.reset(); // a zero period fires once
    }
    const bool suspended = suspended_;
    if (suspended)
        dueWhileSuspended_ = true;
    arm(lock);
    lock.unlock();
    if (!suspended)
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
    }
    if (handler)
        handler();
}

} // namespace platform
