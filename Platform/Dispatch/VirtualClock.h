#pragma once
// Test fixture: a virtual clock installed as the default scheduler, with the main queue and any manual queues
// drained between firings, so timed code runs deterministically and instantly.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"

#include <chrono>
#include <memory>
#include <vector>

namespace platform {

class VirtualClock {
public:
    // `start` away from zero lets a test show arithmetic that only overflows on a clock that has run for a while.
    explicit VirtualClock(Instant start = Instant{})
        : start_(start), scheduler_(std::make_shared<VirtualScheduler>(start)), scope_(scheduler_) {}

    const std::shared_ptr<VirtualScheduler>& scheduler() const { return scheduler_; }
    Instant now() const { return scheduler_->now(); }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_);
    }

    // A manual queue timed by this clock and drained by it.
    std::shared_ptr<ManualQueue> makeQueue(std::string label = "manual") {
        auto queue = std::make_shared<ManualQueue>(std::move(label));
        queue->setScheduler(scheduler_);
        queues_.push_back(queue);
        return queue;
    }

    // Runs queued work on the main queue and the manual queues until all are empty.
    void settle() {
        for (bool ran = true; ran;) {
            ran = DispatchQueue::drainMain() > 0;
            for (auto& queue : queues_)
                ran = queue->drain() > 0 || ran;
        }
    }

    void advance(Duration by) {
        scheduler_->advance(by, [this] { settle(); });
        settle();
    }

private:
    Instant start_;
    std::shared_ptr<VirtualScheduler> scheduler_;
    ScopedDefaultScheduler scope_;
    std::vector<std::shared_ptr<ManualQueue>> queues_;
};

} // namespace platform
