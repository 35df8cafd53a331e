/*
 * Shows and toggles the shared presenting state. A click only flips isPresenting; the subscription
 * made in the constructor then chooses the tip and calls refresh, which redraws the icon and
 * updates the tooltip. A change made elsewhere takes the same path, so the button keeps no state
 * of its own to fall out of step.
 */
#include "app/Views/Transport/PreviewButton.h"

#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/Paddings.h"
#include "app/Views/Helpers/TemplateImage.h"
#include "app/Views/Helpers/Tooltip.h"
#include "app/Views/Transport/IconButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace mbw {

PreviewButton::PreviewButton(bool forToolbar, std::shared_ptr<GeneralUIState> uiState, QWidget* parent)
    : QWidget(parent), forToolbar_(forToolbar), uiState_(std::move(uiState)) {
    auto* row = new QHBoxLayout(this);
    if (forToolbar_)
        row->setContentsMargins(0, 0, 0, 0);
    else
        row->setContentsMargins(basePadding, bottomPadding, 0, bottomPadding);

    button_ = makeIconButton(QStringLiteral("previewButton"), this);
    row->addWidget(button_, 0, Qt::AlignVCenter);

    // Has to exist before the subscription below, whose first value arrives at once and makes
    // refresh use the tooltip.
    tooltip_ = std::make_unique<Tooltip>(button_, [this] { return tip_; });
    QObject::connect(button_, &QToolButton::clicked, this, [this] { click(); });

    // The current value comes at once, so a button made while presenting starts tinted with "Design".
    uiState_->isPresenting.publisher()
        .sink([this](bool presenting) {
            tip_ = presenting ? QStringLiteral("Design") : QStringLiteral("Present");
            refresh();
        })
        .store(subscriptions_);
}

// The subscription captures this, so it ends before the members it uses are destroyed.
PreviewButton::~PreviewButton() { subscriptions_.clear(); }

void PreviewButton::click() { uiState_->isPresenting.set(!uiState_->isPresenting.get()); }

void PreviewButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The tint is computed from the palette, so the icon must be drawn again.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void PreviewButton::refresh() {
    iconColor_ = buttonTint(uiState_->isPresenting.get(), palette());
    button_->setIcon(QIcon(templateImage(QStringLiteral("Icon/General/Easel"), button_->iconSize(), iconColor_,
                                         devicePixelRatioF())));
    tooltip_->update();
}

} // namespace mbw
