// Pooled 1080p frame buffers against a fresh allocation per frame. The "Fill" variants write the whole frame, as
// a producer does, so they include the page faults a fresh 8 MB block costs and a reused one does not. Figures
// mean something only from an optimised build.
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void reportPool(benchmark::State& state, const platform::PixelBufferPool& pool) {
    const platform::PixelBufferPool::Statistics stats = pool.statistics();
    state.counters["allocations"] = double(stats.allocations);
    state.counters["reuses"] = double(stats.reuses);
}

void BM_PoolCreateRelease(benchmark::State& state) {
    platform::PixelBufferPool pool(kWidth, kHeight);
    for (auto _ : state) {
        auto buffer = pool.create();
        benchmark::DoNotOptimize(buffer->data());
        buffer.reset();
    }
    reportPool(state, pool);
}
BENCHMARK(BM_PoolCreateRelease);

void BM_PlainAllocateRelease(benchmark::State& state) {
    for (auto _ : state) {
        auto buffer = platform::PixelBuffer::make(kWidth, kHeight);
        benchmark::DoNotOptimize(buffer->data());
        buffer.reset();
    }
}
BENCHMARK(BM_PlainAllocateRelease);

void BM_PoolCreateFillRelease(benchmark::State& state) {
    platform::PixelBufferPool pool(kWidth, kHeight);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto buffer = pool.create();
        std::memset(buffer->data(), 0x40, buffer->sizeInBytes());
        benchmark::ClobberMemory();
        bytes = buffer->sizeInBytes();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    reportPool(state, pool);
}
BENCHMARK(BM_PoolCreateFillRelease);

void BM_PlainAllocateFillRelease(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto buffer = platform::PixelBuffer::make(kWidth, kHeight);
        std::memset(buffer->data(), 0x40, buffer->sizeInBytes());
        benchmark::ClobberMemory();
        bytes = buffer->sizeInBytes();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_PlainAllocateFillRelease);

} // namespace

// Frames in flight, as between a producer and its consumers: `range(0)` buffers stay out, the oldest is released
// as each new one is made and filled.
void BM_PoolInFlight(benchmark::State& state) {
    platform::PixelBufferPool pool(kWidth, kHeight);
    std::deque<std::shared_ptr<platform::PixelBuffer>> inFlight;
    for (auto _ : state) {
        auto buffer = pool.create();
        std::memset(buffer->data(), 0x40, buffer->sizeInBytes());
        inFlight.push_back(std::move(buffer));
        if (inFlight.size() > std::size_t(state.range(0))) {
            inFlight.pop_front();
        }
        benchmark::ClobberMemory();
    }
    inFlight.clear();
    reportPool(state, pool);
}
BENCHMARK(BM_PoolInFlight)->Arg(3)->Arg(8);

void BM_PlainInFlight(benchmark::State& state) {
    std::deque<std::shared_ptr<platform::PixelBuffer>> inFlight;
    for (auto _ : state) {
        auto buffer = platform::PixelBuffer::make(kWidth, kHeight);
        std::memset(buffer->data(), 0x40, buffer->sizeInBytes());
        inFlight.push_back(std::move(buffer));
        if (inFlight.size() > std::size_t(state.range(0))) {
            inFlight.pop_front();
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainInFlight)->Arg(3)->Arg(8);

// The pool's steady state under its idle rule: a burst, then a 30 fps stream with three frames in flight on a
// virtual clock that moves one frame period per frame, so the idle timer fires as it would live. Warm-up (the
// burst and the first 10 s, past the idle timeout) is outside the timed loop; `allocationsAfterWarmUp` must be 0,
// and `idleBytes` is what the pool holds between frames once the burst has gone.
void BM_PoolSteadyState30fps(benchmark::State& state) {
    using namespace std::chrono_literals;
    constexpr auto kFramePeriod = std::chrono::nanoseconds(1s) / 30;
    const auto clock = std::make_shared<platform::VirtualScheduler>();
    platform::PixelBufferPool pool(kWidth, kHeight, platform::PixelBufferPool::Options{.scheduler = clock});
    std::deque<std::shared_ptr<platform::PixelBuffer>> inFlight;
    const auto frame = [&] {
        auto buffer = pool.create();
        std::memset(buffer->data(), 0x40, buffer->sizeInBytes());
        inFlight.push_back(std::move(buffer));
        if (inFlight.size() > 3) {
            inFlight.pop_front();
        }
        clock->advance(kFramePeriod);
    };
    {
        std::deque<std::shared_ptr<platform::PixelBuffer>> burst;
        for (int i = 0; i < 53; ++i) {
            burst.push_back(pool.create());
        }
    }
    state.counters["idleBytesAfterBurst"] = double(pool.statistics().idleBytes);
    for (int i = 0; i < 300; ++i) {
        frame();
    }
    const std::int64_t warmAllocations = pool.statistics().allocations;
    std::int64_t idleBytes = 0;
    for (auto _ : state) {
        frame();
        idleBytes = std::max(idleBytes, pool.statistics().idleBytes);
        benchmark::ClobberMemory();
    }
    state.counters["allocationsAfterWarmUp"] = double(pool.statistics().allocations - warmAllocations);
    state.counters["idleBytes"] = double(idleBytes);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kWidth) * kHeight * 4);
    inFlight.clear();
    reportPool(state, pool);
}
BENCHMARK(BM_PoolSteadyState30fps);
