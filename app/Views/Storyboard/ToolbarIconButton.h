#pragma once
// The square icon button of the add-input toolbar: a template icon from the application's images, 24 x 24,
// painted in the grey that the application's appearance gives for an enabled or a disabled button, with an
// optional tooltip and action. The grey follows the button's own enabled flag alone: inside a disabled container
// the button ignores clicks but keeps the enabled grey.
//
//   auto* files = new StoryboardToolbarButton(std::make_shared<ObservableConstants>(), "Icon/Toolbar/Files",
//                                             [this] { return sceneSelected; }, [this] { pickFile(); },
//                                             "Add Picture or a Movie", this);
//   ... files->refresh();   // after what `enabled` reads changed
//
// Main thread only.

#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/IconOnlyButton.h"

#include <QColor>
#include <QString>

#include <functional>
#include <memory>

namespace mbw {

class Tooltip;

class StoryboardToolbarButton final : public IconOnlyButton {
    Q_OBJECT

public:
    // `enabled` is read at every refresh, never written; no `action`: a click does nothing; an empty `tip`: no
    // tooltip.
    StoryboardToolbarButton(std::shared_ptr<ObservableConstants> constants, QString icon,
                            std::function<bool()> enabled, std::function<void()> action, QString tip,
                            QWidget* parent = nullptr);
    ~StoryboardToolbarButton() override;

    const QString& iconName() const { return icon_; }
    const QString& tip() const { return tip_; }
    // The tooltip while `enabled` reads false, saying why; empty (the default): the tip in either state.
    void setDisabledTip(QString tip);
    // The grey the icon is painted in now.
    QColor iconColor() const { return iconColor_; }

    // Reads `enabled` and the appearance again: the grey, the enabled state and the icon.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    const std::shared_ptr<ObservableConstants> constants_;
    const QString icon_;
    const std::function<bool()> enabled_;
    const std::function<void()> action_;
    const QString tip_;
    QString disabledTip_;
    bool enabledNow_ = true;
    QColor iconColor_;
    qreal drawnRatio_ = 0;
    std::unique_ptr<Tooltip> tooltip_;
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw
