/*
 * Implements the providers on top of the current platform authority. Capture requests are
 * forwarded to it and answered by it, while screen and automation complete during the call.
 * Automation uses one probe both to set its initial status and to answer a request.
 */
#include "MBWShared2/Permissions/PermissionProvider.h"

#include "MBWShared2/Logging/Logging.h"

namespace mbw {

void AVFoundationPermission::requestPermission(Completion completion) const {
    platform::PermissionAuthority::current()->requestCaptureAccess(mediaType_, std::move(completion));
}

ScreenPermissions::ScreenPermissions()
    : authorizationStatus_(platform::PermissionAuthority::current()->canRecordScreen()
                               ? AskAuthorizationStatus::authorized
                               : AskAuthorizationStatus::denied) {}

void ScreenPermissions::requestPermission(Completion completion) const {
    if (completion)
        completion(false);
}

ApplescriptPermissions::ApplescriptPermissions(QString targetAppName) : appToTarget_(std::move(targetAppName)) {
    // The callback runs before tryToForceAuth returns, so the status is set when construction ends
    // and the captured `this` is not kept.
    tryToForceAuth(appToTarget_, [this](AskAuthorizationStatus status) { authorizationStatus_ = status; });
}

void ApplescriptPermissions::requestPermission(Completion completion) const {
    // Capturing `completion` by reference depends on the handler being called synchronously; a
    // deferred call would find it gone.
    tryToForceAuth(appToTarget_, [&](AskAuthorizationStatus status) {
        if (completion)
            completion(status == AskAuthorizationStatus::authorized);
    });
}

void ApplescriptPermissions::tryToForceAuth(const QString& appTarget,
                                            const std::function<void(AskAuthorizationStatus)>& handler) {
    const platform::AutomationAnswer answer = platform::PermissionAuthority::current()->probeAutomation(appTarget);
    if (answer.authorized) {
        handler(AskAuthorizationStatus::authorized);
        return;
    }
    Shared2::general()->error("Got an auth error: {}", answer.errorDescription.value_or(QStringLiteral("nil")));
    handler(AskAuthorizationStatus::denied);
}

} // namespace mbw
