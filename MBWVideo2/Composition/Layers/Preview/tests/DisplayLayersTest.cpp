/*
 * Checks how the three display layers take pictures, keep or lose the last one, and place it in
 * their bounds. Frames are pushed through a subject, often from a second thread, and read back
 * from the layer at once, so a hidden queue hop would fail the test. Where placement matters, the
 * layer is drawn by the software renderer and single pixels are compared. The sample-buffer and
 * image layers get the same events (pooling, reuse, clean-up, removal) because they answer them
 * differently.
 */
#include "MBWVideo2/Composition/Layers/Preview/MBWAVSampleBufferDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/MBWCGImageDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/SimpleImageDisplayLayer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include "PreviewTestSupport.h"

#include "Platform/Layers/LayerSnapshot.h"

#include <gtest/gtest.h>

#include <thread>

using namespace mbw;
using platform::PassthroughSubject;
using platform::VideoFrame;
using preview_test::frameOf;
using preview_test::pixel;

namespace {

// Pixels read as 0xAARRGGBB; zero is fully transparent, which is what remains where no layer has
// drawn.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kClear = 0;

// Hands out its own subject as the publisher, so a test delivers to whichever layer follows this
// capturer by sending through `frames`.
struct FrameCapturer : AbstractCapturer, AVFSampleBufferPublishableCapturer {
    platform::Publisher<VideoFrame> publisherForStream() override { return frames; }
    PassthroughSubject<VideoFrame> frames;
};

// Lacks the frame-publishing interface, so a layer reused with it has nothing to follow.
struct OtherCapturer : AbstractCapturer {};

// Renders `layer` alone, filling a width x height frame.
std::shared_ptr<platform::PixelBuffer> renderAlone(const std::shared_ptr<platform::Layer>& layer, int width,
                                                   int height) {
    // The root has no contents of its own, so pixels the layer leaves uncovered stay kClear. The
    // layer's frame is overwritten to fill the root.
    auto root = platform::Layer::make();
    root->setFrame(QRectF(0, 0, width, height));
    layer->setFrame(QRectF(0, 0, width, height));
    root->addSublayer(layer);
    platform::SoftwareLayerRenderer renderer(QSize(width, height));
    return renderer.render(*root);
}

class DisplayLayers : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    PassthroughSubject<VideoFrame> frames;
    std::shared_ptr<BaseVideoImpl> stream = std::make_shared<BaseVideoImpl>(QStringLiteral("Front camera"));
};

} // namespace

TEST_F(DisplayLayers, SampleBufferLayerTakesFramesOnTheDeliveringThreadAndStretchesThem) {
    auto layer = MBWAVSampleBufferDisplayLayer::create(frames, stream);
    EXPECT_EQ(layer->contextualSemanticID(), QVariant(0));
    const VideoFrame red = frameOf(Qt::red, 2, 1);
    std::thread capture([&] { frames.send(red); });
    // Joining orders the send before the checks below, and no main-queue turn runs in between.
    capture.join();
    EXPECT_EQ(layer->latestFrame(), red); // no queue hop: there at once

    // A 2 x 1 frame fills a 60 x 40 layer (resize gravity).
    const auto frame = renderAlone(layer, 60, 40);
    // The corners tell stretching from fitting: with its aspect kept, the 2 x 1 frame would be 60
    // x 30 here, leaving rows 0 and 39 clear.
    for (auto [x, y] : {std::pair{0, 0}, {59, 0}, {0, 39}, {59, 39}, {30, 20}})
        EXPECT_EQ(pixel(*frame, x, y), kRed) << x << "," << y;
}

TEST_F(DisplayLayers, SampleBufferLayerInThePoolKeepsItsLastFrameAndHearsNoMore) {
    preview_test::LogCapture log({{V2Logging::capture, V2Logging::setCapture}});
    auto layer = MBWAVSampleBufferDisplayLayer::create(frames, stream);
    const VideoFrame red = frameOf(Qt::red);
    frames.send(red);
    layer->layerPutIntoPool();
    EXPECT_FALSE(layer->isSubscribed());
    EXPECT_EQ(layer->stream(), nullptr);
    frames.send(frameOf(Qt::blue));
    EXPECT_EQ(layer->latestFrame(), red);

    layer->cleanUp(); // a second clean-up is harmless and no longer knows the stream
    const auto lines = log.texts();
    // One line comes from pooling, which still knows the stream's name, and one from the clean-up
    // after the stream was dropped.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Front camera"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("<unknown>"), std::string::npos) << lines[1];
    EXPECT_NE(lines[0].find("MBWAVSampleBufferDisplayLayer"), std::string::npos) << lines[0];
}

