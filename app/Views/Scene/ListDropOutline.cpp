/*
 * Draws a fading outline over a list without taking part in its input. setActive starts the fade,
 * whose steps request repaints, and paintEvent reads the current opacity from it. An event filter
 * on the target keeps the overlay at the list's size and on top.
 */
#include "app/Views/Scene/ListDropOutline.h"

#include "app/Views/Helpers/Constants.h"

#include <QEvent>
#include <QPainter>
#include <QPen>

namespace mbw {

ListDropOutline::ListDropOutline(QWidget* target)
    : QWidget(target), target_(target), fade_([this](double) { update(); }, 0.0) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(target->rect());
    raise();
    target->installEventFilter(this);
}

ListDropOutline::~ListDropOutline() = default;

void ListDropOutline::setActive(bool active) {
    // Repeated calls with the same state must not start the fade again.
    if (active == active_)
        return;
    active_ = active;
    fade_.animateTo(active ? 1.0 : 0.0, kFade);
}

bool ListDropOutline::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        if (event->type() == QEvent::Resize)
            setGeometry(target_->rect());
        // Widgets the list adds later (its scroll bars, an editor) would lie above the line.
        else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Show)
            raise();
    }
    // The target's events are only observed; the base class's result lets them go on to the list.
    return QWidget::eventFilter(watched, event);
}

void ListDropOutline::paintEvent(QPaintEvent*) {
    const double opacity = fade_.value();
    if (opacity <= 0 || rect().isEmpty())
        return;
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(float(opacity) * accent.alphaF());
    QPen pen(accent, kLineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half a line inside the edge: the whole line stays on the list.
    const double half = kLineWidth / 2;
    const double radius = Constants::UI::cornerRadius();
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius, radius);
}

} // namespace mbw
