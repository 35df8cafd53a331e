#include "Platform/Permissions/PermissionAuthority.h"

#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include <mutex>

namespace platform {

namespace {
std::mutex currentMutex;
std::shared_ptr<PermissionAuthority> currentAuthority;
} // namespace

std::shared_ptr<PermissionAuthority> PermissionAuthority::current() {
    std::lock_guard lock(currentMutex);
    if (!currentAuthority)
        currentAuthority = std::make_shared<LinuxPermissionAuthority>();
    return currentAuthority;
}

void PermissionAuthority::setCurrent(std::shared_ptr<PermissionAuthority> authority) {
    std::lock_guard lock(currentMutex);
    currentAuthority = std::move(authority);
}

} // namespace platform
