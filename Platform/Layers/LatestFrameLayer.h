#pragma once
// A layer fed with video frames from another thread (a capture queue): it keeps only the latest frame, in a
// mailbox under a lock, and the renderer draws that frame's pixels as the layer's contents. Frames are never
// copied: the mailbox holds a share of the frame's buffer until the next frame replaces it.
//
// The mailbox is the layer's live source (liveContents()): a snapshot of the tree holds it, so the thread that
// draws the snapshot reads the newest frame straight from the delivering thread, and a frame arriving is no
// change of the tree.

#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LiveContents.h"
#include "Platform/Media/VideoFrame.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

// The newest frame of one feed. Thread-safe.
class FrameMailbox final : public LiveContentsSource {
public:
    // Makes `frame` the one shown; a null frame is ignored.
    void enqueue(const VideoFrame& frame);
    void flush();
    VideoFrame latest() const;
    std::uint64_t enqueuedCount() const;

    // The latest frame's pixels, whatever the instant; null when none came.
    std::shared_ptr<const PixelBuffer> contentsAt(Instant at) override;

private:
    mutable std::mutex mutex_;
    VideoFrame latest_;
    std::uint64_t enqueued_ = 0;
};

class LatestFrameLayer : public Layer {
public:
    LatestFrameLayer();

    // Makes `frame` the one shown; a null frame is ignored. Any thread.
    void enqueue(const VideoFrame& frame);
    // Forgets the latest frame (the layer then shows its own contents, if any). Any thread.
    void flushFrames();
    // The latest frame; the null frame when none came (or after flushFrames). Any thread.
    VideoFrame latestFrame() const;
    // Frames enqueued so far (into the current mailbox). Any thread.
    std::uint64_t enqueuedCount() const;

    // The latest frame's pixels, else the layer's own contents.
    std::shared_ptr<const PixelBuffer> currentContents() const override;
    std::shared_ptr<LiveContentsSource> liveContents() const override;

protected:
    // Gives the layer a new, empty mailbox; snapshots taken before keep the old one and what it last held (a
    // picture still shown while the next scene's inputs start). The tree's thread; a change of the tree.
    void replaceMailbox();

private:
    std::shared_ptr<FrameMailbox> mailbox() const;

    // Guards the pointer only: frames arrive on other threads while the tree's thread may replace the mailbox.
    mutable std::mutex mailboxMutex_;
    std::shared_ptr<FrameMailbox> mailbox_;
};

} // namespace platform
