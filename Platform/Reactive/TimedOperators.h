#pragma once
// State of one throttle or debounce subscription (see Publisher::throttle, Publisher::debounce). Owned by the
// subscription's own sink; dies with it, and its pending timer with it.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/Sink.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::detail {

// What both timed operators share: a held value, one timer on the queue's scheduler, and delivery in order on
// the queue.
template <typename T>
class TimedOperator : public std::enable_shared_from_this<TimedOperator<T>> {
public:
    TimedOperator(SinkPtr<T> down, std::shared_ptr<DispatchQueue> queue, Duration interval)
        : down_(std::move(down)), queue_(std::move(queue)), interval_(std::max(interval, Duration::zero())) {}
    virtual ~TimedOperator() {
        if (timer_)
            armedOn_->cancel(*timer_);
    }
    TimedOperator(const TimedOperator&) = delete;
    TimedOperator& operator=(const TimedOperator&) = delete;

    // Upstream's thread (serialised by the upstream sink's lock).
    virtual void receive(const T& value) = 0;

    // A held value is delivered before the completion: nothing is lost.
    void complete() {
        std::lock_guard lock(mutex_);
        disarm();
        if (held_)
            deliver(*std::exchange(held_, std::nullopt));
        queue_->async([down = down_] { down->complete(); });
    }

protected:
    // Scheduler's thread, mutex_ held, only for the timer armed last.
    virtual void timerFired() = 0;

    // Called with mutex_ held: queue order is delivery order.
    void deliver(const T& value) {
        queue_->async([down = down_, value] { down->receive(value); });
    }

    // Called with mutex_ held. Replaces any running timer.
    void arm() {
        disarm();
        armedOn_ = queue_->scheduler();
        const std::uint64_t generation = generation_;
        timer_ = armedOn_->scheduleAfter(interval_, [weak = this->weak_from_this(), generation] {
            if (auto self = weak.lock())
                self->fired(generation);
        });
    }

    void disarm() {
        ++generation_;
        if (timer_)
            armedOn_->cancel(*std::exchange(timer_, std::nullopt));
    }

    // Guarded by mutex_. A timer is running exactly while timer_ is set.
    std::mutex mutex_;
    std::optional<T> held_;
    std::optional<Scheduler::TimerId> timer_;

private:
    void fired(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return; // disarmed, or re-armed, while firing
        timer_.reset();
        timerFired();
    }

    const SinkPtr<T> down_;
    const std::shared_ptr<DispatchQueue> queue_;
    const Duration interval_;
    std::shared_ptr<Scheduler> armedOn_;
    std::uint64_t generation_ = 0;
};

template <typename T>
class ThrottleOperator final : public TimedOperator<T> {
public:
    ThrottleOperator(SinkPtr<T> down, std::shared_ptr<DispatchQueue> queue, Duration interval, bool latest)
        : TimedOperator<T>(std::move(down), std::move(queue), interval), latest_(latest) {}

    void receive(const T& value) override {
        std::lock_guard lock(this->mutex_);
        if (!this->timer_) {
            // The first value of a quiet period goes at once; the period starts now.
            this->deliver(value);
            this->arm();
        } else if (latest_ || !this->held_) {
            this->held_ = value;
        }
    }

private:
    void timerFired() override {
        if (!this->held_)
            return; // quiet: the next value goes at once
        this->deliver(*std::exchange(this->held_, std::nullopt));
        this->arm();
    }

    const bool latest_;
};

template <typename T>
class DebounceOperator final : public TimedOperator<T> {
public:
    using TimedOperator<T>::TimedOperator;

    void receive(const T& value) override {
        std::lock_guard lock(this->mutex_);
        this->held_ = value;
        this->arm(); // every value restarts the wait
    }

private:
    void timerFired() override {
        if (this->held_)
            this->deliver(*std::exchange(this->held_, std::nullopt));
    }
};

} // namespace platform::detail
