/*
 * Answers whether a device delivers a media type by searching the description's unchanging list.
 */
#include "Platform/Capture/CaptureDevice.h"

#include <algorithm>

namespace platform {

bool CaptureDevice::hasMediaType(CaptureDeviceMediaType type) const {
    return std::find(description_.mediaTypes.begin(), description_.mediaTypes.end(), type) !=
           description_.mediaTypes.end();
}

} // namespace platform
