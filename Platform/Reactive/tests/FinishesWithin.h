#pragma once
// Bounded waiting for tests of deadlocks: a deadlock fails the test instead of hanging the suite.

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace reactive_test {

// Runs `body` on a thread of its own and waits for it at most `limit`. On time out the thread is left behind (a
// deadlocked body never returns), so `body` must own everything it uses.
inline bool finishesWithin(std::chrono::seconds limit, std::function<void()> body) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([body = std::move(body), done = std::move(done)]() mutable {
        body();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        worker.detach();
        return false;
    }
    worker.join();
    return true;
}

} // namespace reactive_test
