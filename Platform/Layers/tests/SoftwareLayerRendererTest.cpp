#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/Transaction.h"
#include "Platform/Media/VideoFrame.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kClear = 0x00000000;

// Premultiplied ARGB of one pixel (BGRA in memory reads as 0xAARRGGBB on little-endian). A point outside the
// picture throws: it would read row padding or another row, whatever earlier users of that memory left there.
std::uint32_t pixel(const PixelBuffer& buffer, int x, int y) {
    if (x < 0 || y < 0 || x >= buffer.width() || y >= buffer.height())
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the picture");
    std::uint32_t value;
    std::memcpy(&value, buffer.scanLine(y) + x * 4, 4);
    return value;
}

std::shared_ptr<Layer> solid(QColor color, QRectF frame, double z = 0) {
    auto layer = Layer::make();
    layer->setBackgroundColor(color);
    layer->setFrame(frame);
    layer->setZPosition(z);
    return layer;
}

std::shared_ptr<Layer> canvas(QSizeF size) {
    auto root = Layer::make("base2");
    root->setFrame(QRectF(QPointF(0, 0), size));
    return root;
}

// A picture whose top half is red and bottom half blue.
QImage redOverBlue(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, width, height / 2, Qt::red);
    return image;
}

std::shared_ptr<const PixelBuffer> filled(int width, int height, std::uint32_t argb) {
    auto buffer = PixelBuffer::make(width, height);
    for (int y = 0; y < height; ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(buffer->scanLine(y)), width, argb);
    return buffer;
}

class SoftwareRendering : public ::testing::Test {
protected:
    VirtualClock clock;
};

} // namespace

// A 1920 x 1080 scene rendered at a tenth of its size: each layer where its frame puts it, bottom-left origin.
TEST_F(SoftwareRendering, SolidLayersLandWhereTheirFramesSayWithLaterOnesOnTop) {
    auto root = canvas({1920, 1080});
    root->addSublayer(solid(Qt::red, {0, 0, 960, 540}));        // bottom-left quarter
    root->addSublayer(solid(Qt::green, {960, 540, 960, 540}));  // top-right quarter
    root->addSublayer(solid(Qt::blue, {480, 270, 960, 540}));   // middle, added last: on top
    SoftwareLayerRenderer renderer(QSize(192, 108));
    const auto frame = renderer.render(*root, clock.now());
    struct Case {
        int x, y;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {5, 100, kRed},   // bottom-left of the picture
        {186, 5, kGreen}, // top-right
        {96, 54, kBlue},  // centre: the blue layer covers both others there
        {60, 70, kBlue},  // where red and blue overlap
        {140, 35, kBlue}, // where green and blue overlap
        {5, 5, kClear},   // top-left: nothing
        {186, 100, kClear},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pixel(*frame, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST_F(SoftwareRendering, ZPositionOrdersSiblingsAndTiesKeepSublayerOrder) {
    auto root = canvas({100, 100});
    root->setBackgroundColor(Qt::white);
    root->addSublayer(solid(Qt::red, {0, 0, 100, 100}, 2));
    root->addSublayer(solid(Qt::green, {0, 0, 50, 100}, 1));
    root->addSublayer(solid(Qt::blue, {0, 0, 100, 50}, 2));
    SoftwareLayerRenderer renderer(QSize(100, 100));
    const auto frame = renderer.render(*root, clock.now());
    EXPECT_EQ(pixel(*frame, 25, 25), kRed);  // green (z 1) lies under red (z 2)
    EXPECT_EQ(pixel(*frame, 75, 75), kBlue); // blue ties red at z 2 and comes later
}

TEST_F(SoftwareRendering, ContentsStayUprightAndFollowTheGravity) {
    auto root = canvas({200, 100});
    root->setContentsImage(redOverBlue(100, 100));
    root->setContentsGravity(ContentsGravity::ResizeAspect);
    SoftwareLayerRenderer renderer(QSize(200, 100));
    auto frame = renderer.render(*root, clock.now());
    EXPECT_EQ(pixel(*frame, 100, 10), kRed);
    EXPECT_EQ(pixel(*frame, 100, 90), kBlue);
    EXPECT_EQ(pixel(*frame, 20, 50), kClear); // side bands of the aspect fit
    EXPECT_EQ(pixel(*frame, 180, 50), kClear);

    root->setContentsGravity(ContentsGravity::BottomRight);
    root->setContentsImage(redOverBlue(40, 40));
    frame = renderer.render(*root, clock.now());
    EXPECT_EQ(pixel(*frame, 190, 65), kRed);
    EXPECT_EQ(pixel(*frame, 190, 95), kBlue);
    EXPECT_EQ(pixel(*frame, 150, 50), kClear);
}

TEST_F(SoftwareRendering, ScaledContentsFillTheirFrame) {
    auto root = canvas({400, 400});
    auto layer = Layer::make();
    layer->setBounds({0, 0, 200, 200});
    layer->setContents(filled(200, 200, kGreen));
    layer->setOpaque(true);
    // Scale 0.5 then move the centre to (100, 300): frame (50, 250, 100, 100), the top-left in the picture.
    layer->setTransform(LayerTransform::scale(0.5, 0.5).concat(LayerTransform::translation(100, 300)));
    root->addSublayer(layer);
    SoftwareLayerRenderer renderer(QSize(400, 400));
    const auto frame = renderer.render(*root, clock.now());
    EXPECT_EQ(pixel(*frame, 51, 51), kGreen);
    EXPECT_EQ(pixel(*frame, 148, 148), kGreen);
    EXPECT_EQ(pixel(*frame, 48, 100), kClear);
    EXPECT_EQ(pixel(*frame, 152, 100), kClear);
    EXPECT_EQ(pixel(*frame, 100, 152), kClear);
}

TEST_F(SoftwareRendering, CornerRadiusCutsTheCornersOnly) {
    auto root = canvas({100, 100});
    auto layer = solid(Qt::white, {0, 0, 100, 100});
    layer->setCornerRadius(20);
    root->addSublayer(layer);
    SoftwareLayerRenderer renderer(QSize(100, 100));
    const auto frame = renderer.render(*root, clock.now());
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 99}, {99, 99}, {3, 3}})
        EXPECT_EQ(pixel(*frame, x, y), kClear) << x << "," << y;
    for (auto [x, y] : {std::pair{50, 0}, {0, 50}, {50, 50}, {99, 50}, {50, 99}, {10, 10}})
        EXPECT_EQ(pixel(*frame, x, y), kWhite) << x << "," << y;
}

