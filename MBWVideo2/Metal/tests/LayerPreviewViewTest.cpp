#include "MBWVideo2/Metal/LayerPreviewView.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "testing/SolidFrames.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace mbw;
using platform::VideoFrame;


namespace {

// Left half red, right half blue.
VideoFrame redBlue(int width, int height) {
    return testing_support::redBlueFrame(width, height);
}

// What the X server shows of the view: a grab of its window from the screen.
QImage onScreen(QWidget& view) {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A 40 x 20 frame fitted into a 200 x 200 view: 200 x 100, centred, black bands above and below.
void expectFittedRedBlue(const QImage& image) {
    ASSERT_EQ(image.size(), QSize(200, 200));
    EXPECT_EQ(image.pixelColor(10, 100), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(190, 100), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(100, 20), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(100, 180), QColor(Qt::black));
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
    expectFittedRedBlue(onScreen(*view));

    // A tall frame: bands left and right.
    previewer->rendererProducedAnotherFrame(redBlue(20, 40));
    const QImage tall = onScreen(*view);
    EXPECT_EQ(tall.pixelColor(20, 100), QColor(Qt::black));
    EXPECT_EQ(tall.pixelColor(60, 100), QColor(Qt::red));
    EXPECT_EQ(tall.pixelColor(140, 100), QColor(Qt::blue));
    EXPECT_EQ(tall.pixelColor(180, 100), QColor(Qt::black));
}

TEST_F(PreviewView, AViewOpenedWhileFramesFlowShowsTheLastOneAtOnce) {
    previewer->rendererProducedAnotherFrame(redBlue(40, 20));
    const auto view = shownPreview();
    EXPECT_EQ(view->sample(), previewer->lastSampleBuffer());
    expectFittedRedBlue(onScreen(*view));
}

TEST_F(PreviewView, NothingToShowTurnsItBlack) {
    const auto view = shownPreview();
    previewer->rendererProducedAnotherFrame(redBlue(40, 20));
    previewer->rendererProducedAnotherFrame(VideoFrame());
    EXPECT_TRUE(view->sample().isNull());
    const QImage image = onScreen(*view);
    EXPECT_EQ(image.pixelColor(10, 100), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(190, 100), QColor(Qt::black));
}

// Frames from another thread reach the view on the main thread.
TEST_F(PreviewView, FramesPublishedElsewhereAreShownFromTheMainQueue) {
    const auto view = shownPreview();
    std::thread publisher([&] { previewer->rendererProducedAnotherFrame(redBlue(40, 20)); });
    publisher.join();
    EXPECT_TRUE(view->sample().isNull()); // not touched on the publishing thread
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(view->sample().isNull());
    expectFittedRedBlue(onScreen(*view));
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
