/*
 * Keeps a tree of layers and works out what each shows at a given instant. Setters of animatable
 * properties go through change(), which stores the model value at once and, inside an animating
 * transaction, also records where the motion starts; presentation() later evaluates both. Changes
 * climb the tree as marks to its observers. Layout and display are only flagged by the setters:
 * layoutIfNeeded() and displayIfNeeded() walk down the tree, clear the flags and do the work, a
 * layer before its sublayers. The constraint manager at the end turns constraints into frames and
 * applies them with setFrame().
 */
#include "Platform/Layers/Layer.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Layers/Transaction.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

bool same(const QColor& a, const QColor& b) { return a == b; }
template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}

// One flush queued on the main queue at a time, so that making many layers costs one queued task.
std::atomic<bool> flushQueued{false};

void queueFlush() {
    if (flushQueued.exchange(true, std::memory_order_acq_rel))
        return;
    DispatchQueue::main()->async([] {
        // Cleared before the flush, so a layer made while it runs queues another one.
        flushQueued.store(false, std::memory_order_release);
        Transaction::flush();
    });
}

} // namespace

// --- LayoutManager, LayerDelegate

std::optional<QSizeF> LayoutManager::preferredSize(const Layer&) const { return std::nullopt; }
void LayoutManager::invalidateLayout(Layer&) {}

bool LayerDelegate::displayLayer(Layer&) { return false; }
void LayerDelegate::drawLayer(Layer&, QPainter&) {}

// --- LayerPresentation

LayerTransform LayerPresentation::toSuperlayer() const {
    // The anchor moves to the origin, the transform applies there, and the result moves to the
    // position. Bounds 100 wide from 0, anchor 0.5, scale 2 and position 200: the left edge goes
    // 0, -50, -100, 100 and the right edge ends at 300.
    const QPointF anchor(bounds.x() + anchorPoint.x() * bounds.width(),
                         bounds.y() + anchorPoint.y() * bounds.height());
    return LayerTransform::translation(-anchor.x(), -anchor.y())
        .concat(transform)
        .concat(LayerTransform::translation(position.x(), position.y()));
}

QRectF LayerPresentation::frame() const { return toSuperlayer().mapRect(bounds); }

// --- Layer

Layer::Layer() : bornGeneration_(Transaction::generation()) {
    // Written directly, not through setOpacity(): a new layer has nothing to animate from and
    // nobody to tell.
    opacity_.value = 1.0;
    queueFlush();
}

Layer::~Layer() {
    for (const auto& sublayer : sublayers_) {
        // A sublayer can outlive this layer when others own it too. Its weak superlayer_ expires
        // by itself, but the raw parent_ would dangle and markChanged() would follow it.
        if (sublayer->parent_ == this)
            sublayer->parent_ = nullptr;
    }
}

void Layer::markChanged() {
    for (Layer* at = this; at; at = at->parent_) {
        // Skips this layer but keeps climbing: one further up may have its own observer, or a mark
        // that was already cleared.
        if (!at->observed_ || at->treeChanged_)
            continue;
        // Set before the call, so a change made inside the callback does not tell the same
        // observer again.
        at->treeChanged_ = true;
        if (const auto observer = at->treeObserver_.lock())
            observer->layerTreeChanged(*at);
    }
}

void Layer::setTreeObserver(const std::shared_ptr<LayerTreeObserver>& observer) {
    treeObserver_ = observer;
    observed_ = observer != nullptr;
    treeChanged_ = false;
}

std::shared_ptr<Layer> Layer::make(const QString& name) {
    auto layer = std::make_shared<Layer>();
    layer->setName(name);
    return layer;
}

std::shared_ptr<Layer> Layer::layerWithName(const QString& name) {
    if (name_ == name)
        return shared_from_this();
    for (const auto& sublayer : sublayers_) {
        if (auto found = sublayer->layerWithName(name))
            return found;
    }
    return nullptr;
}

bool Layer::contains(const Layer* layer) const {
    // Climbs from `layer` to its root, so the cost is the depth and not the size of this subtree.
    // A layer contains itself; null is contained nowhere.
    for (const Layer* at = layer; at; at = at->superlayer_.lock().get()) {
        if (at == this)
            return true;
    }
    return false;
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index) {
    // Refuses a layer that is this one or stands above it. Such a cycle would make the layers own
    // each other and the recursive walks never end.
    if (!layer || layer->contains(this))
        return;
    const auto keep = layer;
    // The qualified call bypasses overrides, so a subclass that stops its work on leaving the tree
    // does not stop when it is only moved.
    if (layer->superlayer_.lock())
        layer->Layer::removeFromSuperlayer();
    // Clamped after the removal, which shortens the list when the layer moves within the same
    // superlayer. With A, B, C, moving A to 3 leaves two layers, so the index becomes 2 and A ends
    // up last.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + std::ptrdiff_t(index), layer);
    layer->superlayer_ = weak_from_this();
    layer->parent_ = this;
    setNeedsLayout();
}