TEST_F(SoftwareRendering, MasksToBoundsCutsSublayersAndOpacityBlends) {
    auto root = canvas({100, 100});
    root->setBackgroundColor(Qt::black);
    auto box = solid(QColor(0, 0, 0, 0), {0, 0, 50, 50});
    box->setMasksToBounds(true);
    auto spill = solid(Qt::white, {25, 25, 50, 50}); // box coordinates: half of it outside the box
    spill->setOpacity(0.5);
    box->addSublayer(spill);
    root->addSublayer(box);
    SoftwareLayerRenderer renderer(QSize(100, 100));
    const auto frame = renderer.render(*root, clock.now());
    const std::uint32_t grey = pixel(*frame, 40, 60); // inside the box (y 40 up = row 60)
    EXPECT_NEAR(int((grey >> 16) & 0xFF), 128, 1);
    EXPECT_EQ(grey >> 24, 0xFFu);
    EXPECT_EQ(pixel(*frame, 60, 40), 0xFF000000); // the part outside the box is cut
}

TEST_F(SoftwareRendering, DelegateDrawingIsUprightInTheFrame) {
    struct TopLeftRed : LayerDelegate {
        void drawLayer(Layer& layer, QPainter& painter) override {
            painter.fillRect(QRectF(0, 0, layer.bounds().width() / 2, layer.bounds().height() / 2), Qt::red);
        }
    };
    auto delegate = std::make_shared<TopLeftRed>();
    auto root = canvas({100, 100});
    root->setDelegate(delegate);
    root->setNeedsDisplay();
    SoftwareLayerRenderer renderer(QSize(100, 100));
    const auto frame = renderer.render(*root, clock.now());
    EXPECT_EQ(pixel(*frame, 10, 10), kRed);
    EXPECT_EQ(pixel(*frame, 10, 90), kClear);
    EXPECT_EQ(pixel(*frame, 90, 10), kClear);
}

