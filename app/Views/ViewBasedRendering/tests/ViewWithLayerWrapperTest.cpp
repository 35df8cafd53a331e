// The layer wrapper in a graphics scene of its own, drawn into an image: what it shows of its layer, how often it
// looks for a new picture (the output rate, on a virtual clock), the size it gives the layer, and a new layer.
#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"

#include "testing/SolidFrames.h"

#include <QGraphicsScene>
#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace mbw;
using namespace std::chrono_literals;

class WrapperTest : public ::testing::Test {
protected:
    // The wrapper over `layer`, at (0, 0, 80, 45).
    ViewWithLayerWrapper& wrap(std::shared_ptr<platform::Layer> layer) {
        auto* made = new ViewWithLayerWrapper(std::move(layer));
        made->setRect(QRectF(0, 0, 80, 45));
        scene.addItem(made);
        wrapper = made;
        return *made;
    }

    // The scene drawn on white.
    QImage draw() {
        QImage image(80, 45, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        scene.render(&painter, QRectF(0, 0, 80, 45), QRectF(0, 0, 80, 45));
        return image;
    }
    QColor centre() { return draw().pixelColor(40, 22); }

    static std::shared_ptr<platform::LatestFrameLayer> showing(QColor colour) {
        auto layer = std::make_shared<platform::LatestFrameLayer>();
        layer->enqueue(testing_support::solidFrame(colour, 32, 18));
        return layer;
    }

    platform::VirtualClock clock;
    QGraphicsScene scene;
    ViewWithLayerWrapper* wrapper = nullptr;
};

TEST_F(WrapperTest, WithoutALayerItDrawsNothing) {
    wrap(nullptr);
    clock.advance(100ms);
    EXPECT_EQ(centre(), QColor(Qt::white));
}

TEST_F(WrapperTest, ItShowsTheLatestFrameScaledToItsRect) {
    auto layer = std::make_shared<platform::LatestFrameLayer>();
    layer->enqueue(testing_support::redBlueFrame(32, 18));
    wrap(layer);
    const QImage image = draw();
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(77, 42), QColor(Qt::blue));
    // A narrower rect takes the whole frame: its left half is red.
    wrapper->setRect(QRectF(0, 0, 40, 45));
    EXPECT_EQ(draw().pixelColor(18, 22), QColor(Qt::red));
    EXPECT_EQ(draw().pixelColor(60, 22), QColor(Qt::white));
}

TEST_F(WrapperTest, ANewFrameShowsAtTheNextTickOfTheOutputRate) {
    // Wrappers of one rate tick together, at whole multiples of the period on the clock.
    for (const double fps : {30.0, 10.0}) {
        SCOPED_TRACE(fps);
        const auto layer = showing(Qt::red);
        delete wrapper;
        wrap(layer).setFramesPerSecond(fps);
        EXPECT_EQ(centre(), QColor(Qt::red));
        const auto period = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(1 / fps));
        const auto now = clock.now().time_since_epoch();
        const auto nextTick = (now / period + 1) * period - now;

        layer->enqueue(testing_support::solidFrame(Qt::green, 32, 18));
        layer->enqueue(testing_support::solidFrame(Qt::blue, 32, 18));
        clock.advance(nextTick - 1ms);
        EXPECT_EQ(centre(), QColor(Qt::red)) << "a new picture waits for the next tick";
        clock.advance(1ms);
        EXPECT_EQ(centre(), QColor(Qt::blue)) << "the latest frame, not the one before it";
        // Nothing new: the next ticks keep the picture.
        clock.advance(3 * period);
        EXPECT_EQ(centre(), QColor(Qt::blue));
    }
}

TEST_F(WrapperTest, TheLayerTakesTheItemsSizeAndKeepsItsOrigin) {
    const auto layer = showing(Qt::red);
    layer->setFrame(QRectF(7, 9, 300, 185));
    wrap(layer);
    draw();
    EXPECT_EQ(layer->frame(), QRectF(7, 9, 80, 45));
    wrapper->setRect(QRectF(0, 0, 40, 20));
    draw();
    EXPECT_EQ(layer->frame(), QRectF(7, 9, 40, 20));
    EXPECT_FALSE(layer->isAnimating(clock.now())) << "resized at once";
}

TEST_F(WrapperTest, ANewLayerIsShownInPlaceOfTheOldOne) {
    auto& made = wrap(showing(Qt::red));
    EXPECT_EQ(centre(), QColor(Qt::red));
    const auto replacement = showing(Qt::green);
    made.setLayer(replacement);
    EXPECT_EQ(made.layer(), replacement);
    EXPECT_EQ(centre(), QColor(Qt::green));
    made.setLayer(nullptr);
    EXPECT_EQ(centre(), QColor(Qt::white));
}

} // namespace
