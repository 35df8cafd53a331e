#pragma once
// A repeating timer with a work block and an interval in seconds. It does not run until start(); start() and
// stop() are idempotent. Setting the interval reschedules from now, so a running timer fires at once and then
// every new period; a stopped timer keeps the new schedule, and a firing that fell due while it was stopped
// arrives (once) as soon as it is started. Not synchronised: use each timer from one thread or queue.
//
// Intervals: the period is the interval in whole milliseconds, truncated. An interval that gives no period fires
// once (when started, or at once after a change of interval while running) and never repeats. That covers
//   - 0 and anything under a millisecond: a zero period would spin;
//   - negative intervals, -infinity included: as 0;
//   - NaN: as 0;
//   - +infinity, and any period too long for the clock to reach: the next firing would be "never".
//
// Timing and threads: the timer is timed by its queue's scheduler and arms one scheduler entry, for its next
// firing, only while started; a stopped or never-started timer arms nothing. Work blocks run on the queue one at a
// time: a firing that comes while the block runs is delivered after it, firings that pile up before it starts are
// merged. stop() does not wait; once it returns no new block starts. Destroying the timer waits for a block running
// on another thread; destroyed from inside its own block, it does not wait and the block runs to its end. No block
// starts once the destructor has begun. So a block may capture its owner's `this` when the timer is declared after
// what the block touches; a block must not wait for the thread that destroys its timer.

#include "Platform/Dispatch/DispatchQueue.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace mbw {

class MBWTimer2 {
public:
    // `queue` absent: the global queue. `strict` asks for no coalescing; our timers never coalesce with others,
    // so it changes nothing here.
    MBWTimer2(platform::Work work, float interval, bool strict, std::shared_ptr<platform::DispatchQueue> queue);
    MBWTimer2(platform::Work work, float interval);
    ~MBWTimer2();
    MBWTimer2(const MBWTimer2&) = delete;
    MBWTimer2& operator=(const MBWTimer2&) = delete;

    float interval() const { return interval_; }
    void setInterval(float interval);

    void start();
    void stop();
    // Does nothing: the block is neither called nor kept.
    void cleanUp(const std::function<void()>& done);

    // The repeat period the interval gives: seconds x 1000 truncated toward zero; 0 when it does not repeat (see
    // above: under a millisecond, negative, NaN, infinite, or beyond the clock's range).
    static std::int64_t periodMilliseconds(float interval);

private:
    struct Core;

    float interval_ = 0;
    // Shared with the scheduler entry and the queued block, which hold it weakly.
    std::shared_ptr<Core> core_;
};

} // namespace mbw