TEST_F(SoftwareRendering, AnimatedLayerIsDrawnWhereItsPresentationIs) {
    auto root = canvas({100, 100});
    auto layer = solid(Qt::red, {0, 0, 20, 20});
    root->addSublayer(layer);
    SoftwareLayerRenderer renderer(QSize(100, 100));
    renderer.render(*root, clock.now()); // first shown: from now on changes animate
    {
        ScopedTransaction transaction(1.0);
        layer->setPosition({90, 10}); // from centre (10, 10) to (90, 10)
    }
    struct Case {
        std::chrono::milliseconds at;
        int redColumn;
    };
    for (const Case c : {Case{0ms, 10}, Case{500ms, 50}, Case{1000ms, 90}}) {
        const auto frame = renderer.render(*root, clock.now() + c.at);
        EXPECT_EQ(pixel(*frame, c.redColumn, 90), kRed) << c.at.count();
        // 15 either side of the 20-wide square is clear; where that is past the picture's edge, the square
        // reaches the edge.
        for (const int x : {c.redColumn - 15, c.redColumn + 15}) {
            const bool past = x < 0 || x > 99;
            EXPECT_EQ(pixel(*frame, std::clamp(x, 0, 99), 90), past ? kRed : kClear) << c.at.count() << " " << x;
        }
    }
}

// A layer counts as presented once a frame of a tree it is in has been drawn: a flush alone, or a tree never
// drawn, does not make it so, and a layer added later waits for the next frame.
TEST_F(SoftwareRendering, DrawingATreeMarksEveryLayerInItAsPresented) {
    auto root = canvas({100, 100});
    auto hidden = solid(Qt::red, {0, 0, 20, 20});
    hidden->setHidden(true);
    auto below = solid(Qt::blue, {0, 0, 10, 10});
    hidden->addSublayer(below);
    root->addSublayer(hidden);
    auto elsewhere = canvas({100, 100});
    clock.settle(); // the birth period ends
    EXPECT_FALSE(root->hasBeenPresented());
    EXPECT_FALSE(below->hasBeenPresented());

    SoftwareLayerRenderer renderer(QSize(10, 10));
    renderer.render(*root, clock.now());
    for (const auto& layer : {root, hidden, below})
        EXPECT_TRUE(layer->hasBeenPresented());
    EXPECT_FALSE(elsewhere->hasBeenPresented());

    auto late = solid(Qt::green, {0, 0, 10, 10});
    root->addSublayer(late);
    EXPECT_FALSE(late->hasBeenPresented());
    renderer.render(*root, clock.now());
    EXPECT_TRUE(late->hasBeenPresented());
    late->removeFromSuperlayer();
    EXPECT_TRUE(late->hasBeenPresented()); // it was seen, wherever it goes now
}

TEST_F(SoftwareRendering, FramesComeFromThePoolAndAreReused) {
    auto root = canvas({64, 64});
    root->addSublayer(solid(Qt::red, {0, 0, 32, 32}));
    SoftwareLayerRenderer renderer(QSize(64, 64));
    for (int i = 0; i < 5; ++i) {
        auto frame = renderer.render(*root, clock.now());
        EXPECT_EQ(frame.use_count(), 1);
    }
    EXPECT_EQ(renderer.pool().statistics().allocations, 1);
    auto wrongSize = PixelBuffer::make(10, 10);
    EXPECT_THROW(renderer.renderInto(*root, clock.now(), *wrongSize), std::invalid_argument);
}

