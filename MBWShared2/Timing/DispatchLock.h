#pragma once
// A reader/writer lock over a concurrent queue: reads run at the same time as each other, on the caller's
// thread; each write runs alone, after the reads queued before it and before those queued after it. There is no
// synchronous write.
//
// Destroying the lock waits for the writes already queued on it: they usually touch a value its owner holds, so
// they must not outlive it. Declare the lock after the value it guards, so that it goes first. It must not be
// destroyed from inside one of its own writes.

#include "Platform/Dispatch/DispatchQueue.h"

#include <memory>

namespace mbw {

class DispatchLock {
public:
    DispatchLock();
    ~DispatchLock();
    DispatchLock(const DispatchLock&) = delete;
    DispatchLock& operator=(const DispatchLock&) = delete;

    // Runs `work` and returns when it has run.
    void read(const platform::Work& work);
    // Queues `work` as a barrier and returns at once.
    void asyncWrite(platform::Work work);

private:
    std::shared_ptr<platform::DispatchQueue> queue_;
};

} // namespace mbw
