/*
 * Makes a tool button owned by the given parent, with an object name for findChild; it sets the
 * icon's size but no icon.
 */
#include "app/Views/Transport/IconButton.h"

#include "app/Views/Helpers/Constants.h"

#include <QToolButton>

namespace mbw {

QToolButton* makeIconButton(const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(Constants::Tools::iconWidth, Constants::Tools::iconHeight));
    return button;
}

} // namespace mbw
