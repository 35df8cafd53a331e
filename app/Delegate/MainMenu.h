#pragma once
// The application's main menu, built in code: the application menu ("APPNAME": About, Check for Updates, Hide,
// Quit) and the File, Edit, View, Scene and Window menus, each item calling one action of the application
// delegate. Items carry the tags the delegate's validation and the retitling know (MenuTags.h); the two recording
// items and the full-screen item carry none and are found by object name. Titles hold "APPNAME" until Naming
// retitles them.
//
//   auto* menu = makeMainMenu(delegate);
//   delegate.setMainMenu(menu);
//   followMenuState(menu, delegate);     // enabled states from now on
//
// Shortcuts are application-wide. Qt asks nothing before a shortcut fires, so the enabled states are applied
// ahead: on every store state, every change of the recording and presenting flags, every window shown, hidden or
// taken into or out of full screen, and before a menu opens.
//
// Main thread only.

#include <QString>

class QAction;
class QMenuBar;

namespace mbw {

class AppDelegate;

namespace MainMenuItem {
inline const QString startRecording = QStringLiteral("startRecording");
inline const QString stopRecording = QStringLiteral("stopRecording");
inline const QString undo = QStringLiteral("undo");
inline const QString redo = QStringLiteral("redo");
// View > Enter Full Screen / Exit Full Screen (F11): the presentation window's.
inline const QString toggleFullScreen = QStringLiteral("toggleFullScreen");
} // namespace MainMenuItem

// A new menu bar without a parent (the window that shows it takes it).
QMenuBar* makeMainMenu(AppDelegate& delegate);

// Applies the enabled states the delegate gives now (and the undo and redo titles). Before the main start has made
// the store, only the application menu's items and those that need no store are enabled.
void validateMainMenu(QMenuBar* menu, const AppDelegate& delegate);

// Keeps the states current: store states once a store exists (call again after the main start), the recording and
// presenting flags, windows shown and hidden, menus about to show. Safe to call more than once.
void followMenuState(QMenuBar* menu, AppDelegate& delegate);

// The item with the object name, anywhere in the menu bar; null when there is none.
QAction* findMenuItemNamed(const QMenuBar* menu, const QString& objectName);

} // namespace mbw
