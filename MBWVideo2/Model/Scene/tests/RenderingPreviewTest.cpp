#include "MBWVideo2/Model/Scene/RenderingPreview.h"
#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mbw;
using platform::VideoFrame;

namespace {

VideoFrame frameAt(int value) {
    return VideoFrame(platform::PixelBuffer::make(4, 4), platform::MediaTime::make(value, 30), platform::MediaTime::make(1, 30));
}

} // namespace

TEST(RenderingPreviewObservable, FramesArePublishedInOrderAfterTheChangeAnnouncement) {
    RenderingPreviewObservable preview;
    std::vector<std::string> events;
    auto changes = preview.objectWillChange().sink([&](platform::Unit) { events.push_back("change"); });
    std::vector<VideoFrame> seen;
    auto frames = preview.lastSampleBufferPublisher().sink([&](const VideoFrame& frame) {
        seen.push_back(frame);
        events.push_back(frame.isNull() ? "null" : "frame");
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].isNull()); // the absent value first

    const VideoFrame first = frameAt(1);
    const VideoFrame second = frameAt(2);
    preview.rendererProducedAnotherFrame(first);
    preview.rendererProducedAnotherFrame(second);
    preview.rendererProducedAnotherFrame(second); // the same frame again is published again
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1], first);
    EXPECT_EQ(seen[2], second);
    EXPECT_EQ(seen[3], second);
    EXPECT_EQ(preview.lastSampleBuffer(), second);
    EXPECT_EQ(events, (std::vector<std::string>{"null", "change", "frame", "change", "frame", "change", "frame"}));
    EXPECT_EQ(preview.lastPixelBuffer(), nullptr);
}

TEST(RenderingPreviewObservable, NothingToShowClearsOnlyABareBufferAndOnlyOnce) {
    RenderingPreviewObservable preview;
    int frameValues = 0;
    std::vector<std::shared_ptr<const platform::PixelBuffer>> buffers;
    auto frames = preview.lastSampleBufferPublisher().sink([&](const VideoFrame&) { ++frameValues; });
    auto bare = preview.lastPixelBufferPublisher().sink([&](const auto& buffer) { buffers.push_back(buffer); });
    preview.rendererProducedAnotherFrame(frameAt(1));
    const std::shared_ptr<const platform::PixelBuffer> buffer = platform::PixelBuffer::make(2, 2);
    preview.rendererProducedAnotherFrame(buffer);
    preview.nothingToShow();
    preview.nothingToShow();
    ASSERT_EQ(buffers.size(), 3u); // the absent value, the buffer, the clearing; the second call publishes nothing
    EXPECT_EQ(buffers[1], buffer);
    EXPECT_EQ(buffers[2], nullptr);
    EXPECT_EQ(frameValues, 2);
    EXPECT_FALSE(preview.lastSampleBuffer().isNull());
}

TEST(VideoRenderSettings, APlainValueServes) {
    const FixedVideoRenderSettings settings(QSizeF(1280, 720), 60.0);
    const VideoRenderSettings& any = settings;
    EXPECT_EQ(any.targetFrameSize(), QSizeF(1280, 720));
    EXPECT_EQ(any.targetFrameRate(), 60.0);
}
