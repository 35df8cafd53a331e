/*
 * Checks how darkness is judged from a palette's window and text colours, and how changes of the
 * application's palette reach subscribers of the process-wide subject. Tests that touch the
 * application's palette use a fixture that saves it on construction and restores it in TearDown,
 * so they can run in any order. Each of them sets the light palette first, so its result does not
 * depend on the palette the platform supplies.
 */
#include "MBWShared2/Views/Appearance.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace Appearance = mbw::Appearance;

namespace {

// setColor without a colour group sets the role for active, inactive and disabled alike, so a
// verdict on this palette does not depend on a widget's state.
QPalette paletteOf(const QColor& window, const QColor& text) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

const QPalette kDark = paletteOf(QColor(0x35, 0x35, 0x35), Qt::white);
const QPalette kLight = paletteOf(QColor(0xef, 0xef, 0xef), Qt::black);

TEST(AppearanceTest, DarkWhenTheWindowIsDarkerThanItsText) {
    EXPECT_TRUE(Appearance::isDarkMode(kDark));
    EXPECT_FALSE(Appearance::isDarkMode(kLight));
    EXPECT_FALSE(Appearance::isDarkMode(paletteOf(Qt::gray, Qt::gray))) << "no clear match is not dark";
}

// Puts the application's palette back after each test.
class ApplicationAppearance : public ::testing::Test {
protected:
    void TearDown() override { QApplication::setPalette(original_); }

    // Searches the application object's children by object name, so a test can tell that repeated
    // calls to appearanceChanged() share one listener.
    static int listeners() {
        return int(qApp->findChildren<QObject*>(QStringLiteral("mbw.appearanceListener")).size());
    }

private:
    // Initialised while the fixture is constructed, before the test body sets a palette.
    QPalette original_ = QApplication::palette();
};

TEST_F(ApplicationAppearance, FollowsPaletteChangesWithOneValuePerChange) {
    QApplication::setPalette(kLight);
    auto& changes = Appearance::appearanceChanged();
    EXPECT_EQ(&Appearance::appearanceChanged(), &changes) << "one subject for the process";
    EXPECT_EQ(listeners(), 1);

    // Declared before the subscription, so it outlives the callback that writes to it.
    std::vector<bool> darkness;
    auto subscription = changes.sink([&](const QPalette& palette) { darkness.push_back(Appearance::isDarkMode(palette)); });
    EXPECT_TRUE(darkness.empty()) << "no current value for a new subscriber";
    EXPECT_FALSE(Appearance::isDarkMode());

    // No events are processed between this change and the checks, so the value must be sent before
    // setPalette() returns.
    QApplication::setPalette(kDark);
    EXPECT_TRUE(Appearance::isDarkMode());
    EXPECT_EQ(darkness, std::vector<bool>{true});

    QApplication::setPalette(kLight);
    EXPECT_FALSE(Appearance::isDarkMode());
    EXPECT_EQ(darkness, (std::vector<bool>{true, false}));
}

TEST_F(ApplicationAppearance, WidgetsFollowTheApplicationUnlessGivenTheirOwnPalette) {
    QApplication::setPalette(kLight);
    QWidget window;
    QWidget child(&window);
    window.show();
    QWidget ownDark;
    ownDark.setPalette(kDark);
    EXPECT_FALSE(Appearance::isDarkMode(child));
    EXPECT_TRUE(Appearance::isDarkMode(ownDark));

    QApplication::setPalette(kDark);
    QCoreApplication::processEvents(); // widgets take up the application's palette from their queued events
    EXPECT_TRUE(Appearance::isDarkMode(child));
    EXPECT_TRUE(Appearance::isDarkMode(window));
}

TEST_F(ApplicationAppearance, LateSubscribersGetOnlyLaterChanges) {
    QApplication::setPalette(kLight);
    auto& changes = Appearance::appearanceChanged();
    // The subject already exists but has no subscriber yet; this change must not be kept for the
    // one that follows.
    QApplication::setPalette(kDark);
    int received = 0;
    auto subscription = changes.sink([&](const QPalette&) { ++received; });
    EXPECT_EQ(received, 0);
    QApplication::setPalette(kLight);
    EXPECT_EQ(received, 1);
    EXPECT_EQ(listeners(), 1);
}

} // namespace
