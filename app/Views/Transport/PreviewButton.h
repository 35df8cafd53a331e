#pragma once
// The presentation toggle: an easel icon, accent-tinted while the presentation shows and grey otherwise, with the
// tooltip "Design" or "Present" (what a click leads to). A click flips GeneralUIState::isPresenting; the
// application delegate opens or closes the presentation to match.
//
// Main thread only.

#include "app/Model/Store/GeneralUIState.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>

class QToolButton;

namespace mbw {

class Tooltip;

class PreviewButton final : public QWidget {
    Q_OBJECT

public:
    // Outside a window toolbar (`forToolbar` false) the view pads itself by 8 above and below.
    explicit PreviewButton(bool forToolbar, std::shared_ptr<GeneralUIState> uiState = GeneralUIState::shared(),
                           QWidget* parent = nullptr);
    ~PreviewButton() override;

    bool forToolbar() const { return forToolbar_; }
    QToolButton* button() const { return button_; }
    // "Design" while presenting, else "Present".
    QString tip() const { return tip_; }
    QColor iconColor() const { return iconColor_; }

    // What a click does: flips the presenting flag.
    void click();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    const bool forToolbar_;
    const std::shared_ptr<GeneralUIState> uiState_;
    QToolButton* button_ = nullptr;
    QString tip_ = QStringLiteral("Present");
    QColor iconColor_;
    std::unique_ptr<Tooltip> tooltip_;
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw
