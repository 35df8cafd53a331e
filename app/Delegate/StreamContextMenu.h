#pragma once
// The context menu of a stream view on the desk: standard scales and places for the selected stream of the
// selected scene, and a step back or forward in its scene's drawing order. Each entry calls the application
// delegate's action of the same name (AppDelegate::current()) and does nothing when there is none; no entry is
// ever disabled. The entries act on the selection, not on the view the menu was opened on.
//
//   attachStreamContextMenu(streamView);   // a right click on the view shows the menu
//
// Main thread.

class QMenu;
class QWidget;

namespace mbw {

// A new menu owned by `parent`: "Reset to Default Scale & Position", the submenus "Reset Scale..." (five scales)
// and "Reset Position..." (nine places), a separator, "Move Back" and "Move Forward".
QMenu* streamContextMenu(QWidget* parent = nullptr);

// Gives `view` the stream context menu: it opens where the view asks for a context menu.
void attachStreamContextMenu(QWidget* view);

} // namespace mbw
