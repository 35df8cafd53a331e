/*
 * Draws a rounded outline around a rectangle and fades it in and out as the selection state
 * changes. A value published by the view state goes to the fade, which steps on a main queue timer
 * and hands each new opacity back through a callback that stores it and asks for a repaint. The
 * key window state is read at paint time and only picks the colour, so a change there repaints
 * without touching the fade.
 */
#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/TimerSource.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace mbw {

// ---- OpacityFade

struct OpacityFade::Timer {
    explicit Timer(std::shared_ptr<platform::TimerSource> made) : source(std::move(made)) {}
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    // Dropping the Timer is what stops the ticks. The event handler holds a bare pointer to the
    // fade, so the source must be cancelled before the fade is gone.
    ~Timer() { source->cancel(); }
    const std::shared_ptr<platform::TimerSource> source;
};

namespace {

platform::Instant mainNow() {
    return platform::DispatchQueue::main()->scheduler()->now();
}

// The platform's standard ease-in-out: a cubic Bézier through (0.42, 0) and (0.58, 1).
double easeInOut(double progress) {
    static const QEasingCurve curve = [] {
        QEasingCurve made(QEasingCurve::BezierSpline);
        made.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return made;
    }();
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

} // namespace

OpacityFade::OpacityFade(std::function<void(double)> apply, double initial)
    : apply_(std::move(apply)), value_(initial), target_(initial) {}

// Defined here because the unique_ptr needs the complete Timer type to destroy it.
OpacityFade::~OpacityFade() = default;

// Asking again for the current target leaves a running fade alone. A new target starts from the
// value reached so far: turned back at 0.4 on the way to 1, the fade runs from 0.4 to 0 over the
// full duration given. If no step has changed the value yet, it already equals the old end and the
// timer is just dropped.
void OpacityFade::animateTo(double target, platform::Duration duration) {
    if (target == target_)
        return;
    target_ = target;
    if (duration <= platform::Duration::zero() || value_ == target) {
        jumpTo(target);
        return;
    }
    from_ = value_;
    start_ = mainNow();
    duration_ = duration;
    timer_.reset();
    auto source = platform::TimerSource::create(platform::DispatchQueue::main());
    source->setEventHandler([this] { step(); });
    source->schedule(platform::saturatingAdd(start_, kStep), kStep);
    timer_ = std::make_unique<Timer>(std::move(source));
    timer_->source->resume();
}

void OpacityFade::jumpTo(double value) {
    timer_.reset();
    target_ = value;
    set(value);
}

// Progress comes from elapsed time, not from counted ticks, so late ticks don't lengthen the fade.
// Halfway from 0.4 to 0 the eased progress is 0.5 and the value 0.2.
void OpacityFade::step() {
    const platform::Instant now = mainNow();
    const platform::Instant end = platform::saturatingAdd(start_, duration_);
    if (now >= end) {
        jumpTo(target_);
        return;
    }
    const double progress = std::chrono::duration<double>(now - start_).count() /
                            std::chrono::duration<double>(duration_).count();
    set(from_ + (target_ - from_) * easeInOut(progress));
    // The last step lands on the end itself, so a fade takes exactly its duration.
    if (platform::saturatingAdd(now, kStep) > end)
        timer_->source->schedule(end, platform::Duration::zero());
}

void OpacityFade::set(double value) {
    if (value == value_)
        return;
    value_ = value;
    if (apply_)
        apply_(value);
}

// ---- SelectionBorderItem

struct SelectionBorderItem::Fade {
    explicit Fade(std::function<void(double)> apply) : opacity(std::move(apply)) {}
    OpacityFade opacity;
    bool heard = false;
};

QColor SelectionBorderItem::keyColor() {
    return QColor(255, 204, 0);
}

QColor SelectionBorderItem::notKeyColor() {
    return QColor(142, 142, 147);
}

SelectionBorderItem::SelectionBorderItem(std::shared_ptr<GenericMovableState> viewState,
                                         std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent)
    : QGraphicsObject(parent), viewState_(std::move(viewState)), editorData_(std::move(editorData)) {
    setAcceptedMouseButtons(Qt::NoButton);
    // Must exist before the subscription below, whose sink uses it from the first value on.
    fade_ = std::make_unique<Fade>([this](double value) {
        opacity_ = value;
        update();
    });
    viewState_->selected.publisher()
        .sink([this](bool selected) {
            // The first value is the state the item starts in: shown at once, not faded in.
            if (!fade_->heard) {
                fade_->heard = true;
                fade_->opacity.jumpTo(selected ? 1 : 0);
                return;
            }
            fade_->opacity.animateTo(selected ? 1 : 0, selected ? kFadeIn : kFadeOut);
        })
        .store(subscriptions_);
    if (editorData_)
        editorData_->isKeyWindow.publisher().sink([this](bool) { update(); }).store(subscriptions_);
}

SelectionBorderItem::~SelectionBorderItem() {
    // Ends the subscriptions first, so no value reaches the sink while the members it uses are
    // destroyed.
    subscriptions_.clear();
}

void SelectionBorderItem::setRect(const QRectF& rect) {
    if (rect == rect_)
        return;
    // Qt needs this call before the bounding rectangle changes, or its scene index goes stale.
    prepareGeometryChange();
    rect_ = rect;
}

QColor SelectionBorderItem::borderColor() const {
    return editorData_ && editorData_->isKeyWindow.get() ? keyColor() : notKeyColor();
}

QRectF SelectionBorderItem::boundingRect() const {
    // The pen is centred on the rectangle's edge, so half the line lies outside it.
    const double half = kLineWidth / 2;
    return rect_.adjusted(-half, -half, half, half);
}

void SelectionBorderItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (opacity_ <= 0 || rect_.isEmpty())
        return;
    QPen pen(borderColor(), kLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Multiplied, so that an opacity inherited from the item or its parents still counts: 0.5
    // times a fade at 0.4 paints at 0.2.
    painter->setOpacity(painter->opacity() * opacity_);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(rect_, kCornerSize, kCornerSize);
    painter->restore();
}

} // namespace mbw
