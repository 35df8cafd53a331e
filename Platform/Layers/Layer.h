#pragma once
// A retained layer tree: each layer has a name, geometry (bounds, position, anchor point, a scale-then-translate
// transform), a z position, a background colour with a corner radius, and contents (pixels) placed by a gravity.
// Sublayers draw on top of their layer, in order of z position and, for equal z, in sublayer order.
//
// Geometry has a bottom-left origin with y growing upward, one unit a pixel of the rendered
// frame. A sublayer's position is in its superlayer's bounds coordinates; the layer's anchor point (a fraction of
// its bounds, (0.5, 0.5) by default) sits at its position, and the transform applies around the anchor point:
//     point in the superlayer = position + transform(p - anchor point in bounds).
// The renderer flips once, to the frame's top-left origin.
//
// Threads: a tree is used by one thread at a time (the main thread in the program; the thread that renders in a
// benchmark). Only LatestFrameLayer's frame calls may be made from other threads. Other threads draw a tree
// through a LayerSnapshot of it, never the tree itself. Layers are always owned by std::shared_ptr (make them with
// Layer::make() or std::make_shared).
//
// Changes: every mutator (and setNeedsLayout, setNeedsDisplay) marks the layer changed. The mark climbs to each
// layer above it that has a tree observer, which hears layerTreeChanged() once until its owner clears the mark
// (clearTreeChanged), so an owner snapshots a changed tree once however many changes came.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/AnimatedValue.h"
#include "Platform/Layers/LayerTypes.h"
#include "Platform/Layers/LiveContents.h"
#include "Platform/Media/PixelBuffer.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace platform {

class Layer;
class LayerSnapshot;

// Told that a tree changed (see Layer::setTreeObserver). Called on the thread that changes the tree, inside the
// change: it should only note it (queue a snapshot), not touch the tree.
class LayerTreeObserver {
public:
    virtual ~LayerTreeObserver() = default;
    virtual void layerTreeChanged(Layer& observed) = 0;
};

// What a layout manager does for the layer it is set on. Called during the layout pass (Layer::layoutIfNeeded,
// which taking a snapshot of the tree runs first) and by whoever calls Layer::layoutSublayers directly.
class LayoutManager {
public:
    virtual ~LayoutManager() = default;
    // Lays out the layer's sublayers (or the layer itself: the manager decides).
    virtual void layoutSublayers(Layer& layer) = 0;
    // The size the layer would like; none when the manager has no opinion.
    virtual std::optional<QSizeF> preferredSize(const Layer& layer) const;
    // The layer's layout is out of date (called by setNeedsLayout).
    virtual void invalidateLayout(Layer& layer);
};

// Lays out each sublayer from its constraints (see LayerConstraint). Sublayers without constraints keep their
// frames. A source named "superlayer" is the laid-out layer's bounds; another name is a sibling's frame (the first
// sibling of that name, as laid out so far in sublayer order); a constraint whose source is missing is skipped.
class ConstraintLayoutManager final : public LayoutManager {
public:
    void layoutSublayers(Layer& layer) override;
};

// Draws a layer's contents, for layers that do not draw themselves.
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // Gives the layer its contents by other means (sets them directly); return true when it did. Default: false.
    virtual bool displayLayer(Layer& layer);
    // Paints the layer's contents. The painter's origin is the top-left corner of the bounds, y down, one unit a
    // pixel; the picture starts transparent. Default: nothing.
    virtual void drawLayer(Layer& layer, QPainter& painter);
};

// The values a layer shows at one instant: its model values with running animations applied.
struct LayerPresentation {
    QRectF bounds;
    QPointF position;
    QPointF anchorPoint;
    LayerTransform transform;
    double opacity = 1.0;
    QColor backgroundColor;
    double cornerRadius = 0.0;

    // The frame in the superlayer's coordinates: the bounding box of the bounds as placed there.
    QRectF frame() const;
    // Maps a point of the layer's bounds coordinates into the superlayer's.
    LayerTransform toSuperlayer() const;

    // What these values, with their running animations, show at `at`: the live layer and its snapshot read
    // theirs through this one.
    static LayerPresentation at(Instant at, const AnimatedValue<QRectF>& bounds, const AnimatedValue<QPointF>& position,
                                QPointF anchorPoint, const AnimatedValue<LayerTransform>& transform,
                                const AnimatedValue<double>& opacity, const AnimatedValue<QColor>& backgroundColor,
                                const AnimatedValue<double>& cornerRadius);
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    static std::shared_ptr<Layer> make(const QString& name = {});

    // --- identity
    const QString& name() const { return name_; }
    void setName(const QString& name) { name_ = name; }

