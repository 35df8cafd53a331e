/*
 * Hands video frames from the thread that delivers them to the one that draws, through a slot
 * holding a single frame. The layer's calls take a share of the mailbox under mailboxMutex_, then
 * work on it under the mailbox's own lock, so the two locks are never held together and a call in
 * progress finishes on the mailbox it took.
 */
#include "Platform/Layers/LatestFrameLayer.h"

namespace platform {

void FrameMailbox::enqueue(const VideoFrame& frame) {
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

void FrameMailbox::flush() {
    // Declared before the lock, so it is destroyed after the unlock and the old buffer is let go
    // outside it. The enqueued count stays.
    VideoFrame previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(latest_, VideoFrame());
}

VideoFrame FrameMailbox::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::uint64_t FrameMailbox::enqueuedCount() const {
    std::lock_guard lock(mutex_);
    return enqueued_;
}

std::shared_ptr<const PixelBuffer> FrameMailbox::contentsAt(Instant) {
    std::lock_guard lock(mutex_);
    return latest_.buffer();
}

LatestFrameLayer::LatestFrameLayer() : mailbox_(std::make_shared<FrameMailbox>()) {}

std::shared_ptr<FrameMailbox> LatestFrameLayer::mailbox() const {
    std::lock_guard lock(mailboxMutex_);
    return mailbox_;
}

void LatestFrameLayer::enqueue(const VideoFrame& frame) { mailbox()->enqueue(frame); }

void LatestFrameLayer::flushFrames() { mailbox()->flush(); }

VideoFrame LatestFrameLayer::latestFrame() const { return mailbox()->latest(); }

std::uint64_t LatestFrameLayer::enqueuedCount() const { return mailbox()->enqueuedCount(); }

std::shared_ptr<const PixelBuffer> LatestFrameLayer::currentContents() const {
    if (auto pixels = mailbox()->contentsAt(Instant{}))
        return pixels;
    return Layer::currentContents();
}

std::shared_ptr<LiveContentsSource> LatestFrameLayer::liveContents() const { return mailbox(); }

void LatestFrameLayer::replaceMailbox() {
    auto fresh = std::make_shared<FrameMailbox>();
    {
        std::lock_guard lock(mailboxMutex_);
        // From here `fresh` holds the old mailbox and drops that share on return, after the
        // unlock.
        mailbox_.swap(fresh);
    }
    markChanged();
    // The old mailbox goes with the last snapshot that holds it.
}

} // namespace platform
