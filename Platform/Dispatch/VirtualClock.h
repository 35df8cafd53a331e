#pragma once
// Test fixture: a virtual clock installed as the default scheduler, with the main queue and any manual queues
// drained between firings, so timed code runs deterministically and instantly. Dedicated queues made while it is
// installed (DispatchQueue::makeDedicated) are manual queues it drains too, unless it was made with real ones.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <memory>
#include <vector>

namespace platform {

class VirtualClock {
public:
    // `start` away from zero lets a test show arithmetic that only overflows on a clock that has run for a while.
    enum class DedicatedQueues { Drained, Threads };

    explicit VirtualClock(Instant start = Instant{}, DedicatedQueues dedicated = DedicatedQueues::Drained)
        : start_(start), scheduler_(std::make_shared<VirtualScheduler>(start)), scope_(scheduler_) {
        if (dedicated == DedicatedQueues::Drained) {
            // Made on the thread that drives the clock (the main thread), like the other manual queues.
            previousMaker_ = DispatchQueue::setDedicatedQueueMaker(
                [this](const std::string& label) -> std::shared_ptr<DispatchQueue> { return makeQueue(label); });
            ownsMaker_ = true;
        }
    }
    ~VirtualClock() {
        if (ownsMaker_)
            DispatchQueue::setDedicatedQueueMaker(std::move(previousMaker_));
        // Nothing drains its queues from now on. Work still queued is let go unrun: it often holds the queue's
        // owner, which holds the queue, and neither would ever be released.
        for (auto& queue : queues_)
            queue->discard();
    }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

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
    DispatchQueue::DedicatedQueueMaker previousMaker_;
    bool ownsMaker_ = false;
};

// A clock that moves on by `step` each time it is read, as a busy machine's does while work runs: for code whose
// turns end once they have taken a given time, it makes that time the same on every machine (with a step longer
// than such a turn, each turn does the least it may). It fires nothing it is given.
class SteppingScheduler final : public Scheduler {
public:
    explicit SteppingScheduler(Duration step) : step_(step) {}
    Instant now() const override { return Instant(Duration(ticks_ += step_.count())); }
    TimerId scheduleAt(Instant, std::function<void()>) override { return ++timers_; }
    void cancel(TimerId) override {}

private:
    const Duration step_;
    mutable std::atomic<Duration::rep> ticks_{0};
    std::atomic<TimerId> timers_{0};
};

} // namespace platform
