/*
 * Works out how far to scale a source to fit a destination and where to place it so that it is
 * centred. Both steps compare the same two per-axis ratios: the smaller one limits the scale, and
 * the other axis receives the spare room. The functions keep no state.
 */
#include "MBWShared2/Geometry/GeometryUtils.h"

#include "MBWShared2/Geometry/Geometry.h"
#include "MBWShared2/Logging/Logging.h"

#include <cmath>
#include <numbers>

namespace mbw {

namespace {

// Computed in exactly this form so that zeros and NaNs fall out as the callers expect: a tie, or an fh that is not
// a number, picks fw.
double pickFactor(double sourceWidth, double sourceHeight, double destWidth, double destHeight) {
    const double fw = 1 / (sourceWidth / destWidth);
    const double fh = 1 / (sourceHeight / destHeight);
    return fh < fw ? fh : fw;
}

double fittingFactor(const QSizeF& source, const QSizeF& dest) {
    // Without this, 0 × 0 would divide into an infinite factor. One zero side is fine: 0 × 10 into
    // 100 × 100 compares infinity with 10 and picks 10.
    if (source.width() == 0 && source.height() == 0)
        return 1.0;
    return pickFactor(source.width(), source.height(), dest.width(), dest.height());
}

bool unusable(const QRectF& rect) {
    return rect.width() == 0 || rect.height() == 0 || hasNaN(rect);
}

} // namespace

QSizeF GeometryUtils::scale(const QSizeF& thisSize, const QSizeF& canvasRect, const QSizeF& toViewSize) {
    if (canvasRect.width() == 0 && canvasRect.height() == 0)
        return thisSize;
    const double factor = fittingFactor(canvasRect, toViewSize);
    return QSizeF(thisSize.width() * factor, thisSize.height() * factor);
}

double GeometryUtils::scaleNeededToFitSource(const QSizeF& sourceSize, const QSizeF& intoDestSize) {
    return fittingFactor(sourceSize, intoDestSize);
}

// The source is taken at its present size, not scaled first: 100 × 100 in 300 × 100 has height as
// its limit and gives (100, 0).
QPointF GeometryUtils::offsetToCenter(const QSizeF& sourceSize, const QSizeF& intoDestSize) {
    const double fw = 1 / (sourceSize.width() / intoDestSize.width());
    const double fh = 1 / (sourceSize.height() / intoDestSize.height());
    if (fh < fw)
        return QPointF((intoDestSize.width() - sourceSize.width()) * 0.5, 0);
    return QPointF(0, (intoDestSize.height() - sourceSize.height()) * 0.5);
}

QRectF GeometryUtils::fit(const QRectF& thisRect, const QRectF& destRect) {
    const bool thisUnusable = unusable(thisRect);
    const bool destUnusable = unusable(destRect);
    if (thisUnusable && destUnusable) {
        Shared2::geometry()->warning(
            "WARNING: youre getting a rect; but BOTH inputs are non-sensible. RETURNING A ZERO RECT");
        return QRectF(0, 0, 0, 0);
    }
    if (thisUnusable)
        return destRect;
    if (destUnusable)
        return thisRect;

    // 200 × 100 into 100 × 100 gives factor 0.5 and a size of 100 × 50. The ratios are then taken
    // again for the scaled size, 1 and 2, so the spare height is split and y = 25.
    const double factor = pickFactor(thisRect.width(), thisRect.height(), destRect.width(), destRect.height());
    const double sw = factor * std::abs(thisRect.width());
    const double sh = factor * std::abs(thisRect.height());
    const double fw = 1 / (sw / destRect.width());
    const double fh = 1 / (sh / destRect.height());
    if (fh < fw)
        return QRectF((destRect.width() - sw) * 0.5, 0, sw, sh);
    return QRectF(0, (destRect.height() - sh) * 0.5, sw, sh);
}

// Half the height over the tangent of half the angle: 1080 at 90 degrees gives about −540.
double GeometryUtils::distanceFromZeroToFitSize(const QSizeF& size, double fov) {
    return (size.height() * -0.5) / std::tan(fov * 0.5 * std::numbers::pi / 180);
}

} // namespace mbw
