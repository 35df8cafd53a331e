#pragma once
// The registry over the system: cameras from udev and V4L2 (UdevCameras), then microphones from the audio server
// (PulseSources), looked up afresh on every call. There are no phones shown as cameras on Linux.

#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Reactive/PassthroughSubject.h"

namespace platform {

class LinuxCaptureDeviceRegistry final : public CaptureDeviceRegistry {
public:
    LinuxCaptureDeviceRegistry();
    ~LinuxCaptureDeviceRegistry() override;

    std::vector<CaptureDevicePtr> devices() override;
    // Looks only where an id of that form can be: "v4l2:" among the cameras, "pulse:" among the audio server's
    // sources; any other id matches nothing.
    CaptureDevicePtr deviceWithUniqueID(const QString& uniqueID) override;
    // Not yet fed: hot-plug through udev and the audio server's events is still to come.
    Publisher<CaptureDeviceEvent> events() override;

private:
    PassthroughSubject<CaptureDeviceEvent> events_;
};

} // namespace platform