void Layer::removeAllSublayers() {
    // Each removal erases from sublayers_, so the loop needs its own copy.
    const auto sublayers = sublayers_;
    for (const auto& sublayer : sublayers)
        sublayer->removeFromSuperlayer();
}

void Layer::removeFromSuperlayer() {
    const auto superlayer = superlayer_.lock();
    // Both links go even if the superlayer no longer exists.
    superlayer_.reset();
    parent_ = nullptr;
    if (!superlayer)
        return;
    // The erase may drop the last other share of this layer; this one keeps it alive until the
    // function returns.
    const auto keep = shared_from_this();
    auto& siblings = superlayer->sublayers_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    superlayer->setNeedsLayout();
}

// A layer takes its values at once until the transaction generation has moved past the one it was
// made in.
bool Layer::canAnimate() const { return bornGeneration_ < Transaction::generation(); }

// Sets the model value and starts, redirects or ends the animation towards it. A redirected one
// starts from what is shown: opacity going from 1 to 0 over a second, set back to 1 after a
// quarter, runs from 0.75 to 1 over the new duration, without a jump.
template <typename T>
void Layer::change(Animatable<T>& property, const T& value, LayerProperty key) {
    const Duration duration =
        canAnimate() && !nonAnimated_.contains(key) ? Transaction::effectiveAnimationDuration() : Duration{};
    if (!property.from && same(property.value, value))
        return; // nothing to show differently: no change mark
    // Comes before the value is stored, so an observer reading the property in its callback would
    // still see the old one.
    markChanged();
    if (duration.count() <= 0) {
        property.value = value;
        // Without this, an animation still running would go on, now towards the new value.
        property.from.reset();
        return;
    }
    const Instant now = Scheduler::defaultScheduler()->now();
    const T shown = property.at(now);
    // `from` stays set after an animation has ended, so an equal value gets past the first test;
    // it needs no new animation.
    if (same(shown, value) && !property.running(now)) {
        property.value = value;
        return;
    }
    property.from = shown;
    property.begin = now;
    property.duration = duration;
    property.value = value;
}

void Layer::setBounds(const QRectF& bounds) {
    // Compared before change() overwrites the model value. Moving only the bounds' origin asks for
    // neither layout nor display.
    const bool resized = bounds.size() != bounds_.value.size();
    change(bounds_, bounds, LayerProperty::Bounds);
    if (resized) {
        setNeedsLayout();
        if (needsDisplayOnBoundsChange_)
            setNeedsDisplay();
    }
}

void Layer::setPosition(QPointF position) { change(position_, position, LayerProperty::Position); }

void Layer::setAnchorPoint(QPointF anchorPoint) {
    // The position stays, so the frame moves: with untransformed bounds 100 wide, going from 0.5
    // to 0 shifts it right by 50.
    anchorPoint_ = anchorPoint;
    markChanged();
}

void Layer::setTransform(const LayerTransform& transform) { change(transform_, transform, LayerProperty::Transform); }

QRectF Layer::frame() const {
    LayerPresentation model;
    model.bounds = bounds_.value;
    model.position = position_.value;
    model.anchorPoint = anchorPoint_;
    model.transform = transform_.value;
    return model.frame();
}

// Inverts frame() for the current transform. A frame from 100 to 300 at scale 2 gives bounds 100
// wide; the position is 200 for an anchor of 0.5 and 100 for an anchor of 0. A negative scale
// still gives a positive size, as the sign matters only in the position; a zero scale gives size
// 0.
void Layer::setFrame(const QRectF& frame) {
    const LayerTransform& t = transform_.value;
    const double width = t.sx != 0 ? frame.width() / std::abs(t.sx) : 0.0;
    const double height = t.sy != 0 ? frame.height() / std::abs(t.sy) : 0.0;
    // The frame's centre is position + translation + scale * (centre of the bounds - anchor).
    const QPointF center = frame.center();
    setPosition({center.x() - t.tx - t.sx * width * (0.5 - anchorPoint_.x()),
                 center.y() - t.ty - t.sy * height * (0.5 - anchorPoint_.y())});
    setBounds(QRectF(bounds_.value.topLeft(), QSizeF(width, height)));
}

void Layer::setOpacity(double opacity) {
    // Clamped before change() compares, so 1.5 on a layer at 1 that has no animation recorded
    // counts as no change.
    change(opacity_, std::clamp(opacity, 0.0, 1.0), LayerProperty::Opacity);
}

void Layer::setBackgroundColor(const QColor& color) { change(backgroundColor_, color, LayerProperty::BackgroundColor); }

