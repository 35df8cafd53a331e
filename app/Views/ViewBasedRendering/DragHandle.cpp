/*
 * Shows eight round handles on the edges and corners of a rectangle and turns mouse drags on them
 * into calls to one resize handler. Resizer creates the handles as its children and places them
 * whenever its rectangle changes; it draws nothing and takes no mouse buttons itself. A press on a
 * DragHandle starts a drag with a zero translation, each move reports the distance from the press,
 * and the release reports it a last time with the first argument true. If the mouse grab is lost
 * in mid-drag, the cancel handler runs in place of that last call.
 */
#include "app/Views/ViewBasedRendering/DragHandle.h"

#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStyleOptionGraphicsItem>
#include <QWidget>

namespace mbw {

// ---- DragHandle

DragHandle::DragHandle(int index, UnitPoint anchorPoint, Alignment alignment, ResizeHandler handler,
                       std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent)
    : QGraphicsObject(parent), index_(index), anchorPoint_(anchorPoint), alignment_(alignment),
      handler_(std::move(handler)), editorData_(std::move(editorData)) {
    setAcceptedMouseButtons(Qt::LeftButton);
    // On the item: the view shows it while the pointer is over the handle and drops it when the pointer is
    // elsewhere, whatever happened during a drag.
    setCursor(Qt::OpenHandCursor);
    // The fill depends on the window's state, so a change of key window has to repaint the handle.
    // Without editor data there is nothing to follow.
    if (editorData_)
        editorData_->isKeyWindow.publisher().sink([this](bool) { update(); }).store(subscriptions_);
}

DragHandle::~DragHandle() {
    // The sink captured this, so it is ended before any member goes.
    subscriptions_.clear();
}

QColor DragHandle::fillColor() const {
    return SelectionBorderItem::colorFor(editorData_.get());
}

QRectF DragHandle::boundingRect() const {
    // Centred on the item's origin, so setPos puts the middle of the circle on the given point.
    return QRectF(-handleSize / 2, -handleSize / 2, handleSize, handleSize);
}

void DragHandle::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    // Qt may paint an item without a widget; the option's palette serves then.
    const QColor foreground =
        widget ? widget->palette().color(QPalette::WindowText) : option->palette.color(QPalette::WindowText);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fillColor());
    painter->drawEllipse(boundingRect());
    // The 1-point border lies inside the circle's outline.
    QPen pen(foreground, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(boundingRect().adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
}

QSizeF DragHandle::translation(const QGraphicsSceneMouseEvent* event) const {
    // Scene points: the handle itself moves while the stream is resized, the scene does not.
    const QPointF moved = event->scenePos() - pressScenePos_;
    // Signed: a press at (100, 50) dragged to (90, 70) gives (-10, 20).
    return QSizeF(moved.x(), moved.y());
}

// An ungrab also follows an ordinary release, but selected_ is false by then, so a finished drag
// is not cancelled as well.
bool DragHandle::sceneEvent(QEvent* event) {
    // The grab went elsewhere (a popup, the scene cleared, an item taking it): no release will come.
    if (event->type() == QEvent::UngrabMouse && selected_) {
        selected_ = false;
        if (cancelHandler_)
            cancelHandler_();
    }
    return QGraphicsObject::sceneEvent(event);
}

void DragHandle::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Accepting makes this item the mouse grabber, so moves and the release arrive even when the
    // pointer leaves the circle.
    event->accept();
    pressScenePos_ = event->scenePos();
    selected_ = true;
    if (handler_)
        handler_(false, anchorPoint_, alignment_, QSizeF(0, 0));
}

void DragHandle::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (!selected_)
        return;
    if (handler_)
        handler_(false, anchorPoint_, alignment_, translation(event));
}

// Letting go of another button while the left one is held does not end the drag.
void DragHandle::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    if (!selected_ || event->button() != Qt::LeftButton)
        return;
    // Cleared before the call, so dragging() is already false when the handler gets the final
    // translation.
    selected_ = false;
    if (handler_)
        handler_(true, anchorPoint_, alignment_, translation(event));
}

// ---- Resizer

const std::array<UnitPoint, 9> Resizer::resizeAnchorPoints = {
    UnitPoint::bottomTrailing(), UnitPoint::trailing(), UnitPoint::topTrailing(),
    UnitPoint::bottom(),         UnitPoint::center(),   UnitPoint::top(),
    UnitPoint::bottomLeading(),  UnitPoint::leading(),  UnitPoint::topLeading(),
};

// Goes column by column, like the anchors above, and names the side opposite the handle: index 0
// is the top left handle with bottomTrailing, index 2 the bottom left one with topTrailing.
const std::array<Alignment, 9> Resizer::resizeAlignmentPoints = {
    Alignment::bottomTrailing(), Alignment::trailing(), Alignment::topTrailing(),
    Alignment::bottom(),         Alignment::center(),   Alignment::top(),
    Alignment::bottomLeading(),  Alignment::leading(),  Alignment::topLeading(),
};

Resizer::Resizer(ResizeHandler handler, std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent)
    : QGraphicsObject(parent) {
    setFlag(ItemHasNoContents);
    setAcceptedMouseButtons(Qt::NoButton);
    for (int column = 0; column < cols; ++column) {
        for (int row = 0; row < rows; ++row) {
            // The centre has no handle, so its cell is empty and every loop over the handles
            // checks for null.
            if (row == 1 && column == 1)
                continue;
            // Column 2, row 1 gives 3 * 2 + 1 = 7, the right edge's handle with the leading
            // anchor. setRect takes the index apart again, so both must use the same order.
            const int index = cols * column + row;
            const auto cell = static_cast<std::size_t>(index);
            handles_[cell] = new DragHandle(index, resizeAnchorPoints[cell], resizeAlignmentPoints[cell], handler,
                                            editorData, this);
        }
    }
}

// The handles are child items, which QGraphicsItem deletes with their parent.
Resizer::~Resizer() = default;

void Resizer::setRect(const QRectF& rect) {
    if (rect == rect_)
        return;
    // Must come before rect_ changes, because boundingRect() is worked out from it and the scene
    // needs the old area.
    prepareGeometryChange();
    rect_ = rect;
    for (int index = 0; index < rows * cols; ++index) {
        DragHandle* handle = this->handle(index);
        if (!handle)
            continue;
        const int column = index / rows;
        const int row = index % rows;
        // For a left edge at 10 and a width of 200 the columns lie at 10, 110 and 210.
        handle->setPos(rect.left() + rect.width() * column / (cols - 1),
                       rect.top() + rect.height() * row / (rows - 1));
    }
}

bool Resizer::dragging() const {
    for (DragHandle* handle : handles_)
        if (handle && handle->selected())
            return true;
    return false;
}

void Resizer::setCancelHandler(const std::function<void()>& handler) {
    for (DragHandle* handle : handles_)
        if (handle)
            handle->setCancelHandler(handler);
}

QRectF Resizer::boundingRect() const {
    // Handles are centred on the edges, so half of each sticks out.
    const double half = handleSize / 2;
    return rect_.adjusted(-half, -half, half, half);
}

// Empty, but QGraphicsItem requires an override.
void Resizer::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

} // namespace mbw
