/*
 * Checks the point, size and rectangle functions against values worked out by hand, mostly at the
 * edges: NaN, negative zero, exact tolerances, halves and the limits of 64 bits. Larger groups run
 * from tables whose rows are named through SCOPED_TRACE, so a failure tells which row broke. Each
 * screen conversion is given its frame, so no display is needed. EXPECT_EQ on Qt's floating-point
 * types uses their fuzzy ==.
 */
#include "MBWShared2/Geometry/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(PointGeometry, EqualToWithinTolerance) {
    struct Case {
        const char* what;
        QPointF point;
        std::optional<QPointF> other;
        double tolerance;
        bool expected;
    };
    // The second row uses 1, 1.5 and 0.5 because binary floating point holds them exactly; the
    // difference is then precisely the tolerance, which must still pass.
    const Case cases[] = {
        {"both coordinates within", {1, 1}, QPointF(1.4, 0.7), 0.5, true},
        {"exactly at the tolerance", {1, 1}, QPointF(1.5, 0.5), 0.5, true},
        {"y outside", {1, 1}, QPointF(1.4, 0.4), 0.5, false},
        {"absent other", {1, 1}, std::nullopt, 100, false},
        {"NaN on this side equals anything", {kNaN, kNaN}, QPointF(1e9, -1e9), 0, true},
        {"NaN on the other side", {1, 1}, QPointF(kNaN, 1), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mbw::equalTo(c.point, c.other, c.tolerance), c.expected);
    }
}

TEST(PointGeometry, Quadrant4FlipAndItsTransforms) {
    EXPECT_EQ(mbw::toQuad4(QPointF(10, 20), 900), QPointF(10, 880));
    const QTransform to = mbw::transformToQuadrant4(900);
    const QTransform from = mbw::transformFromQuadrant4(900);
    // The points cover the origin, the inside and one beyond the height, where (−5, 1000) flips to
    // y = −100 and must still come back.
    for (const QPointF p : {QPointF(0, 0), QPointF(10, 20), QPointF(-5, 1000)}) {
        SCOPED_TRACE(p.x());
        EXPECT_EQ(to.map(p), mbw::toQuad4(p, 900));
        EXPECT_EQ(from.map(to.map(p)), p);
    }
    EXPECT_TRUE(mbw::hasNaN(QPointF(0, kNaN)));
    EXPECT_FALSE(mbw::hasNaN(QPointF(kInf, 0)));
}

TEST(SizeGeometry, EmptyMeansBothSidesZero) {
    EXPECT_TRUE(mbw::isEmpty(QSizeF(0, 0)));
    EXPECT_TRUE(mbw::isEmpty(QSizeF(-0.0, 0)));
    EXPECT_FALSE(mbw::isEmpty(QSizeF(0, 5)));
    EXPECT_FALSE(mbw::isEmpty(QSizeF(5, 0)));
    EXPECT_FALSE(mbw::isEmpty(QSizeF(-1, -1))) << "QSizeF::isEmpty would say yes";
}

TEST(SizeGeometry, ArithmeticWhereItIsEasyToSlip) {
    EXPECT_EQ(mbw::max(QSizeF(kNaN, 5), QSizeF(3, kNaN)), QSizeF(3, 5)) << "a NaN loses to a number";
    EXPECT_EQ(mbw::max(QSizeF(1, 5), QSizeF(3, 2)), QSizeF(3, 5));
    // QMarginsF takes left, top, right, bottom, so the top is 5 and the bottom 20: the origin is
    // (10, 20) and the size 100 − 30 by 50 − 5.
    EXPECT_EQ(mbw::insetWidthHeightBy(QSizeF(100, 50), QMarginsF(10, 5, 30, 20)), QRectF(10, 20, 70, 45))
        << "left and bottom move the origin only";
    EXPECT_EQ(mbw::midPoint(QSizeF(30, 40)), QPointF(15, 20));
    EXPECT_TRUE(std::isinf(mbw::aspectRatio(QSizeF(16, 0))));
    EXPECT_EQ(mbw::divide(QSizeF(1920, 1080), QSizeF(2, 4)), QSizeF(960, 270));
    EXPECT_EQ(mbw::multiply(QSizeF(2, 3), QPointF(4, 5)), QSizeF(8, 15));
    EXPECT_EQ(mbw::kSizeOne, QSizeF(1, 1));
}

