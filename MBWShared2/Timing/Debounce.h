#pragma once
// Runs only the last of a burst of actions, a fixed delay after it was submitted. Not synchronised: use each
// instance from one thread or queue (the actions themselves run on the queues given to run()).
//
// The pending action belongs to the debouncer: destroying it cancels an action that has not started and waits for
// one already running on another thread (destroyed from inside its own action, it does not wait, and the action
// runs to its end). So an action may capture its owner's `this`: declare the Debounce after the members its
// actions touch, so that it goes first. An action must not wait for the thread that destroys its debouncer.
//
// Delays: negative and NaN delays count as 0 (the action is queued at once); an infinite delay, or one too long
// for the clock, never comes: the action is held until a later run() replaces it or the debouncer goes.

#include "Platform/Dispatch/DispatchQueue.h"

#include <memory>

namespace mbw {

class Debounce {
public:
    // `delay` in seconds.
    explicit Debounce(double delay);
    ~Debounce();
    Debounce(const Debounce&) = delete;
    Debounce& operator=(const Debounce&) = delete;

    // Cancels the pending action (unless it already began) and submits this one to run on `queue` after the delay.
    void run(platform::Work action, const std::shared_ptr<platform::DispatchQueue>& queue);

private:
    struct State;

    platform::Duration delay_;
    std::shared_ptr<State> state_;
};

} // namespace mbw
