#pragma once
// State of one debounce subscription (see Publisher::debounce). Owned by the subscription's own sink; dies with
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
class DebounceOperator : public std::enable_shared_from_this<DebounceOperator<T>> {
public:
    DebounceOperator(SinkPtr<T> down, std::shared_ptr<DispatchQueue> queue, Duration interval)
        : down_(std::move(down)), queue_(std::move(queue)), interval_(std::max(interval, Duration::zero())) {}
    ~DebounceOperator() {
        if (timer_)
            armedOn_->cancel(*timer_);
    }
    DebounceOperator(const DebounceOperator&) = delete;
    DebounceOperator& operator=(const DebounceOperator&) = delete;

    // Upstream's thread (serialised by the upstream sink's lock).
    void receive(const T& value) {
        std::lock_guard lock(mutex_);
        disarm();
        held_ = value;
        armedOn_ = queue_->scheduler();
        const std::uint64_t generation = generation_;
        timer_ = armedOn_->scheduleAfter(interval_, [weak = this->weak_from_this(), generation] {
            if (auto self = weak.lock())
                self->settled(generation);
        });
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

    void disarm() {
        ++generation_;
        if (timer_)
            armedOn_->cancel(*std::exchange(timer_, std::nullopt));
    }

    // Scheduler's thread.
    void settled(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return; // a newer value or the completion came while this one fired
        timer_.reset();
        if (held_)
            deliver(*std::exchange(held_, std::nullopt));
    }

    const SinkPtr<T> down_;
    const std::shared_ptr<DispatchQueue> queue_;
    const Duration interval_;

    // Guarded by mutex_.
    std::mutex mutex_;
    std::optional<T> held_;
    std::optional<Scheduler::TimerId> timer_;
    std::shared_ptr<Scheduler> armedOn_;
    std::uint64_t generation_ = 0;
};

} // namespace platform::detail
