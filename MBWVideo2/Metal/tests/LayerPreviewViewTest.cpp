#include "MBWVideo2/Metal/LayerPreviewView.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "testing/SolidFrames.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

using namespace mbw;
using platform::VideoFrame;


namespace {

// Left half red, right half blue.
VideoFrame redBlue(int width, int height) {
    return testing_support::redBlueFrame(width, height);
}

struct Pixel {
    QPoint at;
    QColor color;
};

// A 40 x 20 frame fitted into a 200 x 200 view: 200 x 100, centred, black bands above and below.
const std::vector<Pixel> kFittedRedBlue = {
    {{10, 100}, Qt::red}, {{190, 100}, Qt::blue}, {{100, 20}, Qt::black}, {{100, 180}, Qt::black}};
// A 20 x 40 frame: bands left and right.
const std::vector<Pixel> kFittedTallRedBlue = {
    {{20, 100}, Qt::black}, {{60, 100}, Qt::red}, {{140, 100}, Qt::blue}, {{180, 100}, Qt::black}};
const std::vector<Pixel> kBlack = {{{10, 100}, Qt::black}, {{190, 100}, Qt::black}};

// A grab of the view's window from the screen: what the X server shows of it.
QImage onScreen(QWidget& view) {
    return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

bool shows(const QImage& image, const std::vector<Pixel>& expected) {
    return image.size() == QSize(200, 200) && std::all_of(expected.begin(), expected.end(), [&](const Pixel& pixel) {
               return image.pixelColor(pixel.at) == pixel.color;
           });
}

// The X server gets the picture once Qt has handled the expose and painted, on its own time: the grab is taken
// again until it shows `expected`, then checked (on running out, the last grab is what the checks report).
void expectOnScreen(QWidget& view, const std::vector<Pixel>& expected, const char* what) {
    constexpr int kLimitMs = 30'000;
    QImage image;
    const bool shown = QTest::qWaitFor([&] { return shows(image = onScreen(view), expected); }, kLimitMs);
    EXPECT_TRUE(shown) << "the screen did not show " << what << " within " << kLimitMs << " ms";
    ASSERT_EQ(image.size(), QSize(200, 200));
    for (const Pixel& pixel : expected)
        EXPECT_EQ(image.pixelColor(pixel.at), pixel.color)
            << what << " at " << pixel.at.x() << "," << pixel.at.y() << ": "
            << image.pixelColor(pixel.at).name().toStdString() << " for " << pixel.color.name().toStdString();
}

class PreviewView : public ::testing::Test {
protected:
    // A top-level preview of 200 x 200 on the X server.
    std::unique_ptr<LayerPreviewThing> shownPreview() {
        std::unique_ptr<LayerPreviewThing> view(LayerPreviewView(previewer).makeNSView());
        view->resize(200, 200);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    std::shared_ptr<RenderingPreviewObservable> previewer = std::make_shared<RenderingPreviewObservable>();
};

} // namespace

TEST_F(PreviewView, StartsAt720By540AndBlackWithNothingPublished) {
    std::unique_ptr<LayerPreviewThing> view(LayerPreviewView(previewer).makeNSView());
    EXPECT_EQ(view->size(), QSize(720, 540));
    EXPECT_EQ(view->previewer(), previewer);
    EXPECT_TRUE(view->sample().isNull());
}

TEST_F(PreviewView, ShowsEachPublishedFrameFitted) {
    const auto view = shownPreview();
    previewer->rendererProducedAnotherFrame(redBlue(40, 20));
    expectOnScreen(*view, kFittedRedBlue, "the wide frame fitted");

    previewer->rendererProducedAnotherFrame(redBlue(20, 40));
    expectOnScreen(*view, kFittedTallRedBlue, "the tall frame fitted");
}

TEST_F(PreviewView, AViewOpenedWhileFramesFlowShowsTheLastOneAtOnce) {
    previewer->rendererProducedAnotherFrame(redBlue(40, 20));
    const auto view = shownPreview();
    EXPECT_EQ(view->sample(), previewer->lastSampleBuffer());
    expectOnScreen(*view, kFittedRedBlue, "the last frame fitted");
}

TEST_F(PreviewView, NothingToShowTurnsItBlack) {
    const auto view = shownPreview();
    previewer->rendererProducedAnotherFrame(redBlue(40, 20));
    // Shown first, so that the black below is the view's own and not a window not painted yet.
    expectOnScreen(*view, kFittedRedBlue, "the frame fitted");
    previewer->rendererProducedAnotherFrame(VideoFrame());
    EXPECT_TRUE(view->sample().isNull());
    expectOnScreen(*view, kBlack, "black");
}

// Frames from another thread reach the view on the main thread.
TEST_F(PreviewView, FramesPublishedElsewhereAreShownFromTheMainQueue) {
    const auto view = shownPreview();
    std::thread publisher([&] { previewer->rendererProducedAnotherFrame(redBlue(40, 20)); });
    publisher.join();
    EXPECT_TRUE(view->sample().isNull()); // not touched on the publishing thread
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(view->sample().isNull());
    expectOnScreen(*view, kFittedRedBlue, "the frame fitted");
}

// Once the view is gone its subscription is over: later frames reach nothing, and the frame it showed is let go.
TEST_F(PreviewView, AGoneViewKeepsNothingAlive) {
    auto view = shownPreview();
    std::weak_ptr<const platform::PixelBuffer> shown;
    {
        const VideoFrame first = redBlue(40, 20);
        shown = first.buffer();
        previewer->rendererProducedAnotherFrame(first);
    }
    view.reset();
    previewer->rendererProducedAnotherFrame(redBlue(8, 8));
    EXPECT_TRUE(shown.expired());

    // A hop queued from another thread before the view went finds no view.
    auto second = shownPreview();
    std::thread publisher([&] { previewer->rendererProducedAnotherFrame(redBlue(40, 20)); });
    publisher.join();
    second.reset();
    platform::DispatchQueue::drainMain(); // nothing to call into (ASan would tell)
}
