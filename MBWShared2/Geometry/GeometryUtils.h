#pragma once
// Fitting and centring arithmetic for laying sources out in views and canvases. Any thread.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace mbw {

class GeometryUtils {
public:
    GeometryUtils() = delete;

    // thisSize scaled by the factor that fits the canvas into the view; unchanged for a 0 × 0 canvas.
    static QSizeF scale(const QSizeF& thisSize, const QSizeF& canvasRect, const QSizeF& toViewSize);
    // The factor that fits the source into the destination along its limiting axis; 1.0 for a 0 × 0 source.
    static double scaleNeededToFitSource(const QSizeF& sourceSize, const QSizeF& intoDestSize);
    // The offset that centres the source in the destination along the axis that is not limiting.
    static QPointF offsetToCenter(const QSizeF& sourceSize, const QSizeF& intoDestSize);
    // thisRect scaled to fit destRect and centred, in destRect's local coordinates (its origin is not added). An
    // unusable input (zero width or height, or NaN) yields the other one unchanged; two give the zero rectangle
    // and a warning on the geometry log.
    static QRectF fit(const QRectF& thisRect, const QRectF& destRect);
    // The camera distance at which a vertical field of view (degrees) spans the size's height; negative for a
    // positive height and a field of view between 0 and 180.
    static double distanceFromZeroToFitSize(const QSizeF& size, double fov);
};

} // namespace mbw
