#pragma once
// A colour swatch bound to a colour held elsewhere. It shows the bound colour; a click opens a non-modal colour
// dialog, and a colour the user then picks that differs from the bound one is written through the binding in a
// work item of the main queue (after the current event), with an info line "User changed col to ..." on the "ui"
// channel.
//
//   auto* well = new WrappedColorWell(colourBinding, parent);
//   well->rebind(newBinding);   // on every redraw of the caller: rebinds and shows the bound colour
//
// It never writes the colour it was given, nor anything while disabled (it then shows grey, and the grey is only
// drawn). A pick goes to the binding that was current when the user made it.
//
// Main thread only.

#include "app/Model/Store/StoreBindings.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

class QColorDialog;

namespace mbw {

class WrappedColorWell final : public QAbstractButton {
    Q_OBJECT

public:
    explicit WrappedColorWell(Binding<QColor> selectedColor, QWidget* parent = nullptr);
    ~WrappedColorWell() override;

    // Takes `selectedColor` as the binding from now on and shows its colour; writes nothing.
    void rebind(Binding<QColor> selectedColor);
    // Shows the current binding's colour again; writes nothing.
    void refresh();

    // The colour the well holds (the bound colour at the last update), also while it is drawn grey.
    QColor color() const { return color_; }
    // What the well draws: its colour, or grey while disabled.
    QColor shownColor() const;
    // The colour dialog while one is open (or was opened and not yet destroyed).
    QColorDialog* dialog() const;

    // A colour the user chose: written, later, when it differs from the bound colour and the well is enabled.
    void userPicked(const QColor& picked);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showColour(const QColor& colour);
    void openDialog();

    Binding<QColor> binding_;
    QColor color_;
    QPointer<QColorDialog> dialog_;
};

} // namespace mbw
