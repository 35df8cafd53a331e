#pragma once
// One animatable property of a layer: its model value and, while an implicit animation runs, where it came from
// and when. A plain value, so a snapshot of a tree can carry running animations to another thread and evaluate
// them there at each frame's instant.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/LayerTypes.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <optional>

namespace platform {

namespace animation {

inline double lerp(double a, double b, double t) { return a + (b - a) * t; }

inline QPointF lerp(QPointF a, QPointF b, double t) { return {lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t)}; }

inline QRectF lerp(const QRectF& a, const QRectF& b, double t) {
    return {lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t), lerp(a.width(), b.width(), t),
            lerp(a.height(), b.height(), t)};
}

inline LayerTransform lerp(const LayerTransform& a, const LayerTransform& b, double t) {
    return {lerp(a.sx, b.sx, t), lerp(a.sy, b.sy, t), lerp(a.tx, b.tx, t), lerp(a.ty, b.ty, t)};
}

inline QColor lerp(const QColor& a, const QColor& b, double t) {
    // An invalid colour is no background: fade from or to transparent.
    const QColor from = a.isValid() ? a.toRgb() : QColor(0, 0, 0, 0);
    const QColor to = b.isValid() ? b.toRgb() : QColor(0, 0, 0, 0);
    // Interpolate premultiplied, so that a fade from transparent does not pass through black.
    const double fa = from.alphaF();
    const double ta = to.alphaF();
    const double alpha = lerp(fa, ta, t);
    if (alpha <= 0)
        return QColor(0, 0, 0, 0);
    auto channel = [&](double f, double g) { return std::clamp(lerp(f * fa, g * ta, t) / alpha, 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(from.redF(), to.redF())), float(channel(from.greenF(), to.greenF())),
                            float(channel(from.blueF(), to.blueF())), float(alpha));
}

} // namespace animation

template <typename T>
struct AnimatedValue {
    T value{};
    std::optional<T> from;
    Instant begin{};
    Duration duration{};

    bool running(Instant t) const { return from && duration.count() > 0 && t < saturatingAdd(begin, duration); }
    // When the animation ends; none when there is none.
    std::optional<Instant> end() const {
        if (!from || duration.count() <= 0)
            return std::nullopt;
        return saturatingAdd(begin, duration);
    }
    T at(Instant t) const {
        if (!running(t))
            return value;
        if (t <= begin)
            return *from;
        const double progress = double((t - begin).count()) / double(duration.count());
        return animation::lerp(*from, value, progress);
    }
};

} // namespace platform
