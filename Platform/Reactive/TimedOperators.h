#pragma once
// State of one throttle or debounce subscription (see Publisher::throttle, Publisher::debounce, and the meaning
// of their intervals there). Owned by the subscription; cancelling it disarms its timer and drops what it holds.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/QueueHop.h"
#include "Platform/Reactive/Sink.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::detail {

// What both timed operators share: a held value, an interval timed on the queue's scheduler, and delivery in
// order on the queue through a hop. Its lock is never held while a subscriber's callback runs: callbacks run on
// the queue, from the hop.
template <typename T>
class TimedOperator : public std::enable_shared_from_this<TimedOperator<T>> {
public:
    using Value = typename Sink<T>::Value;

    TimedOperator(SinkPtr<T> down, std::shared_ptr<DispatchQueue> queue, Duration interval)
        : queue_(queue), interval_(interval),
          hop_(std::make_shared<QueueHop<T>>(std::move(down), std::move(queue), QueueHop<T>::Keep::All, nullptr)) {}
    virtual ~TimedOperator() {
        if (timer_)
            armedOn_->cancel(*timer_);
    }
    TimedOperator(const TimedOperator&) = delete;
    TimedOperator& operator=(const TimedOperator&) = delete;

    // Upstream's thread (serialised by the upstream sink).
    virtual void receive(Value value) = 0;

    // A held value is delivered before the completion: nothing is lost.
    void complete() {
        std::lock_guard lock(mutex_);
        disarm();
        if (held_)
            hop_->push(std::exchange(held_, nullptr));
        hop_->finish();
    }

    void cancel() {
        Value dropped; // released outside the lock
        std::lock_guard lock(mutex_);
        disarm();
        dropped = std::exchange(held_, nullptr);
        hop_->cancel();
    }

protected:
    // Scheduler's thread, mutex_ held, only for the interval started last.
    virtual void intervalEnded() = 0;

    // No interval (zero, negative or NaN): values go straight through.
    bool untimed() const { return interval_ <= Duration::zero(); }

    // Called with mutex_ held: hop order is delivery order.
    void deliver(Value value) { hop_->push(std::move(value)); }

    // Called with mutex_ held. Starts an interval, replacing any running one. An interval whose end is out of the
    // scheduler's range never ends, and arms no timer.
    void startInterval() {
        disarm();
        running_ = true;
        armedOn_ = queue_->scheduler();
        const Instant end = saturatingAdd(armedOn_->now(), interval_);
        if (end == kNever)
            return;
        const std::uint64_t generation = generation_;
        timer_ = armedOn_->scheduleAt(end, [weak = this->weak_from_this(), generation] {
            if (auto self = weak.lock())
                self->fired(generation);
        });
    }

    // Guarded by mutex_.
    std::mutex mutex_;
    Value held_;           // null: nothing held
    bool running_ = false; // an interval is running (with or without a timer)

private:
    void disarm() {
        ++generation_;
        running_ = false;
        if (timer_)
            armedOn_->cancel(*std::exchange(timer_, std::nullopt));
    }

    void fired(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return; // disarmed, or re-armed, while firing
        timer_.reset();
        running_ = false;
        intervalEnded();
    }

    const std::shared_ptr<DispatchQueue> queue_;
    const Duration interval_;
    const std::shared_ptr<QueueHop<T>> hop_;
    // Guarded by mutex_. A scheduler entry exists exactly while timer_ is set.
    std::shared_ptr<Scheduler> armedOn_;
    std::optional<Scheduler::TimerId> timer_;
    std::uint64_t generation_ = 0;
};

template <typename T>
class ThrottleOperator final : public TimedOperator<T> {
public:
    using Value = typename TimedOperator<T>::Value;

    ThrottleOperator(SinkPtr<T> down, std::shared_ptr<DispatchQueue> queue, Duration interval, bool latest)
        : TimedOperator<T>(std::move(down), std::move(queue), interval), latest_(latest) {}

    void receive(Value value) override {
        Value replaced; // released outside the lock
        std::lock_guard lock(this->mutex_);
        if (this->untimed()) {
            this->deliver(std::move(value));
        } else if (!this->running_) {
            // The first value of a quiet period goes at once; the period starts now.
            this->deliver(std::move(value));
            this->startInterval();
        } else if (latest_ || !this->held_) {
            replaced = std::exchange(this->held_, std::move(value));
        }
    }

private:
    void intervalEnded() override {
        if (!this->held_)
            return; // quiet: the next value goes at once
        this->deliver(std::exchange(this->held_, nullptr));
        this->startInterval();
    }

    const bool latest_;
};

template <typename T>
class DebounceOperator final : public TimedOperator<T> {
public:
    using Value = typename TimedOperator<T>::Value;
    using TimedOperator<T>::TimedOperator;

    void receive(Value value) override {
        Value replaced; // released outside the lock
        std::lock_guard lock(this->mutex_);
        if (this->untimed()) {
            this->deliver(std::move(value));
            return;
        }
        replaced = std::exchange(this->held_, std::move(value));
        this->startInterval(); // every value restarts the wait
    }

private:
    void intervalEnded() override {
        if (this->held_)
            this->deliver(std::exchange(this->held_, nullptr));
    }
};

} // namespace platform::detail
