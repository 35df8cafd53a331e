#pragma once
// The one service through which permissions are read and asked for, optionally behind an explanatory alert that
// says where to grant a refused permission and offers its settings page (on Linux: how to grant it).
//
// Every request reports (status before, status after, error). A refused microphone request reports the platform's
// status read again: denied, still not determined where there was nothing to grant it (a Linux microphone without
// an audio server), or authorized where the server came meanwhile; only a refusal shows the alert. Threads: a
// status that is already decided is reported at once on the caller's thread. An undecided camera or microphone is
// asked for on the platform, and the answer comes on the platform's queue (on Linux the global queue). When the
// request is wrapped in the alert and the answer is a refusal, the alert is shown on the main thread and the
// handler runs there once it closed.
// The service keeps nothing between calls; a pending request keeps its handler alive.

#include "MBWShared2/Permissions/AskAuthorizationStatus.h"
#include "MBWShared2/Permissions/PermissionError.h"
#include "MBWShared2/Permissions/PermissionProvider.h"
#include "MBWShared2/Permissions/PermissionTarget.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class AskPermission {
public:
    using Handler = std::function<void(AskAuthorizationStatus before, AskAuthorizationStatus after,
                                       std::optional<PermissionError> error)>;

    struct PermissionResponse {
        PermissionTarget type;
        AskAuthorizationStatus result;
        // Why the status could not be read.
        std::optional<PermissionError> error;

        PermissionResponse(PermissionTarget type, AskAuthorizationStatus result) : type(type), result(result) {}
        PermissionResponse(PermissionTarget type, AskAuthorizationStatus result, std::optional<PermissionError> error)
            : type(type), result(result), error(std::move(error)) {}

        bool granted() const { return result == AskAuthorizationStatus::authorized; }
        bool operator==(const PermissionResponse&) const = default;
    };

    AskPermission() = default;

    // Reads the target's status and asks when it is undecided. Automation asked for this way has no application
    // to name: the handler gets (notDetermined, notDetermined, noTargetNameSpecified).
    void requestPermissionFor(PermissionTarget type, Handler handler) const;
    // Probes the named application now; the handler gets authorized or denied twice.
    void requestPermissionForApplescript(const QString& targetAppName, Handler handler) const;

    // Each wraps the handler in the explanatory alert when `prompt` is true.
    void askPermissionForAudio(bool prompt, Handler handler) const;
    void askPermissionForCamera(bool prompt, Handler handler) const;
    void askPermissionForScreen(bool prompt, Handler handler) const;
    // The camera when the device carries video, otherwise the microphone.
    void askPermissionForDevice(bool prompt, const std::vector<platform::CaptureMediaType>& deviceMediaTypes,
                                Handler handler) const;
    void applescriptAskPermission(bool prompt, const QString& targetApp, Handler handler) const;

    // A handler that passes an authorized or undecided outcome straight on, and for a restricted or denied one
    // first shows a modal alert (title as its message, message as its explanation, buttons "OK" and
    // "Privacy Settings"); the second button runs `privacyButton`; then the outcome is passed on.
    Handler usingAlertDialog(const QString& title, const QString& message, Handler handler,
                             std::function<void()> privacyButton) const;
    // The alert for one target: "<app> needs your permission to record <dialogWhat>", "To give <app> access
    // to <dialogPermissionDesc> on Linux, choose "Privacy Settings": it explains how.", and its settings page.
    Handler wrapWithPrompt(PermissionTarget type, Handler handler) const;

    // The target's status now. For an undecided camera or microphone the platform's question is started and the
    // response says not determined; the later answer does not change it.
    PermissionResponse determinePermissionsFor(PermissionTarget type) const;
    // True when every target, read in order, is authorized; stops reading at the first that is not. Empty: true.
    static bool isGranted(const std::vector<PermissionTarget>& types);
    // Screen, then camera and microphone when decided; an undecided one is asked for and left out.
    std::vector<PermissionResponse> determineExistingPermissions() const;

    // Throws PermissionError for automation without an application name.
    std::unique_ptr<PermissionProvider> providerFor(PermissionTarget type,
                                                    const std::optional<QString>& targetAppName) const;
    void continuePermissionWith(const PermissionProvider& provider, Handler handler) const;

private:
    void askFor(PermissionTarget type, bool prompt, Handler handler) const;
};

} // namespace mbw
