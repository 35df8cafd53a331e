/*
 * Checks the search for menu items by integer tag. SetUp builds a small menu tree for each test,
 * tagging items through tagged(), and the tests start the search from a bar, a menu or an item and
 * compare the action found by identity.
 */
#include "MBWShared2/Utils/MenuTags.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace mbw {
namespace {

// File > Export > Format > [tag 42]; Edit holds tag 7 in a submenu and on its own item further down.
class MenuTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = bar_.addMenu("File");
        export_ = file_->addMenu("Export");
        format_ = export_->addMenu("Format");
        deep_ = tagged(format_, "HEVC", 42);
        tagged(file_, "Close", 3);

        edit_ = bar_.addMenu("Edit");
        // The submenu goes in before the plain item with the same tag, so a search that entered
        // submenus as it met them would return nested7_ instead of own7_.
        QMenu* more = edit_->addMenu("More");
        nested7_ = tagged(more, "Nested", 7);
        own7_ = tagged(edit_, "Own", 7);
    }

    QAction* tagged(QMenu* menu, const QString& title, int tag) {
        QAction* action = menu->addAction(title);
        setMenuItemTag(action, tag);
        return action;
    }

    // Owns the menus added to it, so the raw pointers below stay valid as long as the fixture.
    QMenuBar bar_;
    QMenu* file_ = nullptr;
    QMenu* export_ = nullptr;
    QMenu* format_ = nullptr;
    QMenu* edit_ = nullptr;
    QAction* deep_ = nullptr;
    QAction* nested7_ = nullptr;
    QAction* own7_ = nullptr;
};

TEST_F(MenuTagsTest, FindsAnItemTwoSubmenusDeep) {
    EXPECT_EQ(findMenuWithTag(&bar_, 42), deep_);
    EXPECT_EQ(findMenuWithTag(file_, 42), deep_);
    // menuAction() is the item that opens File, so the search has to pass from an item into its
    // submenu.
    EXPECT_EQ(findMenuWithTag(file_->menuAction(), 42), deep_);
    EXPECT_EQ(findMenuWithTag(&bar_, 99), nullptr);
}

TEST_F(MenuTagsTest, AMenusOwnItemComesBeforeItsSubmenus) {
    EXPECT_EQ(findMenuWithTag(edit_, 7), own7_);
    EXPECT_EQ(findMenuWithTag(nested7_, 7), nested7_);
}

TEST_F(MenuTagsTest, AnItemWithoutTheTagOrASubmenuFindsNothing) {
    QAction plain("Plain");
    // An item never given a tag reads as 0, which is why the search for 0 below matches it.
    EXPECT_EQ(menuItemTag(&plain), 0);
    EXPECT_EQ(findMenuWithTag(&plain, 5), nullptr);
    EXPECT_EQ(findMenuWithTag(&plain, 0), &plain);
    EXPECT_EQ(findMenuWithTag(static_cast<QAction*>(nullptr), 5), nullptr);
}

} // namespace
} // namespace mbw
