/*
 * Reads permission states through short-lived providers, asks where a state is undecided and
 * reports the outcome to a handler. The asking methods come down to continuePermissionWith, which
 * answers at once from a decided status and otherwise passes the question to the provider. A
 * prompt is added by wrapping the handler before the request starts, so the asking code never
 * deals with alerts. The two determining methods instead return what they read, and start the
 * platform's question for an undecided capture device without waiting for it.
 */
#include "MBWShared2/Permissions/AskPermission.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Apps/BundleExtensions.h"

#include <algorithm>

namespace mbw {

namespace {

using platform::CaptureMediaType;

void report(const AskPermission::Handler& handler, AskAuthorizationStatus before, AskAuthorizationStatus after,
            const std::optional<PermissionError>& error) {
    // Calling an empty std::function throws std::bad_function_call, so this test is what lets
    // callers pass no handler.
    if (handler)
        handler(before, after, error);
}

AskAuthorizationStatus platformStatus(CaptureMediaType mediaType) {
    return askAuthorizationStatusFromPlatform(platform::PermissionAuthority::current()->captureAuthorizationStatus(
        mediaType));
}

// What a refused request leaves. A microphone whose status still reads not determined had nothing to grant it (on
// Linux: no audio server, which the recording panel tells; the capture comes with a server started later), so it
// stays not determined and shows no alert; one that reads authorized now got its server after the request looked
// (one starting, or answering late), and nothing was refused. A refused camera is a refusal even then: its alert
// says how to connect or grant one.
AskAuthorizationStatus statusAfterRefusal(CaptureMediaType mediaType) {
    if (mediaType != CaptureMediaType::audio)
        return AskAuthorizationStatus::denied;
    return platformStatus(mediaType);
}

} // namespace

// Builds the provider with the status already read, so the result is a snapshot that does not
// follow later changes. The application name matters for automation alone; the other targets
// ignore it.
std::unique_ptr<PermissionProvider> AskPermission::providerFor(PermissionTarget type,
                                                               const std::optional<QString>& targetAppName) const {
    switch (type) {
    case PermissionTarget::microphone:
        return std::make_unique<AVFoundationPermission>(platformStatus(CaptureMediaType::audio),
                                                        CaptureMediaType::audio);
    case PermissionTarget::camera:
        return std::make_unique<AVFoundationPermission>(platformStatus(CaptureMediaType::video),
                                                        CaptureMediaType::video);
    case PermissionTarget::screen:
        return std::make_unique<ScreenPermissions>();
    case PermissionTarget::applescript:
        if (!targetAppName)
            throw PermissionError(PermissionError::Case::noTargetNameSpecified);
        return std::make_unique<ApplescriptPermissions>(*targetAppName);
    }
    // Reached when the value is none of the enumerators; the caller then gets the same error as
    // for a missing application name.
    throw PermissionError(PermissionError::Case::noTargetNameSpecified);
}

void AskPermission::continuePermissionWith(const PermissionProvider& provider, Handler handler) const {
    const AskAuthorizationStatus status = provider.authorizationStatus();
    // Screen and automation providers hold authorized or denied from their construction on, so
    // they end here and the handler runs before this returns. Only a camera or microphone can go
    // on to the question below.
    if (status != AskAuthorizationStatus::notDetermined) {
        report(handler, status, status, std::nullopt);
        return;
    }
    // The provider may be gone when the answer comes: what a refusal is read from goes by value.
    std::optional<CaptureMediaType> capture;
    // The cast gives null for the other providers, which leaves `capture` empty, and a refusal
    // then counts as plain denied.
    if (const auto* device = dynamic_cast<const AVFoundationPermission*>(&provider))
        capture = device->mediaType();
    provider.requestPermission([handler = std::move(handler), capture](bool granted) {
        // A refused camera reports (notDetermined, denied). A refused microphone reports whatever
        // its status reads now: (notDetermined, notDetermined) when there was still nothing to
        // grant it.
        const AskAuthorizationStatus after = granted  ? AskAuthorizationStatus::authorized
                                             : capture ? statusAfterRefusal(*capture)
                                                       : AskAuthorizationStatus::denied;
        report(handler, AskAuthorizationStatus::notDetermined, after, std::nullopt);
    });
}

void AskPermission::requestPermissionFor(PermissionTarget type, Handler handler) const {
    std::unique_ptr<PermissionProvider> provider;
    try {
        // Without a name, automation throws here before any probe has run, and the handler
        // receives the error instead of the exception reaching the caller.
        provider = providerFor(type, std::nullopt);
    } catch (const PermissionError& error) {
        report(handler, AskAuthorizationStatus::notDetermined, AskAuthorizationStatus::notDetermined, error);
        return;
    }
    // The provider is destroyed when this method returns, possibly before the answer comes, so the
    // completion must hold nothing that points into it.
    continuePermissionWith(*provider, std::move(handler));
}

void AskPermission::requestPermissionForApplescript(const QString& targetAppName, Handler handler) const {
    // Constructing the temporary runs the probe, so the status is decided and the handler is
    // called before this returns.
    continuePermissionWith(ApplescriptPermissions(targetAppName), std::move(handler));
}

void AskPermission::askFor(PermissionTarget type, bool prompt, Handler handler) const {
    // Wrapping has to come before the request, because a decided status is reported during the
    // call itself.
    if (prompt)
        handler = wrapWithPrompt(type, std::move(handler));
    requestPermissionFor(type, std::move(handler));
}

void AskPermission::askPermissionForAudio(bool prompt, Handler handler) const {
    askFor(PermissionTarget::microphone, prompt, std::move(handler));
}

void AskPermission::askPermissionForCamera(bool prompt, Handler handler) const {
    askFor(PermissionTarget::camera, prompt, std::move(handler));
}

void AskPermission::askPermissionForScreen(bool prompt, Handler handler) const {
    askFor(PermissionTarget::screen, prompt, std::move(handler));
}

void AskPermission::askPermissionForDevice(bool prompt, const std::vector<CaptureMediaType>& deviceMediaTypes,
                                           Handler handler) const {
    // A device that carries both kinds is asked for as a camera only; an empty list asks for the
    // microphone.
    const bool video = std::find(deviceMediaTypes.begin(), deviceMediaTypes.end(), CaptureMediaType::video) !=
                       deviceMediaTypes.end();
    askFor(video ? PermissionTarget::camera : PermissionTarget::microphone, prompt, std::move(handler));
}

void AskPermission::applescriptAskPermission(bool prompt, const QString& targetApp, Handler handler) const {
    // Wraps here rather than through askFor, which has no way to pass the application name on and
    // would end in noTargetNameSpecified.
    if (prompt)
        handler = wrapWithPrompt(PermissionTarget::applescript, std::move(handler));
    continuePermissionWith(ApplescriptPermissions(targetApp), std::move(handler));
}

AskPermission::Handler AskPermission::usingAlertDialog(const QString& title, const QString& message, Handler handler,
                                                       std::function<void()> privacyButton) const {
    // The closure owns copies of the texts and both callbacks and does not capture the service, so
    // it can outlive the AskPermission that made it.
    return [title, message, handler = std::move(handler), privacyButton = std::move(privacyButton)](
               AskAuthorizationStatus before, AskAuthorizationStatus after, std::optional<PermissionError> error) {
        // A missing application name also arrives as notDetermined, so its error is passed on
        // without an alert.
        if (after == AskAuthorizationStatus::authorized || after == AskAuthorizationStatus::notDetermined) {
            report(handler, before, after, error);
            return;
        }
        Alert alert;
        alert.messageText = title;
        alert.informativeText = message;
        alert.style = AlertStyle::warning;
        // The order is tied to the response test below: "Privacy Settings" has to stay second to
        // match kAlertSecondButtonReturn.
        alert.buttons = {QStringLiteral("OK"), QStringLiteral("Privacy Settings")};
        // Shown on the main thread; an answer that came on the platform's queue continues there.
        AlertPresenter::current()->present(std::move(alert), [=](AlertResult result) {
            // The settings action runs before the report, and both buttons end in the report, so
            // the handler gets its outcome whichever was pressed.
            if (result.response == kAlertSecondButtonReturn && privacyButton)
                privacyButton();
            report(handler, before, after, error);
        });
    };
}

AskPermission::Handler AskPermission::wrapWithPrompt(PermissionTarget type, Handler handler) const {
    const QString app = BundleExtensions::applicationName();
    // For an application called Demo and the microphone, the title reads "Demo needs your
    // permission to record audio". The settings callback captures the target by value, since it
    // runs after this has returned.
    return usingAlertDialog(app + QStringLiteral(" needs your permission to record ") + dialogWhat(type),
                            QStringLiteral("To give ") + app + QStringLiteral(" access to ") +
                                dialogPermissionDesc(type) +
                                QStringLiteral(" on Linux, choose \"Privacy Settings\": it explains how."),
                            std::move(handler), [type] { openPreferences(type); });
}

// Automation has no name to give here, so its response stays notDetermined and carries the error.
AskPermission::PermissionResponse AskPermission::determinePermissionsFor(PermissionTarget type) const {
    PermissionResponse response(type, AskAuthorizationStatus::notDetermined);
    std::unique_ptr<PermissionProvider> provider;
    try {
        provider = providerFor(type, std::nullopt);
    } catch (const PermissionError& error) {
        response.error = error;
        return response;
    }
    // As going on with the provider: a decided status is the answer; an undecided one starts the platform's
    // question, whose answer comes after this returned and has nowhere to go.
    response.result = provider->authorizationStatus();
    if (response.result == AskAuthorizationStatus::notDetermined)
        provider->requestPermission([](bool) {});
    return response;
}

// Reading has a side effect: an undecided camera or microphone is also asked for. With an
// undecided camera listed before the microphone, the camera's question starts, the result is false
// and the microphone is not read. Automation in the list makes the result false, as its response
// carries an error.
bool AskPermission::isGranted(const std::vector<PermissionTarget>& types) {
    const AskPermission service;
    return std::all_of(types.begin(), types.end(),
                       [&](PermissionTarget type) { return service.determinePermissionsFor(type).granted(); });
}

std::vector<AskPermission::PermissionResponse> AskPermission::determineExistingPermissions() const {
    std::vector<PermissionResponse> responses;
    // The screen probe gives authorized or denied, so this entry is always present and the result
    // holds one to three responses.
    responses.emplace_back(PermissionTarget::screen, ScreenPermissions().authorizationStatus());
    const std::pair<PermissionTarget, CaptureMediaType> captures[] = {
        {PermissionTarget::camera, CaptureMediaType::video},
        {PermissionTarget::microphone, CaptureMediaType::audio},
    };
    for (const auto& [target, mediaType] : captures) {
        // With the camera authorized and the microphone undecided, the result is screen and
        // camera, and the microphone's question has been started.
        const AskAuthorizationStatus status = platformStatus(mediaType);
        if (status == AskAuthorizationStatus::notDetermined)
            platform::PermissionAuthority::current()->requestCaptureAccess(mediaType, [](bool) {});
        else
            responses.emplace_back(target, status);
    }
    return responses;
}

} // namespace mbw
