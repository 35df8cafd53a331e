#pragma once
// Pixels that come live, from another thread (a capture queue's newest frame, a movie player's picture for the
// drawn instant): what a layer tree snapshot holds for a layer fed that way, so the thread that draws the snapshot
// reads the newest pixels without the tree. Arriving pixels are no change of the tree.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Media/PixelBuffer.h"

#include <memory>

namespace platform {

class LiveContentsSource {
public:
    virtual ~LiveContentsSource() = default;
    // The pixels to show at `at`; null while there are none (the layer then shows its own contents). Any thread;
    // never waits for the thread that drives the tree.
    virtual std::shared_ptr<const PixelBuffer> contentsAt(Instant at) = 0;
    // Whether the pixels for `at` are ones whose time is over: a playing movie whose next picture is due but not
    // there yet, which stands still on screen meanwhile. A feed that shows whatever came last never is. Any
    // thread; never waits.
    virtual bool isBehindAt(Instant) { return false; }
};

} // namespace platform
