#include "Platform/Capture/CaptureDeviceRegistry.h"

#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

std::mutex currentMutex;
std::shared_ptr<CaptureDeviceRegistry> currentRegistry;

} // namespace

CaptureDevicePtr CaptureDeviceRegistry::deviceWithUniqueID(const QString& uniqueID) {
    if (uniqueID.isEmpty())
        return nullptr;
    for (CaptureDevicePtr& device : devices()) {
        if (device->uniqueID() == uniqueID)
            return std::move(device);
    }
    return nullptr;
}

std::shared_ptr<CaptureDeviceRegistry> CaptureDeviceRegistry::current() {
    std::lock_guard lock(currentMutex);
    if (!currentRegistry)
        currentRegistry = std::make_shared<LinuxCaptureDeviceRegistry>();
    return currentRegistry;
}

void CaptureDeviceRegistry::setCurrent(std::shared_ptr<CaptureDeviceRegistry> registry) {
    std::lock_guard lock(currentMutex);
    currentRegistry = std::move(registry);
}

CaptureDiscoverySession::CaptureDiscoverySession(std::vector<CaptureDeviceType> deviceTypes,
                                                 CaptureDeviceMediaType mediaType,
                                                 std::shared_ptr<CaptureDeviceRegistry> registry)
    : deviceTypes_(std::move(deviceTypes)), mediaType_(mediaType), registry_(std::move(registry)) {}

std::vector<CaptureDevicePtr> CaptureDiscoverySession::devices() const {
    std::vector<CaptureDevicePtr> found;
    if (!registry_)
        return found;
    for (CaptureDevicePtr& device : registry_->devices()) {
        const bool kindWanted =
            std::find(deviceTypes_.begin(), deviceTypes_.end(), device->deviceType()) != deviceTypes_.end();
        if (kindWanted && device->hasMediaType(mediaType_))
            found.push_back(std::move(device));
    }
    return found;
}

} // namespace platform
