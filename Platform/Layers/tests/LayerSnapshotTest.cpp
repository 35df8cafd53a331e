// Snapshots of a layer tree and the change marks that say when to take one: a snapshot is drawn as the tree was,
// whatever happens to the tree afterwards, with running animations evaluated at each drawn instant and live
// layers' newest pixels; every mutator marks the tree once until the mark is cleared, and a live frame does not.
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/LayerSnapshot.h"
#include "Platform/Layers/Transaction.h"
#include "Platform/Media/VideoFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

// Named, not anonymous: the test sources of a folder compile as one unit.
namespace snapshot_test {

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;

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

VideoFrame frameOf(QColor color, int width = 8, int height = 8) {
    auto writable = PixelBuffer::writableImage(PixelBuffer::make(width, height));
    writable.image().fill(color);
    return VideoFrame(writable.finish(), MediaTime::make(0, 30), MediaTime::make(1, 30));
}

class CountingObserver final : public LayerTreeObserver {
public:
    void layerTreeChanged(Layer&) override { ++told; }
    int told = 0;
};

class Snapshots : public ::testing::Test {
protected:
    void SetUp() override {
        root->setFrame(QRectF(0, 0, 40, 20));
        root->setBackgroundColor(Qt::black);
        // The birth period ends, so changes inside transactions animate.
        clock.settle();
        Transaction::flush();
    }

