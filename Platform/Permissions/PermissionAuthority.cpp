#include "Platform/Permissions/PermissionAuthority.h"

#include "Platform/Dispatch/ProcessWide.h"
#include "Platform/Permissions/LinuxPermissionAuthority.h"

namespace platform {

namespace {
// Never destroyed: a capturer's permission question runs on the global queue and may still run at exit.
ProcessWide<PermissionAuthority, LinuxPermissionAuthority>& authorities() {
    static auto* const instance = new ProcessWide<PermissionAuthority, LinuxPermissionAuthority>;
    return *instance;
}
} // namespace

std::shared_ptr<PermissionAuthority> PermissionAuthority::current() {
    return authorities().get();
}

void PermissionAuthority::setCurrent(std::shared_ptr<PermissionAuthority> authority) {
    authorities().set(std::move(authority));
}

} // namespace platform
