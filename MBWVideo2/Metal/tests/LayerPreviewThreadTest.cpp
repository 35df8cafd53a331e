// The preview fed from other threads, off screen: what ThreadSanitizer checks of it.
#include "MBWVideo2/Metal/LayerPreviewView.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace mbw;
using platform::VideoFrame;

namespace {

VideoFrame frameOf(int width) {
    auto buffer = platform::PixelBuffer::make(width, 4);
    return VideoFrame(std::move(buffer), platform::MediaTime(), platform::MediaTime());
}

} // namespace

// Several threads publish while the view lives; the main queue then shows the latest, and a view destroyed with
// hops still queued is never called.
TEST(LayerPreviewThreads, FramesFromOtherThreadsReachTheViewOnTheMainThreadOnly) {
    auto previewer = std::make_shared<RenderingPreviewObservable>();
    auto view = std::make_unique<LayerPreviewThing>(previewer);
    std::vector<std::thread> publishers;
    for (int t = 0; t < 4; ++t) {
        publishers.emplace_back([previewer, t] {
            for (int i = 0; i < 50; ++i)
                previewer->rendererProducedAnotherFrame(frameOf(8 + t));
        });
    }
    for (auto& publisher : publishers)
        publisher.join();
    EXPECT_TRUE(view->sample().isNull());
    platform::DispatchQueue::drainMain();
    ASSERT_FALSE(view->sample().isNull());
    EXPECT_EQ(view->sample(), previewer->lastSampleBuffer());

    std::thread late([previewer] { previewer->rendererProducedAnotherFrame(frameOf(16)); });
    late.join();
    view.reset();
    platform::DispatchQueue::drainMain();
}
