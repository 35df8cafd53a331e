#include "app/Views/Storyboard/ToolbarIconButton.h"

#include "app/Views/Helpers/TemplateImage.h"
#include "app/Views/Helpers/Tooltip.h"

#include <QEvent>
#include <QIcon>

namespace mbw {

StoryboardToolbarButton::StoryboardToolbarButton(std::shared_ptr<ObservableConstants> constants, QString icon,
                                                 std::function<bool()> enabled, std::function<void()> action,
                                                 QString tip, QWidget* parent)
    : IconOnlyButton(icon, parent), constants_(std::move(constants)), icon_(std::move(icon)),
      enabled_(std::move(enabled)), action_(std::move(action)), tip_(std::move(tip)) {
    // An empty tip sets no tooltip.
    tooltip_ = std::make_unique<Tooltip>(
        this, [this] { return enabledNow_ || disabledTip_.isEmpty() ? tip_ : disabledTip_; });
    connect(this, &QToolButton::clicked, this, [this] {
        if (action_)
            action_();
    });
    // The appearance changed: the grey changes with it.
    constants_->objectWillChange().sink([this](const platform::Unit&) { refresh(); }).store(subscriptions_);
    refresh();
}

StoryboardToolbarButton::~StoryboardToolbarButton() { subscriptions_.clear(); }

void StoryboardToolbarButton::changeEvent(QEvent* event) {
    IconOnlyButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void StoryboardToolbarButton::setDisabledTip(QString tip) {
    disabledTip_ = std::move(tip);
    tooltip_->update();
}

void StoryboardToolbarButton::refresh() {
    const bool enabled = enabled_ ? enabled_() : true;
    setEnabled(enabled);
    enabledNow_ = enabled;
    if (tooltip_)
        tooltip_->update();
    const QColor colour = constants_->buttonColor(enabled);
    // The toolbar refreshes its buttons on every change of the scene list: draw only what looks different.
    if (colour == iconColor_ && devicePixelRatioF() == drawnRatio_)
        return;
    iconColor_ = colour;
    drawnRatio_ = devicePixelRatioF();
    const QPixmap drawn = templateImage(icon_, iconSize(), iconColor_, drawnRatio_);
    QIcon icon(drawn);
    // Disabled by its container, the button keeps the grey of its own flag, not the style's dimmed copy.
    icon.addPixmap(drawn, QIcon::Disabled);
    setIcon(icon);
}

} // namespace mbw
