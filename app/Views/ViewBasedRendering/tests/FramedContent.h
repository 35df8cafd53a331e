#pragma once
// A content item that takes its frame itself through an invokable setRect, as the layer wrapper does.

#include <QGraphicsObject>
#include <QPainter>

namespace desk_tests {

class FramedContent final : public QGraphicsObject {
    Q_OBJECT
public:
    Q_INVOKABLE void setRect(const QRectF& rect) {
        prepareGeometryChange();
        rect_ = rect;
        ++rectsGiven;
    }
    QRectF boundingRect() const override { return rect_; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

    int rectsGiven = 0;

private:
    QRectF rect_;
};

} // namespace desk_tests