    // This layer when its name is `name`, else the first layer of that name in a depth-first search of the
    // sublayers (each sublayer's whole subtree before the next sublayer); null when there is none.
    std::shared_ptr<Layer> layerWithName(const QString& name);

    // --- tree
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    // Adds at the end (on top among equal z). A layer that has a superlayer is removed from it first. Adding a
    // layer to itself or to one of its own sublayers is ignored.
    void addSublayer(const std::shared_ptr<Layer>& layer);
    // Inserts at `index` (clamped to the sublayer count).
    void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
    // Removes every sublayer (through removeFromSuperlayer).
    void removeAllSublayers();
    // Takes the layer out of its superlayer; nothing when it has none. Subclasses that must stop work when they
    // leave the tree override this and call the base.
    virtual void removeFromSuperlayer();

    // --- geometry (model values; setting an animatable one inside a transaction animates it, see Transaction.h)
    QRectF bounds() const { return bounds_.value; }
    void setBounds(const QRectF& bounds);
    QPointF position() const { return position_.value; }
    void setPosition(QPointF position);
    // Fraction of the bounds that sits at the position; (0.5, 0.5) by default. Not animated.
    QPointF anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(QPointF anchorPoint);
    LayerTransform transform() const { return transform_.value; }
    void setTransform(const LayerTransform& transform);
    // The bounding box of the bounds in the superlayer's coordinates (from the model values).
    QRectF frame() const;
    // Sets the bounds' size and the position so that frame() becomes `frame` (the bounds' origin is kept).
    void setFrame(const QRectF& frame);
    // Drawing order among siblings: higher on top; ties keep sublayer order. Not animated.
    double zPosition() const { return zPosition_; }
    void setZPosition(double z) {
        zPosition_ = z;
        markChanged();
    }

