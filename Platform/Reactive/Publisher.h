#pragma once
// Typed streams of values. A Publisher<T> is a cheap, copyable handle; sink() subscribes and returns the token
// that ends the subscription. Publishers never fail: a stream ends only by finishing (its completion), after
// which nothing more arrives.
//
// Threads: a value is delivered on the thread that sends it, before send() returns, unless the subscriber is busy
// with a delivery on another thread (that thread then delivers it too, after the one in progress) or the send
// comes from inside the subscriber's own callback (delivered once that callback returns). Each subscriber gets
// a subject's values one at a time, in the order the subject took them; no lock is held while a callback runs.
// Operators such as receiveOn move delivery to a queue. Sink.h has the full rules, including cancellation and
// callbacks that throw.
//
// Operators return new publishers; each subscription to one connects its own sink to the publisher it was made
// from, so subscriptions never share operator state. The token returned by sink() cancels the subscriber's own
// sink first (from then on it is never called) and then tears down the chain above it.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/DropCounter.h"
#include "Platform/Reactive/QueueHop.h"
#include "Platform/Reactive/Sink.h"
#include "Platform/Reactive/TimedOperators.h"
#include "Platform/Reactive/Unit.h"

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

// How a stream ends. Ours never fail, so finishing is the only case.
enum class Completion { Finished = 1 };

namespace detail {

// What an operator connects upstream for one subscription: its sink, and what to undo besides cancelling that
// sink when the subscription ends (drop held values, disarm a timer).
template <typename T>
struct Link {
    // Implicit: most operators link nothing but their sink.
    Link(SinkPtr<T> sink) : sink(std::move(sink)) {}
    Link(SinkPtr<T> sink, std::function<void()> onCancel) : sink(std::move(sink)), onCancel(std::move(onCancel)) {}

    SinkPtr<T> sink;
    std::function<void()> onCancel;
};

} // namespace detail

template <typename T>
class Publisher {
public:
    // Undoes one connection; run after the subscriber's sink has been cancelled. Empty when nothing is left to
    // undo (the source had already completed).
    using Teardown = std::function<void()>;
    // Connects a sink to the source and returns its teardown. Called from any thread, once per subscription.
    using Connect = std::function<Teardown(const SinkPtr<T>& sink)>;

    explicit Publisher(Connect connect) : connect_(std::move(connect)) {}

    // Subscribes. A source that already has a value for new subscribers (a current-value subject) or has
    // completed delivers it on this thread before sink() returns. Any thread. A callback that throws, even on
    // that first value, is logged; the subscription goes on and the token works.
    AnyCancellable sink(std::function<void(const T&)> onValue, std::function<void()> onCompletion = {}) const {
        auto terminal = std::make_shared<Sink<T>>(std::move(onValue), std::move(onCompletion));
        Teardown upstream = connect_(terminal);
        return AnyCancellable([terminal, upstream = std::move(upstream)] {
            terminal->cancel();
            if (upstream)
                upstream();
        });
    }

    // Connects a sink made elsewhere (building block for new operators and sources).
    Teardown subscribe(const SinkPtr<T>& sink) const { return connect_(sink); }

    // Each value passed through `transform`. A transform that throws is logged and its value dropped.
    template <typename Transform>
    auto map(Transform transform) const {
        using U = std::decay_t<std::invoke_result_t<Transform&, const T&>>;
        return through<U>([transform](const SinkPtr<U>& down) {
            return std::make_shared<Sink<T>>(
                [down, transform](const T& value) mutable {
                    down->receiveShared(std::make_shared<const U>(transform(value)));
                },
                [down] { down->complete(); });
        });
    }

    // Only the values for which `predicate` is true.
    template <typename Predicate>
    Publisher<T> filter(Predicate predicate) const {
        return through<T>([predicate](const SinkPtr<T>& down) {
            return std::make_shared<Sink<T>>(
                typename Sink<T>::SharedValues{},
                [down, predicate](const Value& value) mutable {
                    if (predicate(*value))
                        down->receiveShared(value);
                },
                [down] { down->complete(); });
        });
    }

    // Drops a value equal to the one received just before it.
    Publisher<T> removeDuplicates() const
        requires std::equality_comparable<T>
    {
        return removeDuplicates([](const T& previous, const T& value) { return previous == value; });
    }

    // Drops a value when `isDuplicate(previous, value)` is true, `previous` being the value received just before.
    Publisher<T> removeDuplicates(std::function<bool(const T& previous, const T& value)> isDuplicate) const {
        return through<T>([isDuplicate](const SinkPtr<T>& down) {
            return std::make_shared<Sink<T>>(
                typename Sink<T>::SharedValues{},
                [down, isDuplicate, previous = Value()](const Value& value) mutable {
                    const bool duplicate = previous && isDuplicate(*previous, *value);
                    previous = value;
                    if (!duplicate)
                        down->receiveShared(value);
                },
                [down] { down->complete(); });
        });
    }

    // --- moving delivery to a queue

