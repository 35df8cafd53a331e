#pragma once
// The spring an outline glides on when its rectangle moves or changes size: response 0.15 s, damping fraction
// 0.86 (a little under critical, so it barely overshoots), blend 0.25 s. The rectangle's centre and size each
// follow the spring, evaluated in closed form at the scheduler's time, so a virtual clock steps it exactly.
//
// A plain value; used on one thread (the main thread, for the overlays).

#include "Platform/Dispatch/Scheduler.h"

#include <QRectF>

#include <array>

namespace mbw {

class OutlineSpring {
public:
    static constexpr double kResponse = 0.15;       // seconds for one undamped oscillation
    static constexpr double kDampingFraction = 0.86;
    // The time over which a change of response is eased in. Every outline uses the one response above, so a new
    // target only restarts the spring from where it is, keeping its speed; there is no response to ease.
    static constexpr double kBlendDuration = 0.25;
    // Closer than this (points, and points per second) the spring counts as at rest and stops on its target.
    static constexpr double kRestDistance = 0.01;
    static constexpr double kRestSpeed = 0.5;

    // At rest on `rect`.
    explicit OutlineSpring(const QRectF& rect);

    // Glides from where it is at `now`, with its current speed, towards `target`.
    void setTarget(const QRectF& target, platform::Instant now);
    // Jumps to `rect` and rests there.
    void jumpTo(const QRectF& rect);

    const QRectF& target() const { return target_; }
    QRectF value(platform::Instant now) const;
    bool isAtRest(platform::Instant now) const;

private:
    // Centre x, centre y, width, height.
    using Components = std::array<double, 4>;
    static Components components(const QRectF& rect);
    static QRectF rectOf(const Components& c);
    // Offset from the target and speed of one component, `t` seconds after the start.
    struct Motion {
        double offset;
        double speed;
    };
    Motion motion(std::size_t i, double t) const;
    double secondsSinceStart(platform::Instant now) const;

    QRectF target_;
    Components goal_{};
    Components startOffset_{}; // value − goal at start_
    Components startSpeed_{};
    platform::Instant start_{};
    bool atRest_ = true;
};

} // namespace mbw
