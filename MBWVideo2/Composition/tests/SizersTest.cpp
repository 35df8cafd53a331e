#include "MBWVideo2/Composition/Sizers.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <memory>

namespace mbw {
namespace {

using Edges = EdgeBoundPositioner::Edges;

const QSizeF kCanvas(1920, 1080);
const QSizeF kPlaced(400, 300);
// Distinct on every side, so a row shows which padding an axis uses: QMarginsF is (left, top, right, bottom).
const QMarginsF kPadding(/*left*/ 20, /*top*/ 10, /*right*/ 40, /*bottom*/ 30);

struct EdgeCase {
    const char* what;
    Edges edges;
    QPointF origin; // with kPadding
};

void PrintTo(const EdgeCase& row, std::ostream* out) { *out << row.what; }

class EdgeTable : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTable, OriginInCanvasBottomLeftOrigin) {
    const EdgeCase& row = GetParam();
    EXPECT_EQ(EdgeBoundPositioner(kPadding, row.edges).originFor(kPlaced, kCanvas), row.origin);
}

// Centred x = 960 - 200 = 760, centred y = 540 - 150 = 390; left x = 20, right x = 1920 - (400 + 40) = 1480;
// bottom y = 30, top y = 1080 - (300 + 10) = 770 (the top edge is the canvas's maximum y).
INSTANTIATE_TEST_SUITE_P(EdgeBoundPositioner, EdgeTable,
                         ::testing::Values(EdgeCase{"Default", Edges::defaultEdge, {760, 390}},
                                           EdgeCase{"Center", Edges::center, {760, 390}},
                                           EdgeCase{"Top", Edges::top, {760, 770}},
                                           EdgeCase{"TopRight", Edges::topRight, {1480, 770}},
                                           EdgeCase{"Right", Edges::right, {1480, 390}},
                                           EdgeCase{"BottomRight", Edges::bottomRight, {1480, 30}},
                                           EdgeCase{"Bottom", Edges::bottom, {760, 30}},
                                           EdgeCase{"BottomLeft", Edges::bottomLeft, {20, 30}},
                                           EdgeCase{"Left", Edges::left, {20, 390}},
                                           EdgeCase{"TopLeft", Edges::topLeft, {20, 770}}),
                         [](const auto& info) { return info.param.what; });

TEST(EdgeBoundPositioner, PaddingOnEverySideAndNone) {
    EXPECT_EQ(EdgeBoundPositioner(QMarginsF(10, 10, 10, 10), Edges::topRight).originFor(kPlaced, kCanvas),
              QPointF(1510, 770));
    const EdgeBoundPositioner unpadded(Edges::bottomLeft);
    EXPECT_EQ(unpadded.padding, QMarginsF());
    EXPECT_EQ(unpadded.originFor(kPlaced, kCanvas), QPointF(0, 0));
    // Larger than the canvas: a negative origin, no clamping.
    EXPECT_EQ(EdgeBoundPositioner(Edges::center).originFor(QSizeF(2000, 1200), kCanvas), QPointF(-40, -60));
}

TEST(RelativePositioner, OriginFromFractionsOfCanvasAndSize) {
    // Bottom right corner of the rectangle at the bottom right of the canvas.
    EXPECT_EQ(RelativePositioner(QPointF(1, 0), QPointF(1, 0)).originFor(kPlaced, kCanvas), QPointF(1520, 0));
    // The default anchor is the centre; relativeScale plays no part in the origin.
    const RelativePositioner centred(0.25, QPointF(0.5, 0.5));
    EXPECT_EQ(centred.anchorPoint, QPointF(0.5, 0.5));
    EXPECT_EQ(centred.originFor(kPlaced, kCanvas), QPointF(760, 390));
    EXPECT_EQ(RelativePositioner(QPointF(0, 0), QPointF(0, 0)).relativeScale, 1.0);
}

TEST(RelativePositioner, RelativeToUsesTheSourceAsCanvas) {
    // q = 960 x 540; origin (1920 * 0.75 - 960 * 0.5, 1080 * 0.25 - 540 * 0.5) = (960, 0).
    const RelativePositioner positioner(0.5, QPointF(0.75, 0.25));
    EXPECT_EQ(positioner.relativeTo(kCanvas), QRectF(960, 0, 960, 540));
    EXPECT_EQ(RelativePositioner(2.0, QPointF(0, 0), QPointF(0, 0)).relativeTo(QSizeF(10, 20)),
              QRectF(0, 0, 20, 40));
}

TEST(Sizers, FixedAndRelative) {
    const FixedSizing fixed = FixedSizing::withAspectRatio(640, 16.0 / 9.0);
    EXPECT_EQ(fixed.size, QSizeF(640, 360));
    EXPECT_EQ(fixed.destSizeForSource(QSizeF(1, 1)), QRectF(0, 0, 640, 360));
    EXPECT_EQ(FixedSizing(QSizeF(3, 4)).destSizeForSource(kCanvas), QRectF(0, 0, 3, 4));
    EXPECT_TRUE(std::isinf(FixedSizing::withAspectRatio(640, 0).size.height()));
    EXPECT_EQ(RelativeSizer(0.5).destSizeForSource(kCanvas), QRectF(0, 0, 960, 540));
}

struct FrameCase {
    const char* what;
    std::shared_ptr<Sizer> sizer;
    std::shared_ptr<Positioner> positioner;
    QRectF frame; // for a 1920 x 1080 source
};

void PrintTo(const FrameCase& row, std::ostream* out) { *out << row.what; }

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, FrameForSource) {
    const FrameCase& row = GetParam();
    EXPECT_EQ(SizerAndPositioner(row.sizer, row.positioner).frameForSource(kCanvas), row.frame);
}

// A sizer whose rectangle has an origin of its own: kept when nothing positions it.
class OffsetSizer : public Sizer {
public:
    QRectF destSizeForSource(const QSizeF& source) const override {
        return QRectF(5, 6, source.width() / 4, source.height() / 4);
    }
};

INSTANTIATE_TEST_SUITE_P(
    SizerAndPositioner, FrameTable,
    ::testing::Values(
        FrameCase{"HalfCentred", std::make_shared<RelativeSizer>(0.5),
                  std::make_shared<EdgeBoundPositioner>(Edges::center), {480, 270, 960, 540}},
        FrameCase{"NeitherIsTheSource", nullptr, nullptr, {0, 0, 1920, 1080}},
        FrameCase{"SizerOriginKept", std::make_shared<OffsetSizer>(), nullptr, {5, 6, 480, 270}},
        FrameCase{"PositionerOnly", nullptr, std::make_shared<EdgeBoundPositioner>(Edges::topRight),
                  {0, 0, 1920, 1080}},
        FrameCase{"FixedInTopLeft", std::make_shared<FixedSizing>(400, 300),
                  std::make_shared<EdgeBoundPositioner>(QMarginsF(10, 10, 10, 10), Edges::topLeft),
                  {10, 770, 400, 300}},
        // The positioner may itself be a sizer: only its origin counts here.
        FrameCase{"RelativePositionerOrigin", std::make_shared<FixedSizing>(400, 300),
                  std::make_shared<RelativePositioner>(3.0, QPointF(1, 1), QPointF(1, 1)), {1520, 780, 400, 300}}),
    [](const auto& info) { return info.param.what; });

} // namespace
} // namespace mbw
