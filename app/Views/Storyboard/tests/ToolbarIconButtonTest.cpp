// The toolbar's icon button: its grey by appearance and its own enabled flag, clicks only while enabled, inside a
// disabled container too, the tooltip, and its fixed size.

#include "app/Views/Storyboard/ToolbarIconButton.h"
#include "app/Views/Helpers/tests/AppearanceFixture.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace mbw {
namespace {

using view_tests::kDark;
using view_tests::kLight;
using view_tests::solidColour;

class ToolbarIconButton : public view_tests::ApplicationAppearance {
protected:
    // The parent owns the button. Both callbacks go through the fixture, so a test controls the
    // enabled state and counts clicks by way of the two fields below, and the fixture must outlive
    // the button.
    StoryboardToolbarButton* make(QWidget* parent, QString tip = {}) {
        return new StoryboardToolbarButton(std::make_shared<ObservableConstants>(),
                                           QStringLiteral("Icon/Toolbar/Files"),
                                           [this] { return enabled; }, [this] { ++clicks; }, std::move(tip), parent);
    }

    bool enabled = true;
    int clicks = 0;
};

TEST_F(ToolbarIconButton, TheGreyAndTheClicksFollowTheEnabledFlagInEachAppearance) {
    struct Case {
        bool dark;
        bool enabled;
        int grey;
    };
    // Each appearance has its own pair of greys: 160 enabled and 87 disabled in dark, 120 and 191
    // in light. Disabled is thus the darker grey in dark mode and the lighter one in light mode,
    // nearer the background in both.
    const std::vector<Case> cases{{true, true, 160}, {true, false, 87}, {false, true, 120}, {false, false, 191}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dark " << c.dark << ", enabled " << c.enabled);
        // The palette and the flag are set before the button is made, so each row checks the
        // colour a button starts with; changes to an existing button are tested further down.
        QApplication::setPalette(c.dark ? kDark : kLight);
        enabled = c.enabled;
        QWidget window;
        StoryboardToolbarButton* button = make(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(button->iconColor(), QColor(c.grey, c.grey, c.grey));
        const QIcon::Mode mode = c.enabled ? QIcon::Normal : QIcon::Disabled;
        const QImage drawn = button->icon().pixmap(QSize(24, 24), mode).toImage();
        // Checks the pixels as well as the reported colour: the icon is rendered in the mode that
        // matches the flag, and must come out in the plain grey without further dimming by the
        // style.
        EXPECT_EQ(solidColour(QIcon(QPixmap::fromImage(drawn)), 24), QColor(c.grey, c.grey, c.grey));
        clicks = 0;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicks, c.enabled ? 1 : 0);
    }
}

TEST_F(ToolbarIconButton, InADisabledContainerItIgnoresClicksButKeepsTheEnabledGrey) {
    QApplication::setPalette(kDark);
    QWidget window;
    StoryboardToolbarButton* button = make(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Disabling the window makes its children disabled too, but the fixture's flag stays true. The
    // grey follows that flag, while clicks follow the effective state.
    window.setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->iconColor(), QColor(160, 160, 160));
    // Drawn disabled, it still shows that grey, not the style's dimmed copy.
    EXPECT_EQ(solidColour(QIcon(button->icon().pixmap(QSize(24, 24), QIcon::Disabled)), 24), QColor(160, 160, 160));
    // The same click now counts, which shows that the container alone held it back and that its
    // disabling left no trace on the button.
    window.setEnabled(true);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ToolbarIconButton, TheGreyChangesWithTheAppearanceAlone) {
    QApplication::setPalette(kLight);
    QWidget window;
    StoryboardToolbarButton* button = make(&window);
    EXPECT_EQ(button->iconColor(), QColor(120, 120, 120));
    QApplication::setPalette(kDark);
    // Delivers the pending palette change. The test does not call refresh, so the button has to
    // notice the new appearance by itself: 120 becomes 160.
    QApplication::processEvents();
    EXPECT_EQ(button->iconColor(), QColor(160, 160, 160));
}

TEST_F(ToolbarIconButton, AnEmptyTipGivesNoTooltipAndTheButtonIsAlways24By24) {
    QWidget window;
    StoryboardToolbarButton* silent = make(&window);
    StoryboardToolbarButton* tipped = make(&window, QStringLiteral("Add Picture or a Movie"));
    EXPECT_TRUE(silent->toolTip().isEmpty());
    EXPECT_EQ(tipped->toolTip(), QStringLiteral("Add Picture or a Movie"));
    for (const StoryboardToolbarButton* button : {silent, tipped}) {
        // Equal minimum and maximum sizes are what keep a layout from stretching or shrinking the
        // button, with or without a tip.
        EXPECT_EQ(button->minimumSize(), QSize(24, 24));
        EXPECT_EQ(button->maximumSize(), QSize(24, 24));
    }
    // No action: a click does nothing.
    StoryboardToolbarButton inert(std::make_shared<ObservableConstants>(), QStringLiteral("Icon/Toolbar/URL"),
                                  [] { return true; }, {}, QString());
    // Calling an empty std::function throws, so the button has to check for a missing action
    // before it runs one.
    inert.click();
}

// A button given a tip for its disabled state says that while `enabled` reads false, and its own tip while it reads
// true; without one it keeps its tip in both states.
TEST_F(ToolbarIconButton, ADisabledTipShowsWhileTheButtonIsDisabled) {
    struct Case {
        const char* what;
        QString disabledTip;
        bool enabled;
        QString shown;
    };
    const QString tip = QStringLiteral("Capture an iOS Device");
    const QString why = QStringLiteral("Phones cannot be captured on this system");
    const std::vector<Case> cases{
        {"disabled, with a reason", why, false, why},
        {"enabled, with a reason", why, true, tip},
        {"disabled again", why, false, why},
        {"disabled, no reason", QString(), false, tip},
        {"enabled, no reason", QString(), true, tip},
    };
    QWidget window;
    StoryboardToolbarButton* button = make(&window, tip);
    // All rows use one button, so the order matters: the third row shows that the reason returns
    // after the button was enabled, and the fourth that clearing the reason brings back the
    // button's own tip.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        button->setDisabledTip(c.disabledTip);
        enabled = c.enabled;
        // The flag is read through a callback and changing it notifies nobody, so the button is
        // told to read it again.
        button->refresh();
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(button->toolTip(), c.shown);
    }
}

} // namespace
} // namespace mbw
