#pragma once
// One provider per kind of permission: it reads the status once, when made, and knows how to ask for it.
// The platform is reached through platform::PermissionAuthority::current().

#include "MBWShared2/Permissions/AskAuthorizationStatus.h"
#include "Platform/Permissions/PermissionAuthority.h"

#include <QString>

#include <functional>

namespace mbw {

class PermissionProvider {
public:
    using Completion = std::function<void(bool granted)>;

    virtual ~PermissionProvider() = default;

    // The status taken when the provider was made.
    virtual AskAuthorizationStatus authorizationStatus() const = 0;
    // Asks for the permission; `completion` receives true when access was granted. The provider may be dropped
    // before the completion runs.
    virtual void requestPermission(Completion completion) const = 0;
};

// Cameras (video) and microphones (audio).
class AVFoundationPermission final : public PermissionProvider {
public:
    AVFoundationPermission(AskAuthorizationStatus authorizationStatus, platform::CaptureMediaType mediaType)
        : authorizationStatus_(authorizationStatus), mediaType_(mediaType) {}

    AskAuthorizationStatus authorizationStatus() const override { return authorizationStatus_; }
    platform::CaptureMediaType mediaType() const { return mediaType_; }
    // The platform answers later, on a queue of its own (on Linux: the global queue, after probing again).
    void requestPermission(Completion completion) const override;

private:
    AskAuthorizationStatus authorizationStatus_;
    platform::CaptureMediaType mediaType_;
};

class ScreenPermissions final : public PermissionProvider {
public:
    // Runs the screen-recording probe: authorized or denied, never anything else.
    ScreenPermissions();

    AskAuthorizationStatus authorizationStatus() const override { return authorizationStatus_; }
    // There is nothing to ask: completes with false at once, showing nothing.
    void requestPermission(Completion completion) const override;

private:
    AskAuthorizationStatus authorizationStatus_;
};

class ApplescriptPermissions final : public PermissionProvider {
public:
    // Runs the automation probe against the named application (on Linux: authorized, nothing is run).
    explicit ApplescriptPermissions(QString targetAppName);

    AskAuthorizationStatus authorizationStatus() const override { return authorizationStatus_; }
    const QString& appToTarget() const { return appToTarget_; }
    // Probes again and completes, before returning, with true when that gave authorized.
    void requestPermission(Completion completion) const override;

    // Probes whether `appTarget` may be automated and calls `handler` once, before returning, with authorized or
    // denied. A refusal is logged with the platform's reason; the name is only ever a log argument.
    static void tryToForceAuth(const QString& appTarget, const std::function<void(AskAuthorizationStatus)>& handler);

private:
    AskAuthorizationStatus authorizationStatus_ = AskAuthorizationStatus::denied;
    QString appToTarget_;
};

} // namespace mbw
