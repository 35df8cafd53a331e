/*
 * Lays an invisible overlay over a widget and keeps it fitted. acceptingFirstMouse() makes the
 * overlay a child of the widget and installs it there as an event filter, which is how it learns
 * of resizes and new children.
 */
#include "app/Views/Pickers/FirstMouseView.h"

#include <QEvent>

namespace mbw {

FirstMouseViewHack::FirstMouseViewHack(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

bool FirstMouseViewHack::acceptsFirstMouse(const QMouseEvent*) const {
    return true;
}

// Follows the covered widget: its whole rectangle, and on top of the children added after the overlay.
bool FirstMouseViewHack::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            update();
        } else if (event->type() == QEvent::ChildAdded) {
            raise();
        }
    }
    // The base filter returns false, so the covered widget still receives the event.
    return QWidget::eventFilter(watched, event);
}

FirstMouseViewHack* acceptingFirstMouse(QWidget* widget) {
    auto* overlay = new FirstMouseViewHack(widget);
    // The filter sees only later resizes, so the first size is set by hand.
    overlay->setGeometry(widget->rect());
    overlay->raise();
    widget->installEventFilter(overlay);
    overlay->show();
    return overlay;
}

} // namespace mbw