void Layer::setCornerRadius(double radius) {
    change(cornerRadius_, std::max(radius, 0.0), LayerProperty::CornerRadius);
}

void Layer::setContents(std::shared_ptr<const PixelBuffer> contents) {
    contents_ = std::move(contents);
    markChanged();
}

void Layer::setContentsImage(const QImage& image) {
    markChanged();
    if (image.isNull() || !PixelBuffer::isValidSize(image.width(), image.height())) {
        contents_.reset();
        return;
    }
    const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto buffer = PixelBuffer::make(source.width(), source.height());
    const auto rowBytes = std::size_t(source.width()) * 4;
    // Copied row by row, because the image and the buffer may pad their rows differently; only the
    // pixels' four bytes each are taken.
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(buffer->scanLine(y), source.constScanLine(y), rowBytes);
    contents_ = std::move(buffer);
}

void Layer::displayIfNeeded() {
    if (needsDisplay_) {
        // Cleared here as well as in display(), since an override of display() might not do it.
        needsDisplay_ = false;
        display();
    }
    // A display may change the tree; walk a copy.
    const auto sublayers = sublayers_;
    for (const auto& sublayer : sublayers)
        sublayer->displayIfNeeded();
}

void Layer::display() {
    // Cleared before any drawing, so a setNeedsDisplay() made while drawing stays for the next
    // pass.
    needsDisplay_ = false;
    markChanged();
    if (const auto delegate = delegate_.lock(); delegate && delegate->displayLayer(*this))
        return;
    const QSizeF size = bounds_.value.size();
    // Rounded up so that a partly covered edge keeps its pixels: 10.2 by 5 gives 11 by 5.
    const int width = int(std::ceil(size.width()));
    const int height = int(std::ceil(size.height()));
    if (!PixelBuffer::isValidSize(width, height)) {
        contents_.reset();
        return;
    }
    auto writable = PixelBuffer::writableImage(PixelBuffer::make(width, height));
    writable.image().fill(Qt::transparent);
    {
        // The painter's scope closes before finish(), so painting has ended when the buffer is
        // handed over.
        QPainter painter(&writable.image());
        drawInContext(painter);
    }
    contents_ = writable.finish();
}

void Layer::drawInContext(QPainter& painter) {
    if (const auto delegate = delegate_.lock())
        delegate->drawLayer(*this, painter);
}

void Layer::setLayoutManager(std::shared_ptr<LayoutManager> manager) {
    layoutManager_ = std::move(manager);
    setNeedsLayout();
}

void Layer::setNeedsLayout() {
    // The flag stays on this layer and does not climb; layoutIfNeeded() finds it because it visits
    // the whole subtree.
    needsLayout_ = true;
    markChanged();
    if (layoutManager_)
        layoutManager_->invalidateLayout(*this);
}

void Layer::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared first, so a request made during the layout survives to the next pass. Sublayers
        // resized by it are marked and laid out in the walk below.
        needsLayout_ = false;
        layoutSublayers();
    }
    const auto sublayers = sublayers_;
    for (const auto& sublayer : sublayers)
        sublayer->layoutIfNeeded();
}

void Layer::layoutSublayers() {
    // The local share keeps the manager alive if it replaces itself on the layer while it runs.
    if (const auto manager = layoutManager_)
        manager->layoutSublayers(*this);
}

QSizeF Layer::preferredFrameSize() const {
    if (layoutManager_) {
        if (const auto size = layoutManager_->preferredSize(*this))
            return *size;
    }
    return bounds_.value.size();
}

void Layer::constrainToSuperlayer(double offset) {
    using A = LayerConstraint::Attribute;
    const QString superlayer = QStringLiteral("superlayer");
    // With offset 10 in a superlayer 100 wide from 0, the left edge is 10 and the width 110, so
    // the right edge lands at 120.
    constraints_ = {
        {A::MinY, superlayer, A::MinY, 1.0, offset},
        {A::MinX, superlayer, A::MinX, 1.0, offset},
        {A::Width, superlayer, A::Width, 1.0, offset},
        {A::Height, superlayer, A::Height, 1.0, offset},
    };
    markChanged();
}

// Each property carries its own start and duration, so at one instant some may be moving while
// others have arrived.
LayerPresentation LayerPresentation::at(Instant at, const AnimatedValue<QRectF>& bounds,
                                        const AnimatedValue<QPointF>& position, QPointF anchorPoint,
                                        const AnimatedValue<LayerTransform>& transform,
                                        const AnimatedValue<double>& opacity,
                                        const AnimatedValue<QColor>& backgroundColor,
                                        const AnimatedValue<double>& cornerRadius) {
    LayerPresentation shown;
    shown.bounds = bounds.at(at);
    shown.position = position.at(at);
    shown.anchorPoint = anchorPoint;
    shown.transform = transform.at(at);
    shown.opacity = opacity.at(at);
    shown.backgroundColor = backgroundColor.at(at);
    shown.cornerRadius = cornerRadius.at(at);
    return shown;
}