    // --- appearance
    double opacity() const { return opacity_.value; }
    void setOpacity(double opacity);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) {
        hidden_ = hidden;
        markChanged();
    }
    // Invalid or transparent: no background.
    QColor backgroundColor() const { return backgroundColor_.value; }
    void setBackgroundColor(const QColor& color);
    // Rounds the background's corners; with masksToBounds, also the contents' and sublayers'.
    double cornerRadius() const { return cornerRadius_.value; }
    void setCornerRadius(double radius);
    // Cuts contents and sublayers to the bounds (and its rounded corners).
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) {
        masksToBounds_ = masks;
        markChanged();
    }
    // The contents have no transparency (their alpha is ignored), which lets the renderer copy instead of blend.
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) {
        opaque_ = opaque;
        markChanged();
    }

    // --- contents
    // Premultiplied BGRA pixels, shared read-only; null for none. Changes show at once (no cross-fade).
    const std::shared_ptr<const PixelBuffer>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const PixelBuffer> contents);
    // A copy of `image` as contents (converted to premultiplied ARGB32 first); a null image clears them.
    void setContentsImage(const QImage& image);
    ContentsGravity contentsGravity() const { return gravity_; }
    void setContentsGravity(ContentsGravity gravity) {
        gravity_ = gravity;
        markChanged();
    }
    // What the layer shows now: contents() here; a frame-fed layer gives its latest frame. The thread that drives
    // the tree.
    virtual std::shared_ptr<const PixelBuffer> currentContents() const { return contents_; }
    // Where live pixels come from, for a layer fed from another thread; null for one that shows contents() only.
    // A snapshot holds it, and the renderer asks it at each frame; contents() show while it has none.
    virtual std::shared_ptr<LiveContentsSource> liveContents() const { return nullptr; }

    // --- drawing by a delegate or a subclass
    // Held weakly: the delegate is owned elsewhere (a layer may be its own delegate through a subclass instead).
    std::shared_ptr<LayerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<LayerDelegate>& delegate) { delegate_ = delegate; }
    void setNeedsDisplay() {
        needsDisplay_ = true;
        markChanged();
    }
    bool needsDisplay() const { return needsDisplay_; }
    // A change of the bounds' size marks the layer as needing display.
    bool needsDisplayOnBoundsChange() const { return needsDisplayOnBoundsChange_; }
    void setNeedsDisplayOnBoundsChange(bool needs) { needsDisplayOnBoundsChange_ = needs; }
    // Displays this layer if marked, then its sublayers. Taking a snapshot calls it on the root first.
    void displayIfNeeded();
    // Makes the contents: the delegate's displayLayer() if it handles it, else a picture of the bounds' size
    // (model value, rounded up) painted by drawInContext(). An empty bounds gives no contents.
    virtual void display();
    // Paints the contents (see LayerDelegate::drawLayer for the painter's coordinates). Default: the delegate's
    // drawLayer().
    virtual void drawInContext(QPainter& painter);

    // --- layout
    const std::shared_ptr<LayoutManager>& layoutManager() const { return layoutManager_; }
    void setLayoutManager(std::shared_ptr<LayoutManager> manager);
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out this layer if marked, then its sublayers, depth first.
    void layoutIfNeeded();
    // Calls the layout manager's layoutSublayers(*this), if any.
    virtual void layoutSublayers();
    // The layout manager's preferred size, else the bounds' size.
    QSizeF preferredFrameSize() const;

    // --- constraints (applied by a ConstraintLayoutManager on the superlayer)
    const std::vector<LayerConstraint>& constraints() const { return constraints_; }
    void setConstraints(std::vector<LayerConstraint> constraints) {
        constraints_ = std::move(constraints);
        markChanged();
    }
    void addConstraint(const LayerConstraint& constraint) {
        constraints_.push_back(constraint);
        markChanged();
    }
    // Replaces the constraints with four against "superlayer": minimum y, minimum x, width and height, each the
    // superlayer's same attribute plus `offset` (added to the width and height too).
    void constrainToSuperlayer(double offset = 0.0);

    // --- animation
    // What the layer shows at `at`.
    LayerPresentation presentation(Instant at) const;
    // The same, now on the default scheduler.
    LayerPresentation presentation() const;
    // Whether any property is still moving at `at`.
    bool isAnimating(Instant at) const;
    // Stops every animation: the layer shows its model values at once.
    void removeAllAnimations();
    // Properties whose changes take effect at once even inside an animating transaction; none by default. A
    // change of one of them also ends an animation of it that is still running.
    LayerProperties nonAnimatedProperties() const { return nonAnimated_; }
    void setNonAnimatedProperties(LayerProperties properties) { nonAnimated_ = properties; }

    // Whether a renderer has drawn a frame of a tree this layer was in. Until then the layer has been seen
    // nowhere, and its presentation is no more than its model values.
    bool hasBeenPresented() const { return presented_; }
    // Marks this layer and every layer below it as presented. Taking a snapshot calls it on the tree.
    void markPresented();

    // --- change marks
    // Hears this layer's tree change (held weakly); null to stop. The layer starts unmarked.
    void setTreeObserver(const std::shared_ptr<LayerTreeObserver>& observer);
    // The observer while it lives; null when none was set or it is gone.
    std::shared_ptr<LayerTreeObserver> treeObserver() const { return treeObserver_.lock(); }
    // Whether a change reached this layer since the mark was last cleared.
    bool hasTreeChanged() const { return treeChanged_; }
    // Clears the mark: the next change tells the observer again.
    void clearTreeChanged() { treeChanged_ = false; }
    // Marks the layer changed (what every mutator does); subclasses call it when what they draw changes.
    void markChanged();

private:
    friend class LayerSnapshot;
    template <typename T>
    using Animatable = AnimatedValue<T>;
    template <typename T>
    void change(Animatable<T>& property, const T& value, LayerProperty key);
    bool canAnimate() const;
    bool contains(const Layer* layer) const;

    QString name_;
    std::weak_ptr<Layer> superlayer_;
    // The same, for the change mark's climb: cleared when the superlayer lets go or is destroyed.
    Layer* parent_ = nullptr;
    std::vector<std::shared_ptr<Layer>> sublayers_;

    Animatable<QRectF> bounds_;
    Animatable<QPointF> position_;
    QPointF anchorPoint_{0.5, 0.5};
    Animatable<LayerTransform> transform_;
    double zPosition_ = 0.0;
    Animatable<double> opacity_;
    bool hidden_ = false;
    Animatable<QColor> backgroundColor_;
    Animatable<double> cornerRadius_;
    LayerProperties nonAnimated_;
    bool presented_ = false;
    bool masksToBounds_ = false;
    bool opaque_ = false;

    std::shared_ptr<const PixelBuffer> contents_;
    ContentsGravity gravity_ = ContentsGravity::Resize;

    std::weak_ptr<LayerDelegate> delegate_;
    bool needsDisplay_ = false;
    bool needsDisplayOnBoundsChange_ = false;

    std::shared_ptr<LayoutManager> layoutManager_;
    bool needsLayout_ = true;
    std::vector<LayerConstraint> constraints_;

    std::uint64_t bornGeneration_;

    std::weak_ptr<LayerTreeObserver> treeObserver_;
    bool observed_ = false;
    bool treeChanged_ = false;
};

} // namespace platform
