#include "MBWShared2/Timing/DispatchLock.h"

namespace mbw {

// Reads run on their callers' threads, so one worker (for the queued writes) is enough.
DispatchLock::DispatchLock() : queue_(platform::DispatchQueue::makeConcurrent("com.mbw.locking", 1)) {}

// Whether releasing a queue waits for its work is the queue's business; the lock's writes must be done here.
DispatchLock::~DispatchLock() { queue_->sync([] {}); }

void DispatchLock::read(const platform::Work& work) { queue_->sync(work); }

void DispatchLock::asyncWrite(platform::Work work) { queue_->asyncBarrier(std::move(work)); }

} // namespace mbw
