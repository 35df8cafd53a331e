#pragma once
// A layer fed with video frames from another thread (a capture queue): it keeps only the latest frame, under a
// lock, and the renderer draws that frame's pixels as the layer's contents. Frames are never copied: the layer
// holds a share of the frame's buffer until the next frame replaces it.

#include "Platform/Layers/Layer.h"
#include "Platform/Media/VideoFrame.h"

#include <cstdint>
#include <mutex>

namespace platform {

class LatestFrameLayer : public Layer {
public:
    LatestFrameLayer();

    // Makes `frame` the one shown; a null frame is ignored. Any thread.
    void enqueue(const VideoFrame& frame);
    // Forgets the latest frame (the layer then shows its own contents, if any). Any thread.
    void flushFrames();
    // The latest frame; the null frame when none came (or after flushFrames). Any thread.
    VideoFrame latestFrame() const;
    // Frames enqueued so far. Any thread.
    std::uint64_t enqueuedCount() const;

    // The latest frame's pixels, else the layer's own contents.
    std::shared_ptr<const PixelBuffer> currentContents() const override;

private:
    mutable std::mutex mutex_;
    VideoFrame latest_;
    std::uint64_t enqueued_ = 0;
};

} // namespace platform
