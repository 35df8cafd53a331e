#include "MBWVideo2/Composition/Layers/Rendering/PeriodicLayerRenderer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/Transaction.h"

#include "MBWVideo2/Composition/Layers/Preview/tests/PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace mbw;
using namespace std::chrono_literals;
using platform::VideoFrame;

namespace {

class PeriodicRendering : public ::testing::Test {
protected:
    void SetUp() override {
        root->setFrame(QRectF(0, 0, 64, 36));
        root->setBackgroundColor(Qt::red);
        subscription = renderer->previewFrameTexturePublisher().sink([this](const VideoFrame& f) { frames.push_back(f); });
    }

    platform::VirtualClock clock;
    // The render queue, drained by the clock: ticks run deterministically between its firings.
    std::shared_ptr<platform::ManualQueue> renderQueue = clock.makeQueue("render");
    std::shared_ptr<platform::Layer> root = platform::Layer::make(QStringLiteral("base2"));
    std::shared_ptr<PeriodicLayerRenderer> renderer = PeriodicLayerRenderer::create({}, renderQueue);
    std::vector<VideoFrame> frames;
    platform::AnyCancellable subscription;
};

} // namespace

TEST_F(PeriodicRendering, NothingIsPublishedBeforeUseLayer) {
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].isNull());
    clock.advance(1s);
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(PeriodicRendering, TicksAtTheRateWithFramesOfTheSizeStampedOnePeriodLong) {
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    clock.advance(33ms);
    EXPECT_EQ(frames.size(), 1u); // the first tick comes one period after the call
    clock.advance(1ms);
    ASSERT_EQ(frames.size(), 2u);
    clock.advance(1s - 34ms);
    ASSERT_EQ(frames.size(), 31u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const VideoFrame& frame = frames[i];
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.width(), 64);
        EXPECT_EQ(frame.height(), 36);
        EXPECT_EQ(frame.duration(), platform::MediaTime::makeWithSeconds(1.0 / 30, 90000)) << i;
        EXPECT_EQ(preview_test::pixel(*frame.buffer(), 10, 10), 0xFFFF0000u);
    }
    // Stamped with the tick's time: one thirtieth of a second apart, whatever the rate.
    EXPECT_NEAR((frames[30].presentationTime() - frames[1].presentationTime()).seconds(), 29.0 / 30, 0.002);

    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(32, 18), 60.0));
    frames.clear();
    clock.advance(1s);
    ASSERT_EQ(frames.size(), 60u); // the 30 fps ticks stopped
    EXPECT_EQ(frames.back().width(), 32);
    EXPECT_EQ(frames.back().duration(), platform::MediaTime::makeWithSeconds(1.0 / 60, 90000));
    EXPECT_EQ(renderer->renderCount(), 90u);
}

// The root is the frame: whatever changed its bounds (animated or not), the next snapshot puts them back to the
// output size at once, so the picture is drawn at the render size, not shrunk or stretched.
TEST_F(PeriodicRendering, TheRootsBoundsAreTheOutputSizeInEverySnapshot) {
    auto corner = platform::Layer::make();
    corner->setFrame(QRectF(0, 0, 8, 4));
    corner->setBackgroundColor(Qt::blue);
    root->addSublayer(corner);
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    {
        platform::ScopedTransaction animated(1.0);
        root->setBounds(QRectF(0, 0, 640, 360));
    }
    clock.settle(); // the main queue's turn takes the snapshot
    clock.advance(34ms);
    EXPECT_EQ(root->bounds(), QRectF(0, 0, 64, 36));
    EXPECT_EQ(root->presentation(clock.now()).bounds, QRectF(0, 0, 64, 36));
    ASSERT_FALSE(frames.back().isNull());
    EXPECT_EQ(preview_test::pixel(*frames.back().buffer(), 0, 35), 0xFF0000FFu);
    EXPECT_EQ(preview_test::pixel(*frames.back().buffer(), 7, 32), 0xFF0000FFu);
    EXPECT_EQ(preview_test::pixel(*frames.back().buffer(), 9, 32), 0xFFFF0000u);
}

TEST_F(PeriodicRendering, AfterCleanUpNothingTicksAndTheLastFrameStays) {
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    clock.advance(100ms);
    const VideoFrame last = renderer->previewFrameTexture();
    ASSERT_FALSE(last.isNull());
    renderer->cleanUp();
    const std::size_t count = frames.size();
    clock.advance(1s);
    EXPECT_EQ(frames.size(), count);
    EXPECT_EQ(renderer->previewFrameTexture(), last);

    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0)); // refused
    clock.advance(1s);
    EXPECT_EQ(frames.size(), count);
}

TEST_F(PeriodicRendering, TicksWithoutARendererPublishNothingAndSaySo) {
    preview_test::LogCapture log({{V2Logging::layers, V2Logging::setLayers}});
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    renderer->cleanUp();
    renderer->resetRenderTimer(FixedVideoRenderSettings(QSizeF(64, 36), 10.0));
    clock.advance(300ms);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(log.texts(), std::vector<std::string>(3, "No renderer; ignored"));
}

