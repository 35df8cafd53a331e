/*
 * Checks that measured text width is zero for empty text and grows with length and point size.
 */
#include "MBWShared2/Utils/Text.h"

#include <QFont>

#include <gtest/gtest.h>

namespace mbw {
namespace {

TEST(WidthOfString, GrowsWithTheTextAndTheFont) {
    QFont small;
    small.setPointSizeF(10);
    QFont large = small;
    large.setPointSizeF(40);

    EXPECT_EQ(widthOfString("", small), 0.0);
    const qreal one = widthOfString("W", small);
    EXPECT_GT(one, 0.0);
    // Four letters against a factor of three leaves room for rounding in the font's metrics.
    EXPECT_GT(widthOfString("WWWW", small), 3 * one);
    EXPECT_GT(widthOfString("WWWW", large), 3 * widthOfString("WWWW", small));
}

} // namespace
} // namespace mbw
