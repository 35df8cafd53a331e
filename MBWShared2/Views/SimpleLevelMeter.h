#pragma once
// A level between 0 and 1 shown as a horizontal bar growing from the leading edge over a faint rounded track.
// The meter only draws: the caller owns the level and hands it over with setLevel() or through bind().
//
// The track is `limitWidthInPoints` wide (or as wide as the widget when that is +infinity) and `meterHeight` high,
// centred in the widget, filled with the palette's accent (highlight) colour at opacity 0.15. The bar starts at the
// track's leading edge, is track width x normalisedClampedLevel() long, and is filled with the same colour at opacity
// 1.0 while the meter is enabled and 0.15 while it is disabled. Main thread, like every widget.

#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/Publisher.h"

#include <QRectF>
#include <QWidget>

namespace mbw {

class SimpleLevelMeter : public QWidget {
public:
    static constexpr qreal kDefaultWidth = 60.0;
    static constexpr qreal kDefaultRadius = 4.0;
    static constexpr qreal kDefaultHeight = 7.0;

    // A track 60 points wide and 7 high with corners of radius 4.
    explicit SimpleLevelMeter(QWidget* parent = nullptr);
    // `width` may be +infinity: the track then takes the widget's whole width.
    SimpleLevelMeter(qreal width, qreal radius, qreal height, QWidget* parent = nullptr);
    ~SimpleLevelMeter() override;

    float level() const { return level_; }
    // Shows `level` (any float: it is brought into 0 to 1 for drawing).
    void setLevel(float level);

    // Follows `levels` from now on, replacing an earlier binding; the binding ends with the meter. Each value is
    // shown from the main queue, in the order sent, whichever thread sends it.
    void bind(const platform::Publisher<float>& levels);

    // The level brought into 0 to 1: infinities and values that are not numbers give 0, values above 1 give 1.
    float normalisedClampedLevel() const { return normalisedClampedLevel(level_); }
    static float normalisedClampedLevel(float level);

    qreal radius() const { return radius_; }
    qreal meterHeight() const { return height_; }
    qreal limitWidthInPoints() const { return limitWidth_; }

    // The track and the bar in widget coordinates, as drawn.
    QRectF backgroundRect() const;
    QRectF volumeRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal limitWidth_;
    qreal radius_;
    qreal height_;
    float level_ = 0.0f;
    platform::AnyCancellable binding_;
};

} // namespace mbw
