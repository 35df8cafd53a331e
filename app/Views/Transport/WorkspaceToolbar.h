#pragma once
// The workspace window's toolbar "WorkspaceTools": the presentation toggle, the record button with its elapsed
// time, and the three panel toggles. Its items are made by the application delegate (AppDelegateToolbar.cpp)
// from its default list; the panel toggles mirror the interface state.
//
// Main thread only.

#include <QString>
#include <QToolBar>

namespace mbw {

namespace ToolbarItemIdentifier {
inline const QString recording = QStringLiteral("recording");
inline const QString recordingSettings = QStringLiteral("recordingSettings");
inline const QString preview = QStringLiteral("preview");
inline const QString leftPanel = QStringLiteral("leftPanel");
inline const QString rightPanel = QStringLiteral("rightPanel");
inline const QString flexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");
inline const QString space = QStringLiteral("NSToolbarSpaceItem");
inline const QString separator = QStringLiteral("NSToolbarSeparatorItem");
} // namespace ToolbarItemIdentifier

// The one toolbar, made on first use with the application delegate's default items (when the delegate is an
// AppDelegate), never released. Each item's QAction carries its identifier in objectName().
QToolBar* workspaceToolbar();

} // namespace mbw
