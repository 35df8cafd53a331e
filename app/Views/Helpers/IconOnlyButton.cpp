/*
 * A fixed-size tool button that paints its icon itself and leaves out the base class's painting,
 * so the style draws no frame or hover effect.
 */
#include "app/Views/Helpers/IconOnlyButton.h"

#include "app/Views/Helpers/Constants.h"

#include <QPainter>

namespace mbw {

IconOnlyButton::IconOnlyButton(const QString& objectName, QWidget* parent) : QToolButton(parent) {
    setObjectName(objectName);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    const QSize frame(Constants::Tools::iconWidth, Constants::Tools::iconHeight);
    setIconSize(frame);
    setFixedSize(frame);
}

void IconOnlyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The target is the whole rect, so a smaller pixmap is stretched to fill it.
    painter.drawPixmap(rect(), icon().pixmap(size(), isEnabled() ? QIcon::Normal : QIcon::Disabled));
}

} // namespace mbw
