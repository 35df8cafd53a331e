// Retitling of the main menu: the placeholder, titles by tag and the development-only items, over real menus.
#include "app/Delegate/Naming.h"

#include "MBWShared2/Utils/MenuTags.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace mbw;

// Answers the development-machine question for one test.
class DevMachine {
public:
    // Keeps a copy of the current answer before the body replaces it, so the order of the two
    // matters: saving after the assignment would keep the test's own answer and the destructor
    // could not undo it.
    explicit DevMachine(bool isDev) : saved_(Naming::isAKnownDevMachine()) {
        Naming::isAKnownDevMachine() = [isDev] { return isDev; };
    }
    // Restores the answer on each way out of the test, also when a fatal assertion returns early,
    // so it does not leak into later tests of the same process.
    ~DevMachine() { Naming::isAKnownDevMachine() = saved_; }

private:
    std::function<bool()> saved_;
};

// The menu owns the action it makes, so the returned pointer is good only while the menu lives and
// the action stays in it.
QAction* item(QMenu* menu, const QString& title, int tag) {
    auto* action = menu->addAction(title);
    setMenuItemTag(action, tag);
    return action;
}

TEST(NamingTest, ReplacesEveryPlaceholderLiterallyAndCaseSensitively) {
    struct Case {
        QString in;
        QString out;
    };
    // The match takes no account of word ends: "APPNAMES" keeps its trailing S after the replaced
    // name. A null string compares equal to an empty one, so the last row does not tell the two
    // apart.
    const Case cases[] = {
        {QStringLiteral("APPNAME"), QStringLiteral("Ovelta Vidmixer")},
        {QStringLiteral("Hide APPNAME"), QStringLiteral("Hide Ovelta Vidmixer")},
        {QStringLiteral("APPNAME and APPNAME"), QStringLiteral("Ovelta Vidmixer and Ovelta Vidmixer")},
        {QStringLiteral("appname stays"), QStringLiteral("appname stays")},
        {QStringLiteral("APPNAMES"), QStringLiteral("Ovelta VidmixerS")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Naming::replaceAppName(c.in), c.out) << c.in.toStdString();
}

TEST(NamingTest, RetitlesItemsByPlaceholderThenByTag) {
    // Fixes the answer, so the result does not depend on the machine that runs the test.
    const DevMachine notOurs(false);
    struct Case {
        QString title;
        int tag;
        QString expected;
    };
    // None of these tags is one that is removed on other machines (130, 311, 410), so the pointers
    // collected below are still good after the renaming.
    const Case cases[] = {
        // The placeholder wins over the tag.
        {QStringLiteral("Leave APPNAME"), 230, QStringLiteral("Leave Ovelta Vidmixer")},
        {QStringLiteral("Info"), 210, QStringLiteral("About Ovelta Vidmixer")},
        {QStringLiteral("x"), 220, QStringLiteral("Hide Ovelta Vidmixer")},
        {QStringLiteral("x"), 230, QStringLiteral("Quit Ovelta Vidmixer")},
        {QStringLiteral("x"), 120, QStringLiteral("Clear all Scenes")},
        {QStringLiteral("x"), 300, QStringLiteral("Show Scene Manager")},
        {QStringLiteral("x"), 330, QStringLiteral("Show Scene Editor")},
        {QStringLiteral("x"), 320, QStringLiteral("Show Storyboard")},
        {QStringLiteral("Untouched"), 0, QStringLiteral("Untouched")},
        {QStringLiteral("Untouched"), 181, QStringLiteral("Untouched")},
    };
    QMenu menu(QStringLiteral("Menu"));
    std::vector<QAction*> items;
    for (const Case& c : cases)
        items.push_back(item(&menu, c.title, c.tag));
    Naming::rename(&menu);
    // Items were added in the order of the cases, so one index pairs each item with its expected
    // title.
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i]->text(), cases[i].expected) << "tag " << cases[i].tag;
}

