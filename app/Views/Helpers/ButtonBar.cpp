/*
 * Lays the given widgets out in one horizontal row, in vector order, with a gap made of the
 * style's own spacing and a fixed extra.
 */
#include "app/Views/Helpers/ButtonBar.h"

#include "app/Views/Helpers/Paddings.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace mbw {
namespace {

int defaultSpacing(const QWidget& view) {
    // A negative metric means the style has no single spacing and decides by control type, so it
    // is asked about two push buttons instead.
    const int spacing = view.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &view);
    return spacing >= 0 ? spacing : view.style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                                 Qt::Horizontal, nullptr, &view);
}

} // namespace

ButtonBar::ButtonBar(const std::vector<QWidget*>& buttons, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, bottomPadding, horizontalPadding, bottomPadding);
    // Clamped before the addition, since the fallback can be negative too: -1 gives a gap of
    // leadingPadding.
    row->setSpacing(std::max(0, defaultSpacing(*this)) + leadingPadding);
    for (QWidget* button : buttons) {
        if (auto* push = qobject_cast<QPushButton*>(button))
            push->setFlat(true);
        else if (auto* tool = qobject_cast<QToolButton*>(button))
            tool->setAutoRaise(true);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
}

int ButtonBar::gap() const { return layout()->spacing(); }

} // namespace mbw
