#include "MBWVideo2/Model/Streams/ResizeParams.h"

namespace mbw {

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

ResizeParams ResizeParams::resizeWithPercentage(QSizeF canvasSize, double percentage) {
    return {canvasSize, percentage, EdgeBoundPositioner::Edges::defaultEdge, defaultPadding(),
            ResizeAction::scaleOnly};
}

ResizeParams ResizeParams::repositionWithin(QSizeF canvasSize, EdgeBoundPositioner::Edges position) {
    return {canvasSize, 1.0, position, defaultPadding(), ResizeAction::positionOnly};
}

bool ResizeParams::operator==(const ResizeParams& other) const {
    // Exact comparisons: QSizeF's and QMarginsF's own == are fuzzy.
    return canvasSize.width() == other.canvasSize.width() && canvasSize.height() == other.canvasSize.height() &&
           percentage == other.percentage && newPosition == other.newPosition &&
           padding.left() == other.padding.left() && padding.top() == other.padding.top() &&
           padding.right() == other.padding.right() && padding.bottom() == other.padding.bottom() &&
           action == other.action;
}

} // namespace mbw
