#include "Platform/Reactive/AnyCancellable.h"

#include "Platform/Reactive/CancellableSet.h"

#include <utility>

namespace platform {

AnyCancellable::AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

AnyCancellable::~AnyCancellable() { cancel(); }

AnyCancellable::AnyCancellable(AnyCancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}

AnyCancellable& AnyCancellable::operator=(AnyCancellable&& other) noexcept {
    if (this != &other) {
        cancel();
        cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
}

void AnyCancellable::cancel() {
    // Taken out first: the cancel action may destroy the object that owns this token.
    if (auto cancel = std::exchange(cancel_, nullptr))
        cancel();
}

void AnyCancellable::store(CancellableSet& set) { set.insert(std::move(*this)); }

} // namespace platform
