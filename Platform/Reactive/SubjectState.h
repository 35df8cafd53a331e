#pragma once
// What a subject shares with the publishers made from it and with its subscriptions: the connected sinks and
// whether it has completed. Senders deliver outside the lock, to a snapshot of the sinks.

#include "Platform/Reactive/Sink.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::detail {

template <typename T>
class SubjectState {
public:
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

    std::shared_ptr<const Sinks> snapshot() {
        std::lock_guard lock(mutex);
        return sinks_;
    }

    // Marks the subject completed and completes its sinks, outside the lock; later calls find none to complete.
    void finish() {
        std::shared_ptr<const Sinks> sinks;
        {
            std::lock_guard lock(mutex);
            completed = true;
            sinks = std::exchange(sinks_, std::make_shared<const Sinks>());
        }
        for (const auto& sink : *sinks)
            sink->complete();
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
        sinks_ = std::move(next);
    }

    std::shared_ptr<const Sinks> sinks_ = std::make_shared<const Sinks>();
};

} // namespace platform::detail
