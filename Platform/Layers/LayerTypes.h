#pragma once
// Small value types of the layer tree: the 2D transform, contents gravity, layout constraints and the set of
// properties whose changes may animate.

#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <initializer_list>

namespace platform {

// An axis-aligned 2D transform: scale, then translate. p' = (sx * p.x + tx, sy * p.y + ty). Enough for what the
// layer tree does (placing and sizing pictures); rotation and shear are not offered.
struct LayerTransform {
    double sx = 1.0;
    double sy = 1.0;
    double tx = 0.0;
    double ty = 0.0;

    static LayerTransform identity() { return {}; }
    static LayerTransform scale(double sx, double sy) { return {sx, sy, 0.0, 0.0}; }
    static LayerTransform translation(double tx, double ty) { return {1.0, 1.0, tx, ty}; }

    // This transform first, then `then` (the order of CATransform3DConcat(this, then)).
    LayerTransform concat(const LayerTransform& then) const {
        return {sx * then.sx, sy * then.sy, then.sx * tx + then.tx, then.sy * ty + then.ty};
    }
    QPointF map(QPointF p) const { return {sx * p.x() + tx, sy * p.y() + ty}; }
    // The bounding rectangle of the mapped rectangle (normalised: a negative scale flips it).
    QRectF mapRect(const QRectF& r) const { return QRectF(map(r.topLeft()), map(r.bottomRight())).normalized(); }
    bool isIdentity() const { return sx == 1.0 && sy == 1.0 && tx == 0.0 && ty == 0.0; }

    friend bool operator==(const LayerTransform&, const LayerTransform&) = default;
};

// Where contents sit in the layer's bounds. Names follow the layer tree's bottom-left origin: Top is the edge at
// the bounds' maximum y, which the renderer shows at the top of the picture.
enum class ContentsGravity {
    Center = 1,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    Resize,           // stretched to the bounds
    ResizeAspect,     // scaled to fit inside the bounds, aspect kept, centred
    ResizeAspectFill, // scaled to cover the bounds, aspect kept, centred (the overflow is cut by masksToBounds)
};

// The rectangle, in the layer's own coordinates, that contents of `contentsSize` pixels take inside `bounds`.
QRectF contentsRectForGravity(ContentsGravity gravity, QSizeF contentsSize, const QRectF& bounds);

// One layout constraint: attribute of this layer = sourceAttribute of the layer named `sourceName` (a sibling, or
// "superlayer" for the superlayer's bounds) * scale + offset. Applied by ConstraintLayoutManager.
struct LayerConstraint {
    enum class Attribute { MinX = 1, MidX, MaxX, Width, MinY, MidY, MaxY, Height };

    Attribute attribute = Attribute::MinX;
    QString sourceName;
    Attribute sourceAttribute = Attribute::MinX;
    double scale = 1.0;
    double offset = 0.0;

    friend bool operator==(const LayerConstraint&, const LayerConstraint&) = default;
};

// A layer property whose change can animate inside a transaction (see Transaction.h).
enum class LayerProperty : std::uint8_t {
    Bounds = 1,
    Position,
    Transform,
    Opacity,
    BackgroundColor,
    CornerRadius,
};

// A set of layer properties.
class LayerProperties {
public:
    LayerProperties() = default;
    LayerProperties(std::initializer_list<LayerProperty> properties) {
        for (const LayerProperty property : properties)
            bits_ |= bit(property);
    }
    bool contains(LayerProperty property) const { return (bits_ & bit(property)) != 0; }
    bool empty() const { return bits_ == 0; }

    friend bool operator==(const LayerProperties&, const LayerProperties&) = default;

private:
    static std::uint32_t bit(LayerProperty property) { return 1u << unsigned(property); }
    std::uint32_t bits_ = 0;
};

} // namespace platform
