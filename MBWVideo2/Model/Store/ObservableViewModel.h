#pragma once
// A view's slice of a store: it holds the part of the state the view shows, follows the store's state publisher
// under its emit rule, and forwards the view's actions to the store. It is itself a store, so slices can be made
// of it.
//
// The state starts as the initial state and takes the store's current state as soon as the slice is made (the
// store hands it over on subscription). Stores publish on the main thread, so the slice's observers hear there.
// Owned by std::shared_ptr.

#include "MBWVideo2/Model/Store/StoreType.h"

#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <memory>
#include <source_location>
#include <utility>

namespace mbw {

template <typename Action, typename State>
class ObservableViewModel : public platform::ObservableObject,
                            public StoreType<Action, State>,
                            public std::enable_shared_from_this<ObservableViewModel<Action, State>> {
public:
    ObservableViewModel(State initialState, std::shared_ptr<StoreType<Action, State>> store,
                        ShouldEmitValue<State> emitsValue)
        : store_(std::move(store)), emitsValue_(std::move(emitsValue)), state_(*this, std::move(initialState)) {
        // `this` is safe: the subscription ends (waiting for a delivery in progress) before the members go.
        store_->statePublisher()
            .sink([this](const State& state) {
                if (emitsValue_(state_.get(), state))
                    state_.set(state);
            })
            .store(subscriptions_);
    }

    State state() const { return state_.get(); }

    platform::Publisher<State> statePublisher() const override { return state_.publisher(); }

    void dispatch(const Action& action, const ActionSource& source) override { store_->dispatch(action, source); }
    void dispatch(const Action& action, std::source_location where = std::source_location::current()) {
        dispatch(action, ActionSource::here(std::nullopt, where));
    }

protected:
    const std::shared_ptr<StoreType<Action, State>>& store() const { return store_; }

private:
    const std::shared_ptr<StoreType<Action, State>> store_;
    const ShouldEmitValue<State> emitsValue_;
    platform::Published<State> state_;
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw
