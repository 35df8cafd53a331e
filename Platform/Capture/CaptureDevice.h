#pragma once
// One capture device (a camera or a microphone) as discovery found it: a reference object that never changes
// after it is made, so any thread may read it and hand it on. A device that is unplugged stays a valid object;
// it is simply no longer listed. Owned by std::shared_ptr.
//
// Linux sources:
//   cameras      V4L2 video capture nodes found through udev; the unique id comes from udev (ID_SERIAL with a
//                real serial number, else ID_PATH), so it survives a replug (into any port, or into the same port
//                for devices without a serial number)
//   microphones  PulseAudio sources, monitor sources left out; the unique id is the source name, which the
//                audio server derives from the card and stays the same across replugs

#include "Platform/Media/MediaTime.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// What a device delivers. Raw value 0 is no media type.
enum class CaptureDeviceMediaType : std::uint8_t {
    Video = 1,
    Audio = 2,
    // Picture and sound in one stream (a phone shown as a camera); never found on Linux.
    Muxed = 3,
};

// The kind of device. Raw value 0 is no kind.
enum class CaptureDeviceType : std::uint8_t {
    BuiltInMicrophone = 1,
    // A camera built into the computer: not on a removable port.
    BuiltInWideAngleCamera = 2,
    // Everything else: plugged-in cameras and microphones, virtual sources.
    ExternalUnknown = 3,
};

// One picture format a camera offers: pixels and the shortest frame duration at that size.
struct CaptureFormat {
    int width = 0;
    int height = 0;
    // Invalid when the device does not say.
    MediaTime frameDuration;
    // The V4L2 four-character code ('YUYV', 'MJPG' ...); 0 when unknown.
    std::uint32_t pixelFormat = 0;

    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

struct CaptureDeviceDescription {
    // Stable across replugs where the hardware allows; never empty for a listed device.
    QString uniqueID;
    // The name people see.
    QString localizedName;
    CaptureDeviceType deviceType = CaptureDeviceType::ExternalUnknown;
    // Usually one.
    std::vector<CaptureDeviceMediaType> mediaTypes;
    // The maker's model, as far as known ("046d:0825" for a USB camera); may be empty.
    QString modelID;
    // Where the device is opened: the V4L2 node ("/dev/video0") or the PulseAudio source name.
    QString path;
    // The picture formats of a camera; empty for a microphone.
    std::vector<CaptureFormat> formats;
    // The format the camera is set to now; absent for a microphone or when it cannot be read.
    std::optional<CaptureFormat> activeFormat;

    friend bool operator==(const CaptureDeviceDescription&, const CaptureDeviceDescription&) = default;
};

class CaptureDevice {
public:
    explicit CaptureDevice(CaptureDeviceDescription description) : description_(std::move(description)) {}
    static std::shared_ptr<CaptureDevice> make(CaptureDeviceDescription description) {
        return std::make_shared<CaptureDevice>(std::move(description));
    }

    const QString& uniqueID() const { return description_.uniqueID; }
    const QString& localizedName() const { return description_.localizedName; }
    CaptureDeviceType deviceType() const { return description_.deviceType; }
    const std::vector<CaptureDeviceMediaType>& mediaTypes() const { return description_.mediaTypes; }
    bool hasMediaType(CaptureDeviceMediaType type) const;
    const QString& modelID() const { return description_.modelID; }
    const QString& path() const { return description_.path; }
    const std::vector<CaptureFormat>& formats() const { return description_.formats; }
    const std::optional<CaptureFormat>& activeFormat() const { return description_.activeFormat; }
    const CaptureDeviceDescription& description() const { return description_; }

private:
    const CaptureDeviceDescription description_;
};

using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

} // namespace platform
