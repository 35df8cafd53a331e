/*
 * Sends blocks to the main queue, delayed or at once, and drops empty ones.
 */
#include "MBWStash/Shims/Serializer/MBWSerializer.h"

#include <cmath>

namespace mbw::stash {

platform::Duration MBWSerializer::dispatchTimeForSeconds(float seconds) {
    // The product is rounded to single precision: 0.1f becomes exactly 100000000 nanoseconds.
    return platform::secondsToDuration(double(seconds * 1e9f) / 1e9);
}

void MBWSerializer::asyncDelayedOnMainAfter(float seconds, platform::Work block) {
    if (!block)
        return;
    if (seconds > 0)
        platform::DispatchQueue::main()->asyncAfter(dispatchTimeForSeconds(seconds), std::move(block));
    else
        platform::DispatchQueue::main()->async(std::move(block));
}

void MBWSerializer::dispatchOnMainIfRequired(platform::Work block) {
    if (!block)
        return;
    // On the main thread the block finishes before this returns, ahead of blocks already queued.
    if (isMainQueue())
        block();
    else
        platform::DispatchQueue::main()->async(std::move(block));
}

} // namespace mbw::stash
