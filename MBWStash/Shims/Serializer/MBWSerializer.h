#pragma once
// Getting the audio code's work onto the main queue.

#include "Platform/Dispatch/DispatchQueue.h"

namespace mbw::stash {

class MBWSerializer {
public:
    // `seconds` from now (single precision, as the callers give it).
    static platform::Duration dispatchTimeForSeconds(float seconds);
    // After `seconds` on the main queue; 0 or less (or not a number): queued at once. Nothing for an empty block.
    static void asyncDelayedOnMainAfter(float seconds, platform::Work block);
    static void asyncOnMain(platform::Work block) { asyncDelayedOnMainAfter(0, std::move(block)); }
    static bool isMainQueue() { return platform::DispatchQueue::isMainThread(); }
    // Runs at once on the main thread, else queues to the main queue. Nothing for an empty block.
    static void dispatchOnMainIfRequired(platform::Work block);
};

} // namespace mbw::stash
