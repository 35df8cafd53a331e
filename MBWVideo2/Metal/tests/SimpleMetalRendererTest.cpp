#include "MBWVideo2/Metal/SimpleMetalRenderer.h"
#include "testing/SolidFrames.h"

#include <gtest/gtest.h>

using namespace mbw;
using platform::VideoFrame;

namespace {

// Left half red, right half blue.
VideoFrame redBlue(int width, int height) {
    return testing_support::redBlueFrame(width, height);
}

struct CountingDelegate : SimpleRenderDelegate {
    void renderDidMakeTexture(const VideoFrame&, const VideoFrame&) override { ++made; }
    void renderDidDrawFrame(QSize, const VideoFrame&) override { ++drawn; }
    int made = 0;
    int drawn = 0;
};

QImage shown(SimpleMetalRenderer& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

} // namespace

TEST(SimpleMetalRenderer, FittedRectScalesAndCentres) {
    EXPECT_EQ(SimpleMetalRenderer::fittedRect({1920, 1080}, {960, 720}), QRectF(0, 90, 960, 540));
    EXPECT_EQ(SimpleMetalRenderer::fittedRect({1920, 1080}, {960, 270}), QRectF(240, 0, 480, 270));
    EXPECT_EQ(SimpleMetalRenderer::fittedRect({40, 20}, {400, 400}), QRectF(0, 100, 400, 200));
}

// A view larger than the frame shows the whole picture scaled up, not a corner of it.
TEST(SimpleMetalRenderer, ShowsTheWholeFittedPictureCentredOnBlack) {
    SimpleMetalRenderer view;
    view.resize(200, 200);
    view.acceptSample(redBlue(40, 20));
    const QImage image = shown(view);
    EXPECT_EQ(image.pixelColor(10, 100), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(190, 100), QColor(Qt::blue)); // the frame's right edge, at the view's right edge
    EXPECT_EQ(image.pixelColor(100, 20), QColor(Qt::black)); // band above
    EXPECT_EQ(image.pixelColor(100, 180), QColor(Qt::black)); // band below

    view.resize(100, 25); // a new size needs no call
    const QImage wide = shown(view);
    EXPECT_EQ(wide.pixelColor(5, 12), QColor(Qt::black));
    EXPECT_EQ(wide.pixelColor(30, 12), QColor(Qt::red));
    EXPECT_EQ(wide.pixelColor(70, 12), QColor(Qt::blue));
}

TEST(SimpleMetalRenderer, NothingBeforeASampleAndNullSamplesChangeNothing) {
    auto delegate = std::make_shared<CountingDelegate>();
    SimpleMetalRenderer view;
    view.setDelegate(delegate);
    view.resize(50, 50);
    EXPECT_EQ(shown(view).pixelColor(25, 25), QColor(Qt::black));
    EXPECT_EQ(delegate->drawn, 0);
    view.acceptSample(VideoFrame());
    EXPECT_TRUE(view.sample().isNull());
    EXPECT_EQ(delegate->made, 0);

    view.acceptSample(redBlue(10, 10));
    EXPECT_EQ(delegate->made, 1);
    shown(view);
    EXPECT_EQ(delegate->drawn, 1);
}
