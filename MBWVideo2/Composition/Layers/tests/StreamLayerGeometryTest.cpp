#include "MBWVideo2/Composition/Layers/StreamLayerGeometry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace mbw {
namespace {

struct PlacementCase {
    const char* what;
    QSizeF canvas;           // the render size, also the base layer's frame
    StreamPlacement stream;
    QPointF centre;          // bottom-left origin
    QRectF frame;            // bottom-left origin
    QRectF topLeft;          // the same rectangle as a picture of the canvas shows it
};

void PrintTo(const PlacementCase& row, std::ostream* out) { *out << row.what; }

class PlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTable, OffsetAndScaleToFrame) {
    const PlacementCase& row = GetParam();
    // The view size is the canvas: bounds are the stream's own size.
    const StreamLayerGeometry geometry = streamLayerGeometry(row.stream, row.canvas, row.canvas, row.canvas);
    EXPECT_EQ(geometry.boundsSize, row.stream.size);
    EXPECT_EQ(geometry.centre, row.centre);
    EXPECT_EQ(frameInCanvas(geometry), row.frame);
    EXPECT_EQ(topLeftRect(frameInCanvas(geometry), row.canvas.height()), row.topLeft);
}

INSTANTIATE_TEST_SUITE_P(
    StreamLayerGeometry, PlacementTable,
    ::testing::Values(
        PlacementCase{"FullCanvas", {1920, 1080}, {{1920, 1080}, {0, 0}, {1, 1}},
                      {960, 540}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        // Positive offset height moves toward y = 0: down the picture.
        PlacementCase{"RightAndDown1080", {1920, 1080}, {{1280, 720}, {0.25, 0.1}, {0.5, 0.5}},
                      {1440, 432}, {1120, 252, 640, 360}, {1120, 468, 640, 360}},
        PlacementCase{"RightAndDown720", {1280, 720}, {{1280, 720}, {0.25, 0.1}, {0.3, 0.3}},
                      {960, 288}, {768, 180, 384, 216}, {768, 324, 384, 216}},
        // (-0.5, -0.5) is the top left corner of the picture: y = 2160 in the bottom-left canvas.
        PlacementCase{"TopLeftCorner2160", {3840, 2160}, {{800, 600}, {-0.5, -0.5}, {1, 1}},
                      {0, 2160}, {-400, 1860, 800, 600}, {-400, -300, 800, 600}},
        PlacementCase{"BottomRightPortrait", {1080, 1920}, {{200, 100}, {0.5, 0.5}, {2, 1}},
                      {1080, 0}, {880, -50, 400, 100}, {880, 1870, 400, 100}}),
    [](const auto& info) { return info.param.what; });

TEST(StreamLayerGeometry, ViewSizeScalesTheBounds) {
    const StreamPlacement camera{{1280, 720}, {0, 0}, {1, 1}};
    const QSizeF canvas(1920, 1080);
    // A zero view size shrinks every stream to nothing: the layout must not use one.
    EXPECT_EQ(streamLayerGeometry(camera, canvas, canvas, QSizeF(0, 0)).boundsSize, QSizeF(0, 0));
    EXPECT_EQ(streamLayerGeometry(camera, canvas, canvas, QSizeF(960, 540)).boundsSize, QSizeF(640, 360));
    // A 0 x 0 render size leaves the size unchanged.
    EXPECT_EQ(streamLayerGeometry(camera, QSizeF(0, 0), canvas, QSizeF(0, 0)).boundsSize, QSizeF(1280, 720));
}

TEST(StreamLayerGeometry, CentreUsesTheBaseFrameAndTheRenderSize) {
    // Before the base layer has its frame, only the offset counts.
    const StreamPlacement stream{{100, 100}, {0.25, 0.1}, {1, 1}};
    EXPECT_EQ(streamLayerGeometry(stream, QSizeF(1920, 1080), QSizeF(0, 0), QSizeF(1920, 1080)).centre,
              QPointF(480, -108));
}

TEST(StreamLayerGeometry, NegativeScaleGivesANormalisedFrame) {
    const StreamLayerGeometry flipped{QSizeF(100, 50), QSizeF(-1, 1), QPointF(200, 100)};
    EXPECT_EQ(frameInCanvas(flipped), QRectF(150, 75, 100, 50));
}

struct TimingCase {
    const char* what;
    double elapsed;
    QRectF frame;
};

void PrintTo(const TimingCase& row, std::ostream* out) { *out << row.what; }

class TimingTable : public ::testing::TestWithParam<TimingCase> {};

// Full canvas to a half-scale 1280 x 720 picture right of and below the centre: the size, the scale and the centre
// each move linearly; at half time bounds 1600 x 900, scale 0.75, centre (1200, 486): a 1200 x 675 frame.
TEST_P(TimingTable, EachPartMovesLinearly) {
    const StreamLayerGeometry from{QSizeF(1920, 1080), QSizeF(1, 1), QPointF(960, 540)};
    const StreamLayerGeometry to{QSizeF(1280, 720), QSizeF(0.5, 0.5), QPointF(1440, 432)};
    EXPECT_EQ(frameInCanvas(geometryDuringAnimation(from, to, GetParam().elapsed, 1.0)), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(StreamLayerGeometry, TimingTable,
                         ::testing::Values(TimingCase{"Start", 0.0, {0, 0, 1920, 1080}},
                                           TimingCase{"Half", 0.5, {600, 148.5, 1200, 675}},
                                           TimingCase{"Full", 1.0, {1120, 252, 640, 360}},
                                           TimingCase{"After", 3.0, {1120, 252, 640, 360}},
                                           TimingCase{"Before", -1.0, {0, 0, 1920, 1080}}),
                         [](const auto& info) { return info.param.what; });

TEST(StreamLayerGeometry, ZeroDurationIsAtTheEnd) {
    const StreamLayerGeometry from{QSizeF(1, 1), QSizeF(1, 1), QPointF(0, 0)};
    const StreamLayerGeometry to{QSizeF(2, 2), QSizeF(1, 1), QPointF(10, 10)};
    EXPECT_EQ(frameInCanvas(geometryDuringAnimation(from, to, 0.0, 0.0)), QRectF(9, 9, 2, 2));
}

} // namespace
} // namespace mbw
