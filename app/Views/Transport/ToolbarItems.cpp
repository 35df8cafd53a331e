/*
 * Builds the workspace toolbar's items and brings its panel toggles in line with a UIState. The
 * identifier ties the two together: makeToolbarItem() stores it as the action's object name, and
 * an update reads it back to look up the flag and the image. Updates go one way, from state to
 * button; nothing here writes to UIState.
 */
#include "app/Views/Transport/ToolbarItems.h"

#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/TemplateImage.h"
#include "app/Views/Transport/WorkspaceToolbar.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QToolBar>
#include <QWidgetAction>

namespace mbw {

std::optional<QString> toolbarItemImage(const QString& identifier) {
    if (identifier == ToolbarItemIdentifier::leftPanel)
        return QStringLiteral("Icon/Toolbar/ios-menu");
    if (identifier == ToolbarItemIdentifier::rightPanel)
        return QStringLiteral("Icon/Toolbar/ios-options");
    if (identifier == ToolbarItemIdentifier::recordingSettings)
        return QStringLiteral("Icon/Toolbar/RecordSettings");
    return std::nullopt;
}

// A pointer to member leaves open which UIState is read: for rightPanel, uiState.*(*key) is
// uiState.propertiesShowing. An identifier listed here needs an entry in toolbarItemImage() too,
// or its button is checked without its icon changing.
std::optional<bool UIState::*> toolbarItemStateKey(const QString& identifier) {
    if (identifier == ToolbarItemIdentifier::leftPanel)
        return &UIState::scenesListShowing;
    if (identifier == ToolbarItemIdentifier::rightPanel)
        return &UIState::propertiesShowing;
    if (identifier == ToolbarItemIdentifier::recordingSettings)
        return &UIState::recordPropertiesShowing;
    return std::nullopt;
}

// The toolbar becomes the item's parent, but the item is not among its actions until the caller
// adds it; updateToolbar() finds it only then.
QAction* makeToolbarItem(QToolBar* toolbar, const QString& identifier, const QString& label,
                         const QString& paletteLabel, const QString& toolTip, QWidget* view) {
    auto* item = new QWidgetAction(toolbar);
    item->setObjectName(identifier);
    item->setText(label);
    item->setIconText(label);
    item->setToolTip(toolTip);
    item->setProperty("paletteLabel", paletteLabel);
    if (view) {
        if (view->toolTip().isEmpty())
            view->setToolTip(toolTip);
        item->setDefaultWidget(view);
    }
    return item;
}

void updateToolbar(const UIState& uiState) { updateToolbar(workspaceToolbar(), uiState); }

void updateToolbar(QToolBar* toolbar, const UIState& uiState) {
    if (!toolbar)
        return;
    for (QAction* item : toolbar->actions()) {
        if (auto* button = qobject_cast<QAbstractButton*>(toolbar->widgetForAction(item)))
            updateToolbarButton(button, item->objectName(), uiState);
    }
}

void updateToolbarButton(QAbstractButton* button, const QString& identifier, const UIState& uiState) {
    const auto key = toolbarItemStateKey(identifier);
    if (!key)
        return;
    const bool showing = uiState.*(*key);
    // setChecked() may send toggled() but not clicked(), so a handler on clicked() does not take a
    // state update for a press.
    button->setChecked(showing);
    if (const auto image = toolbarItemImage(identifier))
        button->setIcon(toolbarImage(*image, showing));
}

QIcon toolbarImage(const QString& named, bool highlighted) {
    const QColor tint = buttonTint(highlighted, QGuiApplication::palette());
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    return QIcon(templateImage(named, QSize(kToolbarImageSide, kToolbarImageSide), tint, ratio));
}

} // namespace mbw
