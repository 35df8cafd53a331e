#pragma once
// Counts the values a latest-value hop (Publisher::receiveOnLatest) dropped because a newer one replaced them
// before the queue got to them. Shared by every subscription made with it; read it from any thread.

#include <atomic>
#include <cstdint>

namespace platform {

class DropCounter {
public:
    std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
    void add(std::uint64_t dropped = 1) { count_.fetch_add(dropped, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> count_{0};
};

} // namespace platform
