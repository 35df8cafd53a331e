#pragma once
// The playback clock of a movie: maps instants of a Scheduler's clock (the host clock, or a virtual one in tests)
// to item times, the movie's own time in nanoseconds from its start. It runs at a rate (0: stopped), jumps on a
// seek, and never leaves 0 ... end. A plain value; the player guards it with its own lock.

#include "Platform/Dispatch/Scheduler.h"

#include <algorithm>
#include <cmath>

namespace platform {

class MediaClock {
public:
    explicit MediaClock(Duration end = Duration::zero()) : end_(std::max(end, Duration::zero())) {}

    Duration end() const { return end_; }
    double rate() const { return rate_; }

    // The item time at `host`: where the clock was anchored, moved on by the rate, held within 0 ... end.
    Duration itemAt(Instant host) const {
        if (rate_ == 0.0)
            return anchorItem_;
        const double moved = double(saturatingSub(host, anchorHost_).count()) * rate_;
        const double item = double(anchorItem_.count()) + moved;
        if (!(item > 0.0))
            return Duration::zero();
        if (item >= double(end_.count()))
            return end_;
        return Duration(std::int64_t(item));
    }

    // Runs at `rate` from `now` on, from where it is at `now`. A rate that is not a positive number stops it.
    void setRate(double rate, Instant now) {
        anchorItem_ = itemAt(now);
        anchorHost_ = now;
        rate_ = (std::isfinite(rate) && rate > 0.0) ? rate : 0.0;
    }

    // Moves to `item` (held within 0 ... end) at `now`, keeping the rate.
    void jump(Duration item, Instant now) {
        anchorItem_ = std::clamp(item, Duration::zero(), end_);
        anchorHost_ = now;
    }

    // The instant at which the clock reaches `item`, at the earliest `now`; kNever when stopped, or when `item`
    // lies beyond the end.
    Instant hostWhenReaching(Duration item, Instant now) const {
        if (rate_ == 0.0 || item > end_)
            return kNever;
        const Duration current = itemAt(now);
        if (item <= current)
            return now;
        const double wait = std::ceil(double((item - anchorItem_).count()) / rate_);
        if (wait >= double(Duration::max().count()))
            return kNever;
        return std::max(now, saturatingAdd(anchorHost_, Duration(std::int64_t(wait))));
    }

private:
    Duration end_;
    double rate_ = 0.0;
    Instant anchorHost_{};
    Duration anchorItem_ = Duration::zero();
};

} // namespace platform