TEST_F(PeriodicRendering, ARateThatIsNotPositiveStopsTheTicks) {
    for (double rate : {0.0, -30.0, std::nan("")}) {
        renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
        renderer->resetRenderTimer(FixedVideoRenderSettings(QSizeF(64, 36), rate));
        const std::size_t count = frames.size();
        clock.advance(1s);
        EXPECT_EQ(frames.size(), count) << rate;
    }
}

// A period shorter than the clock's nanosecond must not become a one-shot timer: the ticks go on at the finest
// step instead of stopping after the first frame.
TEST_F(PeriodicRendering, ARateAboveOneTickPerNanosecondKeepsTicking) {
    for (double rate : {2.0e9, 1.0e300}) {
        renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(8, 4), rate));
        const std::size_t count = frames.size();
        clock.advance(5ns);
        EXPECT_EQ(frames.size(), count + 5) << rate;
    }
}

TEST_F(PeriodicRendering, ReleasingTheRendererStopsItsTicks) {
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    clock.advance(100ms);
    const std::size_t count = frames.size();
    subscription.cancel();
    renderer.reset();
    clock.advance(1s); // nothing calls into the released renderer (ASan would tell)
    EXPECT_EQ(frames.size(), count);
}

// Whatever the rate, each frame lasts one period of it.
TEST_F(PeriodicRendering, FramesLastOnePeriodOfTheRate) {
    for (const double rate : {24.0, 30.0, 60.0}) {
        renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), rate));
        clock.advance(1s);
        EXPECT_EQ(frames.back().duration(), platform::MediaTime::make(1, std::int32_t(rate))) << rate;
        EXPECT_EQ(frames.back().duration().timescale(), std::int32_t(rate)) << rate;
    }
}

// The composition's owner let go of the tree: ticks publish nothing and keep going without crashing.
TEST_F(PeriodicRendering, WithTheRootGoneTicksPublishNothing) {
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    clock.advance(100ms);
    const std::size_t count = frames.size();
    root.reset();
    clock.advance(1s);
    EXPECT_EQ(frames.size(), count);
}

// --- snapshots, reuse, scene switches and the render thread

namespace {

using preview_test::frameOf;
using preview_test::pixel;

// Named apart from the other source of this unity unit.
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kSceneRed = 0xFFFF0000u;
constexpr std::uint32_t kSceneBlue = 0xFF0000FFu;

// Pixels that change at every instant, as a playing movie's do.
class EveryInstantSource final : public platform::LiveContentsSource {
public:
    std::shared_ptr<const platform::PixelBuffer> contentsAt(platform::Instant) override {
        return frameOf(Qt::blue).buffer();
    }
};

class MovieLikeLayer final : public platform::Layer {
public:
    std::shared_ptr<platform::LiveContentsSource> liveContents() const override { return source_; }

private:
    std::shared_ptr<EveryInstantSource> source_ = std::make_shared<EveryInstantSource>();
};

std::shared_ptr<platform::LatestFrameLayer> feedLayer(const std::shared_ptr<platform::Layer>& root) {
    auto feed = std::make_shared<platform::LatestFrameLayer>();
    feed->setFrame(root->bounds());
    return feed;
}

} // namespace

TEST_F(PeriodicRendering, HandsOverOneSnapshotPerMainTurnAfterChangesAndNoneForLiveFrames) {
    auto feed = feedLayer(root);
    root->addSublayer(feed);
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    EXPECT_EQ(renderer->snapshotCount(), 1u); // at once
    clock.advance(100ms);
    EXPECT_EQ(renderer->snapshotCount(), 1u); // ticks alone take none

    root->setBackgroundColor(Qt::blue);
    feed->setOpacity(0.5);
    feed->setOpacity(1.0);
    EXPECT_EQ(renderer->snapshotCount(), 1u); // not before the main queue's turn
    clock.settle();
    EXPECT_EQ(renderer->snapshotCount(), 2u); // one for the three changes

    feed->enqueue(frameOf(Qt::red));
    clock.advance(34ms);
    EXPECT_EQ(renderer->snapshotCount(), 2u);
    EXPECT_EQ(pixel(*frames.back().buffer(), 10, 10), kSceneRed); // the live frame shows without a snapshot
}

