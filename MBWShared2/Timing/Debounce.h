#pragma once
// Runs only the last of a burst of actions, a fixed delay after it was submitted. Not synchronised: use each
// instance from one thread or queue.

#include "Platform/Dispatch/DispatchQueue.h"

#include <memory>

namespace mbw {

class Debounce {
public:
    // `delay` in seconds.
    explicit Debounce(double delay) : delay_(delay) {}

    // Cancels the pending action (unless it already began) and submits this one to run on `queue` after the delay.
    void run(platform::Work action, const std::shared_ptr<platform::DispatchQueue>& queue);

private:
    double delay_;
    // Released with this object; an item already submitted still runs at its time.
    std::shared_ptr<platform::WorkItem> workItem_;
};

} // namespace mbw
