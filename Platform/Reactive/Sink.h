#pragma once
// The receiving end of one subscription: the subscriber's callbacks behind a lock and a "done" flag.
//
// Guarantees, for every thread:
// - receive() and complete() call the callbacks under the sink's lock, so deliveries to one sink never overlap;
// - nothing is delivered once the sink is done (cancelled or completed); the completion is delivered once;
// - cancel() takes the same lock, so when it returns on one thread, a delivery running on another has finished
//   and no later one starts;
// - cancel() from inside the sink's own callback (same thread) does not wait for itself: the lock is recursive,
//   and the callbacks are released only when the outermost delivery on this thread has returned.
// A callback must therefore never wait for a thread that may be cancelling this sink at that moment.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

template <typename T>
class Sink {
public:
    using ValueHandler = std::function<void(const T&)>;
    using CompletionHandler = std::function<void()>;

    Sink(ValueHandler onValue, CompletionHandler onCompletion)
        : onValue_(std::move(onValue)), onCompletion_(std::move(onCompletion)) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Any thread.
    void receive(const T& value) {
        std::unique_lock lock(mutex_);
        if (done_)
            return;
        Delivery delivery(*this, lock);
        if (onValue_)
            onValue_(value);
    }

    // Any thread. The first of complete() and cancel() wins; a completion after cancel() is dropped.
    void complete() {
        std::unique_lock lock(mutex_);
        if (done_)
            return;
        done_ = true;
        Delivery delivery(*this, lock);
        if (onCompletion_)
            onCompletion_();
    }

    // Any thread; waits for a delivery running on another thread. Idempotent.
    void cancel() {
        ValueHandler onValue;
        CompletionHandler onCompletion;
        std::lock_guard lock(mutex_);
        done_ = true;
        if (depth_ == 0) {
            onValue = std::exchange(onValue_, nullptr);
            onCompletion = std::exchange(onCompletion_, nullptr);
        }
        // The handlers die after the lock is released (declared before the guard): their captures may own
        // subscriptions whose teardown comes back here.
    }

    // Runs `work` holding the sink's lock, so that deliveries from other threads wait until it is over.
    // Subjects use it to connect a sink and deliver its first value before any other can overtake it.
    template <typename Work>
    void exclusively(Work&& work) {
        std::lock_guard lock(mutex_);
        std::forward<Work>(work)();
    }

private:
    // Counts nested deliveries on the thread that holds the lock; the outermost one to return on a sink that has
    // become done releases the handlers, outside the lock.
    class Delivery {
    public:
        Delivery(Sink& sink, std::unique_lock<std::recursive_mutex>& lock) : sink_(sink), lock_(lock) {
            ++sink_.depth_;
        }
        ~Delivery() {
            if (--sink_.depth_ != 0 || !sink_.done_)
                return;
            ValueHandler onValue = std::exchange(sink_.onValue_, nullptr);
            CompletionHandler onCompletion = std::exchange(sink_.onCompletion_, nullptr);
            lock_.unlock();
        }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;

    private:
        Sink& sink_;
        std::unique_lock<std::recursive_mutex>& lock_;
    };

    std::recursive_mutex mutex_;
    // Guarded by mutex_.
    bool done_ = false;
    int depth_ = 0;
    ValueHandler onValue_;
    CompletionHandler onCompletion_;
};

template <typename T>
using SinkPtr = std::shared_ptr<Sink<T>>;

} // namespace platform
