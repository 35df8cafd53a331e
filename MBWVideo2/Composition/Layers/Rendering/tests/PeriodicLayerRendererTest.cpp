#include "MBWVideo2/Composition/Layers/Rendering/PeriodicLayerRenderer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"

#include "MBWVideo2/Composition/Layers/Preview/tests/PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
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
    std::shared_ptr<platform::Layer> root = platform::Layer::make(QStringLiteral("base2"));
    std::shared_ptr<PeriodicLayerRenderer> renderer = PeriodicLayerRenderer::create();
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

TEST_F(PeriodicRendering, FramesComeFromAPool) {
    QSize made;
    auto pooled = PeriodicLayerRenderer::create([&made](QSize size) {
        made = size;
        return std::make_unique<platform::SoftwareLayerRenderer>(size);
    });
    pooled->useLayer(root, FixedVideoRenderSettings(QSizeF(64, 36), 30.0));
    clock.advance(2s);
    EXPECT_EQ(pooled->renderCount(), 60u);
    EXPECT_EQ(made, QSize(64, 36));
    // The published frame holds one buffer while the next is drawn into another: two in all.
    EXPECT_EQ(pooled->renderer().sampleBufferConverter()->pool().statistics().allocations, 2);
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
