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
    using InputActionType = InputAction;
    using OutputActionType = OutputAction;
    using StateType = State;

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

// Passes every action on and does nothing else: the end of a chain.
template <typename InputAction, typename OutputAction, typename State>
class IdentityMiddleware final : public Middleware<InputAction, OutputAction, State> {
public:
    typename Middleware<InputAction, OutputAction, State>::AfterReducer handle(const InputAction&,
                                                                               const ActionSource&) override {
        return {};
    }
};

// Two middleware as one: each sees the context and every action, `first` before `second`; after the reducer,
// `first`'s work runs before `second`'s.
template <typename InputAction, typename OutputAction, typename State>
class ComposedMiddleware final : public Middleware<InputAction, OutputAction, State> {
    using Base = Middleware<InputAction, OutputAction, State>;

public:
    ComposedMiddleware(AnyMiddleware<InputAction, OutputAction, State> first,
                       AnyMiddleware<InputAction, OutputAction, State> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    void receiveContext(typename Base::GetState getState, typename Base::Output output) override {
        first_.receiveContext(getState, output);
        second_.receiveContext(std::move(getState), std::move(output));
    }
    typename Base::AfterReducer handle(const InputAction& action, const ActionSource& source) override {
        auto afterFirst = first_.handle(action, source);
        auto afterSecond = second_.handle(action, source);
        if (!afterFirst)
            return afterSecond;
        if (!afterSecond)
            return afterFirst;
        return [afterFirst = std::move(afterFirst), afterSecond = std::move(afterSecond)] {
            afterFirst();
            afterSecond();
        };
    }

private:
    AnyMiddleware<InputAction, OutputAction, State> first_;
    AnyMiddleware<InputAction, OutputAction, State> second_;
};

//   auto chain = composeMiddleware(composeMiddleware(layout, analytics), identity);
template <typename InputAction, typename OutputAction, typename State>
std::shared_ptr<ComposedMiddleware<InputAction, OutputAction, State>>
composeMiddleware(AnyMiddleware<InputAction, OutputAction, State> first,
                  AnyMiddleware<InputAction, OutputAction, State> second) {
    return std::make_shared<ComposedMiddleware<InputAction, OutputAction, State>>(std::move(first),
                                                                                  std::move(second));
}
template <typename First, typename Second>
    requires std::derived_from<First, Middleware<typename First::InputActionType, typename First::OutputActionType,
                                                 typename First::StateType>>
auto composeMiddleware(std::shared_ptr<First> first, std::shared_ptr<Second> second) {
    using Any = AnyMiddleware<typename First::InputActionType, typename First::OutputActionType,
                              typename First::StateType>;
    return composeMiddleware(Any(std::move(first)), Any(std::move(second)));
}

} // namespace mbw
