/*
 * Checks the conversion between offsets given as fractions of the render size and offsets in
 * canvas units, in both directions. Each layout is built on a callable that supplies the render
 * size, so the tests vary that callable: a fixed size per table row, a variable changed between
 * calls, and a size with no width.
 */
#include "MBWVideo2/Composition/GenericLayout.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

namespace mbw {
namespace {

struct ConversionCase {
    const char* what;
    QSizeF target;
    QSizeF uniform;
    QSizeF canvas;
};

void PrintTo(const ConversionCase& row, std::ostream* out) { *out << row.what; }

class ConversionTable : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTable, BothWays) {
    const ConversionCase& row = GetParam();
    const GenericLayout layout([target = row.target] { return target; });
    // The view size is still zero here, yet the conversions below give full results: they do not
    // depend on it.
    EXPECT_EQ(layout.viewSize, QSizeF(0, 0));
    const QSizeF canvas = layout.offsetForCanvas(row.uniform);
    EXPECT_DOUBLE_EQ(canvas.width(), row.canvas.width());
    EXPECT_DOUBLE_EQ(canvas.height(), row.canvas.height());
    const QSizeF uniform = layout.uniformOffsetForCanvas(row.canvas);
    EXPECT_DOUBLE_EQ(uniform.width(), row.uniform.width());
    EXPECT_DOUBLE_EQ(uniform.height(), row.uniform.height());
}

// FullHD: 1920 * 0.25 = 480 and 1080 * -0.5 = -540. Portrait would expose swapped axes.
INSTANTIATE_TEST_SUITE_P(GenericLayout, ConversionTable,
                         ::testing::Values(ConversionCase{"FullHD", {1920, 1080}, {0.25, -0.5}, {480, -540}},
                                           ConversionCase{"HD", {1280, 720}, {0.25, -0.5}, {320, -360}},
                                           ConversionCase{"Portrait", {1080, 1920}, {-0.5, 0.5}, {-540, 960}},
                                           ConversionCase{"Centre", {3840, 2160}, {0, 0}, {0, 0}}),
                         [](const auto& info) { return info.param.what; });

TEST(GenericLayout, ReadsTheBindingAtEveryCall) {
    QSizeF target(1920, 1080);
    // Captured by reference, so the assignment below reaches the layout; target must outlive it.
    const GenericLayout layout([&target] { return target; });
    EXPECT_EQ(layout.offsetForCanvas(QSizeF(0.5, 0.5)), QSizeF(960, 540));
    target = QSizeF(1280, 720);
    EXPECT_EQ(layout.offsetForCanvas(QSizeF(0.5, 0.5)), QSizeF(640, 360));
    EXPECT_EQ(layout.uniformOffsetForCanvas(QSizeF(640, 360)), QSizeF(0.5, 0.5));
}

TEST(GenericLayout, ZeroRenderWidthIsNotChecked) {
    const GenericLayout layout([] { return QSizeF(0, 1080); });
    const QSizeF uniform = layout.uniformOffsetForCanvas(QSizeF(10, 540));
    EXPECT_TRUE(std::isinf(uniform.width()));
    EXPECT_DOUBLE_EQ(uniform.height(), 0.5);
    // 0 / 0 gives NaN, which equals nothing, itself included, hence isnan.
    EXPECT_TRUE(std::isnan(layout.uniformOffsetForCanvas(QSizeF(0, 0)).width()));
}

} // namespace
} // namespace mbw