    VirtualClock clock;
    SoftwareLayerRenderer renderer{QSize(40, 20)};
    std::shared_ptr<Layer> root = Layer::make("root");
};

// The tree may change or go while a snapshot of it is drawn on another thread: the snapshot still shows what it
// was taken of.
TEST_F(Snapshots, AreDrawnAsTakenWhateverTheTreeDoesAfterwards) {
    auto left = solid(Qt::red, QRectF(0, 0, 20, 20));
    auto right = solid(Qt::blue, QRectF(20, 0, 20, 20));
    root->addSublayer(left);
    root->addSublayer(right);
    const auto snapshot = LayerSnapshot::take(*root);

    left->setBackgroundColor(Qt::green);
    right->removeFromSuperlayer();
    root->addSublayer(solid(Qt::green, QRectF(0, 0, 40, 20)));
    left.reset();
    right.reset();
    root.reset(); // the whole tree is gone

    const auto frame = renderer.render(*snapshot, clock.now());
    EXPECT_EQ(pixel(*frame, 5, 10), kRed);
    EXPECT_EQ(pixel(*frame, 30, 10), kBlue);
}

TEST_F(Snapshots, ResolveDrawingOrderAndLeaveHiddenLayersOut) {
    auto top = solid(Qt::red, QRectF(0, 0, 40, 20), 2);
    auto bottom = solid(Qt::blue, QRectF(0, 0, 40, 20), 1);
    auto hidden = solid(Qt::green, QRectF(0, 0, 40, 20), 3);
    hidden->setHidden(true);
    root->addSublayer(top);
    root->addSublayer(hidden);
    root->addSublayer(bottom);
    const auto snapshot = LayerSnapshot::take(*root);
    ASSERT_EQ(snapshot->root().sublayers.size(), 2u);
    EXPECT_EQ(snapshot->root().sublayers[0].identity, bottom.get());
    EXPECT_EQ(snapshot->root().sublayers[1].identity, top.get());
    EXPECT_EQ(pixel(*renderer.render(*snapshot, clock.now()), 10, 10), kRed);
}

// The thread that draws evaluates running animations at the instant of each frame, from the snapshot alone: no
// new snapshot is needed while an animation runs.
TEST_F(Snapshots, CarryRunningAnimationsAndSayWhenTheySettle) {
    auto moving = solid(Qt::red, QRectF(0, 0, 10, 20));
    root->addSublayer(moving);
    clock.settle();
    Transaction::flush();
    const Instant start = clock.now();
    {
        ScopedTransaction transaction(1.0);
        moving->setPosition(QPointF(35, 10)); // from x 5 to x 35 over one second
    }
    const auto snapshot = LayerSnapshot::take(*root);
    ASSERT_TRUE(snapshot->settledAt());
    EXPECT_EQ(*snapshot->settledAt(), start + 1s);
    EXPECT_TRUE(snapshot->isAnimating(start + 500ms));
    EXPECT_FALSE(snapshot->isAnimating(start + 1s));

    moving->removeAllAnimations(); // the tree moves on; the snapshot does not
    struct Row {
        Duration at;
        int redX, blackX;
    };
    for (const Row& row : {Row{0ms, 2, 30}, Row{500ms, 20, 5}, Row{2s, 38, 5}}) {
        SCOPED_TRACE(row.at.count());
        const auto frame = renderer.render(*snapshot, start + row.at);
        EXPECT_EQ(pixel(*frame, row.redX, 10), kRed);
        EXPECT_EQ(pixel(*frame, row.blackX, 10), 0xFF000000u);
    }
    EXPECT_FALSE(LayerSnapshot::take(*root)->settledAt());
}

// A live layer's pixels come from its source at each draw, so a snapshot taken before a frame arrived shows it;
// a layer given a new mailbox leaves the old snapshots their last frame.
TEST_F(Snapshots, TakeLiveLayersPixelsFromTheirSourceAtEachDraw) {
    class Feed final : public LatestFrameLayer {
    public:
        using LatestFrameLayer::replaceMailbox;
    };
    auto feed = std::make_shared<Feed>();
    feed->setFrame(QRectF(0, 0, 40, 20));
    root->addSublayer(feed);
    const auto snapshot = LayerSnapshot::take(*root);
    ASSERT_EQ(snapshot->liveSources().size(), 1u);
    EXPECT_EQ(pixel(*renderer.render(*snapshot, clock.now()), 10, 10), 0xFF000000u); // no frame yet

    feed->enqueue(frameOf(Qt::red));
    EXPECT_EQ(pixel(*renderer.render(*snapshot, clock.now()), 10, 10), kRed);
    const LiveSample sample = snapshot->sample(clock.now());
    feed->enqueue(frameOf(Qt::blue));
    // A sample taken earlier draws what it held.
    auto target = renderer.makeTarget();
    renderer.renderInto(*snapshot, sample, clock.now(), *target);
    EXPECT_EQ(pixel(*target, 10, 10), kRed);
    EXPECT_THROW(renderer.renderInto(*snapshot, LiveSample{}, clock.now(), *target), std::invalid_argument);

    feed->replaceMailbox();
    EXPECT_EQ(pixel(*renderer.render(*snapshot, clock.now()), 10, 10), kBlue);
    EXPECT_EQ(pixel(*renderer.render(*LayerSnapshot::take(*root), clock.now()), 10, 10), 0xFF000000u);
}

TEST_F(Snapshots, ACaptureThreadMayFeedWhileASnapshotIsDrawnOnAnother) {
    auto feed = std::make_shared<LatestFrameLayer>();
    feed->setFrame(QRectF(0, 0, 40, 20));
    root->addSublayer(feed);
    const auto snapshot = LayerSnapshot::take(*root);
    feed->enqueue(frameOf(Qt::green));
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        for (int i = 0; !stop; ++i)
            feed->enqueue(frameOf(i % 2 ? Qt::red : Qt::green));
    });
    auto drawing = std::async(std::launch::async, [&] {
        SoftwareLayerRenderer own(QSize(40, 20));
        int seen = 0;
        for (int i = 0; i < 200; ++i) {
            const std::uint32_t value = pixel(*own.render(*snapshot, Instant{}), 10, 10);
            seen += value == kRed || value == kGreen;
        }
        return seen;
    });
    EXPECT_EQ(drawing.wait_for(60s), std::future_status::ready);
    stop = true;
    capture.join();
    EXPECT_EQ(drawing.get(), 200);
}

// --- change marks

