// Until the application-audio parts are in the tree: none of them. Built into the actions tests only while
// MBWAudioCaptureAPI/Device holds no code of its own.
#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"

namespace mbw {

AppAudioParts makeAppAudioParts() {
    return {};
}

} // namespace mbw