TEST_F(DisplayLayers, SampleBufferLayerReusedFollowsOnlyAFramePublishingCapturer) {
    auto layer = MBWAVSampleBufferDisplayLayer::create(frames, stream);
    layer->layerPutIntoPool();

    layer->layerReused(std::make_shared<OtherCapturer>(), nullptr);
    EXPECT_FALSE(layer->isSubscribed());

    auto capturer = std::make_shared<FrameCapturer>();
    layer->layerReused(capturer, stream);
    EXPECT_TRUE(layer->isSubscribed());
    EXPECT_EQ(layer->stream(), nullptr); // the stream argument is not taken
    const VideoFrame blue = frameOf(Qt::blue);
    capturer->frames.send(blue);
    EXPECT_EQ(layer->latestFrame(), blue);
    frames.send(frameOf(Qt::red)); // the old publisher is no longer heard
    EXPECT_EQ(layer->latestFrame(), blue);

    // Reusing again ends the earlier subscription before making the new one: still one subscriber.
    layer->layerReused(capturer, stream);
    std::size_t deliveries = 0;
    layer->flushFrames();
    capturer->frames.send(blue);
    // The count after one delivery is the baseline: the next send must add exactly one, where a
    // leftover second subscription would add two.
    deliveries = layer->enqueuedCount();
    capturer->frames.send(blue);
    EXPECT_EQ(layer->enqueuedCount(), deliveries + 1);
}

TEST_F(DisplayLayers, SampleBufferLayerLeavingTheTreeCleansUpAndAFrameAfterReleaseIsDropped) {
    auto root = platform::Layer::make();
    auto layer = MBWAVSampleBufferDisplayLayer::create(frames, stream);
    root->addSublayer(layer);
    // No cleanUp() call is made here: removal alone has to end the subscription.
    layer->removeFromSuperlayer();
    EXPECT_TRUE(root->sublayers().empty());
    EXPECT_FALSE(layer->isSubscribed());

    auto other = MBWAVSampleBufferDisplayLayer::create(frames, nullptr);
    std::weak_ptr<MBWAVSampleBufferDisplayLayer> weak = other;
    other.reset();
    // Expiry shows that the live subscription holds no strong reference to its layer; otherwise
    // the publisher's side would keep it alive.
    EXPECT_TRUE(weak.expired());
    frames.send(frameOf(Qt::red)); // finds no layer, and no subscriber either
}

// Window, application and web-page images take the path camera frames take: into the layer's mailbox on the
// delivering thread, with no main-queue turn between, and no change of the tree.
TEST_F(DisplayLayers, ImageLayerTakesImagesOnTheDeliveringThreadUnanimatedAndFitted) {
    auto root = platform::Layer::make();
    auto layer = MBWCGImageDisplayLayer::create(frames);
    root->addSublayer(layer);
    struct Observer final : platform::LayerTreeObserver {
        void layerTreeChanged(platform::Layer&) override { ++told; }
        int told = 0;
    };
    auto observer = std::make_shared<Observer>();
    // Set after addSublayer(), so adding the layer is not counted and `told` reflects only what
    // the frame's arrival causes.
    root->setTreeObserver(observer);
    EXPECT_EQ(layer->contextualSemanticID(), QVariant(0));
    const VideoFrame red = frameOf(Qt::red, 2, 2);
    // Work queued by creating the layers must be gone before the send, or the zero expected from
    // drainMain() below would count it too.
    clock.settle(); // the layers' birth flush
    std::thread capture([&] { frames.send(red); });
    capture.join();
    EXPECT_EQ(layer->latestFrame().buffer(), red.buffer()); // no main-queue turn needed
    EXPECT_EQ(layer->currentContents(), red.buffer());
    EXPECT_EQ(observer->told, 0);
    EXPECT_EQ(platform::DispatchQueue::drainMain(), 0u); // nothing was queued for the main thread

    // A square image in a 60 x 30 layer: fitted, with bands at both sides.
    const auto frame = renderAlone(layer, 60, 30);
    // The image is scaled to 30 x 30 and centred, covering x from 15 to 45; x = 5 and x = 55 lie
    // in the bands.
    EXPECT_EQ(pixel(*frame, 30, 15), kRed);
    EXPECT_EQ(pixel(*frame, 5, 15), kClear);
    EXPECT_EQ(pixel(*frame, 55, 15), kClear);
}

