/*
 * Reads the screen permission afresh on each call and, on the first refusal, asks for it. The
 * status reader, the asker and the asked flag sit in one mutex-guarded gate.
 */
#include "MBWVideo2/Capture/Devices/ScreenRecordingPermission.h"

#include <mutex>

namespace mbw {
namespace {

struct Gate {
    std::mutex mutex;
    ScreenRecordingPermission::StatusReader status;
    ScreenRecordingPermission::Asker ask;
    bool asked = false;
};

Gate& gate() {
    static Gate* const instance = new Gate; // never destroyed: capturers may be made during static teardown
    return *instance;
}

AskAuthorizationStatus systemStatus() {
    return AskPermission().determinePermissionsFor(PermissionTarget::screen).result;
}

void systemAsk() {
    AskPermission().askPermissionForScreen(
        true, [](AskAuthorizationStatus, AskAuthorizationStatus, const std::optional<PermissionError>&) {});
}

} // namespace

bool ScreenRecordingPermission::allowsCapture() {
    Gate& g = gate();
    ScreenRecordingPermission::StatusReader status;
    ScreenRecordingPermission::Asker ask;
    {
        // Copies are taken under the lock and called outside it: std::mutex is not recursive, so a
        // callback that came back into this class would otherwise deadlock.
        std::lock_guard lock(g.mutex);
        status = g.status ? g.status : systemStatus;
        ask = g.ask ? g.ask : systemAsk;
    }
    if (status() == AskAuthorizationStatus::authorized)
        return true;
    {
        // Check and set share one lock, so of two threads refused together only one goes on to
        // ask.
        std::lock_guard lock(g.mutex);
        if (g.asked)
            return false;
        g.asked = true;
    }
    ask();
    // Still false if the ask led to a grant; the next call reads the new status.
    return false;
}

void ScreenRecordingPermission::setForTesting(StatusReader status, Asker ask) {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.status = std::move(status);
    g.ask = std::move(ask);
    g.asked = false;
}

} // namespace mbw
