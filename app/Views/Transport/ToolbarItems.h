#pragma once
// The pieces of the workspace toolbar that the application delegate assembles (AppDelegateToolbar.cpp): the two
// tables of the panel toggles, the item maker, and applying an interface state to the toggles.
//
// Panel toggles are checkable tool buttons whose 28 x 28 image is tinted with the accent colour
// (QPalette::Highlight) while their panel shows, else with the grey of the current appearance.
//
// Main thread only.

#include "app/Model/Store/UIState.h"

#include <QIcon>
#include <QString>

#include <optional>

class QAbstractButton;
class QAction;
class QToolBar;
class QWidget;

namespace mbw {

// The toggles' image side in device-independent pixels.
inline constexpr int kToolbarImageSide = 28;

// The image resource of a panel toggle; none for other identifiers.
std::optional<QString> toolbarItemImage(const QString& identifier);
// The UIState flag a panel toggle mirrors; none for other identifiers.
std::optional<bool UIState::*> toolbarItemStateKey(const QString& identifier);

// A new item of `toolbar` hosting `view` (which it takes): objectName() is the identifier, text() the label
// (also its menu form), toolTip() the tooltip, and the property "paletteLabel" the palette label. The view gets
// the tooltip too unless it has one of its own.
QAction* makeToolbarItem(QToolBar* toolbar, const QString& identifier, const QString& label,
                         const QString& paletteLabel, const QString& toolTip, QWidget* view);

// Applies one state to the panel toggles of workspaceToolbar(), or of `toolbar`; items whose widget is not a
// button (the hosted record and presentation views, the spaces) are skipped.
void updateToolbar(const UIState& uiState);
void updateToolbar(QToolBar* toolbar, const UIState& uiState);
// Checks the button when the identifier's flag is true, and sets its image; nothing for an identifier without a
// flag.
void updateToolbarButton(QAbstractButton* button, const QString& identifier, const UIState& uiState);
// The named image at 28 x 28: accent-tinted when highlighted, else in the grey of the application's current
// appearance (read now: a later change of appearance shows at the next state update).
QIcon toolbarImage(const QString& named, bool highlighted);

} // namespace mbw