TEST_F(DisplayLayers, ImageLayerKeepsOnlyTheNewestWaitingImage) {
    auto layer = MBWCGImageDisplayLayer::create(frames);
    const VideoFrame first = frameOf(Qt::red);
    const VideoFrame second = frameOf(Qt::blue);
    frames.send(first);
    frames.send(second);
    EXPECT_EQ(layer->currentContents(), second.buffer());
    // A count of one means `first` itself is the last owner: neither the mailbox nor the subject
    // still holds the buffer.
    EXPECT_EQ(first.buffer().use_count(), 1); // the replaced image was let go
}

TEST_F(DisplayLayers, ImageLayerCleanUpEmptiesAtOnceAndPoolingChangesNothing) {
    auto layer = MBWCGImageDisplayLayer::create(frames);
    frames.send(frameOf(Qt::red));
    // Unlike the sample-buffer layer, this one keeps its subscription and its image through
    // pooling and reuse; cleanUp() is what ends both.
    layer->layerPutIntoPool();
    layer->layerReused(std::make_shared<FrameCapturer>(), nullptr);
    EXPECT_TRUE(layer->isSubscribed());
    EXPECT_NE(layer->currentContents(), nullptr);

    layer->cleanUp();
    EXPECT_EQ(layer->currentContents(), nullptr);
    EXPECT_FALSE(layer->isSubscribed());
    // With the subscription ended, a later frame must not refill the emptied layer.
    frames.send(frameOf(Qt::blue));
    EXPECT_EQ(layer->currentContents(), nullptr);
}

TEST_F(DisplayLayers, ImageLayerRemovedLeavesTheTreeAndEmpties) {
    auto root = platform::Layer::make();
    auto layer = MBWCGImageDisplayLayer::create(frames);
    root->addSublayer(layer);
    frames.send(frameOf(Qt::red));
    // A snapshot of the tree taken before the removal (the picture still shown at a scene switch) keeps the image.
    const auto before = platform::LayerSnapshot::take(*root);
    // Emptying gives the layer a new mailbox instead of clearing the old one, so the earlier
    // snapshot can still sample the red image.
    layer->removeFromSuperlayer();
    EXPECT_TRUE(root->sublayers().empty());
    EXPECT_EQ(layer->currentContents(), nullptr);
    EXPECT_FALSE(layer->isSubscribed());
    // Both assertions guard the dereference below: there must be a source at index 0, and it must
    // yield a picture.
    ASSERT_EQ(before->liveSources().size(), 1u);
    ASSERT_NE(before->sample(platform::Instant{})[0], nullptr);
    EXPECT_EQ(pixel(*before->sample(platform::Instant{})[0], 1, 1), kRed);
}

TEST_F(DisplayLayers, StillImageLayerStretchesItsPicture) {
    QImage picture(2, 2, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::blue);
    picture.setPixelColor(0, 0, Qt::red); // top-left quarter
    auto layer = std::make_shared<SimpleImageDisplayLayer>(picture);
    // The constructor only marks the layer; the picture becomes its contents when the rendering
    // below has it displayed.
    EXPECT_TRUE(layer->needsDisplay());
    const auto frame = renderAlone(layer, 80, 40);
    // Each source pixel covers 40 x 20, so (10, 5) is inside the red quarter and (70, 35) inside
    // the opposite blue one. Were the aspect kept, the picture would span x from 20 to 60 and both
    // points would be clear.
    EXPECT_EQ(pixel(*frame, 10, 5), kRed);
    EXPECT_EQ(pixel(*frame, 70, 35), kBlue);

    // Without a picture display() sets no contents, so nothing is drawn.
    auto empty = std::make_shared<SimpleImageDisplayLayer>();
    EXPECT_EQ(pixel(*renderAlone(empty, 10, 10), 5, 5), kClear);
}
