#include "Platform/Media/PixelBufferPool.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {

struct IdleBuffer {
    std::unique_ptr<PixelBuffer> buffer;
    Instant since; // when it was released
};

int resolveMaxIdle(const PixelBufferPool::Options& options) {
    if (options.maxIdle) {
        return *options.maxIdle;
    }
    return options.maxOutstanding ? *options.maxOutstanding : PixelBufferPool::kDefaultMaxIdle;
}

} // namespace

struct PixelBufferPool::State {
    State(int w, int h, const Options& options)
        : width(w), height(h), bytesPerBuffer(std::int64_t(PixelBuffer::bytesPerRowFor(w)) * h),
          maxOutstanding(options.maxOutstanding), maxIdle(resolveMaxIdle(options)), idleTimeout(options.idleTimeout),
          scheduler(options.scheduler ? options.scheduler : Scheduler::defaultScheduler()) {}

    const int width;
    const int height;
    const std::int64_t bytesPerBuffer;
    const std::optional<int> maxOutstanding;
    const int maxIdle;
    const Duration idleTimeout;
    const std::shared_ptr<Scheduler> scheduler;

    std::mutex mutex;
    // Guarded by mutex. Capacity always covers every live buffer, so a release never allocates. Appended on
    // release, taken from the back: the buffer reused is the one released last (still in cache), and the ones
    // that stay idle are the oldest, which the timer frees.
    std::vector<IdleBuffer> idle;
    Statistics statistics; // `idle` and `idleBytes` unused here: derived from `idle`
    bool closed = false;   // the pool object is gone: keep nothing, arm nothing
    bool timerArmed = false;
    std::uint64_t timerGeneration = 0; // tells the armed entry's id from an older one's
    Scheduler::TimerId timerId = 0;

    // Whether a buffer coming back now is kept. Caller holds mutex; `outstanding` already counts it out.
    bool keepsReturn() const {
        if (closed || int(idle.size()) >= maxIdle) {
            return false;
        }
        return !maxOutstanding || statistics.outstanding + int(idle.size()) < *maxOutstanding;
    }

    struct TimerToArm {
        Instant deadline;
        std::uint64_t generation;
    };

    // The timer entry to arm now, if one is wanted, marked armed. Caller holds mutex.
    std::optional<TimerToArm> takeTimerToArm() {
        if (closed || timerArmed || idle.empty() || idleTimeout == Duration::max()) {
            return std::nullopt;
        }
        Instant oldest = idle.front().since;
        for (const IdleBuffer& entry : idle) {
            oldest = std::min(oldest, entry.since);
        }
        timerArmed = true;
        return TimerToArm{saturatingAdd(oldest, idleTimeout), ++timerGeneration};
    }

    // Arms the idle timer. Called without mutex: the scheduler takes its own lock, and its firings take ours.
    static void armTimer(const std::shared_ptr<State>& self, TimerToArm arm) noexcept {
        try {
            auto fire = [weak = std::weak_ptr<State>(self), generation = arm.generation] { expire(weak, generation); };
            const Scheduler::TimerId id = self->scheduler->scheduleAt(arm.deadline, std::move(fire));
            std::lock_guard lock(self->mutex);
            // The entry may have fired and re-armed already; only the latest arming's id is worth cancelling.
            if (self->timerGeneration == arm.generation) {
                self->timerId = id;
            }
        } catch (...) {
            // Could not arm (out of memory): the idle buffers stay until a later release arms again.
            std::lock_guard lock(self->mutex);
            if (self->timerGeneration == arm.generation) {
                self->timerArmed = false;
            }
        }
    }

    // The timer's firing: frees the buffers idle for idleTimeout or longer, and re-arms for the next one.
    static void expire(const std::weak_ptr<State>& weak, std::uint64_t generation) {
        const std::shared_ptr<State> self = weak.lock();
        if (!self) {
            return;
        }
        const Instant now = self->scheduler->now();
        std::vector<std::unique_ptr<PixelBuffer>> expired;
        std::optional<TimerToArm> next;
        {
            std::lock_guard lock(self->mutex);
            if (generation != self->timerGeneration) {
                return; // an entry superseded by a later arming
            }
            self->timerArmed = false;
            const auto kept = std::partition(self->idle.begin(), self->idle.end(), [&](const IdleBuffer& entry) {
                return saturatingAdd(entry.since, self->idleTimeout) > now;
            });
            expired.reserve(std::size_t(self->idle.end() - kept));
            for (auto it = kept; it != self->idle.end(); ++it) {
                expired.push_back(std::move(it->buffer));
            }
            self->idle.erase(kept, self->idle.end());
            // Partitioning does not keep the order; reuse wants the newest last.
            std::sort(self->idle.begin(), self->idle.end(),
                      [](const IdleBuffer& a, const IdleBuffer& b) { return a.since < b.since; });
            self->statistics.freed += std::int64_t(expired.size());
            next = self->takeTimerToArm();
        }
        if (next) {
            armTimer(self, *next);
        }
        // `expired` frees its buffers here, outside the lock.
    }
};

// The deleter of a pooled buffer: back to the pool while it exists and has room, else freed. Runs on the
// releasing thread.
struct PixelBufferPool::ReturnToPool {
    std::weak_ptr<State> pool;

