#pragma once
// The receiving end of one subscription: the subscriber's callbacks and a mailbox of what waits for them.
//
// Delivery: a value (or the completion) is first put in the sink's mailbox, then the mailbox is drained. The
// thread that finds the sink idle becomes its deliverer and calls the callbacks, with no lock held, until the
// mailbox is empty; a thread that finds it busy leaves its value in the mailbox and returns at once, and the
// deliverer passes the value on before its own delivery returns. So, for every thread:
// - deliveries to one sink never overlap, and come in mailbox order (subjects fill mailboxes in the order they
//   take values, see SubjectState.h);
// - no lock is held while a callback runs, and no thread ever waits to deliver: callbacks may send into any
//   subject, on any thread, without deadlock;
// - a value sent to a sink from inside its own callback is delivered after that callback returns, not nested;
// - when every thread that put something in the mailbox has returned, all of it has been delivered;
// - a subscriber slower than all its senders together keeps the delivering thread busy (and the mailbox grows):
//   hand slow work to a queue with receiveOn, or receiveOnLatest for frames;
// - nothing is delivered once the sink is cancelled or has delivered its completion; the completion is delivered
//   once, after everything put in before it, and nothing put in after it is kept;
// - cancel() discards what waits in the mailbox; when it returns on one thread, no callback is running on another
//   and none starts later (it waits, holding no lock, for one that is running);
// - cancel() from inside the sink's own callback (the deliverer's thread) does not wait for itself;
// - the callbacks are released once the sink is done and no callback is running, outside any lock (their
//   captures may own subscriptions whose teardown comes back here);
// - a callback that throws is logged and delivery goes on; the sink stays subscribed.
// A callback must therefore never wait for a thread that may be cancelling this sink at that moment.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace platform {

namespace detail {
// Logs an exception a subscriber's callback threw (`what` is null when it was not a std::exception).
void reportThrowingSubscriber(const char* what) noexcept;
} // namespace detail

template <typename T>
class Sink {
public:
    // A value as subjects hand it around: copied once from the sender, then shared by every sink.
    using Value = std::shared_ptr<const T>;
    using ValueHandler = std::function<void(const T&)>;
    using SharedValueHandler = std::function<void(const Value&)>;
    using CompletionHandler = std::function<void()>;

    // Selects the constructor whose value handler receives the shared value (operators that pass it on as is).
    struct SharedValues {};

    Sink(ValueHandler onValue, CompletionHandler onCompletion)
        : onValue_(std::move(onValue)), onCompletion_(std::move(onCompletion)) {}
    Sink(SharedValues, SharedValueHandler onValue, CompletionHandler onCompletion)
        : onShared_(std::move(onValue)), onCompletion_(std::move(onCompletion)) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Delivers `value` (a copy of it). Any thread.
    void receive(const T& value) { receiveShared(std::make_shared<const T>(value)); }
    void receiveShared(Value value) {
        std::unique_lock lock(mutex_);
        if (closed_)
            return;
        if (delivering_ || !mailbox_.empty()) {
            mailbox_.push_back(std::move(value));
            if (!delivering_)
                run(lock);
            return;
        }
        run(lock, std::move(value)); // idle with nothing waiting: straight to the callback
    }

    // Any thread. The first of complete() and cancel() wins; a completion after cancel() is dropped.
    void complete() {
        if (postCompletion())
            drain();
    }

    // Any thread; waits for a callback running on another thread. Idempotent.
    void cancel() {
        std::deque<Value> discarded;
        ValueHandler onValue;
        SharedValueHandler onShared;
        CompletionHandler onCompletion;
        std::unique_lock lock(mutex_);
        cancelled_ = true;
        closed_ = true;
        discarded.swap(mailbox_);
        if (delivering_ && deliverer_ != std::this_thread::get_id()) {
            ++waitingForIdle_;
            idle_.wait(lock, [this] { return !delivering_; });
            --waitingForIdle_;
        }
        if (!delivering_)
            takeHandlersLocked(onValue, onShared, onCompletion);
        // Otherwise this is the deliverer's own callback: the drain releases the handlers once it returns.
        lock.unlock();
        // discarded values and handlers die here, outside the lock
    }

    // --- for subjects and operators

