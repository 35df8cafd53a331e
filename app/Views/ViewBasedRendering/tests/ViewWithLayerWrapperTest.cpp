// The layer wrapper in a graphics scene of its own, drawn into an image: what it shows of its layer, how often it
// looks for a new picture (the output rate, on a virtual clock), the size it gives the layer, and a new layer; and
// frames arriving on another thread, as capture queues deliver them, while the main thread ticks and paints; what
// makes it draw the layer's tree again (and what does not), and a wrapper no view shows.
#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"

#include "testing/SolidFrames.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPaintEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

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

TEST_F(WrapperTest, ARateNoOutputCouldHaveRefreshesAtTheDefaultRate) {
    // A settings document may carry any number as its rate; the desk follows it as it stands.
    struct Case {
        const char* what;
        double fps;
    };
    const std::vector<Case> cases{
        {"far above the output's range (a period under a nanosecond)", 1e10},
        {"far below it (a period no clock can count)", 1e-300},
        {"just above it", 240.5},
        {"just below it", 0.5},
        {"infinite", std::numeric_limits<double>::infinity()},
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
        {"negative", -30.0},
        {"zero", 0.0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const auto layer = showing(Qt::red);
        delete wrapper;
        wrap(layer).setFramesPerSecond(row.fps);
        EXPECT_EQ(wrapper->framesPerSecond(), ViewWithLayerWrapper::kDefaultFramesPerSecond);
        EXPECT_EQ(centre(), QColor(Qt::red));
        layer->enqueue(testing_support::solidFrame(Qt::green, 32, 18));
        clock.advance(std::chrono::duration_cast<platform::Duration>(
            std::chrono::duration<double>(1 / ViewWithLayerWrapper::kDefaultFramesPerSecond)));
        EXPECT_EQ(centre(), QColor(Qt::green)) << "within one period at the default rate";
    }
}

std::shared_ptr<platform::Layer> solidLayer(QColor colour, QRectF frame) {
    auto layer = platform::Layer::make();
    layer->setFrame(frame);
    layer->setBackgroundColor(colour);
    return layer;
}

// A frame-fed layer with a badge on it: the shape of an input's layer tree on the desk.
struct Tree {
    std::shared_ptr<platform::LatestFrameLayer> root = std::make_shared<platform::LatestFrameLayer>();
    std::shared_ptr<platform::Layer> badge = platform::Layer::make(QStringLiteral("badge"));
    platform::VideoFrame first = testing_support::solidFrame(Qt::red, 32, 18);

    Tree() {
        root->enqueue(first);
        badge->setFrame(QRectF(0, 0, 8, 8));
        badge->setContentsImage(solid(Qt::yellow));
        root->addSublayer(badge);
    }
    static QImage solid(QColor colour) {
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        return image;
    }
};

TEST_F(WrapperTest, ItDrawsTheTreeAgainOnlyWhenWhatItShowsChanged) {
    const platform::Duration period = std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(1 / ViewWithLayerWrapper::kDefaultFramesPerSecond));
    struct Case {
        const char* what;
        std::function<void(Tree&, ViewWithLayerWrapper&)> change;
        bool drawsAgain;
    };
    const std::vector<Case> cases{
        {"nothing: only paints", [](Tree&, ViewWithLayerWrapper&) {}, false},
        {"the same frame sent again, as an output that did not change sends it",
         [](Tree& tree, ViewWithLayerWrapper&) { tree.root->enqueue(tree.first); }, false},
        {"a new frame from the input",
         [](Tree& tree, ViewWithLayerWrapper&) { tree.root->enqueue(testing_support::solidFrame(Qt::blue, 32, 18)); },
         true},
        {"new contents of a sublayer",
         [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->setContentsImage(Tree::solid(Qt::cyan)); }, true},
        {"a sublayer moved", [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->setPosition(QPointF(20, 10)); }, true},
        {"a sublayer faded", [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->setOpacity(0.5); }, true},
        {"a sublayer hidden", [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->setHidden(true); }, true},
        {"a sublayer's background", [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->setBackgroundColor(Qt::black); },
         true},
        {"a sublayer scaled",
         [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->setTransform(platform::LayerTransform::scale(2, 2)); },
         true},
        // Looked at again, and nothing in the picture changed: the last one stands.
        {"a sublayer raised over nothing", [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->setZPosition(3); },
         false},
        {"an empty layer added",
         [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->addSublayer(platform::Layer::make()); }, false},
        {"a layer added that shows",
         [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->addSublayer(solidLayer(Qt::green, QRectF(0, 0, 4, 4))); },
         true},
        {"a layer taken away", [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->removeFromSuperlayer(); }, true},
        {"a layer to be displayed", [](Tree& tree, ViewWithLayerWrapper&) { tree.badge->setNeedsDisplay(); }, true},
        {"a new size for the item", [](Tree&, ViewWithLayerWrapper& item) { item.setRect(QRectF(0, 0, 60, 30)); },
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        Tree tree;
        delete wrapper;
        ViewWithLayerWrapper& item = wrap(tree.root);
        draw();
        clock.advance(3 * period);
        draw();
        ASSERT_EQ(item.renders(), 1u) << "nothing changed since the first picture";

        row.change(tree, item);
        clock.advance(period);
        draw();
        draw();
        EXPECT_EQ(item.renders(), row.drawsAgain ? 2u : 1u);
        // Settled: the ticks after the change draw nothing more.
        clock.advance(5 * period);
        draw();
        EXPECT_EQ(item.renders(), row.drawsAgain ? 2u : 1u);
    }
}

TEST_F(WrapperTest, AWrapperNoViewShowsIsNotDrawnAndIsUpToDateOnceShown) {
    struct Case {
        const char* what;
        std::function<void(QGraphicsView&)> hide;
        std::function<void(QGraphicsView&)> show;
        // No view shown at all: the timer itself rests.
        bool timerRests;
    };
    const std::vector<Case> cases{
        {"its view hidden", [](QGraphicsView& view) { view.hide(); }, [](QGraphicsView& view) { view.show(); }, true},
        {"scrolled out of its view", [](QGraphicsView& view) { view.centerOn(2000, 2000); },
         [](QGraphicsView& view) { view.centerOn(40, 22); }, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const auto layer = showing(Qt::red);
        delete wrapper;
        ViewWithLayerWrapper& item = wrap(layer);
        scene.setSceneRect(-3000, -3000, 6000, 6000);
        QGraphicsView view(&scene);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(120, 80);
        view.centerOn(40, 22);
        view.show();
        const auto seen = [&] { return view.grab().toImage().pixelColor(view.mapFromScene(QPointF(40, 22))); };
        ASSERT_EQ(seen(), QColor(Qt::red));
        ASSERT_EQ(item.renders(), 1u);

        // Unchanged while away: nothing to draw when it comes back.
        row.hide(view);
        clock.advance(200ms);
        row.show(view);
        clock.advance(100ms);
        EXPECT_EQ(seen(), QColor(Qt::red));
        EXPECT_EQ(item.renders(), 1u);

        // New frames while away: none drawn for no one; the latest shows once it is back.
        const std::size_t timers = clock.scheduler()->pendingCount();
        row.hide(view);
        for (const QColor colour : {QColor(Qt::green), QColor(Qt::blue)}) {
            layer->enqueue(testing_support::solidFrame(colour, 32, 18));
            clock.advance(100ms);
        }
        EXPECT_EQ(item.renders(), 1u);
        EXPECT_EQ(clock.scheduler()->pendingCount(), row.timerRests ? timers - 1 : timers);
        row.show(view);
        clock.advance(100ms);
        EXPECT_EQ(seen(), QColor(Qt::blue));
        EXPECT_EQ(item.renders(), 2u);
        scene.setSceneRect(QRectF());
    }
}

// A wrapper with nothing to draw for a while (no rect, as a tile laid out at zero size; no layer, while its input
// is replaced) says it is not shown, and the only one of its rate lets the timer rest: given a rect or a layer
// again, its next paint starts the timer again and new frames show.
TEST_F(WrapperTest, AWrapperWithNothingToDrawForAWhileFollowsItsFramesAgainOnceItHasSomething) {
    struct Case {
        const char* what;
        std::function<void(ViewWithLayerWrapper&, const std::shared_ptr<platform::Layer>&)> empty;
        std::function<void(ViewWithLayerWrapper&, const std::shared_ptr<platform::Layer>&)> back;
    };
    const std::vector<Case> cases{
        {"an empty rect", [](ViewWithLayerWrapper& item, const auto&) { item.setRect(QRectF()); },
         [](ViewWithLayerWrapper& item, const auto&) { item.setRect(QRectF(0, 0, 80, 45)); }},
        {"no layer", [](ViewWithLayerWrapper& item, const auto&) { item.setLayer(nullptr); },
         [](ViewWithLayerWrapper& item, const auto& layer) { item.setLayer(layer); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const auto layer = showing(Qt::red);
        delete wrapper;
        ViewWithLayerWrapper& item = wrap(layer);
        QGraphicsView view(&scene);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(120, 80);
        view.centerOn(40, 22);
        view.show();
        const auto seen = [&] { return view.grab().toImage().pixelColor(view.mapFromScene(QPointF(40, 22))); };
        ASSERT_EQ(seen(), QColor(Qt::red));

        row.empty(item, layer);
        seen();
        clock.advance(200ms);
        row.back(item, layer);
        EXPECT_EQ(seen(), QColor(Qt::red));

        layer->enqueue(testing_support::solidFrame(Qt::blue, 32, 18));
        clock.advance(100ms);
        EXPECT_EQ(seen(), QColor(Qt::blue)) << "the timer stayed at rest";
    }
}

TEST(WrapperOnAFarOffClock, ItsFirstTickIsPlacedWithoutOverflow) {
    // Within one period of the clock's end, the next whole multiple of the period lies past it.
    platform::VirtualClock late(platform::Instant(platform::Duration::max() - 10ms));
    QGraphicsScene scene;
    auto layer = std::make_shared<platform::LatestFrameLayer>();
    layer->enqueue(testing_support::solidFrame(Qt::red, 32, 18));
    auto* wrapper = new ViewWithLayerWrapper(layer);
    wrapper->setRect(QRectF(0, 0, 80, 45));
    scene.addItem(wrapper);
    late.advance(5ms);
    QImage image(80, 45, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        scene.render(&painter, QRectF(0, 0, 80, 45), QRectF(0, 0, 80, 45));
    }
    EXPECT_EQ(image.pixelColor(40, 22), QColor(Qt::red));
}

TEST_F(WrapperTest, OnlyAnOpaqueLayerWithAPictureCoversWhatLiesBeneath) {
    struct Case {
        const char* what;
        bool opaque;
        bool frame;
        QColor expected; // on white
    };
    const QColor halfRed(255, 0, 0, 128);
    const std::vector<Case> cases{
        {"a see-through frame blends", false, true, QColor(255, 127, 127)},
        // Its alpha is ignored, as the renderer of the output ignores it: the premultiplied colour as it stands.
        {"an opaque layer's frame is copied", true, true, QColor(128, 0, 0)},
        {"an opaque layer without a frame draws nothing", true, false, QColor(Qt::white)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        auto layer = std::make_shared<platform::LatestFrameLayer>();
        layer->setOpaque(row.opaque);
        if (row.frame)
            layer->enqueue(testing_support::solidFrame(halfRed, 32, 18));
        delete wrapper;
        wrap(layer);
        const QColor seen = centre();
        EXPECT_NEAR(seen.red(), row.expected.red(), 2);
        EXPECT_NEAR(seen.green(), row.expected.green(), 2);
        EXPECT_NEAR(seen.blue(), row.expected.blue(), 2);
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

TEST_F(WrapperTest, FramesFromAnotherThreadShowWhileItPaintsAndOutliveIt) {
    const auto layer = showing(Qt::red);
    wrap(layer).setFramesPerSecond(30);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int i = 0; !stop.load(); ++i)
            layer->enqueue(testing_support::solidFrame(i % 2 ? Qt::blue : Qt::red, 32, 18));
    });
    for (int tick = 0; tick < 200; ++tick) {
        clock.advance(34ms);
        const QColor seen = centre();
        ASSERT_TRUE(seen == QColor(Qt::red) || seen == QColor(Qt::blue)) << seen.name().toStdString();
        if (tick == 100) // the item goes and a new one takes the same layer while frames keep coming
            wrap(layer);
    }
    delete wrapper;
    wrapper = nullptr;
    clock.advance(100ms);
    stop = true;
    producer.join();
    layer->enqueue(testing_support::solidFrame(Qt::green, 32, 18));
    wrap(layer);
    clock.advance(34ms);
    EXPECT_EQ(centre(), QColor(Qt::green));
}

} // namespace

namespace {

// The regions of the paint events a widget got.
struct PaintWatch : QObject {
    std::vector<QRegion> painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

} // namespace

// A frame that names the little it changed (a level meter on a captured screen) is drawn over the last picture
// there alone and repaints only that part of the view, which then shows what a whole redraw shows.
TEST_F(WrapperTest, AFrameChangedInPartRepaintsOnlyThatPartOfTheView) {
    auto layer = std::make_shared<platform::LatestFrameLayer>();
    const platform::VideoFrame first = testing_support::solidFrame(Qt::red, 160, 90);
    layer->enqueue(first);
    ViewWithLayerWrapper& item = wrap(layer);
    QGraphicsView view(&scene);
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(80, 45);
    view.setSceneRect(0, 0, 80, 45);
    PaintWatch watch;
    view.viewport()->installEventFilter(&watch);
    view.show();
    const auto seen = [&] { return view.grab().toImage(); };
    ASSERT_EQ(seen().pixelColor(40, 22), QColor(Qt::red));
    ASSERT_EQ(item.renders(), 1u);
    QCoreApplication::processEvents();
    watch.painted.clear();

    // 8 x 8 frame pixels at (80, 40): 4 x 4 at (40, 20) in the item, half the frame's size.
    auto next = platform::PixelBuffer::make(160, 90);
    std::memcpy(next->data(), first.buffer()->data(), next->sizeInBytes());
    for (int y = 40; y < 48; ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(next->scanLine(y)) + 80, 8, 0xff0000ffu);
    next->setChanges({{first.buffer()->serial(), {QRect(80, 40, 8, 8)}}});
    layer->enqueue(platform::VideoFrame(next, {}, {}));
    clock.advance(std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(1 / ViewWithLayerWrapper::kDefaultFramesPerSecond)));
    EXPECT_EQ(item.renders(), 2u);
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (watch.painted.empty() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(watch.painted.empty()) << "no repaint";
    const QRect painted = watch.painted.front().boundingRect();
    EXPECT_TRUE(painted.contains(QRect(40, 20, 4, 4)) && QRect(35, 15, 14, 14).contains(painted))
        << painted.x() << "," << painted.y() << " " << painted.width() << "x" << painted.height();
    const QImage shown = seen();
    EXPECT_EQ(shown.pixelColor(41, 21), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(30, 10), QColor(Qt::red));
}
