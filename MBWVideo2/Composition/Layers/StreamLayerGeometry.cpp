/*
 * Pure arithmetic from a stream's size, offset and scale to its place on the canvas. The first
 * function yields bounds, scale and centre; the others turn that result into a rectangle, flip a
 * rectangle to top-left coordinates, or blend two results.
 */
#include "MBWVideo2/Composition/Layers/StreamLayerGeometry.h"

#include "MBWShared2/Geometry/GeometryUtils.h"

#include <algorithm>

namespace mbw {

StreamLayerGeometry streamLayerGeometry(const StreamPlacement& stream, const QSizeF& target,
                                        const QSizeF& frameSize, const QSizeF& viewSize) {
    StreamLayerGeometry geometry;
    geometry.boundsSize = GeometryUtils::scale(stream.size, target, viewSize);
    geometry.scale = stream.scale;
    // Offset y points down while canvas y points up, hence the minus. On a 1920 x 1080 frame and
    // target, offset (0.25, 0.25) gives (960 + 480, 540 - 270) = (1440, 270).
    geometry.centre = QPointF(frameSize.width() * 0.5 + stream.offset.width() * target.width(),
                              frameSize.height() * 0.5 - stream.offset.height() * target.height());
    return geometry;
}

QRectF frameInCanvas(const StreamLayerGeometry& geometry) {
    const double width = geometry.scale.width() * geometry.boundsSize.width();
    const double height = geometry.scale.height() * geometry.boundsSize.height();
    // With scale -1, width 200 and centre x 300, the raw rectangle starts at 400 with width -200;
    // normalising makes it start at 200 with width 200.
    return QRectF(geometry.centre.x() - width / 2, geometry.centre.y() - height / 2, width, height).normalized();
}

QRectF topLeftRect(const QRectF& bottomLeftRect, double canvasHeight) {
    // For canvas height 1080, a rectangle at y 100 with height 200 lands at 1080 - 100 - 200 =
    // 780.
    return QRectF(bottomLeftRect.x(), canvasHeight - bottomLeftRect.y() - bottomLeftRect.height(),
                  bottomLeftRect.width(), bottomLeftRect.height());
}

StreamLayerGeometry geometryDuringAnimation(const StreamLayerGeometry& from, const StreamLayerGeometry& to,
                                            double elapsedSeconds, double durationSeconds) {
    // A duration of zero or less counts as finished, which also avoids dividing by zero.
    const double fraction =
        durationSeconds <= 0 ? 1.0 : std::clamp(elapsedSeconds / durationSeconds, 0.0, 1.0);
    const auto mix = [fraction](double a, double b) { return a + (b - a) * fraction; };
    return StreamLayerGeometry{
        QSizeF(mix(from.boundsSize.width(), to.boundsSize.width()),
               mix(from.boundsSize.height(), to.boundsSize.height())),
        QSizeF(mix(from.scale.width(), to.scale.width()), mix(from.scale.height(), to.scale.height())),
        QPointF(mix(from.centre.x(), to.centre.x()), mix(from.centre.y(), to.centre.y()))};
}

} // namespace mbw