    // Delivers values and the completion as work on `queue`, every one, in the order received (on any queue, a
    // concurrent one too: one piece of work at a time delivers what has gathered). Values wait for the queue
    // without limit: for frames use receiveOnLatest. Cancelling drops what waits; nothing is delivered after.
    Publisher<T> receiveOn(std::shared_ptr<DispatchQueue> queue) const {
        return hop(std::move(queue), detail::QueueHop<T>::Keep::All, nullptr);
    }

    // The latest-value hop, for frames and other data where only the newest counts: like receiveOn, but at most
    // one value waits for the queue. A value arriving while another still waits replaces it, and the replaced
    // one is counted in `drops` (when given; it may be shared by many subscriptions) and released at once, so a
    // stalled queue never piles up pooled buffers. The completion follows the last value; it is never dropped.
    Publisher<T> receiveOnLatest(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<DropCounter> drops = {}) const {
        return hop(std::move(queue), detail::QueueHop<T>::Keep::Latest, std::move(drops));
    }

    // --- timed operators
    //
    // Their interval is a Duration, or seconds as a double (converted by secondsToDuration), and means:
    // - positive: that long on the queue's scheduler, from the moment the operator receives the value;
    // - zero, negative or NaN: no interval: every value is passed on to the queue as it comes, no timer runs;
    // - one whose end lies beyond the scheduler's range (infinity, 1e30 s, Duration::max()): the interval never
    //   ends and arms no timer. A throttle then delivers its first value and holds the rest until the
    //   completion; a debounce holds the latest until the completion.
    // Ends are computed with saturating arithmetic: a huge interval never wraps into the past and fires at once.
    // Values are delivered on `queue`, in order; cancelling drops a held value and disarms the timer.

    // At most one value per `interval`, delivered on `queue`. The first value after a quiet interval goes at
    // once and starts an interval; values arriving during it are held, and when it ends the first of them
    // (latest false) or the last (latest true) is delivered and a new interval starts. An interval that ends
    // with nothing held ends the busy period. On completion a held value is delivered, then the completion.
    Publisher<T> throttle(Duration interval, std::shared_ptr<DispatchQueue> queue, bool latest) const {
        return timed<detail::ThrottleOperator<T>>(interval, std::move(queue), latest);
    }
    Publisher<T> throttle(double seconds, std::shared_ptr<DispatchQueue> queue, bool latest) const {
        return throttle(secondsToDuration(seconds), std::move(queue), latest);
    }

    // Delivers a value on `queue` once `interval` has passed without a newer one. On completion a held value is
    // delivered at once, then the completion.
    Publisher<T> debounce(Duration interval, std::shared_ptr<DispatchQueue> queue) const {
        return timed<detail::DebounceOperator<T>>(interval, std::move(queue));
    }
    Publisher<T> debounce(double seconds, std::shared_ptr<DispatchQueue> queue) const {
        return debounce(secondsToDuration(seconds), std::move(queue));
    }

private:
    template <typename>
    friend class Publisher;

    using Value = typename Sink<T>::Value;

    // A publisher of U each of whose subscriptions connects one sink of T, made by `makeLink(down)`, to this
    // publisher. Its teardown cancels that sink, runs the link's own undo, then undoes the connection above it.
    template <typename U, typename MakeLink>
    Publisher<U> through(MakeLink makeLink) const {
        return Publisher<U>([connect = connect_, makeLink](const SinkPtr<U>& down) -> typename Publisher<U>::Teardown {
            detail::Link<T> link = makeLink(down);
            Teardown upstream = connect(link.sink);
            return [link = std::move(link), upstream = std::move(upstream)] {
                link.sink->cancel();
                if (link.onCancel)
                    link.onCancel();
                if (upstream)
                    upstream();
            };
        });
    }

    Publisher<T> hop(std::shared_ptr<DispatchQueue> queue, typename detail::QueueHop<T>::Keep keep,
                     std::shared_ptr<DropCounter> drops) const {
        return through<T>([queue, keep, drops](const SinkPtr<T>& down) {
            auto hop = std::make_shared<detail::QueueHop<T>>(down, queue, keep, drops);
            auto own = std::make_shared<Sink<T>>(
                typename Sink<T>::SharedValues{}, [hop](const Value& value) { hop->push(value); },
                [hop] { hop->finish(); });
            return detail::Link<T>(std::move(own), [hop] { hop->cancel(); });
        });
    }

    template <typename Operator, typename... Options>
    Publisher<T> timed(Duration interval, std::shared_ptr<DispatchQueue> queue, Options... options) const {
        return through<T>([interval, queue, options...](const SinkPtr<T>& down) {
            auto op = std::make_shared<Operator>(down, queue, interval, options...);
            auto own = std::make_shared<Sink<T>>(
                typename Sink<T>::SharedValues{}, [op](const Value& value) { op->receive(value); },
                [op] { op->complete(); });
            return detail::Link<T>(std::move(own), [op] { op->cancel(); });
        });
    }

    Connect connect_;
};

} // namespace platform
