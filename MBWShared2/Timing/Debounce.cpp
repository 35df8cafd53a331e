#include "MBWShared2/Timing/Debounce.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mbw {

// Shared with the scheduler entry and the queued action, which hold it weakly.
struct Debounce::State {
    std::mutex mutex;
    std::condition_variable idle; // an action finished
    std::uint64_t latest = 0; // the one submission that may still run
    bool closed = false;
    std::vector<std::thread::id> runners; // actions running now (a later run() may use another queue)
    // The pending submission's scheduler entry, so that a burst leaves one entry, not one per call.
    std::optional<platform::Scheduler::TimerId> armed;
    std::weak_ptr<platform::Scheduler> armedOn;

    // Lock held. Returns what cancel() must be given outside the lock: the cancelled entry owns the action and
    // the queue, whose destruction may run anything.
    std::function<void()> disarm() {
        if (!armed)
            return {};
        const auto id = *armed;
        armed.reset();
        return [scheduler = std::move(armedOn), id] {
            if (auto alive = scheduler.lock())
                alive->cancel(id);
        };
    }

    static void perform(const std::weak_ptr<State>& weak, std::uint64_t id, const platform::Work& action) {
        const auto state = weak.lock();
        if (!state)
            return;
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(state->mutex);
            if (state->closed || state->latest != id)
                return;
            state->runners.push_back(self);
        }
        struct Finish {
            State& state;
            std::thread::id self;
            ~Finish() {
                std::lock_guard lock(state.mutex);
                state.runners.erase(std::find(state.runners.begin(), state.runners.end(), self));
                state.idle.notify_all();
            }
        } finish{*state, self};
        action();
    }
};

namespace {

platform::Duration delayFromSeconds(double seconds) {
    const platform::Duration delay = platform::secondsToDuration(seconds); // NaN gives 0
    return delay < platform::Duration::zero() ? platform::Duration::zero() : delay;
}

} // namespace

Debounce::Debounce(double delay) : delay_(delayFromSeconds(delay)), state_(std::make_shared<State>()) {}

Debounce::~Debounce() {
    std::function<void()> cancel;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        cancel = state_->disarm();
    }
    if (cancel)
        cancel();
    std::unique_lock lock(state_->mutex);
    const auto self = std::this_thread::get_id();
    state_->idle.wait(lock, [&] {
        return std::all_of(state_->runners.begin(), state_->runners.end(), [&](auto id) { return id == self; });
    });
}

void Debounce::run(platform::Work action, const std::shared_ptr<platform::DispatchQueue>& queue) {
    const auto scheduler = queue->scheduler();
    const platform::Instant at = platform::saturatingAdd(scheduler->now(), delay_);
    std::uint64_t id;
    std::function<void()> cancel;
    {
        std::lock_guard lock(state_->mutex);
        id = ++state_->latest; // the earlier submission, if it has not started, will not run
        cancel = state_->disarm();
    }
    if (cancel)
        cancel();
    if (at == platform::kNever)
        return; // held until replaced
    std::weak_ptr<State> weak = state_;
    const auto entry = scheduler->scheduleAt(at, [weak, id, queue, action = std::move(action)]() mutable {
        queue->async([weak, id, action = std::move(action)] { State::perform(weak, id, action); });
    });
    // The state is touched by queue threads too; run() itself comes from one thread only.
    std::lock_guard lock(state_->mutex);
    state_->armed = entry;
    state_->armedOn = scheduler;
}

} // namespace mbw
