#pragma once
// A reader/writer lock over a concurrent queue: reads run at the same time as each other, on the caller's
// thread; each write runs alone, after the reads queued before it and before those queued after it. There is no
// synchronous write.

#include "Platform/Dispatch/DispatchQueue.h"

#include <memory>

namespace mbw {

class DispatchLock {
public:
    DispatchLock();

    // Runs `work` and returns when it has run.
    void read(const platform::Work& work);
    // Queues `work` as a barrier and returns at once.
    void asyncWrite(platform::Work work);

private:
    std::shared_ptr<platform::DispatchQueue> queue_;
};

} // namespace mbw
