#pragma once
// The backend over the system: cameras (video devices with a /dev node) through V4L2, microphones (audio
// devices) through the audio server. Devices of other media (muxed) cannot be captured here.

#include "Platform/Capture/CaptureSession.h"

namespace platform {

class LinuxCaptureBackend final : public CaptureBackend {
public:
    std::shared_ptr<CaptureDeviceInput> makeInput(const CaptureDevicePtr& device, CaptureError* error) override;
};

} // namespace platform
