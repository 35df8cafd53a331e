#include "Platform/Media/PixelBufferPool.h"

#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform {

struct PixelBufferPool::State {
    State(int w, int h, std::optional<int> max) : width(w), height(h), maxOutstanding(max) {}

    const int width;
    const int height;
    const std::optional<int> maxOutstanding;

    std::mutex mutex;
    // Guarded by mutex. Capacity always covers every live buffer, so a release never allocates.
    std::vector<std::unique_ptr<PixelBuffer>> idle;
    Statistics statistics; // `idle` unused here: idle.size() is the count
};

// The deleter of a pooled buffer: back to the pool while it exists, else freed. Runs on the releasing thread.
struct PixelBufferPool::ReturnToPool {
    std::weak_ptr<State> pool;

    void operator()(PixelBuffer* buffer) const noexcept {
        std::unique_ptr<PixelBuffer> owned(buffer);
        if (const auto state = pool.lock()) {
            std::lock_guard lock(state->mutex);
            --state->statistics.outstanding;
            state->idle.push_back(std::move(owned));
        }
    }
};

PixelBufferPool::PixelBufferPool(int width, int height, std::optional<int> maxOutstanding) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("PixelBufferPool: size out of range");
    }
    PixelBuffer::bytesPerRowFor(width); // throws for a width too large
    if (maxOutstanding && *maxOutstanding < 1) {
        throw std::invalid_argument("PixelBufferPool: maxOutstanding must be at least 1");
    }
    state_ = std::make_shared<State>(width, height, maxOutstanding);
}

PixelBufferPool::~PixelBufferPool() = default;

int PixelBufferPool::width() const {
    return state_->width;
}

int PixelBufferPool::height() const {
    return state_->height;
}

std::optional<int> PixelBufferPool::maxOutstanding() const {
    return state_->maxOutstanding;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::create() {
    return take(false);
}

std::shared_ptr<PixelBuffer> PixelBufferPool::tryCreate() {
    return take(true);
}

PixelBufferPool::Statistics PixelBufferPool::statistics() const {
    std::lock_guard lock(state_->mutex);
    Statistics result = state_->statistics;
    result.idle = int(state_->idle.size());
    return result;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::take(bool bounded) {
    State& s = *state_;
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(s.mutex);
        if (bounded && s.maxOutstanding && s.statistics.outstanding >= *s.maxOutstanding) {
            return nullptr;
        }
        if (!s.idle.empty()) {
            buffer = std::move(s.idle.back());
            s.idle.pop_back();
            ++s.statistics.reuses;
        } else {
            // Room for this buffer's eventual return, reserved while failing is still allowed.
            s.idle.reserve(std::size_t(s.statistics.outstanding) + 1);
        }
        // Counted before the allocation below so that concurrent tryCreate() calls respect the bound.
        ++s.statistics.outstanding;
    }
    if (!buffer) {
        try {
            buffer.reset(new PixelBuffer(s.width, s.height));
        } catch (...) {
            std::lock_guard lock(s.mutex);
            --s.statistics.outstanding;
            throw;
        }
        std::lock_guard lock(s.mutex);
        ++s.statistics.allocations;
    }
    // If making the control block throws, shared_ptr runs the deleter, which returns the buffer.
    return std::shared_ptr<PixelBuffer>(buffer.release(), ReturnToPool{state_});
}

} // namespace platform
