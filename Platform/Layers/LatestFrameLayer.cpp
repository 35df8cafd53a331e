#include "Platform/Layers/LatestFrameLayer.h"

namespace platform {

LatestFrameLayer::LatestFrameLayer() = default;

void LatestFrameLayer::enqueue(const VideoFrame& frame) {
    if (frame.isNull())
        return;
    VideoFrame previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(latest_, frame);
        ++enqueued_;
    }
    // `previous` lets go of its buffer here, outside the lock: the release may return it to a pool.
}

void LatestFrameLayer::flushFrames() {
    VideoFrame previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(latest_, VideoFrame());
}

VideoFrame LatestFrameLayer::latestFrame() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::uint64_t LatestFrameLayer::enqueuedCount() const {
    std::lock_guard lock(mutex_);
    return enqueued_;
}

std::shared_ptr<const PixelBuffer> LatestFrameLayer::currentContents() const {
    {
        std::lock_guard lock(mutex_);
        if (!latest_.isNull())
            return latest_.buffer();
    }
    return Layer::currentContents();
}

} // namespace platform
