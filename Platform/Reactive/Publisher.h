#pragma once
// Typed streams of values. A Publisher<T> is a cheap, copyable handle; sink() subscribes and returns the token
// that ends the subscription. Values are delivered synchronously on the thread that sends them (until an
// operator such as receiveOn moves them to a queue); values sent from one thread arrive in the order sent.
// Publishers never fail: a stream ends only by finishing (its completion), after which nothing more arrives.
//
// Operators return new publishers; each subscription to one connects its own sink to the publisher it was made
// from, so subscriptions never share operator state. The token returned by sink() cancels the subscriber's own
// sink first (from then on it is never called) and then tears down the chain above it.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/Sink.h"
#include "Platform/Reactive/TimedOperators.h"
#include "Platform/Reactive/Unit.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// How a stream ends. Ours never fail, so finishing is the only case.
enum class Completion { Finished = 1 };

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
    // completed delivers it before sink() returns. Any thread.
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

    // Each value passed through `transform`.
    template <typename Transform>
    auto map(Transform transform) const {
        using U = std::decay_t<std::invoke_result_t<Transform&, const T&>>;
        return through<U>([transform](const SinkPtr<U>& down) {
            return std::make_shared<Sink<T>>(
                [down, transform](const T& value) mutable { down->receive(transform(value)); },
                [down] { down->complete(); });
        });
    }

    // Only the values for which `predicate` is true.
    template <typename Predicate>
    Publisher<T> filter(Predicate predicate) const {
        return through<T>([predicate](const SinkPtr<T>& down) {
            return std::make_shared<Sink<T>>(
                [down, predicate](const T& value) mutable {
                    if (predicate(value))
                        down->receive(value);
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
                [down, isDuplicate, previous = std::optional<T>()](const T& value) mutable {
                    const bool duplicate = previous && isDuplicate(*previous, value);
                    previous = value;
                    if (!duplicate)
                        down->receive(value);
                },
                [down] { down->complete(); });
        });
    }

    // Delivers values and the completion as work on `queue`, in the order received (give it a serial queue or
    // the main queue). Work still queued when the subscription is cancelled delivers nothing.
    Publisher<T> receiveOn(std::shared_ptr<DispatchQueue> queue) const {
        return through<T>([queue](const SinkPtr<T>& down) {
            return std::make_shared<Sink<T>>(
                [down, queue](const T& value) { queue->async([down, value] { down->receive(value); }); },
                [down, queue] { queue->async([down] { down->complete(); }); });
        });
    }

    // At most one value per `interval`, delivered on `queue`. The first value after a quiet interval goes at
    // once and starts an interval; values arriving during it are held, and when it ends the first of them
    // (latest false) or the last (latest true) is delivered and a new interval starts. An interval that ends
    // with nothing held ends the busy period. On completion a held value is delivered, then the completion.
    // Timed by the queue's scheduler.
    Publisher<T> throttle(Duration interval, std::shared_ptr<DispatchQueue> queue, bool latest) const {
        return through<T>([interval, queue, latest](const SinkPtr<T>& down) {
            auto op = std::make_shared<detail::ThrottleOperator<T>>(down, queue, interval, latest);
            return std::make_shared<Sink<T>>([op](const T& value) { op->receive(value); }, [op] { op->complete(); });
        });
    }

    // Delivers a value on `queue` once `interval` has passed without a newer one. On completion a held value is
    // delivered at once, then the completion. Timed by the queue's scheduler.
    Publisher<T> debounce(Duration interval, std::shared_ptr<DispatchQueue> queue) const {
        return through<T>([interval, queue](const SinkPtr<T>& down) {
            auto op = std::make_shared<detail::DebounceOperator<T>>(down, queue, interval);
            return std::make_shared<Sink<T>>([op](const T& value) { op->receive(value); }, [op] { op->complete(); });
        });
    }

private:
    template <typename>
    friend class Publisher;

    // A publisher of U each of whose subscriptions connects one sink of T, made by `makeSink(down)`, to this
    // publisher. Its teardown cancels that sink, then undoes the connection above it.
    template <typename U, typename MakeSink>
    Publisher<U> through(MakeSink makeSink) const {
        return Publisher<U>([connect = connect_, makeSink](const SinkPtr<U>& down) -> typename Publisher<U>::Teardown {
            SinkPtr<T> own = makeSink(down);
            Teardown upstream = connect(own);
            return [own, upstream] {
                own->cancel();
                if (upstream)
                    upstream();
            };
        });
    }

    Connect connect_;
};

} // namespace platform
