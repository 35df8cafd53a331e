#pragma once
// A request to size a stream to a fraction of the canvas and/or place it against an edge (EdgeBoundPositioner).

#include "MBWVideo2/Composition/Sizers.h"

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

namespace mbw {

enum class ResizeAction { none = 0, scaleOnly = 1, positionOnly = 2, scaleAndPosition = 3 };

struct ResizeParams {
    QSizeF canvasSize;
    // The fraction of the canvas the stream is to fill (1.0: the whole canvas).
    double percentage = 1.0;
    // defaultEdge asks the stream for its own default position.
    EdgeBoundPositioner::Edges newPosition = EdgeBoundPositioner::Edges::defaultEdge;
    // QMarginsF(left, top, right, bottom).
    QMarginsF padding;
    ResizeAction action = ResizeAction::none;

    // 30 on every edge.
    static QMarginsF defaultPadding();

    static ResizeParams resizeAndReposition(QSizeF canvasSize, double percentage,
                                            EdgeBoundPositioner::Edges position, QMarginsF padding,
                                            ResizeAction action);
    // Percentage 1.0, default position, default padding, scale and position.
    static ResizeParams defaultResizeAndReposition(QSizeF canvasSize);
    // Default position and padding, scale only.
    static ResizeParams resizeWithPercentage(QSizeF canvasSize, double percentage);
    // Percentage 1.0, default padding, position only.
    static ResizeParams repositionWithin(QSizeF canvasSize, EdgeBoundPositioner::Edges position);

    bool operator==(const ResizeParams& other) const;
};

} // namespace mbw
