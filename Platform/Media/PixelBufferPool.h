#pragma once
// Recycles pixel buffers of one size so that a steady stream of frames does not allocate (and fault in) 8 MB per
// 1080p frame. Thread-safe: any thread may create buffers (while the pool object exists), and the last owner of a
// buffer may release it on any thread, before or after the pool itself is gone.
//
// What the pool keeps is bounded, so a burst does not hold its memory for the pool's life: a released buffer is
// freed instead of kept when the pool already holds `maxIdle` idle buffers, or when keeping it would leave the
// pool holding more than `maxOutstanding` buffers in all; and a buffer left idle for `idleTimeout` is freed. The
// age rule is timed by the pool's Scheduler (a VirtualScheduler in tests): a timer entry is armed only while idle
// buffers exist, and its firing frees the expired ones on the scheduler's thread.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Media/PixelBuffer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class PixelBufferPool {
public:
    // Idle buffers an unbounded pool keeps. A steady stream needs about one idle buffer whatever the number in
    // flight (each release is followed by the next create); more only absorb consumers that release in batches.
    static constexpr int kDefaultMaxIdle = 4;
    // How long a buffer may stay idle: longer than any pause in a live stream (a scene switch, a stalled second),
    // short enough that a burst's memory goes back soon after.
    static constexpr Duration kDefaultIdleTimeout = std::chrono::seconds(3);

    struct Options {
        // Bounds tryCreate(), and what the pool keeps: a buffer coming back while the pool holds this many (out
        // and idle together, after create() went over) is freed. At least 1; none for no bound.
        std::optional<int> maxOutstanding;
        // Idle buffers kept for reuse, at most. At least 0; none for maxOutstanding if set, else kDefaultMaxIdle.
        std::optional<int> maxIdle;
        // A buffer idle this long is freed. Positive; Duration::max() for never.
        Duration idleTimeout = kDefaultIdleTimeout;
        // Times the idle rule; null for Scheduler::defaultScheduler() at construction.
        std::shared_ptr<Scheduler> scheduler;
    };

    struct Statistics {
        std::int64_t allocations = 0; // buffers allocated fresh since the pool was made
        std::int64_t reuses = 0;      // buffers handed out again after being released
        int outstanding = 0;          // buffers handed out and not yet released
        int idle = 0;                 // released buffers waiting for reuse
        std::int64_t freed = 0;       // released buffers the pool let go: over a bound, idle too long, or trim()
        std::int64_t idleBytes = 0;   // memory held by the idle buffers
        friend bool operator==(const Statistics&, const Statistics&) = default;
    };

    // A pool of width x height BGRA buffers. Throws std::invalid_argument for a size that is not
    // PixelBuffer::isValidSize, or an option out of range.
    PixelBufferPool(int width, int height, Options options);
    // As above with only `maxOutstanding` set.
    PixelBufferPool(int width, int height, std::optional<int> maxOutstanding = std::nullopt);
    // Frees the idle buffers and cancels the idle timer. Buffers still out free themselves when their last owner
    // lets go.
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    int width() const;
    int height() const;
    std::optional<int> maxOutstanding() const;
    int maxIdle() const;
    Duration idleTimeout() const;

    // A buffer of the pool's size, the most recently released idle one if any, else a new one. Never null; goes
    // over maxOutstanding when it must (the excess is freed on release, not kept). Contents are unspecified (a
    // reused buffer holds an old frame). Throws std::bad_alloc.
    std::shared_ptr<PixelBuffer> create();
    // As create(), but null when maxOutstanding buffers are already out: the producer drops the frame.
    std::shared_ptr<PixelBuffer> tryCreate();
    // As create(), holding the picture `of` holds, to draw a change over: an idle buffer that held an earlier
    // picture `of` names its changes against (PixelBuffer::changedSince) is brought up to date in those areas
    // alone, so a small change costs a small copy; else the picture is copied whole. The buffer says it holds
    // that picture: its changedSince(of.serial()) is empty. Throws std::invalid_argument for a picture of
    // another size, std::bad_alloc.
    std::shared_ptr<PixelBuffer> createCopy(const PixelBuffer& of);

    // Frees every idle buffer now (a stream stopped, memory is short).
    void trim();

    Statistics statistics() const;

private:
    struct State;
    struct ReturnToPool;
    // `idle`, when given, picks the idle buffer to hand out (its index), or none for a new or the newest one.
    std::shared_ptr<PixelBuffer> take(bool bounded, const std::function<std::optional<std::size_t>(
                                                        const std::vector<const PixelBuffer*>&)>& idle = {});

    // Shared with every buffer's release hook and the idle timer (weakly), so that late releases and firings find
    // out the pool is gone.
    std::shared_ptr<State> state_;
};

} // namespace platform
