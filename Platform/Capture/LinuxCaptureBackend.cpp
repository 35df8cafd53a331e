#include "Platform/Capture/LinuxCaptureBackend.h"

#include "Platform/Capture/PulseMicrophone.h"
#include "Platform/Capture/V4l2Camera.h"

#include <mutex>

namespace platform {

std::shared_ptr<CaptureDeviceInput> LinuxCaptureBackend::makeInput(const CaptureDevicePtr& device,
                                                                   CaptureError* error) {
    if (!device) {
        if (error)
            *error = {CaptureErrorCode::DeviceNotFound, QStringLiteral("no device")};
        return nullptr;
    }
    if (device->hasMediaType(CaptureDeviceMediaType::Video) && device->path().startsWith(QLatin1String("/dev/")))
        return V4l2CaptureInput::open(device, error);
    if (device->hasMediaType(CaptureDeviceMediaType::Audio) && !device->path().isEmpty())
        return std::make_shared<PulseCaptureInput>(device);
    if (error)
        *error = {CaptureErrorCode::NoUsableFormat, QStringLiteral("cannot capture ") + device->localizedName()};
    return nullptr;
}

namespace {

std::mutex currentMutex;
std::shared_ptr<CaptureBackend>& installed() {
    static std::shared_ptr<CaptureBackend> backend;
    return backend;
}

} // namespace

std::shared_ptr<CaptureBackend> CaptureBackend::current() {
    std::lock_guard lock(currentMutex);
    if (!installed())
        installed() = std::make_shared<LinuxCaptureBackend>();
    return installed();
}

void CaptureBackend::setCurrent(std::shared_ptr<CaptureBackend> backend) {
    std::lock_guard lock(currentMutex);
    installed() = std::move(backend);
}

} // namespace platform
