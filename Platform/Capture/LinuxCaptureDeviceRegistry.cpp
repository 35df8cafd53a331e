#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"

#include "Platform/Capture/PulseSources.h"
#include "Platform/Capture/UdevCameras.h"

namespace platform {

LinuxCaptureDeviceRegistry::LinuxCaptureDeviceRegistry() = default;
LinuxCaptureDeviceRegistry::~LinuxCaptureDeviceRegistry() = default;

std::vector<CaptureDevicePtr> LinuxCaptureDeviceRegistry::devices() {
    std::vector<CaptureDevicePtr> found;
    for (CaptureDeviceDescription& camera : UdevCameras::cameras())
        found.push_back(CaptureDevice::make(std::move(camera)));
    for (CaptureDeviceDescription& microphone : PulseSources::microphones())
        found.push_back(CaptureDevice::make(std::move(microphone)));
    return found;
}

CaptureDevicePtr LinuxCaptureDeviceRegistry::deviceWithUniqueID(const QString& uniqueID) {
    std::vector<CaptureDeviceDescription> candidates;
    if (uniqueID.startsWith(QLatin1String("v4l2:")))
        candidates = UdevCameras::cameras();
    else if (uniqueID.startsWith(QLatin1String("pulse:")))
        candidates = PulseSources::microphones();
    for (CaptureDeviceDescription& candidate : candidates) {
        if (candidate.uniqueID == uniqueID)
            return CaptureDevice::make(std::move(candidate));
    }
    return nullptr;
}

Publisher<CaptureDeviceEvent> LinuxCaptureDeviceRegistry::events() {
    return events_;
}

} // namespace platform
