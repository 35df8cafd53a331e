#pragma once
// A subject with a current value: a new subscriber receives that value at once, then every later one. A
// reference type like PassthroughSubject.
//
// The first value a subscriber gets is never overtaken by a concurrent send: connecting holds the new sink's
// lock from before it joins the subject until the current value has been delivered, so a send that already sees
// the sink waits and delivers its newer value after it. Nothing is lost or repeated.

#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/SubjectState.h"

#include <memory>
#include <optional>

namespace platform {

template <typename T>
class CurrentValueSubject : public Publisher<T> {
public:
    explicit CurrentValueSubject(T initial) : CurrentValueSubject(std::make_shared<State>(std::move(initial))) {}
    CurrentValueSubject(const CurrentValueSubject&) = delete;
    CurrentValueSubject& operator=(const CurrentValueSubject&) = delete;

    // Any thread. After completion, the last value sent before it.
    T value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Makes `value` current and delivers it. Any thread. Ignored (the value stays) once the subject completed.
    void send(const T& value) {
        std::shared_ptr<const typename State::Sinks> sinks;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->completed)
                return;
            state_->value = value;
            sinks = state_->sinksLocked();
        }
        for (const auto& sink : *sinks)
            sink->receive(value);
    }

    // Completes every subscriber; later sends are ignored, and later subscribers get the completion at once and
    // no value. Any thread; only the first completion counts.
    void complete() {
        state_->finish();
    }
    void send(Completion) { complete(); }

private:
    struct State : detail::SubjectState<T> {
        explicit State(T initial) : value(std::move(initial)) {}
        T value; // guarded by mutex
    };

    explicit CurrentValueSubject(std::shared_ptr<State> state)
        : Publisher<T>([state](const SinkPtr<T>& sink) -> typename Publisher<T>::Teardown {
              bool connected = false;
              sink->exclusively([&] {
                  std::optional<T> current;
                  {
                      std::lock_guard lock(state->mutex);
                      if (!state->completed) {
                          state->addLocked(sink);
                          current = state->value;
                      }
                  }
                  connected = current.has_value();
                  if (connected)
                      sink->receive(*current);
                  else
                      sink->complete();
              });
              if (!connected)
                  return {};
              return detail::SubjectState<T>::disconnect(state, sink);
          }),
          state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

} // namespace platform
