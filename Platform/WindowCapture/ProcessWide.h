#pragma once
// The process's one instance of a platform service: the real one, made on first use, unless a test installed
// another. Thread-safe.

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
