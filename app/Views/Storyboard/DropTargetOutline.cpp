/*
 * Draws a rounded line just inside a rectangle, at the strength a fade has reached. setActive()
 * only picks the fade's goal; the fade's callback requests repaints, and paint() reads the current
 * value.
 */
#include "app/Views/Storyboard/DropTargetOutline.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPen>

namespace mbw {

DropTargetOutline::DropTargetOutline(QGraphicsItem* parent)
    : QGraphicsObject(parent), fade_([this](double) { update(); }, 0.0) {
    // Only drawn: clicks and drops go to what it lies over.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    setAcceptDrops(false);
}

DropTargetOutline::~DropTargetOutline() = default;

void DropTargetOutline::setRect(const QRectF& rect) {
    if (rect == rect_)
        return;
    // Must come before rect_ changes: boundingRect() returns rect_, and the scene still needs the
    // old bounds.
    prepareGeometryChange();
    rect_ = rect;
}

void DropTargetOutline::setActive(bool active) {
    // Repeating the current state leaves a running fade alone.
    if (active == active_)
        return;
    active_ = active;
    fade_.animateTo(active ? 1.0 : 0.0, kFade);
}

QRectF DropTargetOutline::boundingRect() const {
    return rect_;
}

void DropTargetOutline::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const double opacity = fade_.value();
    if (opacity <= 0 || rect_.isEmpty())
        return;
    QColor accent = QApplication::palette().color(QPalette::Highlight);
    // Multiplies the palette colour's own alpha: 0.8 at half fade gives 0.4.
    accent.setAlphaF(float(opacity) * accent.alphaF());
    QPen pen(accent, kLineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Centred half a line inside the edge: the whole line stays within the target.
    const double half = kLineWidth / 2;
    // With a 100-wide rect, the path runs from 1.5 to 98.5 and the stroke fills 0 to 100.
    painter->drawRoundedRect(rect_.adjusted(half, half, -half, -half), kCornerRadius, kCornerRadius);
}

DropTargetOutline* dropTargetOutline(QGraphicsItem* target, const QRectF& rect) {
    auto* outline = new DropTargetOutline(target);
    outline->setRect(rect);
    return outline;
}

} // namespace mbw
