#include "MBWShared2/Timing/MBWTimer2.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace mbw {

MBWTimer2::MBWTimer2(platform::Work work, float interval, bool /*strict*/,
                     std::shared_ptr<platform::DispatchQueue> queue)
    : queue_(queue ? std::move(queue) : platform::DispatchQueue::global()), eventHandler_(std::move(work)) {
    timerSource_ = platform::TimerSource::create(queue_);
    // The source stops calling before this object goes (see the destructor), so it may call through `this`.
    timerSource_->setEventHandler([this] {
        if (eventHandler_)
            eventHandler_();
    });
    setInterval(interval);
}

MBWTimer2::MBWTimer2(platform::Work work, float interval) : MBWTimer2(std::move(work), interval, false, nullptr) {}

MBWTimer2::~MBWTimer2() {
    timerSource_->cancel(); // drops the handler; waits for one running on another thread
    eventHandler_ = nullptr;
}

std::int64_t MBWTimer2::periodMilliseconds(float interval) {
    const double milliseconds = static_cast<double>(interval) * 1000.0;
    // Callers pass short finite periods; anything else is held to the representable range.
    if (std::isnan(milliseconds) || milliseconds <= 0)
        return 0;
    if (milliseconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000))
        return std::numeric_limits<std::int64_t>::max() / 1'000'000;
    return static_cast<std::int64_t>(milliseconds);
}

void MBWTimer2::setInterval(float interval) {
    interval_ = interval;
    recreateTimer();
}

void MBWTimer2::recreateTimer() {
    // Starts now, on the clock that times the queue.
    timerSource_->schedule(queue_->scheduler()->now(), std::chrono::milliseconds(periodMilliseconds(interval_)));
}

void MBWTimer2::start() {
    if (state_ == TimerState::resumed)
        return;
    state_ = TimerState::resumed;
    timerSource_->resume();
}

void MBWTimer2::stop() {
    if (state_ == TimerState::suspended)
        return;
    state_ = TimerState::suspended;
    timerSource_->suspend();
}

void MBWTimer2::cleanUp(const std::function<void()>&) {}

} // namespace mbw
