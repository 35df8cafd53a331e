#pragma once
// The vocabulary of device arrivals and departures that device-backed streams answer to. Plain values.

#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"

#include "Platform/Capture/CaptureDeviceRegistry.h"

namespace mbw {

// Raw values as the platform numbers them; equality compares the case only.
enum class StreamEvent : std::uint8_t {
    streamOffline = 0, // the device went away
    streamOnline = 1,  // the device arrived
};

struct AVFDeviceEvent {
    // The device the event names; null when the event named none.
    AVCaptureDevicePtr device;
    StreamEvent event = StreamEvent::streamOffline;

    // The registry's event as a device event: a connection is streamOnline, a disconnection streamOffline.
    static AVFDeviceEvent from(const platform::CaptureDeviceEvent& event);
};

// Objects that can tell whether a device event concerns their own device.
class DeviceEventAware {
public:
    virtual ~DeviceEventAware() = default;
    virtual bool usesDeviceInEvent(const AVFDeviceEvent& event) const = 0;
};

} // namespace mbw
