#pragma once
// A recursive lock with read and write blocks. Both take the same lock: readers are not concurrent with each
// other, and a thread that holds it may take it again (a write inside a read) without deadlock.

#include <mutex>
#include <type_traits>

namespace mbw {

class NormalLock {
public:
    template <typename Work>
    auto read(Work&& work) -> std::invoke_result_t<Work> {
        std::lock_guard guard(lock_);
        return std::forward<Work>(work)();
    }

    template <typename Work>
    auto write(Work&& work) -> std::invoke_result_t<Work> {
        std::lock_guard guard(lock_);
        return std::forward<Work>(work)();
    }

private:
    std::recursive_mutex lock_;
};

} // namespace mbw
