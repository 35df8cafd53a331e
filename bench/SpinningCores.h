#pragma once
// Other work keeping every core of the benchmark busy.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace bench {

// One spinning thread per core of the benchmark's affinity, unpinned, for as long as it lives.
class SpinningCores {
public:
    SpinningCores() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
        for (int i = 0; i < cores; ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(stop_);
            });
    }
    SpinningCores(const SpinningCores&) = delete;
    SpinningCores& operator=(const SpinningCores&) = delete;
    ~SpinningCores() {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace bench
