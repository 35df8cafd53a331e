#pragma once
// Applies a dispatched action: middleware, reducer, then publication of the new state through the subject when the
// emit rule allows it. Main thread only.
//
// An action dispatched while the pipeline is applying another (by middleware, or by a subscriber of the new state)
// waits and is applied right after it, before the outermost dispatch returns: states are published one at a time
// and every subscriber sees them in order.
//
// dispatchAll() applies several actions as one change: middleware sees each in turn, the reducer applies them in
// order to one state, and that state alone is published (its subscribers hear one change, not one per action).

#include "MBWVideo2/Model/Store/Middleware.h"
#include "MBWVideo2/Model/Store/StoreType.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace mbw {

template <typename Action, typename State>
class ReduxPipeline : public std::enable_shared_from_this<ReduxPipeline<Action, State>> {
public:
    static std::shared_ptr<ReduxPipeline> create(std::shared_ptr<platform::CurrentValueSubject<State>> subject,
                                                 Reducer<Action, State> reducer,
                                                 AnyMiddleware<Action, Action, State> middleware,
                                                 ShouldEmitValue<State> emitsValue) {
        auto pipeline = std::shared_ptr<ReduxPipeline>(
            new ReduxPipeline(std::move(subject), std::move(reducer), middleware, std::move(emitsValue)));
        std::weak_ptr<ReduxPipeline> weak = pipeline;
        middleware.receiveContext(
            [weak]() -> State {
                const auto self = weak.lock();
                return self ? self->subject_->value() : throw std::bad_weak_ptr();
            },
            [weak](const Action& action, const ActionSource& source) {
                // Middleware may answer from its own queue; the answer is applied on the main thread.
                if (!platform::DispatchQueue::isMainThread()) {
                    platform::DispatchQueue::main()->async([weak, action, source] {
                        if (const auto self = weak.lock())
                            self->dispatch(action, source);
                    });
                    return;
                }
                if (const auto self = weak.lock())
                    self->dispatch(action, source);
            });
        return pipeline;
    }

    void dispatch(const Action& action, const ActionSource& source) {
        dispatchAll(std::vector<Action>{action}, source);
    }
    // Nothing for no actions.
    void dispatchAll(std::vector<Action> actions, const ActionSource& source) {
        MBW_ASSERT_MAIN_QUEUE();
        if (actions.empty())
            return;
        waiting_.emplace_back(std::move(actions), source);
        if (running_)
            return;
        running_ = true;
        struct Done {
            ReduxPipeline& pipeline;
            ~Done() {
                pipeline.running_ = false;
                pipeline.waiting_.clear(); // after a throw, what waited is dropped with the action that threw
            }
        } done{*this};
        while (!waiting_.empty()) {
            auto [next, from] = std::move(waiting_.front());
            waiting_.pop_front();
            apply(next, from);
        }
    }

private:
    ReduxPipeline(std::shared_ptr<platform::CurrentValueSubject<State>> subject, Reducer<Action, State> reducer,
                  AnyMiddleware<Action, Action, State> middleware, ShouldEmitValue<State> emitsValue)
        : subject_(std::move(subject)), reducer_(std::move(reducer)), middleware_(std::move(middleware)),
          emitsValue_(std::move(emitsValue)) {}

    void apply(const std::vector<Action>& actions, const ActionSource& source) {
        std::vector<typename Middleware<Action, Action, State>::AfterReducer> afters;
        for (const Action& action : actions)
            if (auto after = middleware_.handle(action, source))
                afters.push_back(std::move(after));
        const State current = subject_->value();
        State next = reducer_(current, actions.front());
        for (std::size_t index = 1; index < actions.size(); ++index)
            next = reducer_(std::move(next), actions[index]);
        if (emitsValue_(current, next))
            subject_->send(std::move(next));
        for (const auto& after : afters)
            after();
    }

    const std::shared_ptr<platform::CurrentValueSubject<State>> subject_;
    const Reducer<Action, State> reducer_;
    const AnyMiddleware<Action, Action, State> middleware_;
    const ShouldEmitValue<State> emitsValue_;
    bool running_ = false;
    std::deque<std::pair<std::vector<Action>, ActionSource>> waiting_;
};

} // namespace mbw
