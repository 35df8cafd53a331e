// The icon menu button: one action per entry (also when titles repeat), disabled entries, rebuilding, where the
// menu opens, and the icon's grey by appearance and enabled state.

#include "app/Views/Helpers/WrappedMenuButton.h"
#include "app/Views/Helpers/tests/AppearanceFixture.h"

#include "app/Logging/AppLogging.h"

#include "testing/ChannelLogCapture.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mbw {
namespace {

using view_tests::kDark;
using view_tests::kLight;

// An opaque 12 by 12 square in the middle of a transparent 24 by 24 image, covering 6 to 17 both
// ways. The pixel at (12, 12) lies well inside it, so the grey test can read the pure tint there.
QImage squareShape() {
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 6; y < 18; ++y)
        for (int x = 6; x < 18; ++x)
            image.setPixelColor(x, y, Qt::black);
    return image;
}

// Each test starts with an empty runs map and its own log capture, so the counts cover that test
// alone.
class WrappedMenuButtonTest : public view_tests::ApplicationAppearance {
protected:
    // The actions made by item() point back at this fixture, so pending events are handled while
    // it still exists and before the base class ends its own part.
    void TearDown() override {
        QApplication::processEvents(); // the entries of earlier builds go
        ApplicationAppearance::TearDown();
    }

    // An item that counts its runs under its key.
    AppMenuItem item(const QString& title, const std::string& key, bool disabled = false) {
        // The key is copied into the action, as the action outlives this call. operator[] starts a
        // missing key at 0, so an empty map means that nothing has run.
        return {title, disabled, [this, key] { ++runs[key]; }};
    }

    // Lines of the "ui" channel that end with `text` (each begins with the coordinator's address).
    int logged(const std::string& text) const {
        // Only the end of a line is compared, since the address before it differs from run to run.
        // The length check comes first because the subtraction would wrap around for a line
        // shorter than the text.
        int count = 0;
        for (const std::string& line : log.texts())
            count += line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
        return count;
    }

    testing_support::ChannelLogCapture log{{{&AppLogging::ui, &AppLogging::setUi}}};
    std::map<std::string, int> runs;
};

// Choosing an action by title would send both "Camera" entries to one of them. The entries run in
// the order 0, 1, 2, 0, which ends with first at 2, second at 1 and other at 1, and three "Action:
// Camera" lines.
TEST_F(WrappedMenuButtonTest, EveryEntryRunsItsOwnActionAlsoWhenTitlesRepeat) {
    WrappedMenuButton button(squareShape());
    // Two cameras of one model carry one title.
    button.setItems({item("Camera", "first"), item("Camera", "second"), item("Other", "other")});
    ASSERT_EQ(button.coordinator().menu().actions().size(), 3);

    struct Case {
        int entry;
        std::string runs;
    };
    for (const Case& c : std::vector<Case>{{0, "first"}, {1, "second"}, {2, "other"}, {0, "first"}}) {
        SCOPED_TRACE(c.entry);
        // The whole map is compared with its state before the trigger, so an extra action that ran
        // by mistake fails the test as well as a missing one.
        const std::map<std::string, int> before = runs;
        button.coordinator().menu().actions()[c.entry]->trigger();
        std::map<std::string, int> expected = before;
        ++expected[c.runs];
        EXPECT_EQ(runs, expected);
    }
    EXPECT_EQ(logged("Action: Camera"), 3);
}

TEST_F(WrappedMenuButtonTest, ADisabledEntryIsListedButCannotBeChosen) {
    WrappedMenuButton button(squareShape());
    button.setItems({item("Camera (already in scene)", "inScene", true), item("Other", "other")});
    const auto entries = button.coordinator().menu().actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_TRUE(entries[1]->isEnabled());
    // QAction::trigger() does nothing on a disabled action, so the entry's function is not reached
    // even though it was supplied.
    entries[0]->trigger();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(button.coordinator().titles(), (QStringList{"Camera (already in scene)", "Other"}));
}

TEST_F(WrappedMenuButtonTest, NewItemsReplaceEveryEntryAndAction) {
    WrappedMenuButton button(squareShape());
    button.setItems({item("A", "a"), item("B", "b")});
    // This pointer stays usable only because no events are processed before the trigger below: the
    // entries of an earlier build go when events are handled. Do not add an event loop or a wait
    // in between.
    QAction* stale = button.coordinator().menu().actions().front();
    button.setItems({item("C", "c")});
    EXPECT_EQ(button.coordinator().titles(), QStringList{"C"});
    EXPECT_EQ(button.coordinator().menu().actions().size(), 1);

    // An entry of the earlier menu, chosen late, runs nothing.
    stale->trigger();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(logged("No action to call for: A"), 1);

    // An empty list has to clear the menu too, not leave the last entries standing.
    button.setItems({});
    EXPECT_TRUE(button.coordinator().menu().actions().isEmpty());
}