LayerPresentation Layer::presentation(Instant at) const {
    return LayerPresentation::at(at, bounds_, position_, anchorPoint_, transform_, opacity_, backgroundColor_,
                                 cornerRadius_);
}

LayerPresentation Layer::presentation() const { return presentation(Scheduler::defaultScheduler()->now()); }

bool Layer::isAnimating(Instant at) const {
    return bounds_.running(at) || position_.running(at) || transform_.running(at) || opacity_.running(at) ||
           backgroundColor_.running(at) || cornerRadius_.running(at);
}

void Layer::removeAllAnimations() {
    markChanged();
    // Dropping `from` is enough: without it running() is false and at() gives the model value,
    // whatever the start and duration still say.
    bounds_.from.reset();
    position_.from.reset();
    transform_.from.reset();
    opacity_.from.reset();
    backgroundColor_.from.reset();
    cornerRadius_.from.reset();
}

void Layer::markPresented() {
    presented_ = true;
    for (const auto& sublayer : sublayers_)
        sublayer->markPresented();
}

// --- ConstraintLayoutManager

namespace {

double attributeOf(const QRectF& r, LayerConstraint::Attribute attribute) {
    using A = LayerConstraint::Attribute;
    switch (attribute) {
    case A::MinX: return r.left();
    case A::MidX: return r.center().x();
    case A::MaxX: return r.right();
    case A::Width: return r.width();
    case A::MinY: return r.top();
    case A::MidY: return r.center().y();
    // QRectF's bottom() is y plus height, which is the upper edge here, where y grows upward.
    case A::MaxY: return r.bottom();
    case A::Height: return r.height();
    }
    return 0.0;
}

// What the constraints fix along one axis; a member left empty was not constrained.
struct Axis {
    std::optional<double> min, mid, max, size;

    // Origin and size from what is known; `current` fills what is not.
    std::pair<double, double> solve(double currentOrigin, double currentSize) const {
        // The first usable pair decides and the rest is ignored. Mid 60 and max 110 give length
        // 100 and origin 10; min 10, max 110 and size 50 give 10 and 50, and the max is not met.
        double length = currentSize;
        if (size)
            length = *size;
        else if (min && max)
            length = *max - *min;
        else if (mid && max)
            length = 2 * (*max - *mid);
        else if (min && mid)
            length = 2 * (*mid - *min);
        double origin = currentOrigin;
        if (min)
            origin = *min;
        else if (max)
            origin = *max - length;
        else if (mid)
            origin = *mid - length / 2;
        return {origin, length};
    }
};

} // namespace

void ConstraintLayoutManager::layoutSublayers(Layer& layer) {
    using A = LayerConstraint::Attribute;
    const auto sublayers = layer.sublayers();
    for (const auto& sublayer : sublayers) {
        if (sublayer->constraints().empty())
            continue;
        Axis x, y;
        for (const auto& constraint : sublayer->constraints()) {
            QRectF source;
            if (constraint.sourceName == QLatin1String("superlayer")) {
                // The bounds and not the frame, because sublayer frames are in the superlayer's
                // bounds coordinates.
                source = layer.bounds();
            } else {
                const auto found = std::find_if(sublayers.begin(), sublayers.end(), [&](const auto& sibling) {
                    return sibling != sublayer && sibling->name() == constraint.sourceName;
                });
                if (found == sublayers.end())
                    continue;
                source = (*found)->frame();
            }
            // Scaled first, then offset: a width of 200 with scale 0.5 and offset 10 gives 110. A
            // later constraint on the same attribute overwrites an earlier one.
            const double value = attributeOf(source, constraint.sourceAttribute) * constraint.scale + constraint.offset;
            switch (constraint.attribute) {
            case A::MinX: x.min = value; break;
            case A::MidX: x.mid = value; break;
            case A::MaxX: x.max = value; break;
            case A::Width: x.size = value; break;
            case A::MinY: y.min = value; break;
            case A::MidY: y.mid = value; break;
            case A::MaxY: y.max = value; break;
            case A::Height: y.size = value; break;
            }
        }
        // Fills in whatever the constraints leave open, so a layer with only a minimum x keeps its
        // size and its y.
        const QRectF current = sublayer->frame();
        const auto [left, width] = x.solve(current.left(), current.width());
        const auto [bottom, height] = y.solve(current.top(), current.height());
        // Goes through the ordinary setters, so a layout run inside an animating transaction
        // animates the move.
        sublayer->setFrame(QRectF(left, bottom, width, height));
    }
}

} // namespace platform
