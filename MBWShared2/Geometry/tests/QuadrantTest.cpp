// The conversions that read the current screens.
#include "MBWShared2/Geometry/Geometry.h"
#include "MBWShared2/Screens/tests/FakeScreensFixture.h"

#include <gtest/gtest.h>

using mbw::testing::makeScreen;

class ScreenQuadrantTest : public mbw::testing::FakeScreensFixture {};

TEST_F(ScreenQuadrantTest, ToQuad1FlipsAgainstTheReferenceScreenNotTheFirst) {
    // The reference screen is the second in the list, 900 high, so y becomes 900 - 0 - 50 = 850.
    // Flipping against the first would give 1030. A second flip restores the original.
    attach({makeScreen(1, QRectF(1440, 0, 1920, 1080)), makeScreen(2, QRectF(0, 0, 1440, 900))}, 2);
    const QRectF rect(100, 0, 200, 50);
    const auto flipped = mbw::toQuad1(rect);
    ASSERT_TRUE(flipped.has_value());
    EXPECT_EQ(*flipped, QRectF(100, 850, 200, 50));
    EXPECT_EQ(mbw::toQuad1(*flipped), rect);
}

TEST_F(ScreenQuadrantTest, RelativeConversionsUseTheScreenOwningMostOfTheRectangle) {
    // The first rectangle lies on the right-hand screen: x is 1540 - 1440 = 100 and the flipped y
    // is 1080 - 980 - 100 = 0. The straddling one has 140 of its 200 units of width on the left
    // screen, so that height applies: 900 - 100 - 100 = 700.
    attach({makeScreen(1, QRectF(0, 0, 1440, 900)), makeScreen(2, QRectF(1440, 0, 1920, 1080))}, 1);
    EXPECT_EQ(mbw::toQuad4RelativeFromQuad1Absolute(QRectF(1540, 980, 100, 100)), QRectF(100, 0, 100, 100));
    EXPECT_EQ(mbw::toQuad1Relative(QRectF(1540, 980, 100, 100)), QRectF(100, 980, 100, 100));
    // Mostly on the first screen, partly on the second.
    EXPECT_EQ(mbw::toQuad4RelativeFromQuad1Absolute(QRectF(1300, 100, 200, 100)), QRectF(1300, 700, 200, 100));
}

TEST_F(ScreenQuadrantTest, NoOwningOrReferenceScreenGivesNoResult) {
    attach({makeScreen(1, QRectF(0, 0, 1440, 900))}, 1);
    const QRectF outside(5000, 5000, 10, 10);
    EXPECT_EQ(mbw::toQuad1Relative(outside), std::nullopt);
    EXPECT_EQ(mbw::toQuad4RelativeFromQuad1Absolute(outside), std::nullopt);
    // This flip needs no owning screen, only the reference height: 900 - 5000 - 10 = -4110.
    EXPECT_EQ(mbw::toQuad1(outside), QRectF(5000, -4110, 10, 10)) << "the reference screen still exists";

    // With no screens and no reference, even the absolute flip has no height to work from.
    attach({}, std::nullopt);
    EXPECT_EQ(mbw::toQuad1(QRectF(0, 0, 10, 10)), std::nullopt);
    EXPECT_EQ(mbw::toQuad1Relative(QRectF(0, 0, 10, 10)), std::nullopt);
    EXPECT_EQ(mbw::toQuad4RelativeFromQuad1Absolute(QRectF(0, 0, 10, 10)), std::nullopt);
}