TEST_F(WrappedMenuButtonTest, LinesNameTheCoordinatorAndItsGoingNamesItsEntries) {
    {
        // The inner scope ends the button, and its coordinator with it, so the closing line can be
        // counted afterwards. That line lists the titles in menu order, joined by a comma and a
        // space.
        WrappedMenuButton button(squareShape());
        button.setItems({item("Front", "front"), item("Desk", "desk")});
        button.coordinator().menu().actions()[1]->trigger();
        const std::vector<std::string> lines = log.texts();
        ASSERT_FALSE(lines.empty());
        // The address is matched by its shape only, as its value changes with each run.
        EXPECT_TRUE(QString::fromStdString(lines.back()).contains(QRegularExpression("^0x[0-9a-f]+: Action: Desk$")))
            << lines.back();
    }
    EXPECT_EQ(log.count("Deinit of WrappedMenuButton.Coordinator: Front, Desk"), 1);
}

TEST_F(WrappedMenuButtonTest, TitlesAreShownAsTheyAre) {
    WrappedMenuButton button(squareShape());
    button.setItems({item("Cam & Co <b>", "cam")});
    // Two views of one title: the entry's text carries the doubled "&" that Qt draws as a single
    // one, while titles() gives back the title as it was set.
    const QAction* entry = button.coordinator().menu().actions().front();
    // "&" would otherwise mark a shortcut and vanish from the entry.
    EXPECT_EQ(entry->text(), QStringLiteral("Cam && Co <b>"));
    EXPECT_EQ(button.coordinator().titles(), QStringList{"Cam & Co <b>"});
}

// Menus are compared as pictures, so a shortcut column or a second line shows up as a different
// size or different pixels. The "\r\n" case must give one space, not two, to match the plain
// title.
TEST_F(WrappedMenuButtonTest, BreaksAndTabsInATitleShowAsSpacesNotAsAShortcutOrLines) {
    // A device names itself: a tab would put the rest of its name in the shortcut column.
    const auto picture = [this](const QString& title) {
        WrappedMenuButton button(squareShape());
        button.setItems({item(title, "cam"), item("Other", "other")});
        QMenu& menu = button.coordinator().menu();
        // The menu is never opened here, so it is sized to its entries before it is grabbed.
        menu.adjustSize();
        return menu.grab().toImage();
    };
    const QImage plain = picture(QStringLiteral("USB Camera HD"));
    for (const QString& title : {QStringLiteral("USB\tCamera\tHD"), QStringLiteral("USB\nCamera\r\nHD"),
                                 QStringLiteral("USB Camera\u2028HD")}) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(picture(title), plain);
    }
}

TEST_F(WrappedMenuButtonTest, AClickOpensTheMenuUnderTheMouse) {
    QWidget window;
    // The window owns the button and deletes it, so it is not deleted here.
    auto* button = new WrappedMenuButton(squareShape(), &window);
    button->setItems({item("Camera", "camera")});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The checks after the click run while the menu is still open, so opening it must not wait for
    // the user's choice: a menu that blocked would keep this call from returning.
    QTest::mouseClick(button, Qt::LeftButton);
    QMenu& menu = button->coordinator().menu();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(logged("Show menu..."), 1);
    menu.close();

    // A coordinator that has no view to open from says so and shows nothing.
    WrappedMenuButton::Coordinator alone;
    // Nothing has given this coordinator a view, which is the case that the log line below
    // reports.
    alone.showMenu();
    EXPECT_FALSE(alone.menu().isVisible());
    EXPECT_EQ(logged("Tried to show menu, but NOT VIEW..."), 1);
}

// One button goes through all four cases, so a grey fixed when the button was made would fail from
// the second case on.
TEST_F(WrappedMenuButtonTest, TheIconGreyFollowsTheAppearanceAndTheEnabledState) {
    struct Case {
        bool dark;
        bool enabled;
        int grey;
    };
    QWidget container;
    auto* button = new WrappedMenuButton(squareShape(), &container);
    const std::vector<Case> cases{{true, true, 160}, {true, false, 87}, {false, true, 120}, {false, false, 191}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dark " << c.dark << ", enabled " << c.enabled);
        QApplication::setPalette(c.dark ? kDark : kLight);
        // A disabled surrounding disables the button as well.
        container.setEnabled(c.enabled);
        EXPECT_EQ(button->tint(), QColor(c.grey, c.grey, c.grey));
        // An icon can hold a separate picture for each mode, so the one that matches the button's
        // state is asked for.
        const QIcon::Mode mode = c.enabled ? QIcon::Normal : QIcon::Disabled;
        const QImage drawn = button->icon().pixmap(QSize(24, 24), mode).toImage();
        EXPECT_EQ(drawn.pixelColor(12, 12), QColor(c.grey, c.grey, c.grey));
    }
}

TEST_F(WrappedMenuButtonTest, TheGreyFollowsTheApplicationNotTheButtonsOwnPalette) {
    QApplication::setPalette(kLight);
    WrappedMenuButton button(squareShape());
    button.setPalette(kDark); // the surrounding says dark; the application is light
    // 120 is the grey of an enabled button in the light appearance; following the button's own
    // palette would give 160.
    EXPECT_EQ(button.tint(), QColor(120, 120, 120));
}

} // namespace
} // namespace mbw