// Nothing changed: the movie still gets a frame on every tick, each stamped on its own grid time, but the
// picture is the one drawn before. A change of the tree, a new live frame, a movie's picture and a running
// animation each make it draw again.
TEST_F(PeriodicRendering, AnUnchangedOutputIsReusedAndEveryKindOfChangeComposesAgain) {
    struct Row {
        const char* name;
        std::function<void(platform::Layer& root, platform::LatestFrameLayer& feed)> change;
        std::uint64_t composedInASecond; // of 30 ticks
    };
    const std::vector<Row> rows = {
        {"nothing", [](platform::Layer&, platform::LatestFrameLayer&) {}, 0},
        {"tree change", [](platform::Layer&, platform::LatestFrameLayer& feed) { feed.setOpacity(0.5); }, 1},
        {"live frame", [](platform::Layer&, platform::LatestFrameLayer& feed) { feed.enqueue(frameOf(Qt::blue)); }, 1},
        {"movie", [](platform::Layer& root, platform::LatestFrameLayer&) {
             auto movie = std::make_shared<MovieLikeLayer>();
             movie->setFrame(QRectF(0, 0, 8, 8));
             root.addSublayer(movie);
         }, 30},
        {"half-second animation", [](platform::Layer&, platform::LatestFrameLayer& feed) {
             platform::ScopedTransaction transaction(0.5);
             feed.setPosition(QPointF(40, 20));
         }, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto tree = platform::Layer::make();
        tree->setBackgroundColor(Qt::red);
        auto feed = feedLayer(root);
        feed->setFrame(QRectF(0, 0, 64, 36));
        feed->enqueue(frameOf(Qt::green));
        tree->addSublayer(feed);
        auto output = PeriodicLayerRenderer::create({}, renderQueue);
        std::vector<VideoFrame> made;
        auto watch = output->previewFrameTexturePublisher().sink([&](const VideoFrame& f) {
            if (!f.isNull())
                made.push_back(f);
        });
        output->useLayer(tree, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
        clock.advance(1s);
        platform::Transaction::flush(); // the tree's layers may animate from now on
        ASSERT_EQ(made.size(), 30u);
        auto before = output->statistics();
        EXPECT_EQ(before.composed, 1u);
        EXPECT_EQ(before.reused, 29u);
        for (std::size_t i = 1; i < made.size(); ++i) {
            EXPECT_EQ(made[i].buffer(), made[0].buffer()) << i;
            EXPECT_NEAR((made[i].presentationTime() - made[i - 1].presentationTime()).seconds(), 1.0 / 30, 0.002)
                << i;
        }

        row.change(*tree, *feed);
        clock.advance(1s);
        const auto after = output->statistics();
        EXPECT_EQ(after.composed + after.reused, 60u);
        EXPECT_EQ(after.composed - before.composed, row.composedInASecond);
        EXPECT_EQ(after.missed, 0u);
        output->cleanUp();
    }
}

// A live picture that names the little it changed is drawn there alone, over the last frame, and comes out as a
// whole redraw would; one that says it changed nothing (a screen redrawn with its own pixels) draws nothing.
TEST_F(PeriodicRendering, ALivePicturesSmallChangeIsDrawnAloneAndAnUnchangedOneNotAtAll) {
    auto feed = feedLayer(root);
    feed->setFrame(QRectF(4.5, 2.25, 40.3, 25.7)); // scaled, on no whole pixel
    feed->setCornerRadius(3);
    feed->setMasksToBounds(true);
    root->addSublayer(feed);
    auto cover = platform::Layer::make();
    cover->setFrame(QRectF(20, 10, 30, 8));
    cover->setBackgroundColor(QColor(0, 0, 255, 100));
    root->addSublayer(cover);
    const auto first = frameOf(Qt::green, 80, 50).buffer();
    feed->enqueue(VideoFrame(first, {}, {}));
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    clock.advance(1s);
    ASSERT_EQ(renderer->statistics().composed, 1u);

    auto next = platform::PixelBuffer::make(80, 50);
    std::memcpy(next->data(), first->data(), first->sizeInBytes());
    for (int y = 20; y < 23; ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(next->scanLine(y)) + 30, 3, 0xFFFFFFFFu);
    next->setChanges({{first->serial(), {QRect(30, 20, 3, 3)}}});
    feed->enqueue(VideoFrame(next, {}, {}));
    clock.advance(34ms);
    auto statistics = renderer->statistics();
    EXPECT_EQ(statistics.composed, 2u);
    EXPECT_EQ(statistics.partial, 1u);
    platform::SoftwareLayerRenderer whole(QSize(64, 36));
    const auto expected = whole.render(*platform::LayerSnapshot::take(*root), clock.now());
    const auto& shown = *frames.back().buffer();
    for (int y = 0; y < 36; ++y)
        ASSERT_EQ(std::memcmp(shown.scanLine(y), expected->scanLine(y), 64 * 4), 0) << "row " << y;

    auto same = platform::PixelBuffer::make(80, 50);
    std::memcpy(same->data(), next->data(), next->sizeInBytes());
    same->setChanges({{next->serial(), {}}});
    const auto last = frames.back().buffer();
    feed->enqueue(VideoFrame(same, {}, {}));
    clock.advance(1s);
    statistics = renderer->statistics();
    EXPECT_EQ(statistics.composed, 2u);
    EXPECT_EQ(statistics.composed + statistics.reused, 61u);
    EXPECT_EQ(frames.back().buffer(), last);
}

TEST_F(PeriodicRendering, MissedTicksAreCountedAndLeaveTheirGapInTheStamps) {
    // A render queue the clock does not drain: its thread "runs late" until the test drains it.
    auto late = std::make_shared<platform::ManualQueue>("late");
    late->setScheduler(clock.scheduler());
    auto output = PeriodicLayerRenderer::create({}, late);
    std::vector<VideoFrame> made;
    auto watch = output->previewFrameTexturePublisher().sink([&](const VideoFrame& f) {
        if (!f.isNull())
            made.push_back(f);
    });
    output->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    late->drain();
    const std::chrono::nanoseconds period = platform::secondsToDuration(1.0 / 30);
    clock.advance(period);
    late->drain();
    clock.advance(4 * period); // four ticks fall due while the thread is away
    late->drain();
    clock.advance(period);
    late->drain();
    ASSERT_EQ(made.size(), 3u);
    const auto stats = output->statistics();
    EXPECT_EQ(stats.ticks, 3u);
    EXPECT_EQ(stats.missed, 3u);
    // The frame after the gap carries the latest grid time: the gap is four periods, then one.
    EXPECT_NEAR((made[1].presentationTime() - made[0].presentationTime()).seconds(), 4.0 / 30, 0.002);
    EXPECT_NEAR((made[2].presentationTime() - made[1].presentationTime()).seconds(), 1.0 / 30, 0.002);
    output->cleanUp();
    // The release queues its last work there too: the queue, held by that work's owner, is drained by no clock.
    output.reset();
    late->drain();
}

// At a scene switch the tree's new layers have no frame until their inputs deliver: drawn at once, the output
// shows the empty scene (here its black background) for a frame or more. It keeps the previous picture until
// the new inputs have frames, but not for longer than kSwitchWait; an input both scenes show holds nothing.
TEST_F(PeriodicRendering, ASceneSwitchGoesFromOnePictureToTheNextWithNothingEmptyBetween) {
    struct Row {
        const char* name;
        int deliversAfterTicks; // -1: never
        bool sameInput;
        std::uint32_t firstAfterSwitch, settled;
        std::uint64_t held;
    };
    const std::vector<Row> rows = {
        {"new input delivers", 3, false, kSceneRed, kSceneBlue, 3},
        {"new input never delivers", -1, false, kSceneRed, kBlack, 30},
        {"an input of both scenes, with no frame at the moment", -1, true, kBlack, kBlack, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto tree = platform::Layer::make();
        tree->setBackgroundColor(Qt::black);
        auto sceneA = feedLayer(root);
        sceneA->setFrame(QRectF(0, 0, 64, 36));
        sceneA->enqueue(frameOf(Qt::red));
        tree->addSublayer(sceneA);
        auto output = PeriodicLayerRenderer::create({}, renderQueue);
        std::vector<std::uint32_t> shown;
        auto watch = output->previewFrameTexturePublisher().sink([&](const VideoFrame& f) {
            if (!f.isNull())
                shown.push_back(pixel(*f.buffer(), 32, 18));
        });
        output->useLayer(tree, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
        clock.advance(100ms);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), kSceneRed);

        // The switch, as the composition syncs: the old scene's layers go, the new one's come.
        std::shared_ptr<platform::LatestFrameLayer> sceneB;
        if (row.sameInput) {
            sceneA->setFrame(QRectF(0, 0, 64, 36));
            sceneA->setZPosition(1);
            sceneA->flushFrames(); // it was shown before: nothing to wait for
        } else {
            sceneA->removeFromSuperlayer();
            sceneB = feedLayer(root);
            sceneB->setFrame(QRectF(0, 0, 64, 36));
            tree->addSublayer(sceneB);
        }
        clock.settle();
        shown.clear();
        for (int tick = 0; tick < 45; ++tick) {
            if (sceneB && tick == row.deliversAfterTicks)
                sceneB->enqueue(frameOf(Qt::blue));
            clock.advance(platform::secondsToDuration(1.0 / 30) + 1ns);
        }
        ASSERT_GE(shown.size(), 44u);
        EXPECT_EQ(shown.front(), row.firstAfterSwitch);
        EXPECT_EQ(shown.back(), row.settled);
        // From the old picture straight to the new one: nothing else between.
        for (std::uint32_t value : shown)
            EXPECT_TRUE(value == row.firstAfterSwitch || value == row.settled) << std::hex << value;
        const std::size_t firstNew = std::size_t(std::find(shown.begin(), shown.end(), row.settled) - shown.begin());
        EXPECT_TRUE(std::all_of(shown.begin() + std::ptrdiff_t(firstNew), shown.end(),
                                [&](std::uint32_t v) { return v == row.settled; }));
        const auto held = output->statistics().heldAtSwitch;
        if (row.deliversAfterTicks < 0 && !row.sameInput)
            EXPECT_NEAR(double(held), double(row.held), 1.0); // kSwitchWait at 30 fps
        else
            EXPECT_EQ(held, row.held);
        output->cleanUp();
    }
}

// The output has a thread of its own: with the main thread held in one long main-queue item (a modal dialog, a
// drag), ticks go on, each frame reaches the sink on the render thread, evenly spaced, none missed.
TEST(PeriodicRenderingThread, KeepsProducingEvenlySpacedFramesWhileTheMainThreadIsBlocked) {
    platform::VirtualClock clock(platform::Instant{}, platform::VirtualClock::DedicatedQueues::Threads);
    auto root = platform::Layer::make();
    root->setBackgroundColor(Qt::red);
    auto output = PeriodicLayerRenderer::create(); // its own dedicated thread
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<VideoFrame> made;
    bool onMain = false;
    auto watch = output->previewFrameTexturePublisher().sink([&](const VideoFrame& f) {
        if (f.isNull())
            return;
        std::lock_guard lock(mutex);
        onMain = onMain || platform::DispatchQueue::isMainThread();
        made.push_back(f);
        arrived.notify_all();
    });
    output->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    output->renderQueue()->sync([] {}); // the timer is set up
    constexpr int kTicks = 90;
    bool allArrived = false;
    platform::DispatchQueue::main()->async([&] {
        // The long main-queue item: the clock moves on another thread meanwhile, one period at a time, and each
        // tick's frame is awaited (bounded) before the next falls due, so a loaded machine misses none.
        std::thread mover([&] {
            const auto period = platform::secondsToDuration(1.0 / 30);
            for (int i = 1; i <= kTicks; ++i) {
                clock.scheduler()->advance(period);
                std::unique_lock lock(mutex);
                if (!arrived.wait_for(lock, 30s, [&] { return int(made.size()) >= i; }))
                    return;
            }
            allArrived = true;
        });
        mover.join();
    });
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(allArrived);
    std::lock_guard lock(mutex);
    EXPECT_FALSE(onMain);
    ASSERT_EQ(made.size(), std::size_t(kTicks));
    for (std::size_t i = 1; i < made.size(); ++i)
        EXPECT_NEAR((made[i].presentationTime() - made[i - 1].presentationTime()).seconds(), 1.0 / 30, 0.002) << i;
    EXPECT_EQ(output->statistics().missed, 0u);
    output->cleanUp();
}

// What the header lets any thread read, read on another thread while the main thread changes the tree and hands
// over snapshots and the render thread ticks (for ThreadSanitizer); the render side is read on its own queue.
TEST(PeriodicRenderingThread, CountersAndTheLatestFrameMayBeReadOnAnyThreadWhileItRuns) {
    platform::VirtualClock clock(platform::Instant{}, platform::VirtualClock::DedicatedQueues::Threads);
    auto root = platform::Layer::make();
    root->setBackgroundColor(Qt::red);
    auto output = PeriodicLayerRenderer::create();
    output->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    output->renderQueue()->sync([] {});
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> seen{0};
    std::atomic<std::uint64_t> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const auto statistics = output->statistics();
            const VideoFrame frame = output->previewFrameTexture();
            seen = std::max<std::uint64_t>(seen, output->renderCount() + output->snapshotCount() +
                                                     statistics.composed + (frame.isNull() ? 0 : 1));
            ++reads;
            std::this_thread::yield();
        }
    });
    // The reader reads while the rest runs, however late a busy machine starts its thread.
    while (reads.load() == 0)
        std::this_thread::yield();
    const auto period = platform::secondsToDuration(1.0 / 30);
    for (int i = 0; i < 20; ++i) {
        root->setBackgroundColor(i % 2 ? Qt::red : Qt::blue);
        output->snapshotNow();
        clock.scheduler()->advance(period);
        // The tick this period brought has run: the render side is read where it lives.
        QSizeF size;
        output->renderQueue()->sync([&] { size = *output->renderer().renderSize(); });
        EXPECT_EQ(size, QSizeF(64, 36));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(output->snapshotCount(), 21u);
    EXPECT_GT(seen.load(), 0u);
    output->cleanUp();
}

