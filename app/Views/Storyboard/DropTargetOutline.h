#pragma once
// The outline that shows where dropped files would go: an accent-coloured line 3 points wide just inside the
// edge of what it lies over, with 6-point rounded corners, fully visible while files hover over that target and
// invisible otherwise, fading in and out. The storyboard lays one over itself, each tile one over itself.
//
// Main thread only.

#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include <QGraphicsObject>

#include <memory>

namespace mbw {

class DropTargetOutline : public QGraphicsObject {
    Q_OBJECT
public:
    static constexpr double kLineWidth = 3.0;
    static constexpr double kCornerRadius = 6.0;
    static constexpr platform::Duration kFade = std::chrono::milliseconds(350);

    explicit DropTargetOutline(QGraphicsItem* parent = nullptr);
    ~DropTargetOutline() override;

    // The edge of the target, in the parent's coordinates; the line lies inside it.
    void setRect(const QRectF& rect);
    QRectF rect() const { return rect_; }
    // Files hover over the target: fade in; else fade out.
    void setActive(bool active);
    bool active() const { return active_; }
    // The line's opacity now (0 to 1), fade included.
    double outlineOpacity() const { return fade_.value(); }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QRectF rect_;
    bool active_ = false;
    OpacityFade fade_;
};

// A drop outline laid over `target`, covering `rect` (in the target's coordinates); owned by the target.
DropTargetOutline* dropTargetOutline(QGraphicsItem* target, const QRectF& rect);

} // namespace mbw
