#pragma once
// An observable mirror of a store's state: `state` follows the store's state publisher, minus the states the
// emission policy rejects against the last one accepted. Observers hear objectWillChange() before each new state.
// State is written on whatever thread the store publishes on; no lock, no queue hop.

#include "MBWVideo2/Model/Store/StoreType.h"

#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"
#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/Sink.h"

#include <concepts>
#include <memory>
#include <optional>
#include <utility>

namespace mbw {

template <typename State>
class ObservableModel final : public platform::ObservableObject {
public:
    // `store` gives the current state at once, then every new one. A new state is taken when `emitsValue(last
    // accepted, new)` is true; the first state is always taken.
    ObservableModel(State initialState, platform::Publisher<State> store, ShouldEmitValue<State> emitsValue)
        : store_(std::move(store)), state_(*this, std::move(initialState)),
          statePublisher_(withoutDuplicates(store_, std::move(emitsValue))) {
        // `this` is safe: the binding is the last member, so it ends (waiting for a delivery in progress) first.
        cancellableBinding_ = statePublisher_.sink([this](const State& state) { state_.set(state); });
    }
    // Drops a state equal to the last one accepted.
    ObservableModel(State initialState, platform::Publisher<State> store)
        requires std::equality_comparable<State>
        : ObservableModel(std::move(initialState), std::move(store), ShouldEmitValue<State>::whenDifferent()) {}

    State state() const { return state_.get(); }
    // Announces, then stores and publishes (what the binding does with each accepted state).
    void setState(const State& state) { state_.set(state); }
    // The state now, then every new one.
    platform::Publisher<State> statePropertyPublisher() const { return state_.publisher(); }

    // The store's states after duplicate removal; each subscription judges duplicates on its own.
    const platform::Publisher<State>& statePublisher() const { return statePublisher_; }
    const platform::Publisher<State>& store() const { return store_; }

private:
    static platform::Publisher<State> withoutDuplicates(platform::Publisher<State> upstream,
                                                        ShouldEmitValue<State> emitsValue) {
        return platform::Publisher<State>([upstream = std::move(upstream), emitsValue = std::move(emitsValue)](
                                              const platform::SinkPtr<State>& down) {
            // Deliveries to one sink never overlap, so the last accepted state needs no lock.
            auto lastAccepted = std::make_shared<std::optional<State>>();
            auto own = std::make_shared<platform::Sink<State>>(
                [down, emitsValue, lastAccepted](const State& state) {
                    if (*lastAccepted && !emitsValue(**lastAccepted, state))
                        return;
                    *lastAccepted = state;
                    down->receive(state);
                },
                [down] { down->complete(); });
            auto teardown = upstream.subscribe(own);
            return typename platform::Publisher<State>::Teardown([own, teardown = std::move(teardown)] {
                own->cancel();
                if (teardown)
                    teardown();
            });
        });
    }

    const platform::Publisher<State> store_;
    platform::Published<State> state_;
    const platform::Publisher<State> statePublisher_;
    platform::AnyCancellable cancellableBinding_;
};

} // namespace mbw
