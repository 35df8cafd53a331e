/*
 * Rewrites menu titles in place by walking a menu tree depth first. The two rename overloads call
 * each other: the menu one handles its own title and hands on each action, and the action one
 * settles that item and goes down into its submenu. An item's text decides its treatment: with the
 * placeholder it only has text replaced, without it the tag is consulted.
 */
#include "app/Delegate/Naming.h"

#include "app/Delegate/AppDelegate.h"

#include "MBWShared2/Serial/Serial.h"
#include "MBWShared2/Utils/MenuTags.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <array>

namespace mbw {

namespace {

const QHash<int, QString>& titlesByTag() {
    static const QHash<int, QString> titles{
        {210, QStringLiteral("About Ovelta Vidmixer")}, {220, QStringLiteral("Hide Ovelta Vidmixer")},
        {230, QStringLiteral("Quit Ovelta Vidmixer")},  {120, QStringLiteral("Clear all Scenes")},
        {300, QStringLiteral("Show Scene Manager")},    {330, QStringLiteral("Show Scene Editor")},
        {320, QStringLiteral("Show Storyboard")},
    };
    return titles;
}

QString menuTitle(const QWidget* menu) {
    if (const auto* popup = qobject_cast<const QMenu*>(menu))
        return popup->title();
    return menu->windowTitle();
}

void setMenuTitle(QWidget* menu, const QString& title) {
    if (auto* popup = qobject_cast<QMenu*>(menu))
        popup->setTitle(title);
    else
        menu->setWindowTitle(title);
}

} // namespace

std::function<bool()>& Naming::isAKnownDevMachine() {
    // Handed out by reference, so an assignment replaces the test for later calls. It must stay
    // non-empty, as calling an empty std::function throws.
    static std::function<bool()> test = [] { return Serial::isAKnownDevMachine(); };
    return test;
}

void Naming::renameMainMenu() {
    auto* delegate = AppDelegate::current();
    if (!delegate || !delegate->mainMenu())
        return;
    rename(delegate->mainMenu());
}

void Naming::rename(QWidget* menu) {
    if (!menu)
        return;
    setMenuTitle(menu, replaceAppName(menuTitle(menu)));
    // A snapshot: items removed on the way leave the walk alone.
    const QList<QAction*> items = menu->actions();
    for (QAction* item : items)
        rename(item, menu);
}

void Naming::rename(QAction* item, QWidget* menu) {
    const int tag = menuItemTag(item);
    // The branches exclude each other: "About APPNAME" becomes "About Ovelta Vidmixer" by
    // replacement alone, and an item with the placeholder is never removed, whatever its tag.
    if (item->text().contains(QLatin1String(kPlaceholder))) {
        item->setText(replaceAppName(item->text()));
    } else {
        if (const QString title = titleForTag(tag); !title.isEmpty())
            item->setText(title);
        if (isDevelopmentOnlyTag(tag) && !isAKnownDevMachine()())
            menu->removeAction(item);
    }
    if (QMenu* submenu = item->menu())
        rename(submenu);
}

QString Naming::replaceAppName(const QString& text) {
    QString result = text;
    return result.replace(QLatin1String(kPlaceholder), QLatin1String(kDisplayName), Qt::CaseSensitive);
}

// An unlisted tag gives an empty string, which rename takes as "keep the present text".
QString Naming::titleForTag(int tag) { return titlesByTag().value(tag); }

bool Naming::isDevelopmentOnlyTag(int tag) {
    static constexpr std::array<int, 3> kDevelopmentOnly{130, 311, 410};
    return std::find(kDevelopmentOnly.begin(), kDevelopmentOnly.end(), tag) != kDevelopmentOnly.end();
}

} // namespace mbw
