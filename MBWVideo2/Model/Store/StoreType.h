#pragma once
// The pieces every store and slice share: the store interface (a state publisher and an action handler), the
// reducer, the emit rule that decides whether a reduced state is published, and projections of a store onto a part
// of its state and actions.

#include "MBWVideo2/Model/Store/ActionSource.h"

#include "Platform/Reactive/Publisher.h"

#include <concepts>
#include <functional>
#include <memory>
#include <source_location>
#include <type_traits>
#include <utility>

namespace mbw {

// Turns the current state and an action into the next state. A pure function of its arguments: undo keeps whole
// states, so a reducer never changes an object a published state shares (it replaces it with a changed copy).
template <typename Action, typename State>
using Reducer = std::function<State(State state, const Action& action)>;

// Whether a state `next`, reduced from `current`, is published.
template <typename State>
class ShouldEmitValue {
public:
    using Predicate = std::function<bool(const State& current, const State& next)>;

    static ShouldEmitValue always() { return ShouldEmitValue([](const State&, const State&) { return true; }); }
    static ShouldEmitValue never() { return ShouldEmitValue([](const State&, const State&) { return false; }); }
    // Only a state that differs from the current one: an action that changes nothing publishes nothing.
    static ShouldEmitValue whenDifferent()
        requires std::equality_comparable<State>
    {
        return ShouldEmitValue([](const State& current, const State& next) { return !(current == next); });
    }
    static ShouldEmitValue when(Predicate predicate) { return ShouldEmitValue(std::move(predicate)); }

    bool operator()(const State& current, const State& next) const { return predicate_(current, next); }

private:
    explicit ShouldEmitValue(Predicate predicate) : predicate_(std::move(predicate)) {}
    Predicate predicate_;
};

// A store: something that publishes states and takes actions. Stores and slices are reference objects owned by
// std::shared_ptr.
template <typename Action, typename State>
class StoreType {
public:
    using ActionType = Action;
    using StateType = State;

    virtual ~StoreType() = default;

    // The current state at once to a new subscriber, then every published state. Never fails.
    virtual platform::Publisher<State> statePublisher() const = 0;
    // Hands the action with its source towards the reducer.
    virtual void dispatch(const Action& action, const ActionSource& source) = 0;
};

// A store seen through a part of its state and a kind of its actions: local actions are wrapped into the store's,
// and the store's states are mapped to the local part.
template <typename LocalAction, typename LocalState, typename GlobalAction, typename GlobalState>
class StoreProjection final : public StoreType<LocalAction, LocalState> {
public:
    StoreProjection(std::shared_ptr<StoreType<GlobalAction, GlobalState>> store,
                    std::function<GlobalAction(const LocalAction&)> action,
                    std::function<LocalState(const GlobalState&)> state)
        : store_(std::move(store)), action_(std::move(action)), state_(std::move(state)) {}

    platform::Publisher<LocalState> statePublisher() const override { return store_->statePublisher().map(state_); }
    void dispatch(const LocalAction& action, const ActionSource& source) override {
        store_->dispatch(action_(action), source);
    }

private:
    std::shared_ptr<StoreType<GlobalAction, GlobalState>> store_;
    std::function<GlobalAction(const LocalAction&)> action_;
    std::function<LocalState(const GlobalState&)> state_;
};

//   auto scenes = projection<SceneListAction, SceneList>(store, [](const SceneListAction& a) { return WorldAction{a}; },
//                                                        [](const WorldState& s) { return s.scenes; });
template <typename LocalAction, typename LocalState, typename Store, typename ActionMap, typename StateMap>
std::shared_ptr<StoreType<LocalAction, LocalState>> projection(std::shared_ptr<Store> store, ActionMap action,
                                                               StateMap state) {
    using GlobalAction = typename Store::ActionType;
    using GlobalState = typename Store::StateType;
    return std::make_shared<StoreProjection<LocalAction, LocalState, GlobalAction, GlobalState>>(
        std::shared_ptr<StoreType<GlobalAction, GlobalState>>(std::move(store)),
        std::function<GlobalAction(const LocalAction&)>(std::move(action)),
        std::function<LocalState(const GlobalState&)>(std::move(state)));
}

} // namespace mbw
