#include "MBWVideo2/Composition/Layers/Rendering/LayerRenderer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LayerSnapshot.h"

#include "MBWVideo2/Composition/Layers/Preview/tests/PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mbw;
using platform::MediaTime;
using platform::VideoFrame;

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kGreen = 0xFF00FF00u;

// A 40 x 20 blue root with a red 10 x 5 layer at its bottom-left corner and a green one at its top-right, in the
// layers' bottom-left coordinates, drawn from snapshots as the render thread draws them.
class TreeRendering : public ::testing::Test {
protected:
    void SetUp() override {
        root->setFrame(QRectF(0, 0, 40, 20));
        root->setBackgroundColor(Qt::blue);
        bottomLeft->setFrame(QRectF(0, 0, 10, 5));
        bottomLeft->setBackgroundColor(Qt::red);
        topRight->setFrame(QRectF(30, 15, 10, 5));
        topRight->setBackgroundColor(Qt::green);
        root->addSublayer(bottomLeft);
        root->addSublayer(topRight);
    }

    std::shared_ptr<platform::PixelBuffer> draw(LayerRenderer& renderer) {
        const auto snapshot = platform::LayerSnapshot::take(*root);
        return renderer.renderSnapshotToTexture(*snapshot, snapshot->sample(clock.now()), clock.now());
    }

    VideoFrame renderOne(LayerRenderer& renderer) { return renderer.convertTextureToCMSampleBuffer(draw(renderer)); }

    platform::VirtualClock clock;
    std::shared_ptr<platform::Layer> root = platform::Layer::make(QStringLiteral("base2"));
    std::shared_ptr<platform::Layer> bottomLeft = platform::Layer::make();
    std::shared_ptr<platform::Layer> topRight = platform::Layer::make();
    LayerRenderer renderer;
};

} // namespace

// The layers' origin is the bottom left; the frame's rows run top to bottom.
TEST_F(TreeRendering, TheTreeIsDrawnWithItsBottomLeftOriginAtTheFramesBottomLeft) {
    renderer.initializeRenderer(QSizeF(40, 20));
    const VideoFrame frame = renderOne(renderer);
    ASSERT_FALSE(frame.isNull());
    ASSERT_EQ(frame.buffer()->size(), QSize(40, 20));
    using preview_test::pixel;
    EXPECT_EQ(pixel(*frame.buffer(), 0, 19), kRed);   // bottom-left pixel
    EXPECT_EQ(pixel(*frame.buffer(), 9, 15), kRed);
    EXPECT_EQ(pixel(*frame.buffer(), 0, 14), kBlue);  // just above the red layer
    EXPECT_EQ(pixel(*frame.buffer(), 39, 0), kGreen); // top-right pixel
    EXPECT_EQ(pixel(*frame.buffer(), 30, 4), kGreen);
    EXPECT_EQ(pixel(*frame.buffer(), 29, 0), kBlue);
    EXPECT_EQ(pixel(*frame.buffer(), 0, 0), kBlue);   // top-left
    // As a picture (top-left origin) the same holds.
    const QImage image = frame.image();
    EXPECT_EQ(image.pixelColor(0, 19), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(39, 0), QColor(Qt::green));
}

TEST_F(TreeRendering, FramesLastOneFrameAtTheRate) {
    renderer.initializeRenderer(QSizeF(40, 20));
    struct Case {
        double rate;
        MediaTime duration;
    };
    for (const Case& c : {Case{24, MediaTime::make(1, 24)}, Case{30, MediaTime::make(1, 30)},
                          Case{60, MediaTime::make(1, 60)}, Case{29.97, MediaTime::make(3003, 90000)}}) {
        renderer.setFrameRate(c.rate);
        const VideoFrame frame = renderOne(renderer);
        EXPECT_EQ(frame.duration(), c.duration) << c.rate;
        if (c.rate == std::floor(c.rate)) {
            EXPECT_EQ(frame.duration().timescale(), std::int32_t(c.rate)) << c.rate; // exact, not rounded
        }
    }
    // Rates far above any timescale of 90 kHz still last a positive time close to one frame, never zero.
    for (const double rate : {123456.0, 1.0e9, 250000.5}) {
        renderer.setFrameRate(rate);
        const MediaTime duration = renderOne(renderer).duration();
        EXPECT_GT(duration.value(), 0) << rate;
        EXPECT_NEAR(duration.seconds() * rate, 1.0, 0.01) << rate;
    }
    renderer.setFrameRate(1.0e300);
    EXPECT_EQ(renderOne(renderer).duration(), MediaTime::make(1, 1000000000)); // the shortest there is
    renderer.setFrameRate(29.97);
    // Rates that are no positive number keep the last one.
    for (const double rate : {0.0, -24.0, std::nan(""), double(INFINITY)}) {
        renderer.setFrameRate(rate);
        EXPECT_EQ(renderer.frameRate(), 29.97) << rate;
    }
}

TEST_F(TreeRendering, FramesAreStampedInMillisecondsOfTheHostClockUnlessGivenATime) {
    renderer.initializeRenderer(QSizeF(40, 20));
    const VideoFrame now = renderOne(renderer);
    EXPECT_EQ(now.presentationTime().timescale(), 1000);
    EXPECT_TRUE(now.presentationTime().isNumeric());
    const VideoFrame given = renderer.convertTextureToCMSampleBuffer(draw(renderer), MediaTime::make(5, 1));
    EXPECT_EQ(given.presentationTime(), MediaTime::make(5, 1));
}

// Frames are drawn straight into the converter's pooled buffers: one buffer serves a stream of frames that are
// let go in turn, and the rendered buffer is the frame's.
TEST_F(TreeRendering, FramesComeFromThePoolWithoutACopy) {
    renderer.initializeRenderer(QSizeF(40, 20));
    for (int i = 0; i < 10; ++i) {
        auto texture = draw(renderer);
        const platform::PixelBuffer* drawn = texture.get();
        const VideoFrame frame = renderer.convertTextureToCMSampleBuffer(std::move(texture));
        EXPECT_EQ(frame.buffer().get(), drawn);
    }
    const auto statistics = renderer.sampleBufferConverter()->pool().statistics();
    EXPECT_EQ(statistics.allocations, 1);
    EXPECT_EQ(statistics.reuses, 9);
}

// The snapshot's root is the frame, whatever its bounds: a frame of a fractional size is truncated to whole pixels,
// and a root of another size is stretched over it (the periodic renderer gives the root the render size).
TEST_F(TreeRendering, TheSizeIsTruncatedForTheFrameAndTheRootStretchedOverIt) {
    renderer.initializeRenderer(QSizeF(64.6, 36.4));
    const VideoFrame frame = renderOne(renderer);
    ASSERT_EQ(frame.buffer()->size(), QSize(64, 36));
    // 40 x 20 onto 64 x 36: the red 10 x 5 corner becomes 16 x 9.
    EXPECT_EQ(preview_test::pixel(*frame.buffer(), 15, 27), kRed);
    EXPECT_EQ(preview_test::pixel(*frame.buffer(), 17, 27), kBlue);
    EXPECT_EQ(preview_test::pixel(*frame.buffer(), 63, 0), kGreen);
}

TEST_F(TreeRendering, ReinitialisingWithAnotherSizeLeavesEarlierFramesAsTheyWere) {
    renderer.initializeRenderer(QSizeF(40, 20));
    const VideoFrame before = renderOne(renderer);
    renderer.initializeRenderer(QSizeF(80, 40));
    const VideoFrame after = renderOne(renderer);
    EXPECT_EQ(before.buffer()->size(), QSize(40, 20));
    EXPECT_EQ(after.buffer()->size(), QSize(80, 40));
    EXPECT_EQ(preview_test::pixel(*after.buffer(), 0, 39), kRed);
}

TEST_F(TreeRendering, WithoutARendererNothingIsDrawnAndEachCallSaysSo) {
    preview_test::LogCapture log({{V2Logging::layers, V2Logging::setLayers}});
    EXPECT_EQ(draw(renderer), nullptr); // before initialising
    renderer.initializeRenderer(QSizeF(40, 20));
    renderer.cleanUp();
    EXPECT_EQ(draw(renderer), nullptr);
    EXPECT_EQ(draw(renderer), nullptr);
    EXPECT_EQ(log.texts(), std::vector<std::string>(3, "No renderer; ignored"));
    EXPECT_EQ(renderer.renderSize(), QSizeF(40, 20)); // the size stays
    EXPECT_EQ(renderer.sampleBufferConverter(), nullptr);
    EXPECT_THROW(renderer.convertTextureToCMSampleBuffer(platform::PixelBuffer::make(4, 4)), std::logic_error);
}

// A snapshot keeps what it showed: the tree's owner may let go of it, or change it, after the snapshot was taken.
TEST_F(TreeRendering, ASnapshotDrawsWhatItTookAfterTheTreeIsChangedOrGone) {
    renderer.initializeRenderer(QSizeF(40, 20));
    const auto snapshot = platform::LayerSnapshot::take(*root);
    bottomLeft->setBackgroundColor(Qt::green);
    std::weak_ptr<platform::Layer> watch = root;
    root.reset();
    bottomLeft.reset();
    topRight.reset();
    ASSERT_TRUE(watch.expired());
    const auto texture = renderer.renderSnapshotToTexture(*snapshot, snapshot->sample(clock.now()), clock.now());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(preview_test::pixel(*texture, 0, 19), kRed);
    EXPECT_EQ(preview_test::pixel(*texture, 39, 0), kGreen);
}

TEST_F(TreeRendering, CleanUpThenInitialiseRendersAgain) {
    renderer.initializeRenderer(QSizeF(40, 20));
    renderOne(renderer);
    renderer.cleanUp();
    renderer.initializeRenderer(QSizeF(40, 20));
    ASSERT_NE(renderer.sampleBufferConverter(), nullptr);
    const VideoFrame frame = renderOne(renderer);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(preview_test::pixel(*frame.buffer(), 39, 0), kGreen);
}

TEST_F(TreeRendering, ASizeNoFrameCanHaveLeavesNoRenderer) {
    for (const QSizeF size : {QSizeF(0, 20), QSizeF(0.5, 0.5), QSizeF(40, -1), QSizeF(NAN, 20), QSizeF(40, 20000)}) {
        LayerRenderer fresh;
        EXPECT_THROW(fresh.initializeRenderer(size), std::invalid_argument) << size.width() << "x" << size.height();
        EXPECT_EQ(fresh.layerRenderer(), nullptr);
        EXPECT_EQ(draw(fresh), nullptr);
    }
}
