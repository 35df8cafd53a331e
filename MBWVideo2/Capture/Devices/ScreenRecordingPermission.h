#pragma once
// Whether captures of screens and of other applications' windows may be made. Both read what other programs show,
// so both wait for the screen-recording permission. While it is not granted no such capturer is made, and the
// user is asked (with the explanatory alert) at most once per process, not at every attempt of the factory.
//
// Threads: any; the question is asked on the thread of the first refused call.

#include "MBWShared2/Permissions/AskPermission.h"

#include <functional>

namespace mbw {

class ScreenRecordingPermission {
public:
    ScreenRecordingPermission() = delete;

    // True when the permission is granted now. When it is not, asks once per process and answers false.
    static bool allowsCapture();

    // Tests: how the status is read and how the user is asked; null puts back the system's. Also forgets that the
    // user was asked.
    using StatusReader = std::function<AskAuthorizationStatus()>;
    using Asker = std::function<void()>;
    static void setForTesting(StatusReader status, Asker ask);
};

} // namespace mbw
