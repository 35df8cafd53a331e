/*
 * Passes a microphone request on to AskPermission and turns both statuses of its answer into plain
 * numbers on the way back to the caller's handler.
 */
#include "MBWStash/Shims/AskPermissions/AskPermissionsBridge.h"

#include "MBWShared2/Permissions/AskPermission.h"

namespace mbw::stash {

OldAskAuthorizationStatus toOldValue(AskAuthorizationStatus status) {
    switch (status) {
    case AskAuthorizationStatus::restricted: return OldAskAuthorizationStatus::restricted;
    case AskAuthorizationStatus::denied: return OldAskAuthorizationStatus::denied;
    case AskAuthorizationStatus::authorized: return OldAskAuthorizationStatus::authorized;
    // Takes notDetermined and also values outside the enumeration, so an unknown status is never
    // reported as authorized.
    default: return OldAskAuthorizationStatus::notDetermined;
    }
}

void AskPermissionsBridge::askPermissionForAudio(bool prompt,
                                                 std::function<void(unsigned, unsigned, bool)> handler) {
    AskPermission().askPermissionForAudio(
        prompt, [handler = std::move(handler)](AskAuthorizationStatus before, AskAuthorizationStatus after,
                                               std::optional<PermissionError>) {
            // An empty handler is allowed: the answer is then dropped, where calling an empty
            // std::function would throw.
            if (handler)
                handler(unsigned(toOldValue(before)), unsigned(toOldValue(after)), false);
        });
}

} // namespace mbw::stash
