#include "MBWShared2/Timing/DispatchLock.h"

namespace mbw {

// Reads run on their callers' threads, so one worker (for the queued writes) is enough.
DispatchLock::DispatchLock() : queue_(platform::DispatchQueue::makeConcurrent("com.mbw.locking", 1)) {}

void DispatchLock::read(const platform::Work& work) { queue_->sync(work); }

void DispatchLock::asyncWrite(platform::Work work) { queue_->asyncBarrier(std::move(work)); }

} // namespace mbw
