#pragma once
// Menu items found by their tag. A tag is an int kept in the action's "tag" property; an action that was never
// given one has tag 0. Main thread, like the menus themselves.

class QAction;
class QWidget;

namespace mbw {

void setMenuItemTag(QAction* item, int tag);
int menuItemTag(const QAction* item);

// In a menu (a QMenu or a QMenuBar): its own item with that tag when there is one; else each item in order,
// the item itself when it has the tag, else a search of its submenu by the same rule. Null when none has it.
QAction* findMenuWithTag(const QWidget* menu, int tag);
// The item itself when it has the tag; else the search of its submenu; null when it has no submenu.
QAction* findMenuWithTag(QAction* item, int tag);

} // namespace mbw