// A capture thread replaces the layer's frame while the renderer draws it (run under ThreadSanitizer).
TEST_F(SoftwareRendering, ACaptureThreadCanReplaceTheLatestFrameWhileRendering) {
    auto root = canvas({64, 64});
    auto feed = std::make_shared<LatestFrameLayer>();
    feed->setFrame({0, 0, 64, 64});
    feed->setOpaque(true);
    root->addSublayer(feed);
    PixelBufferPool capturePool(32, 32);
    std::atomic<bool> stop{false};
    auto capture = std::async(std::launch::async, [&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            auto writable = PixelBuffer::writableImage(capturePool.create());
            writable.image().fill(i % 2 ? Qt::red : Qt::blue);
            feed->enqueue(VideoFrame(writable.finish(), MediaTime(), MediaTime()));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (feed->enqueuedCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    SoftwareLayerRenderer renderer(QSize(64, 64));
    for (int i = 0; i < 200; ++i) {
        const auto frame = renderer.render(*root, clock.now());
        const std::uint32_t centre = pixel(*frame, 32, 32);
        ASSERT_TRUE(centre == kRed || centre == kBlue) << std::hex << centre;
    }
    stop = true;
    ASSERT_EQ(capture.wait_for(60s), std::future_status::ready);
    EXPECT_GT(feed->enqueuedCount(), 0u);
    EXPECT_EQ(pixel(*renderer.render(*root, clock.now()), 5, 5) >> 24, 0xFFu);
}

// A still drawn scaled is kept scaled after its second frame; what shows must not change by that, and a new
// picture or a new place must show at once.
TEST_F(SoftwareRendering, StillScaledContentsShowTheSameFromTheirScaledCopy) {
    auto root = canvas({400, 400});
    auto layer = Layer::make();
    layer->setBounds({0, 0, 300, 300});
    layer->setContentsImage(redOverBlue(300, 300));
    layer->setTransform(LayerTransform::scale(0.4, 0.4).concat(LayerTransform::translation(200, 200)));
    root->addSublayer(layer);
    SoftwareLayerRenderer renderer(QSize(400, 400));
    auto redAt = [&](const PixelBuffer& frame) { return pixel(frame, 200, 150); };
    auto blueAt = [&](const PixelBuffer& frame) { return pixel(frame, 200, 250); };
    for (int i = 0; i < 3; ++i) {
        const auto frame = renderer.render(*root, clock.now());
        EXPECT_EQ(redAt(*frame), kRed) << i;
        EXPECT_EQ(blueAt(*frame), kBlue) << i;
        EXPECT_EQ(pixel(*frame, 200, 50), kClear) << i;
    }
    QImage green(300, 300, QImage::Format_ARGB32_Premultiplied);
    green.fill(Qt::green);
    layer->setContentsImage(green);
    EXPECT_EQ(redAt(*renderer.render(*root, clock.now())), kGreen);
    layer->setTransform(LayerTransform::scale(0.4, 0.4).concat(LayerTransform::translation(200, 100)));
    const auto moved = renderer.render(*root, clock.now());
    EXPECT_EQ(pixel(*moved, 200, 300), kGreen);
    EXPECT_EQ(pixel(*moved, 200, 150), kClear);
}

namespace {

// A picture of uneven colours and alphas, premultiplied; `alphaByte` (when not negative) is written as every
// pixel's alpha byte instead, as a capture of a window with no alpha leaves it.
std::shared_ptr<const PixelBuffer> mottled(int width, int height, int alphaByte = -1) {
    auto buffer = PixelBuffer::make(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(buffer->scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = alphaByte >= 0 ? 255u : std::uint32_t(96 + (x * 37 + y * 11) % 160);
            auto channel = [&](int seed) { return std::uint32_t((x * seed + y * (seed + 13)) % 256) * a / 255; };
            const std::uint32_t shownAlpha = alphaByte >= 0 ? std::uint32_t(alphaByte) : a;
            row[x] = (shownAlpha << 24) | (channel(29) << 16) | (channel(53) << 8) | channel(71);
        }
    }
    return buffer;
}

double channelOf(std::uint32_t argb, int shift) { return double((argb >> shift) & 0xFF); }

// What bilinear sampling of `picture` (edges repeating outward) gives at the picture position (u, v), premultiplied,
// per channel (shift 24: alpha).
double sampled(const PixelBuffer& picture, double u, double v, int shift, bool opaque) {
    const double x = u - 0.5, y = v - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) {
        const std::uint32_t value = pixel(picture, std::clamp(px, 0, picture.width() - 1),
                                          std::clamp(py, 0, picture.height() - 1));
        return shift == 24 && opaque ? 255.0 : channelOf(value, shift);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

struct ScaledCase {
    const char* name;
    QSize picture;
    double sx, sy;        // the layer's scale; negative mirrors
    QPointF centre;       // in the 120 x 90 canvas, bottom-left origin
    double opacity;
    bool opaque;          // marked opaque, its pixels' alpha bytes 0
};

} // namespace

// Live pictures drawn scaled show what bilinear sampling of them gives, composited over what lies below: enlarged,
// reduced, stretched unevenly, mirrored either way, faded, with no alpha of their own, and cut by the frame's edge.
TEST_F(SoftwareRendering, ScaledLivePicturesShowTheirBilinearSamplesOverWhatIsBelow) {
    const ScaledCase cases[] = {
        {"enlarged", {37, 23}, 1.5, 1.5, {60, 45}, 1.0, false},
        {"reduced", {301, 203}, 0.3, 0.3, {60, 45}, 1.0, false},
        {"stretched", {41, 57}, 2.0, 0.7, {55, 40}, 1.0, false},
        {"mirrored across", {37, 23}, -1.25, 1.25, {60, 45}, 1.0, false},
        {"mirrored upright", {37, 23}, 1.25, -1.25, {60, 45}, 1.0, false},
        {"faded", {37, 23}, 1.5, 1.5, {60, 45}, 0.5, false},
        {"opaque without alpha", {37, 23}, 1.5, 1.5, {60, 45}, 1.0, true},
        {"cut by the edge", {64, 48}, 1.5, 1.5, {10, 80}, 1.0, false},
        {"one pixel over the whole frame", {1, 1}, 130, 100, {60, 45}, 1.0, false},
        {"a line squeezed and stretched", {301, 1}, 0.35, 40, {60, 45}, 1.0, false},
        {"mirrored both ways and cut", {37, 23}, -2.5, -2.5, {100, 20}, 0.75, false},
    };
    constexpr std::uint32_t kBackground = 0xFF2040C0;
    for (const ScaledCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = canvas({120, 90});
        root->setBackgroundColor(QColor::fromRgba(kBackground));
        auto layer = std::make_shared<LatestFrameLayer>();
        layer->setBounds(QRectF(QPointF(0, 0), QSizeF(c.picture)));
        layer->setTransform(LayerTransform::scale(c.sx, c.sy).concat(LayerTransform::translation(c.centre.x(), c.centre.y())));
        layer->setOpacity(c.opacity);
        layer->setOpaque(c.opaque);
        root->addSublayer(layer);
        const auto picture = mottled(c.picture.width(), c.picture.height(), c.opaque ? 0 : -1);
        layer->enqueue(VideoFrame(std::const_pointer_cast<PixelBuffer>(picture), MediaTime(), MediaTime()));
        SoftwareLayerRenderer renderer(QSize(120, 90));
        const auto frame = renderer.render(*root, clock.now());

        // The picture's place in the frame (top-left origin).
        const double width = c.picture.width() * std::abs(c.sx), height = c.picture.height() * std::abs(c.sy);
        const QRectF placed(c.centre.x() - width / 2, 90 - c.centre.y() - height / 2, width, height);
        const double alpha = std::lround(c.opacity * 255) / 255.0;
        int worst = 0, compared = 0;
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 120; ++x) {
                const double cx = x + 0.5, cy = y + 0.5;
                const std::uint32_t shown = pixel(*frame, x, y);
                if (cx < std::round(placed.left()) || cx > std::round(placed.right()) ||
                    cy < std::round(placed.top()) || cy > std::round(placed.bottom())) {
                    ASSERT_EQ(shown, kBackground) << x << "," << y;
                    continue;
                }
                const double kx = c.picture.width() / width, ky = c.picture.height() / height;
                const double u = c.sx < 0 ? (placed.right() - cx) * kx : (cx - placed.left()) * kx;
                const double v = c.sy < 0 ? (placed.bottom() - cy) * ky : (cy - placed.top()) * ky;
                const double sa = sampled(*picture, u, v, 24, c.opaque) * alpha;
                for (int shift : {24, 16, 8, 0}) {
                    const double source = shift == 24 ? sa : sampled(*picture, u, v, shift, c.opaque) * alpha;
                    const double expected = source + channelOf(kBackground, shift) * (1 - sa / 255.0);
                    worst = std::max(worst, int(std::abs(expected - channelOf(shown, shift)) + 0.5));
                }
                ++compared;
            }
        }
        EXPECT_GT(compared, 500);
        EXPECT_LE(worst, 3);
    }
}

// A scaled picture's rounded corners cut the same pixels as a fill of the same rounding: none more, none less.
TEST_F(SoftwareRendering, ScaledPicturesAreCutByTheirRoundingLikeFills) {
    for (const double radius : {3.0, 7.5, 40.0}) {
        SCOPED_TRACE(radius);
        auto drawn = [&](bool asPicture) {
            auto root = canvas({120, 90});
            auto layer = std::make_shared<LatestFrameLayer>();
            layer->setBounds({0, 0, 50, 40});
            layer->setTransform(LayerTransform::scale(1.5, 1.5).concat(LayerTransform::translation(60, 45)));
            layer->setCornerRadius(radius);
            layer->setMasksToBounds(true);
            if (asPicture)
                layer->enqueue(VideoFrame(std::const_pointer_cast<PixelBuffer>(filled(50, 40, kWhite)), MediaTime(),
                                          MediaTime()));
            else
                layer->setBackgroundColor(Qt::white);
            root->addSublayer(layer);
            SoftwareLayerRenderer renderer(QSize(120, 90));
            return renderer.render(*root, clock.now());
        };
        const auto picture = drawn(true);
        const auto fill = drawn(false);
        int differing = 0, cut = 0;
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 120; ++x) {
                differing += pixel(*picture, x, y) != pixel(*fill, x, y);
                cut += x >= 23 && x < 97 && y >= 15 && y < 75 && pixel(*fill, x, y) == kClear;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(cut, 0);
    }
}

// A full-frame picture with rounded corners hides what lies beneath it except in its corners, where that shows as
// it would without the picture: a layer that reaches into one corner, and nothing (clear) in the others, whatever
// the pooled frame held before.
TEST_F(SoftwareRendering, WhatLiesBeneathAFullFrameRoundedPictureShowsInItsCorners) {
    auto scene = [&](bool withPicture) {
        auto root = canvas({100, 80});
        root->addSublayer(solid(Qt::blue, {0, 60, 30, 20}, 1)); // the top-left corner and beyond
        SoftwareLayerRenderer renderer(QSize(100, 80));
        if (withPicture) {
            auto screen = std::make_shared<LatestFrameLayer>();
            screen->setFrame({0, 0, 100, 80});
            screen->setOpaque(true);
            screen->setMasksToBounds(true);
            screen->setZPosition(2);
            screen->enqueue(VideoFrame(std::const_pointer_cast<PixelBuffer>(filled(100, 80, kGreen)), MediaTime(),
                                       MediaTime()));
            root->addSublayer(screen);
            // Green all over first, into the frame the pool hands out again.
            renderer.render(*root, clock.now());
            screen->setCornerRadius(12);
        }
        return renderer.render(*root, clock.now());
    };
    const auto with = scene(true);
    const auto without = scene(false);
    int corners = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 100; ++x) {
            const std::uint32_t shown = pixel(*with, x, y);
            if (shown != kGreen) {
                EXPECT_EQ(shown, pixel(*without, x, y)) << x << "," << y;
                ++corners;
            }
        }
    }
    EXPECT_EQ(pixel(*with, 0, 0), kBlue);
    EXPECT_EQ(pixel(*with, 99, 0), kClear);
    EXPECT_EQ(pixel(*with, 0, 79), kClear);
    EXPECT_EQ(pixel(*with, 50, 40), kGreen);
    EXPECT_GT(corners, 4 * 10);
}