TEST(SizeGeometry, TextRoundsThroughAFloatHalfToEvenWithoutGrouping) {
    struct Case {
        QSizeF size;
        const char* expected;
    };
    // The pairs 0.5 and 1.5, then 2.5 and 3.5, tell half-to-even from half-up, which would give 1
    // and 3 for the first of each pair. 16777217 has no exact float and drops to 16777216, which
    // proves the narrowing; 1000000 would show a group separator.
    const Case cases[] = {
        {{1920, 1080}, "1920x1080"},
        {{0.5, 1.5}, "0x2"},
        {{2.5, 3.5}, "2x4"},
        {{2.5000000001, 719.5}, "2x720"}, // a double just above 2.5 is 2.5 as a float
        {{16777217, 1000000}, "16777216x1000000"},
        {{-3.5, 0}, "-4x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(mbw::asString(c.size), QString::fromLatin1(c.expected));
    }
}

TEST(SizeGeometry, NamedFrameSizesMatchWithinOnePixelInTableOrder) {
    struct Case {
        QSizeF size;
        const char* name; // null: none
        const char* humanReadable;
    };
    // 1921 × 1081 is off by exactly 1 on both sides and matches, while 1922 is off by 2 and does
    // not. For NaN × 1080 the height alone decides, and Full HD comes before 2K Video. Rows with
    // NaN leave the text null, which skips that check.
    const Case cases[] = {
        {{1280, 720}, "High Definition", "High Definition - 1280x720"},
        {{719.5, 576.4}, "Half HD", "Half HD - 720x576"},
        {{1921, 1081}, "Full HD", "Full HD - 1921x1081"},
        {{1922, 1080}, nullptr, "1922x1080"},
        {{2048, 1080}, "2K Video", "2K Video - 2048x1080"},
        {{7680, 4320}, "8K Video", "8K Video - 7680x4320"},
        {{1000, 1000}, nullptr, "1000x1000"},
        {{kNaN, kNaN}, "Half HD", nullptr}, // NaN passes every tolerance test: the first row
        {{kNaN, 1080}, "Full HD", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.humanReadable ? c.humanReadable : c.name);
        const auto described = mbw::closestDescribedFrameSize(c.size);
        if (c.name) {
            // ASSERT leaves the test here, so the empty optional is not dereferenced on the next
            // line.
            ASSERT_TRUE(described.has_value());
            EXPECT_EQ(described->name, QString::fromLatin1(c.name));
        } else {
            EXPECT_FALSE(described.has_value());
        }
        if (c.humanReadable) {
            EXPECT_EQ(mbw::humanReadableString(c.size), QString::fromLatin1(c.humanReadable));
        }
    }
}

TEST(SizeGeometry, FrameSizeTableOrder) {
    const auto sizes = mbw::humanReadableFrameSizes();
    QStringList names;
    for (const auto& row : sizes)
        names << row.name;
    EXPECT_EQ(names, QStringList({"Half HD", "High Definition", "Full HD", "Quad HD", "2K Video", "4K Video",
                                  "8K Video"}));
    // Ties the fifth name to its size; it is narrower than the row before it, so sorting the table
    // by width would break this.
    EXPECT_EQ(sizes[4].size, QSizeF(2048, 1080));
}

TEST(SizeGeometry, HashValueTruncatesAndStaysDefinedOutOfRange) {
    struct Case {
        const char* what;
        QSizeF size;
        std::int64_t expected;
    };
    // The fractional rows compute −18.3 and 18.7, so rounding down or to nearest would fail one of
    // them. 1e18 × 37 is past 2^63 and gives 0. The last two rows set the width to 0 so that the
    // height alone is the value: the largest double below 2^63, then −2^63 itself.
    const Case cases[] = {
        {"whole numbers", {1920, 1080}, 1920 * 37 + 1080},
        {"toward zero, negative", {-0.5, 0.2}, -18},
        {"toward zero, positive", {0.5, 0.2}, 18},
        {"negative zero", {-0.0, -0.0}, 0},
        {"NaN", {kNaN, 1}, 0},
        {"infinite", {kInf, 1}, 0},
        {"beyond 64 bits", {1e18, 0}, 0},
        {"largest that fits", {0, 9223372036854774784.0}, 9223372036854774784LL},
        {"smallest that fits", {0, -9223372036854775808.0}, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mbw::hashValue(c.size), c.expected);
    }
}

TEST(SizeGeometry, SetsOfSizesCountNegativeZeroAsZeroAndCompareExactly) {
    std::unordered_set<QSizeF, mbw::SizeHash, mbw::SizeEqual> sizes;
    sizes.insert(QSizeF(0, 5));
    sizes.insert(QSizeF(-0.0, 5));
    sizes.insert(QSizeF(1920, 1080));
    // The added 1e-12 is more than the gap between neighbouring doubles near 1080, so this really
    // is a different key. Four inserts leave three entries because only the two zero widths merge.
    sizes.insert(QSizeF(1920, 1080.000000000001)); // QSizeF's fuzzy == would fold this one in
    EXPECT_EQ(sizes.size(), 3u);
    EXPECT_EQ(mbw::SizeHash{}(QSizeF(-0.0, -0.0)), mbw::SizeHash{}(QSizeF(0, 0)));
}

TEST(RectGeometry, StandardisedOrStoredSidesAsEachOperationUses) {
    // The negative width separates the two conventions: midPoint() and divide() keep the sign (10
    // − 15 = −5, −30 / 2 = −15), while area() and the other resizing calls start from 30.
    const QRectF rect(10, 20, -30, 40);
    EXPECT_EQ(mbw::area(rect), 1200);
    EXPECT_EQ(mbw::midPoint(rect), QPointF(-5, 40));
    EXPECT_EQ(mbw::addSize(rect, QSizeF(1, 2)), QRectF(10, 20, 31, 42));
    EXPECT_EQ(mbw::multiplyWidthHeight(rect, 2), QRectF(10, 20, 60, 80));
    EXPECT_EQ(mbw::multiplyWidthBy(rect, 2), QRectF(10, 20, 60, 40));
    EXPECT_EQ(mbw::multiplyBy(rect, QSizeF(2, 0.5)), QRectF(10, 20, 60, 20));
    EXPECT_EQ(mbw::divide(rect, QSizeF(2, 4)), QRectF(10, 20, -15, 10));
    EXPECT_EQ(mbw::makeRect(1, 2, QSizeF(3, 4)), QRectF(1, 2, 3, 4));
    EXPECT_TRUE(mbw::equalTo(rect, QRectF(10.4, 20, 30, 40.4), 0.5)) << "sides compared standardised";
    EXPECT_FALSE(mbw::equalTo(rect, QRectF(11, 20, -30, 40), 0.5));
    EXPECT_TRUE(mbw::hasNaN(QRectF(0, 0, 0, kNaN)));
    EXPECT_EQ(mbw::asString(QRectF(0, 0, 1920, 1080)), QStringLiteral("[0x0 - 1920x1080]"));
    EXPECT_EQ(mbw::asString(rect), QStringLiteral("[10x20 - 30x40]"));
}

TEST(RectGeometry, QuadrantFlipsAgainstAGivenFrame) {
    const QRectF screen(0, 0, 1440, 900);
    const QRectF rect(100, 0, 200, 50);
    EXPECT_EQ(mbw::toQuad1(rect, screen), QRectF(100, 850, 200, 50));
    EXPECT_EQ(mbw::toQuad1(mbw::toQuad1(rect, screen), screen), rect) << "its own inverse";
    // A frame that does not start at 0 shows that its y counts: 900 − (0 − 100) − 10 = 990.
    EXPECT_EQ(mbw::toQuad1(QRectF(0, 0, 10, 10), QRectF(0, 100, 1440, 900)), QRectF(0, 990, 10, 10));

    const QRectF second(1440, 0, 1920, 1080);
    // The rectangle touches the top of the second screen, so y is 1080 − 980 − 100 = 0; the next
    // check only shifts the origin and keeps 980.
    EXPECT_EQ(mbw::toQuad4RelativeFromQuad1Absolute(QRectF(1540, 980, 100, 100), second), QRectF(100, 0, 100, 100));
    EXPECT_EQ(mbw::toQuad1Relative(QRectF(1540, 980, 100, 100), second), QRectF(100, 980, 100, 100));
}
