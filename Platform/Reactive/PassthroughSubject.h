#pragma once
// A publisher you send values into; each goes to the subscribers connected at that moment, on the sending
// thread. A reference type: publishers made from it share it; the subject itself is neither copied nor moved.

#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/SubjectState.h"

#include <memory>

namespace platform {

template <typename T>
class PassthroughSubject : public Publisher<T> {
public:
    PassthroughSubject() : PassthroughSubject(std::make_shared<detail::SubjectState<T>>()) {}
    PassthroughSubject(const PassthroughSubject&) = delete;
    PassthroughSubject& operator=(const PassthroughSubject&) = delete;

    // Any thread. Ignored once the subject has completed.
    void send(const T& value) {
        const auto sinks = state_->snapshot(); // kept alive across the loop
        for (const auto& sink : *sinks)
            sink->receive(value);
    }

    // Completes every subscriber; later sends are ignored and later subscribers complete at once. Any thread;
    // only the first completion counts.
    void complete() {
        state_->finish();
    }
    void send(Completion) { complete(); }

private:
    using State = detail::SubjectState<T>;

    explicit PassthroughSubject(std::shared_ptr<State> state)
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

    std::shared_ptr<State> state_;
};

} // namespace platform
