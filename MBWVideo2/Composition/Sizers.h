#pragma once
// Placing a rectangle of a given size inside a canvas: a Sizer says how big it should be, a Positioner where its
// origin goes. Coordinates have their origin at the bottom left (the top edge is at the canvas's maximum y), and
// the canvas is always (0, 0, width, height). Nothing is checked or rounded: a zero aspect ratio gives an infinite
// height, a size larger than the canvas a negative origin.
//
// Plain mutable objects without locks: each is used on one thread at a time by its owner.

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <memory>

namespace mbw {

class Sizer {
public:
    virtual ~Sizer() = default;
    // The destination rectangle for a source of this size.
    virtual QRectF destSizeForSource(const QSizeF& source) const = 0;
};

class Positioner {
public:
    virtual ~Positioner() = default;
    // The origin of a rectangle of `someSize` placed in a canvas of `canvasSize`.
    virtual QPointF originFor(const QSizeF& someSize, const QSizeF& canvasSize) const = 0;
};

// Always the same size, whatever the source.
class FixedSizing : public Sizer {
public:
    explicit FixedSizing(const QSizeF& size) : size(size) {}
    FixedSizing(double width, double height) : size(width, height) {}
    // width / aspectRatio high.
    static FixedSizing withAspectRatio(double width, double aspectRatio);

    QRectF destSizeForSource(const QSizeF& source) const override;

    QSizeF size;
};

// The source scaled by a factor.
class RelativeSizer : public Sizer {
public:
    explicit RelativeSizer(double relativeScale) : relativeScale(relativeScale) {}

    QRectF destSizeForSource(const QSizeF& source) const override;

    double relativeScale;
};

// Puts the anchor point of the placed rectangle (a fraction of its size; (0.5, 0.5) is its centre) at a position
// given as a fraction of the canvas.
class RelativePositioner : public RelativeSizer, public Positioner {
public:
    // relativeScale 1.0.
    RelativePositioner(const QPointF& position, const QPointF& anchorPoint);
    // anchorPoint (0.5, 0.5).
    RelativePositioner(double relativeScale, const QPointF& position);
    RelativePositioner(double relativeScale, const QPointF& position, const QPointF& anchorPoint);

    // relativeScale is not used here.
    QPointF originFor(const QSizeF& someSize, const QSizeF& canvasSize) const override;
    // The source scaled by relativeScale, placed with the source itself as the canvas.
    QRectF relativeTo(const QSizeF& source) const;

    QPointF anchorPoint;
    QPointF position;
};

// Binds a rectangle to an edge or corner of the canvas, the padding kept from the edges it is bound to. A centred
// axis ignores the padding.
class EdgeBoundPositioner : public Positioner {
public:
    enum class Edges { defaultEdge, center, top, topRight, right, bottomRight, bottom, bottomLeft, left, topLeft };

    // No padding.
    explicit EdgeBoundPositioner(Edges edges) : edges(edges) {}
    EdgeBoundPositioner(const QMarginsF& padding, Edges edges) : padding(padding), edges(edges) {}

    QPointF originFor(const QSizeF& someSize, const QSizeF& canvasSize) const override;

    // The distances kept from the top, left, bottom and right edges.
    QMarginsF padding;
    Edges edges;
};

// A sizer and a positioner applied one after the other, either optional.
class SizerAndPositioner {
public:
    SizerAndPositioner(std::shared_ptr<Sizer> sizer, std::shared_ptr<Positioner> positioner)
        : sizer(std::move(sizer)), positioner(std::move(positioner)) {}

    // The sizer's whole rectangle for the source (the source's own rectangle without a sizer), its origin then
    // replaced by the positioner's origin for that size in a canvas the size of the source.
    QRectF frameForSource(const QSizeF& source) const;

    std::shared_ptr<Sizer> sizer;
    std::shared_ptr<Positioner> positioner;
};

} // namespace mbw
