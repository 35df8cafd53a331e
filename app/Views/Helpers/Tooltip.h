#pragma once
// Gives a widget a tooltip that follows a text kept elsewhere: set when made, and on each update only when the
// text differs from the one the widget shows (so an unchanged text sends the widget no change).
//
//   Tooltip tip(button, [this] { return isPresenting ? "Design" : "Present"; });
//   ... tip.update();   // after the state changed
//
// Main thread.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace mbw {

class Tooltip {
public:
    Tooltip(QWidget* view, std::function<QString()> tip);

    // Re-reads the text; sets it on the widget only when it differs. Nothing once the widget is gone.
    void update();

    QWidget* view() const { return view_; }

private:
    QPointer<QWidget> view_;
    std::function<QString()> tip_;
};

} // namespace mbw
