#pragma once
// The selection outline of a stream on the desk and of a scene tile: 3 points wide, 6-point corners, centred on
// the item's edge, yellow while the window is key and grey otherwise; it fades in over 0.15 s when the item becomes
// selected and out over 0.45 s when it stops being selected (timed through Platform/Dispatch).
//
// OpacityFade is the ease-in-out fade behind it, for other outlines that fade the same way.
//
// Main thread only.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Views/ViewBasedRendering/UIState/GenericMovableState.h"

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/CancellableSet.h"

#include <QGraphicsObject>

#include <functional>
#include <memory>

namespace mbw {

// A value between 0 and 1 that moves to a target along an ease-in-out curve, stepped by a main-queue timer on the
// main queue's scheduler (a virtual clock in tests). `apply` hears every new value. Main thread.
class OpacityFade {
public:
    explicit OpacityFade(std::function<void(double)> apply, double initial = 0);
    ~OpacityFade();
    OpacityFade(const OpacityFade&) = delete;
    OpacityFade& operator=(const OpacityFade&) = delete;

    // Starts from the current value; a target already aimed at keeps its running fade.
    void animateTo(double target, platform::Duration duration);
    // Sets the value at once, ending any fade.
    void jumpTo(double value);
    double value() const { return value_; }
    double target() const { return target_; }

    // The time between two steps of a running fade.
    static constexpr platform::Duration kStep = std::chrono::milliseconds(16);

private:
    struct Timer;
    void step();
    void set(double value);

    std::function<void(double)> apply_;
    double value_;
    double target_;
    double from_ = 0;
    platform::Instant start_{};
    platform::Duration duration_{0};
    std::unique_ptr<Timer> timer_;
};

class SelectionBorderItem : public QGraphicsObject {
    Q_OBJECT
public:
    // Follows `viewState.selected` and `editorData.isKeyWindow`; both are kept for the item's life.
    SelectionBorderItem(std::shared_ptr<GenericMovableState> viewState, std::shared_ptr<WindowEventData> editorData,
                        QGraphicsItem* parent = nullptr);
    ~SelectionBorderItem() override;

    static constexpr double kLineWidth = 3.0;
    static constexpr double kCornerSize = 6.0;
    static constexpr platform::Duration kFadeIn = std::chrono::milliseconds(150);
    static constexpr platform::Duration kFadeOut = std::chrono::milliseconds(450);
    // The outline's colours while the window is key and while it is not.
    static QColor keyColor();
    static QColor notKeyColor();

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
