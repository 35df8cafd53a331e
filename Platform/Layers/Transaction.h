#pragma once
// Transactions group changes to layers and say whether they animate. Inside an open transaction whose animation
// duration is positive (and whose actions are not disabled), a change of an animatable property (bounds,
// position, transform, opacity, background colour, corner radius) starts an implicit animation: the layer's
// presentation moves linearly from what it showed at the change to the new value over the duration, timed by the
// default Scheduler (a VirtualScheduler in tests). Outside any transaction changes take effect at once, and so do
// changes of the properties a layer lists as not animated (Layer::setNonAnimatedProperties).
//
// A layer made since the last flush() does not animate yet: the first values it is given are where it first
// shows, as a new layer laid out before it is first drawn should not fly in from the origin. Taking a snapshot of a
// tree flushes (so does rendering a tree, which takes one), and making a layer queues one flush on the main queue
// (the end of the current main-queue turn).
//
// Transactions are per thread: each thread has its own stack. The layer tree itself is used by one thread at a time.

#include "Platform/Dispatch/Scheduler.h"

#include <cstdint>

namespace platform {

class Transaction {
public:
    // Opens a transaction, nested in the one already open on this thread. A nested transaction starts with the
    // enclosing one's settings.
    static void begin();
    // Closes the innermost transaction. Unbalanced commits are ignored.
    static void commit();
    // Whether a transaction is open on this thread.
    static bool isOpen();

    // The innermost open transaction's animation duration; zero outside any transaction.
    static Duration animationDuration();
    // Sets the innermost open transaction's animation duration (ignored outside any transaction). Negative
    // durations count as zero.
    static void setAnimationDuration(Duration duration);
    static void setAnimationDuration(double seconds);

    static bool disableActions();
    static void setDisableActions(bool disable);

    // What a property change made now animates over: zero outside a transaction, with actions disabled, or for a
    // zero duration.
    static Duration effectiveAnimationDuration();

    // Ends the current "birth period": layers made before this call animate from now on. Thread-safe.
    static void flush();
    // Counts flushes (starts at 1). Thread-safe.
    static std::uint64_t generation();
};

// Begins a transaction for the lifetime of this object, optionally with a duration.
class ScopedTransaction {
public:
    ScopedTransaction() { Transaction::begin(); }
    explicit ScopedTransaction(double seconds) {
        Transaction::begin();
        Transaction::setAnimationDuration(seconds);
    }
    ~ScopedTransaction() { Transaction::commit(); }
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;
};

} // namespace platform
