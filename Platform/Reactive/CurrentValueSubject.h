#pragma once
// A subject with a current value: a new subscriber receives that value at once, then every later one. A
// reference type like PassthroughSubject, and like it, send() hands every subscriber one copy of the value made
// at the send.
//
// value() and the subscribers agree: the value is made current and put in every subscriber's mailbox under one
// lock, so each subscriber sees the values in the order they became current and ends on value(), even when a
// subscriber corrects the value from inside its callback or several threads send at once.
//
// The replay is delivered inside sink(), on the subscribing thread, before anything newer and never overtaken
// by a concurrent send: the new sink is claimed by the subscribing thread before it joins the subject, and the
// current value enters its mailbox as it joins. Nothing is lost or repeated.

#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/SubjectState.h"

#include <memory>
#include <utility>

namespace platform {

template <typename T>
class CurrentValueSubject : public Publisher<T> {
public:
    explicit CurrentValueSubject(T initial)
        : CurrentValueSubject(std::make_shared<State>(std::make_shared<const T>(std::move(initial)))) {}
    CurrentValueSubject(const CurrentValueSubject&) = delete;
    CurrentValueSubject& operator=(const CurrentValueSubject&) = delete;

    // Any thread. After completion, the last value sent before it.
    T value() const {
        typename State::Value current;
        {
            std::lock_guard lock(state_->mutex);
            current = state_->current;
        }
        return *current;
    }

    // Makes `value` current and delivers it. Any thread. Ignored (the value stays) once the subject completed.
    // A subscriber may destroy the subject meanwhile.
    void send(const T& value) { deliver(state_, std::make_shared<const T>(value)); }
    void send(T&& value) { deliver(state_, std::make_shared<const T>(std::move(value))); }

    // Completes every subscriber; later sends are ignored, and later subscribers get the completion at once and
    // no value. Any thread; only the first completion counts.
    void complete() {
        const auto state = state_; // kept: a subscriber may destroy the subject
        state->finish();
    }
    void send(Completion) { complete(); }

private:
    struct State : detail::SubjectState<T> {
        explicit State(typename detail::SubjectState<T>::Value initial) : current(std::move(initial)) {}
        typename detail::SubjectState<T>::Value current; // guarded by mutex; never null
    };

    static void deliver(std::shared_ptr<State> state, typename State::Value value) {
        typename State::Value previous; // released outside the lock
        std::shared_ptr<const typename State::Sinks> sinks;
        {
            std::lock_guard lock(state->mutex);
            if (state->completed)
                return;
            previous = std::exchange(state->current, value);
            sinks = state->postLocked(value);
        }
        State::drain(*sinks);
    }

    explicit CurrentValueSubject(std::shared_ptr<State> state)
        : Publisher<T>([state](const SinkPtr<T>& sink) -> typename Publisher<T>::Teardown {
              const bool claimed = sink->claim();
              bool connected = false;
              {
                  std::lock_guard lock(state->mutex);
                  if (!state->completed) {
                      state->addLocked(sink);
                      sink->post(state->current);
                      connected = true;
                  } else {
                      sink->postCompletion();
                  }
              }
              if (claimed)
                  sink->deliverClaimed();
              else
                  sink->drain();
              if (!connected)
                  return {};
              return detail::SubjectState<T>::disconnect(state, sink);
          }),
          state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

} // namespace platform
