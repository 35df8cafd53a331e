/*
 * Translates a registry event into the device event for streams, treating each kind other than
 * Connected as a departure.
 */
#include "MBWVideo2/Extensions/AVFDeviceEvent.h"

namespace mbw {

AVFDeviceEvent AVFDeviceEvent::from(const platform::CaptureDeviceEvent& event) {
    return AVFDeviceEvent{event.device, event.kind == platform::CaptureDeviceEvent::Kind::Connected
                                            ? StreamEvent::streamOnline
                                            : StreamEvent::streamOffline};
}

} // namespace mbw
