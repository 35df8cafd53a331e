/*
 * Places contents in a layer's bounds by gravity. Positions for the unscaled size are worked out
 * first and the switch picks a pair; contents larger than the bounds stick out past them, as
 * nothing is clipped here. The resizing modes compute their own rectangle.
 */
#include "Platform/Layers/LayerTypes.h"

#include <algorithm>

namespace platform {

QRectF contentsRectForGravity(ContentsGravity gravity, QSizeF contentsSize, const QRectF& bounds) {
    const double w = contentsSize.width();
    const double h = contentsSize.height();
    const double left = bounds.left();
    const double right = bounds.right() - w;
    const double midX = bounds.center().x() - w / 2;
    // Bottom-left origin: "bottom" is the bounds' minimum y.
    const double bottom = bounds.top();
    const double top = bounds.bottom() - h;
    const double midY = bounds.center().y() - h / 2;
    switch (gravity) {
    case ContentsGravity::Center: return {midX, midY, w, h};
    case ContentsGravity::Top: return {midX, top, w, h};
    case ContentsGravity::Bottom: return {midX, bottom, w, h};
    case ContentsGravity::Left: return {left, midY, w, h};
    case ContentsGravity::Right: return {right, midY, w, h};
    case ContentsGravity::TopLeft: return {left, top, w, h};
    case ContentsGravity::TopRight: return {right, top, w, h};
    case ContentsGravity::BottomLeft: return {left, bottom, w, h};
    case ContentsGravity::BottomRight: return {right, bottom, w, h};
    case ContentsGravity::Resize: return bounds;
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
        // Empty contents have no aspect to keep and would divide by zero below, so they get an
        // empty rectangle at the centre.
        if (w <= 0 || h <= 0)
            return {bounds.center(), QSizeF(0, 0)};
        const double fx = bounds.width() / w;
        const double fy = bounds.height() / h;
        // For 200x100 contents in 100x100 bounds at the origin, fx is 0.5 and fy is 1: the smaller
        // gives 100x50 at (0, 25), the larger 200x100 at (-50, 0).
        const double f = gravity == ContentsGravity::ResizeAspect ? std::min(fx, fy) : std::max(fx, fy);
        const QSizeF size(w * f, h * f);
        return {bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
                size.height()};
    }
    }
    return bounds;
}

} // namespace platform
