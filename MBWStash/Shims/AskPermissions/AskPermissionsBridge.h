#pragma once
// Microphone permission for the audio layers, with statuses as their plain numbers.

#include "MBWShared2/Permissions/AskAuthorizationStatus.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include <functional>

namespace mbw::stash {

// restricted 1, denied 2, authorized 3, anything else 0.
OldAskAuthorizationStatus toOldValue(AskAuthorizationStatus status);

class AskPermissionsBridge {
public:
    // Asks the permission service for the microphone (`prompt`: wrap the question in the explanatory alert) and
    // calls `handler` with the statuses before and after as old values and false; the error is not passed on.
    static void askPermissionForAudio(bool prompt,
                                      std::function<void(unsigned before, unsigned after, bool error)> handler);
};

} // namespace mbw::stash
