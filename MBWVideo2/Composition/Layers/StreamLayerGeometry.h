#pragma once
// The arithmetic of placing one stream layer on the render canvas, apart from any layer tree. All results are in
// canvas units (pixels of the rendered frame) with the origin at the bottom left; the renderer flips once.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace mbw {

// What the layout reads of a stream with a picture.
struct StreamPlacement {
    // The source picture's size in canvas pixels.
    QSizeF size;
    // The picture's centre as a fraction of the canvas, from the canvas centre: x to the right, y downward.
    QSizeF offset;
    // The factor the picture is drawn at; (1, 1) is natural size.
    QSizeF scale{1, 1};
};

// A stream layer's bounds size and the transform (scale, then translation to the centre) that places it, for a
// layer at position (0, 0) with its anchor at the centre of its bounds.
struct StreamLayerGeometry {
    QSizeF boundsSize;
    QSizeF scale;
    QPointF centre;
};

// boundsSize: the stream's size times min(view / target) per GeometryUtils::scale (unchanged for a 0 x 0 target);
// centre: (frame.width / 2 + offset.width * target.width, frame.height / 2 - offset.height * target.height), so a
// positive offset height moves the picture toward y = 0, the bottom of the bottom-left canvas. `frameSize` is the
// size last given to the base layer, `target` the render settings' frame size.
StreamLayerGeometry streamLayerGeometry(const StreamPlacement& stream, const QSizeF& target,
                                        const QSizeF& frameSize, const QSizeF& viewSize);

// The rectangle the layer covers in its superlayer: the bounds, centred on the anchor, scaled, then moved to the
// centre. (centre.x - scale.w * bounds.w / 2, centre.y - scale.h * bounds.h / 2, scale.w * bounds.w,
// scale.h * bounds.h), normalised when a scale is negative.
QRectF frameInCanvas(const StreamLayerGeometry& geometry);

// The same rectangle measured from the top left of a canvas of that height (what a picture of the frame shows).
QRectF topLeftRect(const QRectF& bottomLeftRect, double canvasHeight);

// What a layer moving from one geometry to another shows `elapsedSeconds` into a change animated over
// `durationSeconds`: the bounds size, the scale and the centre each move linearly, on their own (so the frame,
// their product, need not move linearly when the size and the scale change together). `from` at 0 and before,
// `to` from the full duration on.
StreamLayerGeometry geometryDuringAnimation(const StreamLayerGeometry& from, const StreamLayerGeometry& to,
                                            double elapsedSeconds, double durationSeconds);

} // namespace mbw
