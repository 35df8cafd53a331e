#pragma once
// State of one throttle subscription (see Publisher::throttle). Owned by the subscription's own sink; dies with
// it, and its pending timer with it.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/Sink.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::detail {

template <typename T>
class ThrottleOperator : public std::enable_shared_from_this<ThrottleOperator<T>> {
public:
    ThrottleOperator(SinkPtr<T> down, std::shared_ptr<DispatchQueue> queue, Duration interval, bool latest)
        : down_(std::move(down)), queue_(std::move(queue)), interval_(std::max(interval, Duration::zero())),
          latest_(latest) {}
    ~ThrottleOperator() {
        if (timer_)
            armedOn_->cancel(*timer_);
    }
    ThrottleOperator(const ThrottleOperator&) = delete;
    ThrottleOperator& operator=(const ThrottleOperator&) = delete;

    // Upstream's thread (serialised by the upstream sink's lock).
    void receive(const T& value) {
        std::lock_guard lock(mutex_);
        if (!timer_) {
            // The first value of a quiet period goes at once; the period starts now.
            deliver(value);
            arm();
        } else if (latest_ || !held_) {
            held_ = value;
        }
    }

    void complete() {
        std::lock_guard lock(mutex_);
        disarm();
        if (held_)
            deliver(*std::exchange(held_, std::nullopt));
        queue_->async([down = down_] { down->complete(); });
    }

private:
    // Called with mutex_ held: queue order is delivery order.
    void deliver(const T& value) {
        queue_->async([down = down_, value] { down->receive(value); });
    }

    void arm() {
        armedOn_ = queue_->scheduler();
        const std::uint64_t generation = ++generation_;
        timer_ = armedOn_->scheduleAfter(interval_, [weak = this->weak_from_this(), generation] {
            if (auto self = weak.lock())
                self->intervalEnded(generation);
        });
    }

    void disarm() {
        ++generation_;
        if (timer_)
            armedOn_->cancel(*std::exchange(timer_, std::nullopt));
    }

    // Scheduler's thread.
    void intervalEnded(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return; // disarmed while firing
        timer_.reset();
        if (!held_)
            return; // quiet: the next value goes at once
        deliver(*std::exchange(held_, std::nullopt));
        arm();
    }

    const SinkPtr<T> down_;
    const std::shared_ptr<DispatchQueue> queue_;
    const Duration interval_;
    const bool latest_;

    // Guarded by mutex_. An interval is running exactly while timer_ is set.
    std::mutex mutex_;
    std::optional<T> held_;
    std::optional<Scheduler::TimerId> timer_;
    std::shared_ptr<Scheduler> armedOn_;
    std::uint64_t generation_ = 0;
};

} // namespace platform::detail
