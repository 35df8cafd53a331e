#pragma once
// Middleware sees every action before the reducer and may act after it, when the new state is current; it may
// dispatch further actions of its output kind (they run after the current action). Layout and analytics are
// middleware; they observe, they never change a state.

#include "MBWVideo2/Model/Store/ActionSource.h"

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace mbw {

template <typename InputAction, typename OutputAction, typename State>
class Middleware {
public:
    using GetState = std::function<State()>;
    using Output = std::function<void(const OutputAction& action, const ActionSource& source)>;
    // Work to run after the reducer; empty for none.
    using AfterReducer = std::function<void()>;

    virtual ~Middleware() = default;

    // Once, when the store is built: how to read the current state and how to dispatch further actions.
    virtual void receiveContext(GetState getState, Output output) {
        (void)getState;
        (void)output;
    }
    virtual AfterReducer handle(const InputAction& action, const ActionSource& source) = 0;
};

// Any middleware over these types, or none (the default: it does nothing).
template <typename InputAction, typename OutputAction, typename State>
class AnyMiddleware {
public:
    using Base = Middleware<InputAction, OutputAction, State>;

    AnyMiddleware() = default;
    template <typename M>
        requires std::derived_from<M, Base>
    AnyMiddleware(std::shared_ptr<M> middleware) : middleware_(std::move(middleware)) {}

    void receiveContext(typename Base::GetState getState, typename Base::Output output) const {
        if (middleware_)
            middleware_->receiveContext(std::move(getState), std::move(output));
    }
    typename Base::AfterReducer handle(const InputAction& action, const ActionSource& source) const {
        return middleware_ ? middleware_->handle(action, source) : typename Base::AfterReducer{};
    }

private:
    std::shared_ptr<Base> middleware_;
};

} // namespace mbw
