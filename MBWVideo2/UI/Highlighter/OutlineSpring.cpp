/*
 * Moves a rectangle to its target as four independent damped springs: centre x, centre y, width
 * and height. setTarget() records the offset and speed at one instant; value() and isAtRest() then
 * compute the motion from the time elapsed since, without changing any state. Skipped or uneven
 * frames therefore do not alter the path.
 */
#include "MBWVideo2/UI/Highlighter/OutlineSpring.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace mbw {

namespace {

// Mass 1: stiffness (2π / response)², damping 2ζω₀.
constexpr double kNaturalFrequency = 2 * std::numbers::pi / OutlineSpring::kResponse;
// With response 0.15 and damping 0.86 the natural frequency is about 41.9, the decay 36.0 and the
// damped frequency 21.4 per second.
const double kDecay = OutlineSpring::kDampingFraction * kNaturalFrequency;
const double kDampedFrequency =
    kNaturalFrequency * std::sqrt(1 - OutlineSpring::kDampingFraction * OutlineSpring::kDampingFraction);

} // namespace

OutlineSpring::OutlineSpring(const QRectF& rect) {
    jumpTo(rect);
}

// For x 10, y 0, width 20 and height 40 this gives 20, 20, 20, 40; rectOf() is the inverse.
OutlineSpring::Components OutlineSpring::components(const QRectF& rect) {
    return {rect.x() + rect.width() / 2, rect.y() + rect.height() / 2, rect.width(), rect.height()};
}

QRectF OutlineSpring::rectOf(const Components& c) {
    return QRectF(c[0] - c[2] / 2, c[1] - c[3] / 2, c[2], c[3]);
}

double OutlineSpring::secondsSinceStart(platform::Instant now) const {
    // A time before the start counts as the start, so the exponential cannot grow backwards.
    return std::max(0.0, std::chrono::duration<double>(now - start_).count());
}

OutlineSpring::Motion OutlineSpring::motion(std::size_t i, double t) const {
    // Underdamped: x(t) = e^(−λt) (A cos ωt + B sin ωt), with x(0) = A and x'(0) = v₀.
    const double a = startOffset_[i];
    // Solves x'(0) = ωB − λA = v₀ for B. An offset of −100 at speed 0 gives about −168.5.
    const double b = (startSpeed_[i] + kDecay * a) / kDampedFrequency;
    const double decay = std::exp(-kDecay * t);
    const double c = std::cos(kDampedFrequency * t);
    const double s = std::sin(kDampedFrequency * t);
    const double offset = decay * (a * c + b * s);
    const double speed = decay * ((b * kDampedFrequency - kDecay * a) * c - (a * kDampedFrequency + kDecay * b) * s);
    return {offset, speed};
}

void OutlineSpring::setTarget(const QRectF& target, platform::Instant now) {
    if (target == target_)
        return;
    const double t = secondsSinceStart(now);
    // Position and speed must be read before the goal and start time are replaced, or the outline
    // would jump. If centre x is at 150 when the goal becomes 300, the new offset is −150.
    Components position = components(value(now));
    Components speed{};
    if (!atRest_) {
        for (std::size_t i = 0; i < 4; ++i)
            speed[i] = motion(i, t).speed;
    }
    target_ = target;
    goal_ = components(target);
    for (std::size_t i = 0; i < 4; ++i) {
        startOffset_[i] = position[i] - goal_[i];
        startSpeed_[i] = speed[i];
    }
    start_ = now;
    // Only jumpTo() sets this flag; a glide that has settled is recognised by isAtRest() from the
    // time.
    atRest_ = false;
}

void OutlineSpring::jumpTo(const QRectF& rect) {
    target_ = rect;
    goal_ = components(rect);
    startOffset_ = {};
    startSpeed_ = {};
    atRest_ = true;
}

QRectF OutlineSpring::value(platform::Instant now) const {
    if (isAtRest(now))
        return target_;
    const double t = secondsSinceStart(now);
    Components c = goal_;
    for (std::size_t i = 0; i < 4; ++i)
        c[i] += motion(i, t).offset;
    return rectOf(c);
}

bool OutlineSpring::isAtRest(platform::Instant now) const {
    if (atRest_)
        return true;
    const double t = secondsSinceStart(now);
    for (std::size_t i = 0; i < 4; ++i) {
        const Motion m = motion(i, t);
        // Both limits count, because a spring crossing its target has no offset but is still
        // moving.
        if (std::abs(m.offset) > kRestDistance || std::abs(m.speed) > kRestSpeed)
            return false;
    }
    return true;
}

} // namespace mbw
