#include "app/Views/Helpers/WrappedColorWell.h"

#include "app/Logging/AppLogging.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QColorDialog>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyleOptionFocusRect>

#include <utility>

namespace mbw {

WrappedColorWell::WrappedColorWell(Binding<QColor> selectedColor, QWidget* parent)
    : QAbstractButton(parent), binding_(std::move(selectedColor)) {
    setAccessibleName(tr("Colour"));
    connect(this, &QAbstractButton::clicked, this, &WrappedColorWell::openDialog);
    showColour(binding_.get());
}

WrappedColorWell::~WrappedColorWell() { AppLogging::ui()->debug("ColorWell Coordinator GONE"); }

void WrappedColorWell::rebind(Binding<QColor> selectedColor) {
    MBW_ASSERT_MAIN_QUEUE();
    binding_ = std::move(selectedColor);
    refresh();
}

void WrappedColorWell::refresh() {
    MBW_ASSERT_MAIN_QUEUE();
    showColour(binding_.get());
}

QColor WrappedColorWell::shownColor() const { return isEnabled() ? color_ : QColor(Qt::gray); }

void WrappedColorWell::showColour(const QColor& colour) {
    if (colour == color_)
        return;
    color_ = colour;
    if (dialog_) {
        // The dialog follows the model; what the code sets there is no pick.
        const QSignalBlocker quiet(dialog_.data());
        dialog_->setCurrentColor(colour);
    }
    update();
}

void WrappedColorWell::userPicked(const QColor& picked) {
    MBW_ASSERT_MAIN_QUEUE();
    // A disabled well has nothing to report: what it shows is not the user's.
    if (!isEnabled() || !picked.isValid() || picked == binding_.get())
        return;
    // The binding of the moment of the pick: a later rebind (another scene shown) must not receive it.
    platform::DispatchQueue::main()->async([self = QPointer<WrappedColorWell>(this), target = binding_, picked] {
        AppLogging::ui()->info("User changed col to {}", picked.name(QColor::HexArgb));
        // Disabled meanwhile (the scene or the input went, a recording started): the pick no longer counts.
        if (self && self->isEnabled())
            target.set(picked);
    });
}

void WrappedColorWell::openDialog() {
    if (!isEnabled())
        return;
    if (!dialog_) {
        dialog_ = new QColorDialog(color_, this);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
        dialog_->setWindowTitle(tr("Colours"));
        connect(dialog_.data(), &QColorDialog::colorSelected, this, &WrappedColorWell::userPicked);
    } else {
        const QSignalBlocker quiet(dialog_.data());
        dialog_->setCurrentColor(color_);
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

QColorDialog* WrappedColorWell::dialog() const { return dialog_; }

QSize WrappedColorWell::sizeHint() const { return QSize(38, 28); }

void WrappedColorWell::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // A pick made in the dialog of a well that is now disabled would not count: close it.
        if (!isEnabled() && dialog_)
            dialog_->close();
        update();
    }
    QAbstractButton::changeEvent(event);
}

void WrappedColorWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette& colours = palette();
    painter.setPen(QPen(colours.color(isDown() ? QPalette::Highlight : QPalette::Mid), 1.0));
    painter.setBrush(colours.color(QPalette::Button));
    painter.drawRoundedRect(outer, 4, 4);
    const QRectF swatch = outer.adjusted(4, 4, -4, -4);
    painter.setPen(QPen(colours.color(QPalette::Dark), 1.0));
    painter.setBrush(shownColor());
    painter.drawRoundedRect(swatch, 2, 2);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

} // namespace mbw
