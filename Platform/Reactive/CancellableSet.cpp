#include "Platform/Reactive/CancellableSet.h"

#include <utility>

namespace platform {

CancellableSet::~CancellableSet() { clear(); }

void CancellableSet::insert(AnyCancellable token) {
    if (!token.isActive())
        return;
    std::lock_guard lock(mutex_);
    tokens_.push_back(std::move(token));
}

void CancellableSet::clear() {
    std::vector<AnyCancellable> ending;
    {
        std::lock_guard lock(mutex_);
        ending.swap(tokens_);
    }
    // Cancelled outside the lock: a cancel may run code that inserts into or clears this set.
    ending.clear();
}

std::size_t CancellableSet::size() const {
    std::lock_guard lock(mutex_);
    return tokens_.size();
}

} // namespace platform
