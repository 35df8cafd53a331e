#pragma once
// The selection outline of a stream on the desk and of a scene tile: 3 points wide, 6-point corners, centred on
// the item's edge, yellow while the window is key and grey otherwise; it fades in over 0.15 s when the item becomes
// selected and out over 0.45 s when it stops being selected (timed through Platform/Dispatch).
//
// Main thread only.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Views/ViewBasedRendering/UIState/GenericMovableState.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QGraphicsObject>

#include <memory>

namespace mbw {

class SelectionBorderItem : public QGraphicsObject {
    Q_OBJECT
public:
    // Follows `viewState.selected` and `editorData.isKeyWindow`; both are kept for the item's life.
    SelectionBorderItem(std::shared_ptr<GenericMovableState> viewState, std::shared_ptr<WindowEventData> editorData,
                        QGraphicsItem* parent = nullptr);
    ~SelectionBorderItem() override;

    // The rectangle outlined, in the parent's coordinates.
    void setRect(const QRectF& rect);
    QRectF rect() const { return rect_; }
    // The outline's current opacity (0 to 1), animation included.
    double borderOpacity() const { return opacity_; }
    QColor borderColor() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    struct Fade;
    std::shared_ptr<GenericMovableState> viewState_;
    std::shared_ptr<WindowEventData> editorData_;
    QRectF rect_;
    double opacity_ = 0;
    std::unique_ptr<Fade> fade_;
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
