#pragma once
// A publisher you send values into; each goes to the subscribers connected at that moment. A reference type:
// publishers made from it share it; the subject itself is neither copied nor moved.
//
// send() copies the value once and hands that copy to every subscriber: what the sender (or a subscriber) does
// to its own variable afterwards changes nothing that is delivered. Delivery is on the sending thread unless a
// subscriber is busy with a delivery on another thread, or the send comes from inside that subscriber's own
// callback (Sink.h); either way every subscriber gets the values in the order the subject took them.

#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/SubjectState.h"
#include "Platform/Reactive/Unit.h"

#include <memory>
#include <utility>

namespace platform {

template <typename T>
class PassthroughSubject : public Publisher<T> {
public:
    PassthroughSubject();
    PassthroughSubject(const PassthroughSubject&) = delete;
    PassthroughSubject& operator=(const PassthroughSubject&) = delete;

    // Any thread. Ignored once the subject has completed. A subscriber may destroy the subject meanwhile.
    void send(const T& value);
    void send(T&& value);

    // Completes every subscriber; later sends are ignored and later subscribers complete at once. Any thread;
    // only the first completion counts.
    void complete();
    void send(Completion) { complete(); }

private:
    using State = detail::SubjectState<T>;

    static void deliver(std::shared_ptr<State> state, const typename State::Value& value);

    explicit PassthroughSubject(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

// The members are defined outside the class, so that the subjects of the common value types, instantiated once in
// the library (below), are not compiled again by every unit that holds one.
template <typename T>
PassthroughSubject<T>::PassthroughSubject() : PassthroughSubject(std::make_shared<State>()) {}

template <typename T>
void PassthroughSubject<T>::send(const T& value) {
    deliver(state_, std::make_shared<const T>(value));
}

template <typename T>
void PassthroughSubject<T>::send(T&& value) {
    deliver(state_, std::make_shared<const T>(std::move(value)));
}

template <typename T>
void PassthroughSubject<T>::complete() {
    const auto state = state_; // kept: a subscriber may destroy the subject
    state->finish();
}

template <typename T>
void PassthroughSubject<T>::deliver(std::shared_ptr<State> state, const typename State::Value& value) {
    std::shared_ptr<const typename State::Sinks> sinks;
    {
        std::lock_guard lock(state->mutex);
        if (state->completed)
            return;
        sinks = state->postLocked(value);
    }
    State::drain(*sinks);
}

template <typename T>
PassthroughSubject<T>::PassthroughSubject(std::shared_ptr<State> state)
    : Publisher<T>([state](const SinkPtr<T>& sink) -> typename Publisher<T>::Teardown {
          {
              std::lock_guard lock(state->mutex);
              if (!state->completed) {
                  state->addLocked(sink);
                  return State::disconnect(state, sink);
              }
          }
          sink->complete();
          return {};
      }),
      state_(std::move(state)) {}

extern template class PassthroughSubject<Unit>;

} // namespace platform
