/*
 * Computes where a rectangle's origin lies when placed against a canvas edge, and builds and
 * compares the requests that carry such a placement. The factories differ in which fields they
 * take from the caller and which action they set.
 */
#include "MBWVideo2/Model/Streams/ResizeParams.h"

namespace mbw {

// x counts from the left edge and y upwards from the bottom. A 480 x 270 picture on a 1920 x 1080
// canvas with padding 30 gets (1410, 780) at topRight and (30, 30) at bottomLeft. Nothing is
// clamped: a picture larger than the canvas gets a negative origin when centred.
QPointF EdgeBoundPositioner::originFor(const QSizeF& s, const QSizeF& c) const {
    double x = 0;
    double y = 0;
    // Each axis has its own switch; an edge missing from one would leave that coordinate at 0.
    // Centred axes ignore the padding, and defaultEdge counts as the centre here.
    switch (edges) {
    case Edges::defaultEdge:
    case Edges::center:
    case Edges::top:
    case Edges::bottom:
        x = c.width() / 2 - s.width() / 2;
        break;
    case Edges::topRight:
    case Edges::right:
    case Edges::bottomRight:
        x = c.width() - (s.width() + padding.right());
        break;
    case Edges::bottomLeft:
    case Edges::left:
    case Edges::topLeft:
        x = padding.left();
        break;
    }
    switch (edges) {
    case Edges::defaultEdge:
    case Edges::center:
    case Edges::right:
    case Edges::left:
        y = c.height() / 2 - s.height() / 2;
        break;
    case Edges::top:
    case Edges::topRight:
    case Edges::topLeft:
        y = c.height() - (s.height() + padding.top());
        break;
    case Edges::bottomRight:
    case Edges::bottom:
    case Edges::bottomLeft:
        y = padding.bottom();
        break;
    }
    return {x, y};
}

QMarginsF ResizeParams::defaultPadding() {
    return QMarginsF(30, 30, 30, 30);
}

ResizeParams ResizeParams::resizeAndReposition(QSizeF canvasSize, double percentage,
                                               EdgeBoundPositioner::Edges position, QMarginsF padding,
                                               ResizeAction action) {
    return ResizeParams{canvasSize, percentage, position, padding, action};
}

ResizeParams ResizeParams::defaultResizeAndReposition(QSizeF canvasSize) {
    return {canvasSize, 1.0, EdgeBoundPositioner::Edges::defaultEdge, defaultPadding(),
            ResizeAction::scaleAndPosition};
}

// scaleOnly places nothing, so the position and padding merely fill the fields.
ResizeParams ResizeParams::resizeWithPercentage(QSizeF canvasSize, double percentage) {
    return {canvasSize, percentage, EdgeBoundPositioner::Edges::defaultEdge, defaultPadding(),
            ResizeAction::scaleOnly};
}

ResizeParams ResizeParams::repositionWithin(QSizeF canvasSize, EdgeBoundPositioner::Edges position) {
    return {canvasSize, 1.0, position, defaultPadding(), ResizeAction::positionOnly};
}

// A field added to the struct must be compared here too. A NaN percentage makes a request unequal
// even to itself.
bool ResizeParams::operator==(const ResizeParams& other) const {
    // Exact comparisons: QSizeF's and QMarginsF's own == are fuzzy.
    return canvasSize.width() == other.canvasSize.width() && canvasSize.height() == other.canvasSize.height() &&
           percentage == other.percentage && newPosition == other.newPosition &&
           padding.left() == other.padding.left() && padding.top() == other.padding.top() &&
           padding.right() == other.padding.right() && padding.bottom() == other.padding.bottom() &&
           action == other.action;
}

} // namespace mbw