TEST_F(Snapshots, EveryMutatorMarksTheObservedRootOnceUntilCleared) {
    auto observer = std::make_shared<CountingObserver>();
    auto middle = Layer::make("middle");
    auto leaf = Layer::make("leaf");
    middle->addSublayer(leaf);
    root->addSublayer(middle);
    root->setTreeObserver(observer);
    struct Row {
        const char* name;
        std::function<void(Layer&)> change;
    };
    const std::vector<Row> rows = {
        {"bounds", [](Layer& l) { l.setBounds(QRectF(0, 0, 3, 3)); }},
        {"position", [](Layer& l) { l.setPosition(QPointF(7, 7)); }},
        {"anchor point", [](Layer& l) { l.setAnchorPoint(QPointF(0, 0)); }},
        {"transform", [](Layer& l) { l.setTransform(LayerTransform::scale(2, 2)); }},
        {"z", [](Layer& l) { l.setZPosition(4); }},
        {"opacity", [](Layer& l) { l.setOpacity(0.5); }},
        {"hidden", [](Layer& l) { l.setHidden(true); }},
        {"background", [](Layer& l) { l.setBackgroundColor(Qt::red); }},
        {"corner radius", [](Layer& l) { l.setCornerRadius(2); }},
        {"masks", [](Layer& l) { l.setMasksToBounds(true); }},
        {"opaque", [](Layer& l) { l.setOpaque(true); }},
        {"contents", [](Layer& l) { l.setContents(frameOf(Qt::red).buffer()); }},
        {"contents image",
         [](Layer& l) {
             QImage image(2, 2, QImage::Format_ARGB32);
             image.fill(Qt::red);
             l.setContentsImage(image);
         }},
        {"gravity", [](Layer& l) { l.setContentsGravity(ContentsGravity::Center); }},
        {"needs display", [](Layer& l) { l.setNeedsDisplay(); }},
        {"needs layout", [](Layer& l) { l.setNeedsLayout(); }},
        {"constraints", [](Layer& l) { l.constrainToSuperlayer(); }},
        {"sublayer added", [](Layer& l) { l.addSublayer(Layer::make()); }},
        {"animations removed", [](Layer& l) { l.removeAllAnimations(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        root->clearTreeChanged();
        observer->told = 0;
        row.change(*leaf);
        EXPECT_TRUE(root->hasTreeChanged());
        EXPECT_EQ(observer->told, 1);
        leaf->setPosition(QPointF(leaf->position().x() + 1, 0)); // a second change before the owner looked
        EXPECT_EQ(observer->told, 1);
    }
}

TEST_F(Snapshots, WhatChangesNothingOrHappensOutsideTheTreeDoesNotMark) {
    auto observer = std::make_shared<CountingObserver>();
    auto feed = std::make_shared<LatestFrameLayer>();
    auto leaf = solid(Qt::red, QRectF(0, 0, 10, 10));
    root->addSublayer(feed);
    root->addSublayer(leaf);
    root->setTreeObserver(observer);

    feed->enqueue(frameOf(Qt::red)); // a live frame is no change of the tree
    leaf->setBackgroundColor(Qt::red);
    leaf->setFrame(QRectF(0, 0, 10, 10));
    EXPECT_EQ(observer->told, 0);
    EXPECT_FALSE(root->hasTreeChanged());

    leaf->removeFromSuperlayer(); // the removal is a change of the root
    EXPECT_EQ(observer->told, 1);
    root->clearTreeChanged();
    leaf->setBackgroundColor(Qt::blue); // no longer in the tree
    EXPECT_EQ(observer->told, 1);
    EXPECT_FALSE(root->hasTreeChanged());

    root->setTreeObserver(nullptr);
    feed->setOpacity(0.5);
    EXPECT_EQ(observer->told, 1);
}

// A layer that outlives its superlayer must not climb into freed memory when it changes (ASan would tell).
TEST_F(Snapshots, ALayerOutlivingItsSuperlayerStillChangesSafely) {
    auto observer = std::make_shared<CountingObserver>();
    auto parent = Layer::make();
    auto child = Layer::make();
    parent->addSublayer(child);
    parent->setTreeObserver(observer);
    parent.reset();
    child->setOpacity(0.25);
    EXPECT_EQ(observer->told, 0);
}

} // namespace snapshot_test
