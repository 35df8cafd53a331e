#pragma once
// Small helpers several capture tests share.
#include "Platform/Capture/CaptureDevice.h"
#include "Platform/Media/MediaTime.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace testing_support {

inline QStringList idsOf(const std::vector<platform::CaptureDevicePtr>& devices) {
    QStringList ids;
    for (const platform::CaptureDevicePtr& device : devices)
        ids << device->uniqueID();
    return ids;
}

// The length of one frame at `rate` frames per second.
inline platform::MediaTime fps(int rate) { return platform::MediaTime::make(1, rate); }

} // namespace testing_support
