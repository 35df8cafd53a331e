#pragma once
// The outline an editor list shows while dragged files hover over it: a rounded rectangle of the shared corner
// radius, stroked 3 points wide in the accent colour over the whole list, fully visible while files hover and
// invisible otherwise, fading ease-in-out through the main queue's timers (a virtual clock in tests).
//
//   auto* outline = new ListDropOutline(list);   // owned by the list, kept over it and sized with it
//   outline->setActive(true);
//
// Main thread only.

#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include <QWidget>

namespace mbw {

class ListDropOutline final : public QWidget {
public:
    static constexpr double kLineWidth = 3.0;
    static constexpr platform::Duration kFade = std::chrono::milliseconds(350);

    // Lies over `target` (its parent), covering it; clicks, wheels and drags go through to the target.
    explicit ListDropOutline(QWidget* target);
    ~ListDropOutline() override;

    // Files hover over the target: fade in; else fade out.
    void setActive(bool active);
    bool active() const { return active_; }
    // The line's opacity now (0 to 1), fade included.
    double outlineOpacity() const { return fade_.value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* target_;
    bool active_ = false;
    OpacityFade fade_;
};

} // namespace mbw