    // Puts a value in the mailbox without delivering it; false when the sink takes no more (then there is
    // nothing to drain). Subjects call it under their own lock so that mailboxes follow the subject's order.
    bool post(Value value) {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        mailbox_.push_back(std::move(value));
        return true;
    }
    // The same for the completion, after which nothing more is taken.
    bool postCompletion() {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        closed_ = true;
        mailbox_.push_back(nullptr);
        return true;
    }

    // Delivers what the mailbox holds, unless another thread is delivering already (it will deliver it).
    void drain() {
        std::unique_lock lock(mutex_);
        if (delivering_)
            return;
        run(lock);
    }

    // Makes the calling thread the sink's deliverer before anything is posted, so that the first values reach
    // the subscriber on this thread, before any thread else can deliver: a current-value subject uses it to
    // replay its value inside sink(). False when the sink is delivering already (then post and drain as usual).
    // A true claim must be followed by deliverClaimed() on the same thread.
    bool claim() {
        std::lock_guard lock(mutex_);
        if (delivering_)
            return false;
        delivering_ = true;
        deliverer_ = std::this_thread::get_id();
        return true;
    }
    void deliverClaimed() {
        std::unique_lock lock(mutex_);
        run(lock);
    }

private:
    // Delivers until the mailbox is empty or the sink is done. Called with the lock held; returns with it
    // released. Touches nothing of the sink after releasing the handlers: they may own its last reference.
    // `first`, when given, goes before what the mailbox holds (the caller found the mailbox empty).
    void run(std::unique_lock<std::mutex>& lock, Value first = nullptr) {
        delivering_ = true;
        deliverer_ = std::this_thread::get_id();
        while (!cancelled_ && !finished_ && (first || !mailbox_.empty())) {
            Value next;
            if (first) {
                next = std::move(first);
            } else {
                next = std::move(mailbox_.front());
                mailbox_.pop_front();
            }
            lock.unlock();
            if (next)
                invoke([&] {
                    if (onShared_)
                        onShared_(next);
                    else if (onValue_)
                        onValue_(*next);
                });
            else
                invoke([&] {
                    if (onCompletion_)
                        onCompletion_();
                });
            const bool wasCompletion = !next;
            next.reset(); // outside the lock: the last reference to a value may free a pooled buffer
            lock.lock();
            if (wasCompletion)
                finished_ = true;
        }
        delivering_ = false;
        deliverer_ = std::thread::id();
        std::optional<std::deque<Value>> discarded; // (an empty deque allocates: only made when needed)
        ValueHandler onValue;
        SharedValueHandler onShared;
        CompletionHandler onCompletion;
        if (cancelled_ || finished_) {
            discarded.emplace().swap(mailbox_);
            takeHandlersLocked(onValue, onShared, onCompletion);
        }
        if (waitingForIdle_ > 0)
            idle_.notify_all();
        lock.unlock();
    }

    template <typename Call>
    static void invoke(Call&& call) noexcept {
        try {
            call();
        } catch (const std::exception& error) {
            detail::reportThrowingSubscriber(error.what());
        } catch (...) {
            detail::reportThrowingSubscriber(nullptr);
        }
    }

    void takeHandlersLocked(ValueHandler& onValue, SharedValueHandler& onShared, CompletionHandler& onCompletion) {
        onValue = std::exchange(onValue_, nullptr);
        onShared = std::exchange(onShared_, nullptr);
        onCompletion = std::exchange(onCompletion_, nullptr);
    }

    std::mutex mutex_;
    std::condition_variable idle_; // signalled when a delivery run ends
    // Guarded by mutex_.
    std::deque<Value> mailbox_; // a null entry is the completion
    bool closed_ = false;       // takes nothing more: completion posted, or cancelled
    bool cancelled_ = false;
    bool finished_ = false; // the completion has been delivered
    bool delivering_ = false;
    std::thread::id deliverer_;
    int waitingForIdle_ = 0; // cancel() calls waiting on idle_
    // Set at construction; called only by the deliverer, outside the lock; cleared under the lock once no
    // delivery runs.
    ValueHandler onValue_;
    SharedValueHandler onShared_;
    CompletionHandler onCompletion_;
};

template <typename T>
using SinkPtr = std::shared_ptr<Sink<T>>;

} // namespace platform
