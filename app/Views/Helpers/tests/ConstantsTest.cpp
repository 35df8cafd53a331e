// The grey button colours by appearance, the appearance-following ObservableConstants, and the launch adjustment.

#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/tests/AppearanceFixture.h"

#include "MBWShared2/Views/Appearance.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <vector>

namespace mbw {
namespace {

using view_tests::ApplicationAppearance;
using view_tests::kDark;
using view_tests::kLight;

// Reduces a colour to one number after checking that it is an opaque grey. The checks are not
// fatal: a tinted colour fails the test but still returns its red channel, so the caller's
// comparison runs too.
int grey(const QColor& colour) {
    EXPECT_EQ(colour.red(), colour.green());
    EXPECT_EQ(colour.green(), colour.blue());
    EXPECT_EQ(colour.alpha(), 255);
    return colour.red();
}

TEST_F(ApplicationAppearance, ButtonGreysFollowAppearanceAndEnabledState) {
    struct Case {
        bool dark;
        bool enabled;
        int expected;
    };
    const std::vector<Case> cases{
        {true, true, 160},
        {true, false, 87},   // darker than enabled in the dark
        {false, true, 120},
        {false, false, 191}, // lighter than enabled in the light
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dark " << c.dark << ", enabled " << c.enabled);
        // Each expected grey is checked by two routes: the free function is told the appearance,
        // while the object below has to find it in the application's palette.
        EXPECT_EQ(grey(buttonColor(c.enabled, c.dark)), c.expected);
        // The palette is set before the object is built, so the object never has to react to a
        // change here; that is tested separately.
        QApplication::setPalette(c.dark ? kDark : kLight);
        ObservableConstants constants;
        EXPECT_EQ(grey(constants.buttonColor(c.enabled)), c.expected) << "read from the application's appearance";
    }
}

TEST_F(ApplicationAppearance, ObservableConstantsStartWithTheAppearancesGreyNotWhite) {
    for (const bool dark : {true, false}) {
        QApplication::setPalette(dark ? kDark : kLight);
        ObservableConstants constants;
        // These are the enabled greys of the table above: both published colours start as an
        // enabled button, not a disabled one.
        const int expected = dark ? 160 : 120;
        EXPECT_EQ(grey(constants.buttonTemplateColor.get()), expected);
        EXPECT_EQ(grey(constants.whiteColour.get()), expected);
    }
}

TEST_F(ApplicationAppearance, ObservableConstantsRepublishOnEveryAppearanceChange) {
    QApplication::setPalette(kLight);
    ObservableConstants first;
    ObservableConstants second;
    std::vector<int> published;
    int announcements = 0;
    auto colours = first.buttonTemplateColor.publisher().sink([&](const QColor& c) { published.push_back(c.red()); });
    auto changes = first.objectWillChange().sink([&](platform::Unit) { ++announcements; });
    ASSERT_EQ(published, std::vector<int>{120}) << "the current grey at once";

    // No event loop runs between this call and the checks, so the new grey has to be published
    // before setPalette returns.
    QApplication::setPalette(kDark);
    // The whole list is compared: one change adds exactly one value, with no repeat of 120 and no
    // step in between.
    EXPECT_EQ(published, (std::vector<int>{120, 160}));
    EXPECT_EQ(grey(first.whiteColour.get()), 160);
    EXPECT_EQ(grey(second.buttonTemplateColor.get()), 160) << "every live object follows";
    // Only a lower bound, because one appearance change updates more than one published colour and
    // may be announced more than once.
    EXPECT_GE(announcements, 1);

    QApplication::setPalette(kLight);
    EXPECT_EQ(published.back(), 120);
    EXPECT_EQ(grey(second.whiteColour.get()), 120);
}

// The adjustment changes static state that this test does not put back. The first three
// expectations therefore need a process in which adjustForOSVersion() has not run yet, and a test
// that needs the unadjusted values cannot follow this one.
TEST(ConstantsTest, LaunchAdjustmentSquaresCornersAndTakesTheNewestFontsOnce) {
    EXPECT_EQ(Constants::UI::cornerRadius(), 6.0);
    EXPECT_EQ(Constants::Tools::labelFont(), TextStyle::subheadline);
    EXPECT_EQ(Constants::Properties::sectionTitleFont(), TextStyle::headline);

    Constants::adjustForOSVersion();
    EXPECT_EQ(Constants::UI::cornerRadius(), 0.0);
    EXPECT_EQ(Constants::Tools::labelFont(), TextStyle::headline);
    EXPECT_EQ(Constants::Properties::sectionTitleFont(), TextStyle::headline);

    // The second call must change nothing. The label font has already moved from subheadline to
    // headline, and an adjustment that stepped on from the current value would show here.
    Constants::adjustForOSVersion();
    EXPECT_EQ(Constants::UI::cornerRadius(), 0.0);
    EXPECT_EQ(Constants::Tools::labelFont(), TextStyle::headline);
}

} // namespace
} // namespace mbw