    void operator()(PixelBuffer* buffer) const noexcept {
        std::unique_ptr<PixelBuffer> owned(buffer);
        const auto state = pool.lock();
        if (!state) {
            return;
        }
        const Instant now = state->scheduler->now();
        std::optional<State::TimerToArm> arm;
        {
            std::lock_guard lock(state->mutex);
            --state->statistics.outstanding;
            if (state->keepsReturn()) {
                state->idle.push_back(IdleBuffer{std::move(owned), now});
                arm = state->takeTimerToArm();
            } else {
                ++state->statistics.freed;
            }
        }
        if (arm) {
            State::armTimer(state, *arm);
        }
        // A buffer not kept is freed here, outside the lock.
    }
};

PixelBufferPool::PixelBufferPool(int width, int height, Options options) {
    if (!PixelBuffer::isValidSize(width, height)) {
        throw std::invalid_argument("PixelBufferPool: size out of range");
    }
    if (options.maxOutstanding && *options.maxOutstanding < 1) {
        throw std::invalid_argument("PixelBufferPool: maxOutstanding must be at least 1");
    }
    if (options.maxIdle && *options.maxIdle < 0) {
        throw std::invalid_argument("PixelBufferPool: maxIdle must not be negative");
    }
    if (options.idleTimeout <= Duration::zero()) {
        throw std::invalid_argument("PixelBufferPool: idleTimeout must be positive");
    }
    state_ = std::make_shared<State>(width, height, options);
}

PixelBufferPool::PixelBufferPool(int width, int height, std::optional<int> maxOutstanding)
    : PixelBufferPool(width, height, Options{.maxOutstanding = maxOutstanding}) {}

PixelBufferPool::~PixelBufferPool() {
    std::vector<IdleBuffer> idle;
    bool armed;
    Scheduler::TimerId timerId;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        idle.swap(state_->idle);
        armed = state_->timerArmed;
        timerId = state_->timerId;
    }
    // A firing already running finds the pool closed; one still pending is dropped here.
    if (armed) {
        state_->scheduler->cancel(timerId);
    }
}

int PixelBufferPool::width() const {
    return state_->width;
}

int PixelBufferPool::height() const {
    return state_->height;
}

std::optional<int> PixelBufferPool::maxOutstanding() const {
    return state_->maxOutstanding;
}

int PixelBufferPool::maxIdle() const {
    return state_->maxIdle;
}

Duration PixelBufferPool::idleTimeout() const {
    return state_->idleTimeout;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::create() {
    return take(false);
}

std::shared_ptr<PixelBuffer> PixelBufferPool::tryCreate() {
    return take(true);
}

void PixelBufferPool::trim() {
    std::vector<IdleBuffer> idle;
    {
        std::lock_guard lock(state_->mutex);
        idle.swap(state_->idle);
        // Keep the capacity promise: the buffers still out may all come back.
        state_->idle.reserve(idle.capacity());
        state_->statistics.freed += std::int64_t(idle.size());
    }
    // The armed timer, if any, finds nothing to free and does not re-arm.
}

PixelBufferPool::Statistics PixelBufferPool::statistics() const {
    std::lock_guard lock(state_->mutex);
    Statistics result = state_->statistics;
    result.idle = int(state_->idle.size());
    result.idleBytes = std::int64_t(state_->idle.size()) * state_->bytesPerBuffer;
    return result;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createCopy(const PixelBuffer& of) {
    if (of.width() != state_->width || of.height() != state_->height)
        throw std::invalid_argument("PixelBufferPool: a copy of a picture of another size");
    // The areas in which the chosen idle buffer differs from `of`; absent for a whole copy.
    std::optional<std::vector<QRect>> areas;
    auto buffer = take(false, [&](const std::vector<const PixelBuffer*>& idle) -> std::optional<std::size_t> {
        for (std::size_t i = idle.size(); i-- > 0;) {
            if ((areas = of.changedSince(idle[i]->serial())))
                return i;
        }
        return std::nullopt;
    });
    if (!areas) {
        std::memcpy(buffer->data(), of.data(), of.sizeInBytes());
    } else {
        const QRect whole(QPoint(0, 0), of.size());
        for (const QRect& area : *areas) {
            const QRect cut = area.intersected(whole);
            for (int y = cut.top(); y <= cut.bottom(); ++y)
                std::memcpy(buffer->scanLine(y) + std::size_t(cut.left()) * 4,
                            of.scanLine(y) + std::size_t(cut.left()) * 4, std::size_t(cut.width()) * 4);
        }
    }
    buffer->setChanges(PixelBuffer::changesFrom(of, {}));
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::take(
    bool bounded, const std::function<std::optional<std::size_t>(const std::vector<const PixelBuffer*>&)>& idle) {
    State& s = *state_;
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(s.mutex);
        if (bounded && s.maxOutstanding && s.statistics.outstanding >= *s.maxOutstanding) {
            return nullptr;
        }
        std::optional<std::size_t> chosen;
        if (idle && !s.idle.empty()) {
            std::vector<const PixelBuffer*> offered;
            offered.reserve(s.idle.size());
            for (const IdleBuffer& each : s.idle)
                offered.push_back(each.buffer.get());
            chosen = idle(offered);
        }
        if (chosen && *chosen < s.idle.size()) {
            buffer = std::move(s.idle[*chosen].buffer);
            s.idle.erase(s.idle.begin() + std::ptrdiff_t(*chosen));
            ++s.statistics.reuses;
            buffer->renew();
        } else if (!s.idle.empty()) {
            buffer = std::move(s.idle.back().buffer);
            s.idle.pop_back();
            buffer->renew();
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
