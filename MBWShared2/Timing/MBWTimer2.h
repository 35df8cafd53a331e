#pragma once
// A repeating timer with a work block and an interval in seconds. It does not run until start(); start() and
// stop() are idempotent. Setting the interval reschedules from now, so a running timer fires at once and then
// every new period. Not synchronised: use each timer from one thread or queue.

#include "Platform/Dispatch/TimerSource.h"

#include <functional>
#include <memory>

namespace mbw {

class MBWTimer2 {
public:
    // `queue` absent: the global queue. `strict` asks for no coalescing; our timers never coalesce with others,
    // so it changes nothing here.
    MBWTimer2(platform::Work work, float interval, bool strict, std::shared_ptr<platform::DispatchQueue> queue);
    MBWTimer2(platform::Work work, float interval);
    // No work block runs once teardown has begun (a running one is waited for).
    ~MBWTimer2();
    MBWTimer2(const MBWTimer2&) = delete;
    MBWTimer2& operator=(const MBWTimer2&) = delete;

    float interval() const { return interval_; }
    void setInterval(float interval);

    void start();
    void stop();
    // Does nothing: the block is neither called nor kept.
    void cleanUp(const std::function<void()>& done);

    // The repeat period the interval gives: seconds x 1000 truncated toward zero. A period of 0 (an interval under
    // a millisecond) fires once instead of spinning.
    static std::int64_t periodMilliseconds(float interval);

private:
    enum class TimerState { suspended = 1, resumed };

    void recreateTimer();

    TimerState state_ = TimerState::suspended;
    float interval_ = 0;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<platform::TimerSource> timerSource_;
    platform::Work eventHandler_;
};

} // namespace mbw
