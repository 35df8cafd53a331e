#pragma once
// The process's one instance of a platform service: the real one, made on first use, unless a test installed
// another. Thread-safe. Keep it in a holder that is never destroyed (`static auto* const x = new ProcessWide<...>`):
// pool work may still ask for the service while the process exits, after static destructors ran.

#include <memory>
#include <mutex>

namespace platform {

template <typename Interface, typename Real>
class ProcessWide {
public:
    std::shared_ptr<Interface> get() {
        std::lock_guard lock(mutex_);
        if (installed_)
            return installed_;
        if (!real_)
            real_ = std::make_shared<Real>();
        return real_;
    }
    // Null goes back to the real one.
    void set(std::shared_ptr<Interface> instance) {
        std::lock_guard lock(mutex_);
        installed_ = std::move(instance);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Interface> installed_;
    std::shared_ptr<Interface> real_;
};

} // namespace platform