TEST_F(PeriodicRendering, FramesComeFromAPool) {
    QSize made;
    auto pooled = PeriodicLayerRenderer::create(
        [&made](QSize size) {
            made = size;
            return std::make_unique<platform::SoftwareLayerRenderer>(size);
        },
        renderQueue);
    // A movie in the tree: every frame is drawn anew.
    auto movie = std::make_shared<MovieLikeLayer>();
    movie->setFrame(QRectF(0, 0, 8, 8));
    root->addSublayer(movie);
    pooled->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    clock.advance(2s);
    EXPECT_EQ(pooled->renderCount(), 60u);
    EXPECT_EQ(made, QSize(64, 36));
    // The published frame holds one buffer while the next is drawn into another: two in all.
    EXPECT_EQ(pooled->renderer().sampleBufferConverter()->pool().statistics().allocations, 2);
}

// A tree hands its changes to one renderer. Given to a second renderer, the first's release or clean-up must not
// take the second's ears away: it would draw its last snapshot for good.
TEST_F(PeriodicRendering, ARendererLetGoLeavesTheNextRendererOfItsTreeListening) {
    struct Row {
        const char* name;
        std::function<void(std::shared_ptr<PeriodicLayerRenderer>& first)> letGo;
    };
    const std::vector<Row> rows = {
        {"released", [](std::shared_ptr<PeriodicLayerRenderer>& first) { first.reset(); }},
        {"cleaned up", [](std::shared_ptr<PeriodicLayerRenderer>& first) { first->cleanUp(); }},
        {"given another tree",
         [](std::shared_ptr<PeriodicLayerRenderer>& first) {
             first->useLayer(platform::Layer::make(), FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto tree = platform::Layer::make();
        tree->setBackgroundColor(Qt::red);
        auto first = PeriodicLayerRenderer::create({}, renderQueue);
        first->useLayer(tree, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
        auto second = PeriodicLayerRenderer::create({}, renderQueue);
        second->useLayer(tree, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
        VideoFrame latest;
        auto watch = second->previewFrameTexturePublisher().sink([&](const VideoFrame& f) { latest = f; });
        clock.advance(100ms);
        row.letGo(first);
        clock.settle();
        const std::uint64_t before = second->snapshotCount();

        tree->setBackgroundColor(Qt::blue);
        clock.advance(100ms);
        EXPECT_EQ(second->snapshotCount(), before + 1);
        ASSERT_FALSE(latest.isNull());
        EXPECT_EQ(pixel(*latest.buffer(), 10, 10), kSceneBlue);
        if (first)
            first->cleanUp();
        second->cleanUp();
        clock.settle();
    }
}

// Scenes switched again while the output still waits for the last one's inputs: each new scene's inputs get their
// own wait, so a scene chosen 0.8 s into the hold of the one before still goes from the old picture to its own.
TEST_F(PeriodicRendering, ASceneSwitchedToDuringTheHoldOfTheOneBeforeGetsAWaitOfItsOwn) {
    auto tree = platform::Layer::make();
    tree->setBackgroundColor(Qt::black);
    auto sceneA = feedLayer(root);
    sceneA->setFrame(QRectF(0, 0, 64, 36));
    sceneA->enqueue(frameOf(Qt::red));
    tree->addSublayer(sceneA);
    auto output = PeriodicLayerRenderer::create({}, renderQueue);
    std::vector<std::uint32_t> shown;
    auto watch = output->previewFrameTexturePublisher().sink([&](const VideoFrame& f) {
        if (!f.isNull())
            shown.push_back(pixel(*f.buffer(), 32, 18));
    });
    output->useLayer(tree, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    clock.advance(100ms);
    ASSERT_EQ(shown.back(), kSceneRed);

    const auto switchTo = [&](const std::shared_ptr<platform::Layer>& leaving) {
        leaving->removeFromSuperlayer();
        auto next = feedLayer(root);
        next->setFrame(QRectF(0, 0, 64, 36));
        tree->addSublayer(next);
        clock.settle();
        return next;
    };
    shown.clear();
    auto sceneB = switchTo(sceneA); // B's input never delivers
    clock.advance(800ms);
    auto sceneC = switchTo(sceneB);
    clock.advance(500ms); // past the first switch's kSwitchWait, within C's own
    sceneC->enqueue(frameOf(Qt::blue));
    clock.advance(200ms);
    ASSERT_GE(shown.size(), 40u);
    EXPECT_EQ(shown.back(), kSceneBlue);
    const std::size_t firstNew = std::size_t(std::find(shown.begin(), shown.end(), kSceneBlue) - shown.begin());
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], i < firstNew ? kSceneRed : kSceneBlue) << i;
    output->cleanUp();
}

namespace {

// A movie as the renderer sees it, scripted tick by tick by the test: no pixels while it waits to play, then a
// picture of its own per step, or the same picture while it is behind (its next one due but not decoded).
class ScriptedMovieSource final : public platform::LiveContentsSource {
public:
    enum class State { waiting, playing, behind };
    explicit ScriptedMovieSource(int width, int height) : width_(width), height_(height) {}

    void set(State state) {
        std::lock_guard lock(mutex_);
        state_ = state;
        if (state == State::playing || !picture_) {
            // A new picture, one grey step brighter: each tells which it is.
            ++step_;
            picture_ = frameOf(QColor(step_, step_, step_), width_, height_).buffer();
        }
    }
    std::shared_ptr<const platform::PixelBuffer> contentsAt(platform::Instant) override {
        std::lock_guard lock(mutex_);
        return state_ == State::waiting ? nullptr : picture_;
    }
    bool isBehindAt(platform::Instant) override {
        std::lock_guard lock(mutex_);
        return state_ == State::behind;
    }

private:
    const int width_, height_;
    std::mutex mutex_;
    State state_ = State::waiting;
    int step_ = 0;
    std::shared_ptr<const platform::PixelBuffer> picture_;
};

class ScriptedMovieLayer final : public platform::Layer {
public:
    std::shared_ptr<platform::LiveContentsSource> liveContents() const override { return source; }
    std::shared_ptr<ScriptedMovieSource> source = std::make_shared<ScriptedMovieSource>(64, 36);
};

} // namespace

// A switch to a scene whose movie is about to play: the scene before stays shown while the movie waits for its
// decoder, then the movie shows at once, a new picture every tick. A tick in which the playing movie is behind
// shows its last picture again and is counted as repeated; waiting, playing on time and a switch's hold are not.
TEST_F(PeriodicRendering, ASwitchToAPlayingMovieShowsItsPicturesInTurnAndCountsTheOnesItRepeats) {
    using State = ScriptedMovieSource::State;
    auto tree = platform::Layer::make();
    tree->setBackgroundColor(Qt::black);
    auto sceneA = feedLayer(root);
    sceneA->setFrame(QRectF(0, 0, 64, 36));
    sceneA->enqueue(frameOf(Qt::red));
    tree->addSublayer(sceneA);
    auto output = PeriodicLayerRenderer::create({}, renderQueue);
    std::vector<std::uint32_t> shown;
    auto watch = output->previewFrameTexturePublisher().sink([&](const VideoFrame& f) {
        if (!f.isNull())
            shown.push_back(pixel(*f.buffer(), 32, 18));
    });
    output->useLayer(tree, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    const platform::Duration tick = platform::secondsToDuration(1.0 / 30) + 1ns;
    clock.advance(100ms);
    ASSERT_EQ(shown.back(), kSceneRed);

    sceneA->removeFromSuperlayer();
    auto movie = std::make_shared<ScriptedMovieLayer>();
    movie->setFrame(QRectF(0, 0, 64, 36));
    tree->addSublayer(movie);
    clock.settle();
    shown.clear();
    const auto grey = [](int step) { return 0xFF000000u | std::uint32_t(step) * 0x010101u; };
    // Per tick: what the movie does before it.
    const std::vector<State> script = {State::waiting, State::waiting, State::playing, State::playing,
                                       State::playing, State::behind,  State::behind,  State::playing,
                                       State::playing};
    for (State state : script) {
        if (state != State::waiting)
            movie->source->set(state);
        clock.advance(tick);
    }
    const std::vector<std::uint32_t> expected = {kSceneRed, kSceneRed, grey(1), grey(2), grey(3),
                                                 grey(3),   grey(3),   grey(4), grey(5)};
    EXPECT_EQ(shown, expected);
    const auto stats = output->statistics();
    EXPECT_EQ(stats.heldAtSwitch, 2u);
    EXPECT_EQ(stats.repeated, 2u);
    output->cleanUp();
}

// The tree is the main thread's; only its frame mailboxes take other threads. A layer changed on a capture
// thread by mistake would race the snapshot taken on the main thread: a debug build stops at the change.
TEST(PeriodicRenderingDeathTest, ATreeChangedOffTheMainThreadStopsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            platform::VirtualClock clock;
            auto root = platform::Layer::make();
            auto output = PeriodicLayerRenderer::create({}, clock.makeQueue("render"));
            output->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
            std::thread([&] { root->setBackgroundColor(Qt::blue); }).join();
        },
        "must run on the main queue");
    // Frames enqueued from other threads are no change of the tree.
    platform::VirtualClock clock;
    auto root = platform::Layer::make();
    auto feed = std::make_shared<platform::LatestFrameLayer>();
    root->addSublayer(feed);
    auto output = PeriodicLayerRenderer::create({}, clock.makeQueue("render"));
    output->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    std::thread([&] { feed->enqueue(frameOf(Qt::red)); }).join();
    clock.advance(100ms);
    EXPECT_EQ(output->snapshotCount(), 1u);
    output->cleanUp();
    clock.settle();
#endif
}

// The renderer and its tree let go on the main thread while the render thread ticks and a capture thread feeds
// a layer: the tick under way ends with the snapshot it holds, and nothing ticks or publishes afterwards.
TEST(PeriodicRenderingThread, ReleasedWhileTicksRunAndFramesArriveNothingTicksAfter) {
    platform::VirtualClock clock(platform::Instant{}, platform::VirtualClock::DedicatedQueues::Threads);
    const auto period = platform::secondsToDuration(1.0 / 30);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto root = platform::Layer::make();
        root->setBackgroundColor(Qt::red);
        auto feed = std::make_shared<platform::LatestFrameLayer>();
        feed->setFrame(QRectF(0, 0, 64, 36));
        root->addSublayer(feed);
        auto output = PeriodicLayerRenderer::create();
        const auto queue = output->renderQueue();
        std::atomic<int> published{0};
        auto watch = output->previewFrameTexturePublisher().sink([&](const VideoFrame& f) {
            if (!f.isNull())
                published.fetch_add(1);
        });
        output->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
        queue->sync([] {});
        std::atomic<bool> stop{false};
        std::thread feeder([&, frame = frameOf(Qt::blue)] {
            while (!stop.load())
                feed->enqueue(frame);
        });
        std::atomic<int> advanced{0};
        std::thread mover([&] {
            while (!stop.load()) {
                clock.scheduler()->advance(period);
                advanced.fetch_add(1);
                std::this_thread::yield();
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (published.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GE(published.load(), 3);
        output.reset(); // mid-tick, as likely as not
        root.reset();
        // Ticks fall due after the release too.
        const int releasedAt = advanced.load();
        while (advanced.load() < releasedAt + 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        stop = true;
        feeder.join();
        mover.join();
        queue->sync([] {}); // what the release queued has run
        const int after = published.load();
        clock.scheduler()->advance(10 * period);
        queue->sync([] {});
        EXPECT_EQ(published.load(), after);
        feed.reset();
    }
}

// Tick after tick of small changes (a live picture naming what it changed, a box moved, the output resized): each
// frame published is what a whole redraw of the tree shows, and the frames a writer still holds never change
// while the next ones are drawn over copies of them.
TEST_F(PeriodicRendering, EveryFrameDrawnInPartIsAWholeRedrawAndNoHeldFrameIsDrawnOver) {
    auto feed = feedLayer(root);
    feed->setFrame(QRectF(3.5, 2.25, 41.3, 27.7));
    feed->setCornerRadius(2.5);
    feed->setMasksToBounds(true);
    root->addSublayer(feed);
    auto box = platform::Layer::make();
    box->setFrame(QRectF(20, 10, 9, 7));
    box->setBackgroundColor(QColor(0, 0, 255, 140));
    root->addSublayer(box);
    auto picture = platform::PixelBuffer::make(80, 50);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 80; ++x)
            reinterpret_cast<std::uint32_t*>(picture->scanLine(y))[x] = 0xff000000u | std::uint32_t(x * 3 + y * 1000);
    }
    feed->enqueue(VideoFrame(picture, {}, {}));
    QSize size(64, 36);
    renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(size), 30.0));
    clock.advance(1s);

    auto sum = [](const platform::PixelBuffer& buffer) {
        std::uint64_t total = 0;
        for (int y = 0; y < buffer.height(); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(buffer.scanLine(y));
            for (int x = 0; x < buffer.width(); ++x)
                total = total * 1099511628211u + row[x];
        }
        return total;
    };
    std::deque<std::pair<std::shared_ptr<const platform::PixelBuffer>, std::uint64_t>> held; // as a writer holds them
    std::uint32_t state = 1;
    for (int step = 0; step < 90; ++step) {
        state = state * 1664525u + 1013904223u;
        if (step % 30 == 29) {
            size = size == QSize(64, 36) ? QSize(48, 27) : QSize(64, 36);
            renderer->useLayer(root, FixedVideoRenderSettings(QSizeF(size), 30.0)); // the settings changed
        } else if (state % 4 == 0) {
            platform::ScopedTransaction still(0.0);
            box->setPosition(box->position() + QPointF(double(state % 7) - 3.0, double(state % 5) - 2.0));
        } else {
            auto next = platform::PixelBuffer::make(80, 50);
            std::memcpy(next->data(), picture->data(), picture->sizeInBytes());
            const QRect area(int(state >> 8) % 78, int(state >> 16) % 48, 2, 2);
            for (int y = area.top(); y <= area.bottom(); ++y)
                std::fill_n(reinterpret_cast<std::uint32_t*>(next->scanLine(y)) + area.left(), 2, 0xff000000u | state);
            next->setChanges({{picture->serial(), {area}}});
            picture = next;
            feed->enqueue(VideoFrame(picture, {}, {}));
        }
        // (A new size restarts the timer: its first frame comes a period or two later.)
        clock.advance(step % 30 == 29 ? 200ms : 34ms);
        ASSERT_FALSE(frames.empty());
        const auto shown = frames.back().buffer();
        ASSERT_EQ(shown->size(), size) << step;
        platform::SoftwareLayerRenderer whole(size);
        const auto expected = whole.render(*platform::LayerSnapshot::take(*root), clock.now());
        for (int y = 0; y < size.height(); ++y)
            ASSERT_EQ(std::memcmp(shown->scanLine(y), expected->scanLine(y), std::size_t(size.width()) * 4), 0)
                << "step " << step << ", row " << y;
        for (const auto& [frame, total] : held)
            ASSERT_EQ(sum(*frame), total) << "step " << step << ": a frame still held was drawn over";
        if (held.empty() || held.back().first != shown)
            held.emplace_back(shown, sum(*shown));
        if (held.size() > 3)
            held.pop_front();
        frames.clear();
    }
    EXPECT_GT(renderer->statistics().partial, 40u);
}
