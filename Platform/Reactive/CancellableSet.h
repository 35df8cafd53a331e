#pragma once
// The subscriptions an object owns: they all end when the set is cleared or destroyed. Thread-safe.

#include "Platform/Reactive/AnyCancellable.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace platform {

class CancellableSet {
public:
    CancellableSet() = default;
    ~CancellableSet();
    CancellableSet(const CancellableSet&) = delete;
    CancellableSet& operator=(const CancellableSet&) = delete;

    void insert(AnyCancellable token);

    // Cancels every subscription in the set and empties it. Safe to call from inside one of their callbacks.
    void clear();

    std::size_t size() const;
    bool isEmpty() const { return size() == 0; }

private:
    mutable std::mutex mutex_;
    std::vector<AnyCancellable> tokens_;
};

} // namespace platform
