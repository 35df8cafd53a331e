#pragma once
// Two parties that each wait (bounded) for the other. Both arrive only when they run at the same time, so a test
// can show that two pieces of work really run concurrently without timing anything.

#include <chrono>
#include <future>

namespace testing_support {

class Rendezvous {
public:
    // Called once by party 0 and once by party 1; true when the other party arrived too.
    bool arrive(int party) {
        arrived_[party].set_value();
        return seen_[1 - party].wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

private:
    std::promise<void> arrived_[2];
    std::shared_future<void> seen_[2] = {arrived_[0].get_future().share(), arrived_[1].get_future().share()};
};

} // namespace testing_support
