#pragma once
// Recycles pixel buffers of one size so that a steady stream of frames does not allocate (and fault in) 8 MB per
// 1080p frame. Thread-safe: any thread may create buffers (while the pool object exists), and the last owner of a
// buffer may release it on any thread, before or after the pool itself is gone.

#include "Platform/Media/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

class PixelBufferPool {
public:
    struct Statistics {
        std::int64_t allocations = 0; // buffers allocated fresh since the pool was made
        std::int64_t reuses = 0;      // buffers handed out again after being released
        int outstanding = 0;          // buffers handed out and not yet released
        int idle = 0;                 // released buffers waiting for reuse
        friend bool operator==(const Statistics&, const Statistics&) = default;
    };

    // A pool of width x height BGRA buffers. `maxOutstanding` (at least 1) bounds tryCreate(); none for no bound.
    // Throws std::invalid_argument for a bad size or bound.
    PixelBufferPool(int width, int height, std::optional<int> maxOutstanding = std::nullopt);
    // Frees the idle buffers. Buffers still out free themselves when their last owner lets go.
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    int width() const;
    int height() const;
    std::optional<int> maxOutstanding() const;

    // A buffer of the pool's size, reused when one is idle, else allocated. Never null; ignores maxOutstanding.
    // Contents are unspecified (a reused buffer holds an old frame). Throws std::bad_alloc.
    std::shared_ptr<PixelBuffer> create();
    // As create(), but null when maxOutstanding buffers are already out: the producer drops the frame.
    std::shared_ptr<PixelBuffer> tryCreate();

    Statistics statistics() const;

private:
    struct State;
    struct ReturnToPool;
    std::shared_ptr<PixelBuffer> take(bool bounded);

    // Shared with every buffer's release hook (weakly), so that late releases find out the pool is gone.
    std::shared_ptr<State> state_;
};

} // namespace platform