// A menu bar with the development-only tags at two levels, one of them holding the placeholder.
struct DevelopmentMenus {
    // Must stay the first member: members are initialized in declaration order, and the next one
    // already calls the bar.
    QMenuBar bar;
    QMenu* app = bar.addMenu(QStringLiteral("APPNAME"));
    QMenu* tools = nullptr;
    QMenu* nested = nullptr;
    QAction* keptByPlaceholder = nullptr;

    DevelopmentMenus() {
        item(app, QStringLiteral("About APPNAME"), 210);
        item(app, QStringLiteral("Debug"), 130);
        tools = bar.addMenu(QStringLiteral("Tools for APPNAME"));
        item(tools, QStringLiteral("Visualizer"), 311);
        keptByPlaceholder = item(tools, QStringLiteral("APPNAME defaults"), 410);
        // A development-only item with a submenu: removed, and its submenu still retitled.
        nested = new QMenu(QStringLiteral("Inner"), tools);
        // Adding a submenu does not hand it over; its parent, the tools menu, owns it, so it can
        // still be inspected once its item is gone from there.
        setMenuItemTag(tools->addMenu(nested), 410);
        item(nested, QStringLiteral("Deep"), 130);
        item(nested, QStringLiteral("Deep clear"), 120);
    }

    // Takes a QWidget because the action list belongs to that class. Tags come in menu order, so
    // comparing the vectors checks the order as well as what is left.
    std::vector<int> tagsOf(const QWidget* menu) const {
        std::vector<int> tags;
        for (const QAction* action : menu->actions())
            tags.push_back(menuItemTag(action));
        return tags;
    }
};

TEST(NamingTest, RemovesDevelopmentItemsAtEveryLevelOnOtherMachines) {
    const DevMachine notOurs(false);
    DevelopmentMenus menus;
    Naming::rename(&menus.bar);

    EXPECT_EQ(menus.app->title(), QStringLiteral("Ovelta Vidmixer"));
    EXPECT_EQ(menus.tools->title(), QStringLiteral("Tools for Ovelta Vidmixer"));
    EXPECT_EQ(menus.tagsOf(menus.app), std::vector<int>{210});
    // 311 and the nested 410 went; the 410 titled with the placeholder stays.
    EXPECT_EQ(menus.tagsOf(menus.tools), std::vector<int>{410});
    // Two items carry 410, so the tag list alone cannot tell which one stayed; comparing pointers
    // does.
    EXPECT_EQ(menus.tools->actions().front(), menus.keptByPlaceholder);
    EXPECT_EQ(menus.keptByPlaceholder->text(), QStringLiteral("Ovelta Vidmixer defaults"));
    EXPECT_EQ(menus.nested->title(), QStringLiteral("Inner"));
    // The inner 130 went and 120 stayed, though the item that opened this submenu was itself
    // removed.
    EXPECT_EQ(menus.tagsOf(menus.nested), std::vector<int>{120});
    EXPECT_EQ(findMenuWithTag(&menus.bar, 130), nullptr);
    EXPECT_EQ(findMenuWithTag(&menus.bar, 311), nullptr);
}

TEST(NamingTest, KeepsDevelopmentItemsOnOurMachines) {
    const DevMachine ours(true);
    DevelopmentMenus menus;
    Naming::rename(&menus.bar);

    EXPECT_EQ(menus.tagsOf(menus.app), (std::vector<int>{210, 130}));
    // The first 410 is the item with the placeholder, the second the one that opens the inner
    // submenu.
    EXPECT_EQ(menus.tagsOf(menus.tools), (std::vector<int>{311, 410, 410}));
    EXPECT_EQ(menus.tagsOf(menus.nested), (std::vector<int>{130, 120}));
    // Keeping the development items does not switch off retitling: "Deep clear" still gets its
    // title from tag 120.
    EXPECT_EQ(menus.nested->actions().back()->text(), QStringLiteral("Clear all Scenes"));
}

} // namespace