namespace {

// Columns one pixel wide, black and white in turn: reduced to a third, bilinear sampling lands on single columns
// (black or white), while the box-filtered copy averages three (grey).
std::shared_ptr<const PixelBuffer> stripes(int width, int height) {
    auto buffer = PixelBuffer::make(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(buffer->scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = x % 2 ? kWhite : 0xFF000000u;
    }
    return buffer;
}

bool isGrey(std::uint32_t argb) {
    const int green = int((argb >> 8) & 0xFF);
    return green > 40 && green < 215;
}

} // namespace

// The scaled copy of an unchanging picture is made on the scaling queue, once, and used from the first frame after
// it is made; until then, and for a placement that changed meanwhile, the picture is drawn directly.
TEST_F(SoftwareRendering, AStillsScaledCopyIsMadeOffTheRenderingThreadAndUsedOnceMade) {
    auto root = canvas({100, 100});
    auto layer = Layer::make();
    layer->setBounds({0, 0, 150, 150});
    layer->setContents(stripes(150, 150));
    layer->setOpaque(true);
    layer->setTransform(LayerTransform::scale(1.0 / 3, 1.0 / 3).concat(LayerTransform::translation(50, 50)));
    root->addSublayer(layer);
    auto scaling = std::make_shared<ManualQueue>("scaling");
    SoftwareLayerRenderer renderer(QSize(100, 100));
    renderer.setScalingQueue(scaling);
    auto greyShown = [&] {
        const auto frame = renderer.render(*root, clock.now());
        int grey = 0;
        for (int x = 30; x < 70; ++x)
            grey += isGrey(pixel(*frame, x, 50));
        return grey;
    };
    EXPECT_EQ(greyShown(), 0);           // first sight: drawn directly
    EXPECT_EQ(scaling->pendingCount(), 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(greyShown(), 0) << i;  // the copy is asked for once and not waited for
    EXPECT_EQ(scaling->pendingCount(), 1u);
    EXPECT_EQ(scaling->drain(), 1u);
    EXPECT_EQ(greyShown(), 40);          // the filtered copy

    // Moved while the next copy is made: the copy of the old place is never shown there.
    layer->setTransform(LayerTransform::scale(1.0 / 3, 1.0 / 3).concat(LayerTransform::translation(52, 50)));
    greyShown();
    greyShown();
    ASSERT_EQ(scaling->pendingCount(), 1u);
    layer->setTransform(LayerTransform::scale(1.0 / 3, 1.0 / 3).concat(LayerTransform::translation(50, 50)));
    scaling->drain();
    EXPECT_EQ(greyShown(), 0);
    EXPECT_EQ(greyShown(), 0);
    scaling->drain();
    EXPECT_EQ(greyShown(), 40);
}

// A copy under way when the renderer and the picture go is made all the same from what the job holds.
TEST_F(SoftwareRendering, AScaledCopyUnderWayOutlivesItsRendererAndPicture) {
    auto scaling = std::make_shared<ManualQueue>("scaling");
    {
        auto root = canvas({100, 100});
        auto layer = Layer::make();
        layer->setBounds({0, 0, 150, 150});
        layer->setContents(stripes(150, 150));
        layer->setTransform(LayerTransform::scale(1.0 / 3, 1.0 / 3).concat(LayerTransform::translation(50, 50)));
        root->addSublayer(layer);
        SoftwareLayerRenderer renderer(QSize(100, 100));
        renderer.setScalingQueue(scaling);
        renderer.render(*root, clock.now());
        renderer.render(*root, clock.now());
        layer->setContents(nullptr);
    }
    EXPECT_EQ(scaling->drain(), 1u);
}

// Pictures placed far beyond anything sensible (scaled a billion times up or down, moved to the ends of the
// coordinate range, a picture one pixel high or wide) are drawn without reading outside the picture: each case is
// drawn twice, the second time from the same picture and placement, which is when a still's copy is asked for.
TEST_F(SoftwareRendering, PicturesPlacedFarOffOrScaledHugelyReadNothingOutsideThemselves) {
    struct Case {
        const char* name;
        QSize picture;
        double sx, sy;
        QPointF centre;
    };
    const Case cases[] = {
        {"a billion times larger", {7, 5}, 1e9, 1e9, {60, 45}},
        {"a billion times larger, mirrored", {7, 5}, -1e9, -1e9, {60, 45}},
        {"larger by the most a double holds", {3, 3}, 1e300, 1e300, {60, 45}},
        {"a thread of a picture over the frame", {16384, 1}, 1e-2, 1e5, {60, 45}},
        {"a column squeezed to nothing", {1, 4096}, 1e5, 1e-9, {60, 45}},
        {"centred far off, reaching back", {9, 9}, 1e12, 1e12, {-4e12, 3e12}},
        {"one pixel at the ends of the range", {1, 1}, 1e18, 1e18, {1e18, -1e18}},
        {"odd width across the frame's edge", {5, 3}, 7.3, 5.1, {-1.3, 88.7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = canvas({120, 90});
        root->setBackgroundColor(QColor::fromRgba(0xFF2040C0));
        auto live = std::make_shared<LatestFrameLayer>();
        auto still = Layer::make();
        const auto picture = filled(c.picture.width(), c.picture.height(), kRed);
        for (const std::shared_ptr<Layer>& layer : {std::static_pointer_cast<Layer>(live), still}) {
            layer->setBounds(QRectF(QPointF(0, 0), QSizeF(c.picture)));
            layer->setTransform(
                LayerTransform::scale(c.sx, c.sy).concat(LayerTransform::translation(c.centre.x(), c.centre.y())));
            root->addSublayer(layer);
        }
        still->setContents(picture);
        live->enqueue(VideoFrame(std::const_pointer_cast<PixelBuffer>(picture), MediaTime(), MediaTime()));
        SoftwareLayerRenderer renderer(QSize(120, 90));
        for (int i = 0; i < 3; ++i) {
            const auto frame = renderer.render(*root, clock.now());
            // Whatever of the picture shows is its one colour.
            for (int y = 0; y < 90; ++y)
                for (int x = 0; x < 120; ++x)
                    ASSERT_TRUE(pixel(*frame, x, y) == kRed || pixel(*frame, x, y) == 0xFF2040C0u) << x << "," << y;
        }
    }
}

// A still enlarged far beyond the frame (zoomed in on a strip of a picture) has a copy made of the part in the
// frame alone: the whole would be gigabytes, or more than a buffer can hold. Shown from its copy, the picture is where
// it was drawn directly.
TEST_F(SoftwareRendering, AStillEnlargedFarBeyondTheFrameIsCopiedOnlyWhereItShows) {
    struct Case {
        const char* name;
        // Of a 100 x 100 picture, its left half red and its right half blue, centred 7 pixels right of the centre
        // of a 120 x 90 frame (left of it when mirrored): enlarged upright only, so that the halves meet sharply.
        double sx, sy;
    };
    const Case cases[] = {
        {"taller than any buffer", 1.0, 201.0},
        {"tall but a buffer", 1.0, 150.0},
        {"mirrored across and taller than any buffer", -1.0, 201.0},
        {"mirrored upright and taller than any buffer", 1.0, -201.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = canvas({120, 90});
        auto layer = Layer::make();
        layer->setBounds({0, 0, 100, 100});
        auto picture = PixelBuffer::make(100, 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                reinterpret_cast<std::uint32_t*>(picture->scanLine(y))[x] = x < 50 ? kRed : kBlue;
        layer->setContents(picture);
        layer->setOpaque(true);
        const bool mirrored = c.sx < 0;
        layer->setTransform(
            LayerTransform::scale(c.sx, c.sy).concat(LayerTransform::translation(60 + (mirrored ? -7 : 7), 45)));
        root->addSublayer(layer);
        auto scaling = std::make_shared<ManualQueue>("scaling");
        SoftwareLayerRenderer renderer(QSize(120, 90));
        renderer.setScalingQueue(scaling);
        // Where the second half starts along the middle row, and whether every pixel is one of the halves.
        auto shown = [&] {
            const auto frame = renderer.render(*root, clock.now());
            int boundary = -1;
            bool clean = true;
            for (int x = 20; x < 100; ++x) {
                const std::uint32_t value = pixel(*frame, x, 45);
                clean = clean && (value == kRed || value == kBlue);
                if (boundary < 0 && value == (mirrored ? kRed : kBlue))
                    boundary = x;
            }
            return std::pair(boundary, clean);
        };
        const auto direct = shown();
        EXPECT_EQ(direct, std::pair(mirrored ? 53 : 67, true));
        shown();
        ASSERT_EQ(scaling->pendingCount(), 1u) << "no copy was asked for";
        EXPECT_EQ(scaling->drain(), 1u);
        EXPECT_EQ(shown(), direct) << "from the copy";
    }
}
