#pragma once
// What a subject shares with the publishers made from it and with its subscriptions: the connected sinks and
// whether it has completed.
//
// Ordering: a sent value is put in every connected sink's mailbox under the subject's lock, so all mailboxes
// receive the subject's values in one order, the order in which the subject took them (for a current-value
// subject, the order in which value() changed). The mailboxes are drained after the lock is released. Hence every
// subscriber sees the values in that one order and ends on the last one, even when subscribers send into the
// subject from inside their callbacks or several threads send at once. Lock order: subject, then sink; a sink's
// lock is never held while taking another, and no lock is held while a callback runs.

#include "Platform/Reactive/Sink.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::detail {

template <typename T>
class SubjectState {
public:
    using Value = typename Sink<T>::Value;
    using Sinks = std::vector<SinkPtr<T>>;

    std::mutex mutex;

    // Guarded by mutex.
    bool completed = false;

    // Guarded by mutex. Replaced, never changed in place, so a snapshot stays valid after the lock is released.
    const std::shared_ptr<const Sinks>& sinksLocked() const { return sinks_; }

    // Guarded by mutex.
    void addLocked(const SinkPtr<T>& sink) {
        auto next = std::make_shared<Sinks>(*sinks_);
        next->push_back(sink);
        sinks_ = std::move(next);
    }

    // Guarded by mutex. Puts `value` in every sink's mailbox; returns the sinks to drain once the lock is released.
    std::shared_ptr<const Sinks> postLocked(const Value& value) {
        for (const auto& sink : *sinks_)
            sink->post(value);
        return sinks_;
    }

    static void drain(const Sinks& sinks) {
        for (const auto& sink : sinks)
            sink->drain();
    }

    // Marks the subject completed and completes its sinks; later calls find none to complete.
    void finish() {
        std::shared_ptr<const Sinks> sinks;
        {
            std::lock_guard lock(mutex);
            if (completed)
                return;
            completed = true;
            sinks = std::exchange(sinks_, std::make_shared<const Sinks>());
            for (const auto& sink : *sinks)
                sink->postCompletion();
        }
        drain(*sinks);
    }

    // The teardown of one connection: forgets the sink (the sink itself was cancelled before).
    static std::function<void()> disconnect(const std::shared_ptr<SubjectState>& state, const SinkPtr<T>& sink) {
        return [weak = std::weak_ptr<SubjectState>(state), sink] {
            if (auto self = weak.lock())
                self->remove(sink.get());
        };
    }

private:
    void remove(const Sink<T>* sink) {
        std::shared_ptr<const Sinks> previous; // released outside the lock
        std::lock_guard lock(mutex);
        if (std::find_if(sinks_->begin(), sinks_->end(), [sink](const auto& s) { return s.get() == sink; }) ==
            sinks_->end())
            return;
        auto next = std::make_shared<Sinks>();
        next->reserve(sinks_->size() - 1);
        for (const auto& s : *sinks_) {
            if (s.get() != sink)
                next->push_back(s);
        }
        previous = std::exchange(sinks_, std::move(next));
    }

    std::shared_ptr<const Sinks> sinks_ = std::make_shared<const Sinks>();
};

} // namespace platform::detail
