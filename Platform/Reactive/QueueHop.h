#pragma once
// The hand-over of one subscription's values to a queue (Publisher::receiveOn, receiveOnLatest, and the timed
// operators). Values wait in the hop, in order, and one piece of work at a time on the queue delivers what has
// gathered: so the order holds even on a concurrent queue, and a busy queue gets one item per batch, not one
// per value. Keeping the latest only, a new value replaces one still waiting, which is counted as dropped.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/DropCounter.h"
#include "Platform/Reactive/Sink.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::detail {

template <typename T>
class QueueHop : public std::enable_shared_from_this<QueueHop<T>> {
public:
    using Value = typename Sink<T>::Value;
    enum class Keep { All = 1, Latest };

    QueueHop(SinkPtr<T> down, std::shared_ptr<DispatchQueue> queue, Keep keep, std::shared_ptr<DropCounter> drops)
        : down_(std::move(down)), queue_(std::move(queue)), keep_(keep), drops_(std::move(drops)) {}
    QueueHop(const QueueHop&) = delete;
    QueueHop& operator=(const QueueHop&) = delete;

    // Any thread; the caller orders the calls (they come from one sink's deliveries, or under an operator's lock).
    void push(Value value) {
        Value replaced; // released outside the lock: it may be the last reference to a pooled frame
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            if (keep_ == Keep::Latest && !waiting_.empty()) {
                replaced = std::exchange(waiting_.back(), std::move(value));
                if (drops_)
                    drops_->add();
            } else {
                waiting_.push_back(std::move(value));
            }
            schedule = claimRunLocked();
        }
        if (schedule)
            scheduleRun();
    }

    // The completion follows every value pushed before it; nothing pushed after it is kept.
    void finish() {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            closed_ = true;
            completing_ = true;
            schedule = claimRunLocked();
        }
        if (schedule)
            scheduleRun();
    }

    // Drops what waits; nothing more is taken. Work already queued finds nothing to deliver.
    void cancel() {
        std::vector<Value> discarded;
        std::lock_guard lock(mutex_);
        closed_ = true;
        completing_ = false;
        discarded.swap(waiting_);
        // released after the lock (declared before it)
    }

private:
    bool claimRunLocked() {
        if (runQueued_)
            return false;
        runQueued_ = true;
        return true;
    }

    void scheduleRun() {
        queue_->async([self = this->shared_from_this()] { self->run(); });
    }

    // On the queue: delivers what had gathered when it started, then queues itself again if more came meanwhile
    // (other work on the queue gets its turn in between).
    void run() {
        std::vector<Value> batch;
        bool complete = false;
        {
            std::lock_guard lock(mutex_);
            batch.swap(waiting_);
            complete = std::exchange(completing_, false);
        }
        for (auto& value : batch)
            down_->receiveShared(std::move(value));
        batch.clear();
        if (complete)
            down_->complete();
        bool again = false;
        {
            std::lock_guard lock(mutex_);
            again = !waiting_.empty() || completing_;
            runQueued_ = again;
        }
        if (again)
            scheduleRun();
    }

    const SinkPtr<T> down_;
    const std::shared_ptr<DispatchQueue> queue_;
    const Keep keep_;
    const std::shared_ptr<DropCounter> drops_;

    std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<Value> waiting_;
    bool closed_ = false;     // finished or cancelled: takes nothing more
    bool completing_ = false; // the completion waits to be delivered after waiting_
    bool runQueued_ = false;  // a run is queued or running; it will see what is pushed meanwhile
};

} // namespace platform::detail
