#pragma once
// Gives the main menu its final titles once at launch: every "APPNAME" in a title becomes the display name, a few
// items get their titles by tag, and the development-only items (tags 130, 311, 410) go away on every machine
// that is not one of ours. Menus built later are not retitled.
//
//   Naming::renameMainMenu();   // the application delegate's main menu, when there is one
//
// Main thread, like the menus.

#include <QString>

#include <functional>

class QAction;
class QWidget;

namespace mbw {

class Naming {
public:
    Naming() = delete;

    static constexpr const char* kDisplayName = "Ovelta Vidmixer";
    static constexpr const char* kPlaceholder = "APPNAME";

    // Whether this is one of our development machines; Serial::isAKnownDevMachine() unless a test replaced it.
    static std::function<bool()>& isAKnownDevMachine();

    // Retitles the application delegate's main menu; nothing without a delegate or a menu.
    static void renameMainMenu();
    // Retitles a menu (a QMenu or a QMenuBar) and everything below it.
    static void rename(QWidget* menu);
    // Retitles one item of `menu`, removes it when it is development-only here, and descends into its submenu.
    static void rename(QAction* item, QWidget* menu);
    // Every "APPNAME" replaced by the display name (literal, case-sensitive).
    static QString replaceAppName(const QString& text);
    // The title given to items with this tag whose title holds no placeholder; none for other tags.
    static QString titleForTag(int tag);
    static bool isDevelopmentOnlyTag(int tag);
};

} // namespace mbw
