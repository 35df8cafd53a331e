/*
 * Copies the result of a caller's text function into a widget's tooltip.
 */
#include "app/Views/Helpers/Tooltip.h"

namespace mbw {

Tooltip::Tooltip(QWidget* view, std::function<QString()> tip) : view_(view), tip_(std::move(tip)) {
    // With a view, tip must be callable already.
    if (view_)
        view_->setToolTip(tip_());
}

void Tooltip::update() {
    if (!view_)
        return;
    const QString tip = tip_();
    if (view_->toolTip() != tip)
        view_->setToolTip(tip);
}

} // namespace mbw
