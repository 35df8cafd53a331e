#pragma once
// The eight resize handles of a stream on the desk. A DragHandle is one 10-point circle (yellow while the window is
// key, grey otherwise) that shows the open-hand cursor while hovered and turns a mouse drag on it into calls of the
// resize handler: one with `ended` false when the button goes down and on every move, then one with `ended` true
// at release, each with the handle's anchor point and alignment (the point and side opposite it) and the
// translation so far in scene points. The cursor belongs to the handle item, so it never outlives the hover.
//
// A Resizer lays the handles on the corners and edge middles of its rectangle, centred on the edge so that half of
// each lies outside.
//
// Main thread only.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Views/ViewBasedRendering/UIState/Alignment.h"
#include "app/Views/ViewBasedRendering/UIState/StreamViewState.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QGraphicsObject>
#include <QSizeF>

#include <array>
#include <functional>
#include <memory>

namespace mbw {

// (ended, anchor point, alignment, translation in points).
using ResizeHandler = std::function<void(bool, UnitPoint, Alignment, QSizeF)>;

class DragHandle : public QGraphicsObject {
    Q_OBJECT
public:
    // Centred on its position.
    DragHandle(int index, UnitPoint anchorPoint, Alignment alignment, ResizeHandler handler,
               std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent = nullptr);
    ~DragHandle() override;

    int index() const { return index_; }
    UnitPoint anchorPoint() const { return anchorPoint_; }
    Alignment alignment() const { return alignment_; }
    // A drag of this handle is under way.
    bool selected() const { return selected_; }
    // Called instead of the last resize call when the drag loses the mouse before its release.
    void setCancelHandler(std::function<void()> handler) { cancelHandler_ = std::move(handler); }
    QColor fillColor() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    bool sceneEvent(QEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QSizeF translation(const QGraphicsSceneMouseEvent* event) const;

    const int index_;
    const UnitPoint anchorPoint_;
    const Alignment alignment_;
    const ResizeHandler handler_;
    std::function<void()> cancelHandler_;
    const std::shared_ptr<WindowEventData> editorData_;
    bool selected_ = false;
    QPointF pressScenePos_;
    platform::CancellableSet subscriptions_;
};

class Resizer : public QGraphicsObject {
    Q_OBJECT
public:
    static constexpr int rows = 3;
    static constexpr int cols = 3;
    // Per grid index (cols × column + row): the anchor point and alignment a handle in that cell reports. Entry 4
    // (the centre) has no handle.
    static const std::array<UnitPoint, 9> resizeAnchorPoints;
    static const std::array<Alignment, 9> resizeAlignmentPoints;

    Resizer(ResizeHandler handler, std::shared_ptr<WindowEventData> editorData, QGraphicsItem* parent = nullptr);
    ~Resizer() override;

    // The frame the handles sit on, in the parent's coordinates.
    void setRect(const QRectF& rect);
    QRectF rect() const { return rect_; }
    // The handle of a grid index; none for the centre.
    DragHandle* handle(int index) const { return handles_[static_cast<std::size_t>(index)]; }
    // A handle of this resizer is being dragged.
    bool dragging() const;
    // Given to every handle: see DragHandle::setCancelHandler.
    void setCancelHandler(const std::function<void()>& handler);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QRectF rect_;
    std::array<DragHandle*, 9> handles_{};
};

} // namespace mbw
