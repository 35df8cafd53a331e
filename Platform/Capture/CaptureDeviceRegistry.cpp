/*
 * Finds capture devices by filtering the list a registry returns, by exact id or by kind and media
 * type. Both lookups call devices() anew and keep nothing, so each costs a full listing. The
 * process-wide registry is reached through one holder, while a discovery session stays with the
 * registry it was built with.
 */
#include "Platform/Capture/CaptureDeviceRegistry.h"

#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Dispatch/ProcessWide.h"

#include <algorithm>

namespace platform {
namespace {

// Never destroyed: device lookups run on any thread, pool workers too, and may still run at exit.
ProcessWide<CaptureDeviceRegistry, LinuxCaptureDeviceRegistry>& registries() {
    static auto* const instance = new ProcessWide<CaptureDeviceRegistry, LinuxCaptureDeviceRegistry>;
    return *instance;
}

} // namespace

CaptureDevicePtr CaptureDeviceRegistry::deviceWithUniqueID(const QString& uniqueID) {
    if (uniqueID.isEmpty())
        return nullptr;
    // devices() returns by value, so moving the match out takes it from this loop's temporary
    // list.
    for (CaptureDevicePtr& device : devices()) {
        if (device->uniqueID() == uniqueID)
            return std::move(device);
    }
    return nullptr;
}

std::shared_ptr<CaptureDeviceRegistry> CaptureDeviceRegistry::current() {
    return registries().get();
}

void CaptureDeviceRegistry::setCurrent(std::shared_ptr<CaptureDeviceRegistry> registry) {
    registries().set(std::move(registry));
}

// The registry is bound here: a later setCurrent() does not reach an existing session.
CaptureDiscoverySession::CaptureDiscoverySession(std::vector<CaptureDeviceType> deviceTypes,
                                                 CaptureDeviceMediaType mediaType,
                                                 std::shared_ptr<CaptureDeviceRegistry> registry)
    : deviceTypes_(std::move(deviceTypes)), mediaType_(mediaType), registry_(std::move(registry)) {}

std::vector<CaptureDevicePtr> CaptureDiscoverySession::devices() const {
    std::vector<CaptureDevicePtr> found;
    if (!registry_)
        return found;
    for (CaptureDevicePtr& device : registry_->devices()) {
        // An empty list of kinds matches nothing, so the result is then empty.
        const bool kindWanted =
            std::find(deviceTypes_.begin(), deviceTypes_.end(), device->deviceType()) != deviceTypes_.end();
        if (kindWanted && device->hasMediaType(mediaType_))
            found.push_back(std::move(device));
    }
    return found;
}

} // namespace platform
