/*
 * Stores an int tag as a dynamic property on menu actions and searches menus for it, descending
 * recursively into submenus.
 */
#include "MBWShared2/Utils/MenuTags.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace mbw {
namespace {

constexpr const char* kTagProperty = "tag";

} // namespace

void setMenuItemTag(QAction* item, int tag) { item->setProperty(kTagProperty, tag); }

// An unset property converts to 0, so a search for 0 stops at the first untagged item, separators
// included.
int menuItemTag(const QAction* item) { return item->property(kTagProperty).toInt(); }

QAction* findMenuWithTag(const QWidget* menu, int tag) {
    if (!menu)
        return nullptr;
    const QList<QAction*> items = menu->actions();
    for (QAction* item : items) {
        if (menuItemTag(item) == tag)
            return item;
    }
    // Submenus wait until this whole level has missed, so a direct item wins over one nested under
    // an earlier item.
    for (QAction* item : items) {
        if (const QMenu* submenu = item->menu()) {
            if (QAction* found = findMenuWithTag(submenu, tag))
                return found;
        }
    }
    return nullptr;
}

QAction* findMenuWithTag(QAction* item, int tag) {
    if (!item)
        return nullptr;
    if (menuItemTag(item) == tag)
        return item;
    return findMenuWithTag(item->menu(), tag);
}

} // namespace mbw
