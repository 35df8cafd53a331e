/*
 * Works out where a rectangle lands in a canvas, in plain floating-point arithmetic on each
 * object's own fields. SizerAndPositioner joins the two halves: the size its sizer returns is what
 * its positioner receives, so the origin follows the resulting size and not the source's. One
 * positioner works from fractions of the canvas, the other measures from its edges. Results are
 * not cached, so a changed field takes effect at the next call.
 */
#include "MBWVideo2/Composition/Sizers.h"

namespace mbw {

FixedSizing FixedSizing::withAspectRatio(double width, double aspectRatio) {
    return FixedSizing(width, width / aspectRatio);
}

QRectF FixedSizing::destSizeForSource(const QSizeF&) const {
    return QRectF(0, 0, size.width(), size.height());
}

QRectF RelativeSizer::destSizeForSource(const QSizeF& source) const {
    return QRectF(0, 0, source.width() * relativeScale, source.height() * relativeScale);
}

RelativePositioner::RelativePositioner(const QPointF& position, const QPointF& anchorPoint)
    : RelativePositioner(1.0, position, anchorPoint) {}

RelativePositioner::RelativePositioner(double relativeScale, const QPointF& position)
    : RelativePositioner(relativeScale, position, QPointF(0.5, 0.5)) {}

RelativePositioner::RelativePositioner(double relativeScale, const QPointF& position, const QPointF& anchorPoint)
    : RelativeSizer(relativeScale), anchorPoint(anchorPoint), position(position) {}

QPointF RelativePositioner::originFor(const QSizeF& someSize, const QSizeF& canvasSize) const {
    // The anchor's share of the size is stepped back from the target point: position and anchor
    // (1, 1) put 400 x 300 in 1920 x 1080 at (1520, 780).
    return QPointF(canvasSize.width() * position.x() - someSize.width() * anchorPoint.x(),
                   canvasSize.height() * position.y() - someSize.height() * anchorPoint.y());
}

QRectF RelativePositioner::relativeTo(const QSizeF& source) const {
    const QSizeF scaled(source.width() * relativeScale, source.height() * relativeScale);
    return QRectF(originFor(scaled, source), scaled);
}

QPointF EdgeBoundPositioner::originFor(const QSizeF& someSize, const QSizeF& canvasSize) const {
    const double centredX = canvasSize.width() / 2 - someSize.width() / 2;
    const double centredY = canvasSize.height() / 2 - someSize.height() / 2;
    const double leftX = 0 + padding.left();
    const double rightX = canvasSize.width() - (someSize.width() + padding.right());
    const double bottomY = 0 + padding.bottom();
    // Since y grows upward, the top padding lowers the origin: 1080 - (300 + 10) = 770.
    const double topY = canvasSize.height() - (someSize.height() + padding.top());
    switch (edges) {
    case Edges::defaultEdge:
    case Edges::center:
        return QPointF(centredX, centredY);
    case Edges::top:
        return QPointF(centredX, topY);
    case Edges::topRight:
        return QPointF(rightX, topY);
    case Edges::right:
        return QPointF(rightX, centredY);
    case Edges::bottomRight:
        return QPointF(rightX, bottomY);
    case Edges::bottom:
        return QPointF(centredX, bottomY);
    case Edges::bottomLeft:
        return QPointF(leftX, bottomY);
    case Edges::left:
        return QPointF(leftX, centredY);
    case Edges::topLeft:
        return QPointF(leftX, topY);
    }
    // Reached only if edges holds a value that is none of the enumerators, which a cast can
    // produce.
    return QPointF(centredX, centredY);
}

QRectF SizerAndPositioner::frameForSource(const QSizeF& source) const {
    QRectF frame(0, 0, source.width(), source.height());
    if (sizer)
        frame = sizer->destSizeForSource(source);
    // moveTo changes the origin and keeps the size.
    if (positioner)
        frame.moveTo(positioner->originFor(frame.size(), source));
    return frame;
}

} // namespace mbw
