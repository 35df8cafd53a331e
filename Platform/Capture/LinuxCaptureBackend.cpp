/*
 * Chooses the capture input for a device by its media types and path, and holds the one backend
 * the whole process shares through current() and setCurrent().
 */
#include "Platform/Capture/LinuxCaptureBackend.h"

#include "Platform/Capture/PulseMicrophone.h"
#include "Platform/Capture/V4l2Camera.h"
#include "Platform/Dispatch/ProcessWide.h"

namespace platform {

std::shared_ptr<CaptureDeviceInput> LinuxCaptureBackend::makeInput(const CaptureDevicePtr& device,
                                                                   CaptureError* error) {
    if (!device) {
        if (error)
            *error = {CaptureErrorCode::DeviceNotFound, QStringLiteral("no device")};
        return nullptr;
    }
    // Video is tested first, so a device with both video and audio and a /dev/ path opens as a
    // camera. With another path it falls through to the audio test.
    if (device->hasMediaType(CaptureDeviceMediaType::Video) && device->path().startsWith(QLatin1String("/dev/")))
        return V4l2CaptureInput::open(device, error);
    if (device->hasMediaType(CaptureDeviceMediaType::Audio) && !device->path().isEmpty())
        return std::make_shared<PulseCaptureInput>(device);
    // Reached by muxed-only devices, and by audio ones with an empty path.
    if (error)
        *error = {CaptureErrorCode::NoUsableFormat, QStringLiteral("cannot capture ") + device->localizedName()};
    return nullptr;
}

namespace {

// Never destroyed: inputs may be made on any thread, pool workers too, also while the process exits.
ProcessWide<CaptureBackend, LinuxCaptureBackend>& backends() {
    // Initialised once, on first use, even when several threads arrive together.
    static auto* const instance = new ProcessWide<CaptureBackend, LinuxCaptureBackend>;
    return *instance;
}

} // namespace

std::shared_ptr<CaptureBackend> CaptureBackend::current() {
    return backends().get();
}

void CaptureBackend::setCurrent(std::shared_ptr<CaptureBackend> backend) {
    backends().set(std::move(backend));
}

} // namespace platform
