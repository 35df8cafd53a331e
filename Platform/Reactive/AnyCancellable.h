#pragma once
// A subscription token. It cancels its subscription when cancel() is called or when it is destroyed, whichever
// comes first. Move-only; a moved-from or default token holds nothing.
//
// Once cancel() returns, the subscriber is never called again, even if a delivery was running on another thread
// at that moment (cancel waits for it). Called from inside the subscriber's own callback it does not wait.
// The token object itself is used from one thread at a time, like any value.

#include <functional>

namespace platform {

class CancellableSet;

class AnyCancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel);
    ~AnyCancellable();

    AnyCancellable(AnyCancellable&& other) noexcept;
    // Cancels what this token held before taking over the other's subscription.
    AnyCancellable& operator=(AnyCancellable&& other) noexcept;
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;

    // Idempotent.
    void cancel();

    // True until cancel() ran (or the token was moved from or made empty).
    bool isActive() const { return static_cast<bool>(cancel_); }

    // Moves this token into `set`; the subscription then ends with the set. This token is left empty.
    void store(CancellableSet& set);

private:
    std::function<void()> cancel_;
};

} // namespace platform
