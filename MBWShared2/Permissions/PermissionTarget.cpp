/*
 * Maps a permission target to its alert words, picture name, settings address, privacy pane and
 * debug name. Each mapping is a separate switch with a fallback after it, so a new target needs a
 * case in every one of them, or it silently gets the fallback. The picture and the settings page
 * are then found from the mapped strings.
 */
#include "MBWShared2/Permissions/PermissionTarget.h"

#include "MBWShared2/Permissions/Trust.h"

namespace mbw {

// The text ends the alert's title, so it must read on after "permission to record "; automation
// gives "permission to record scripting".
QString dialogWhat(PermissionTarget target) {
    switch (target) {
    case PermissionTarget::microphone:
        return QStringLiteral("audio");
    case PermissionTarget::camera:
        return QStringLiteral("the camera");
    case PermissionTarget::screen:
        return QStringLiteral("the screen");
    case PermissionTarget::applescript:
        return QStringLiteral("scripting");
    }
    return {};
}

// The text stands in mid-sentence between "access to " and " on Linux", so it takes no capital,
// full stop or surrounding spaces.
QString dialogPermissionDesc(PermissionTarget target) {
    switch (target) {
    case PermissionTarget::microphone:
        return QStringLiteral("microphone");
    case PermissionTarget::camera:
        return QStringLiteral("the camera");
    case PermissionTarget::screen:
        return QStringLiteral("the screen");
    case PermissionTarget::applescript:
        return QStringLiteral("scripting to apps");
    }
    return {};
}

QString imageName(PermissionTarget target) {
    switch (target) {
    case PermissionTarget::microphone:
        return QStringLiteral("Types/Microphone");
    case PermissionTarget::camera:
        return QStringLiteral("Types/Device");
    case PermissionTarget::screen:
        return QStringLiteral("Types/Screen");
    case PermissionTarget::applescript:
        return QStringLiteral("Types/Scripting");
    }
    return {};
}

QImage image(PermissionTarget target) {
    return imageNamed(imageName(target));
}

// Must name the same page as privacyPane does for a target, as the two are separate switches that
// nothing keeps in step.
QString privacyPaneURLString(PermissionTarget target) {
    switch (target) {
    case PermissionTarget::microphone:
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    case PermissionTarget::camera:
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera");
    case PermissionTarget::screen:
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    case PermissionTarget::applescript:
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
    }
    return {};
}

platform::PrivacyPane privacyPane(PermissionTarget target) {
    switch (target) {
    case PermissionTarget::microphone:
        return platform::PrivacyPane::microphone;
    case PermissionTarget::camera:
        return platform::PrivacyPane::camera;
    case PermissionTarget::screen:
        return platform::PrivacyPane::screenCapture;
    case PermissionTarget::applescript:
        return platform::PrivacyPane::automation;
    }
    // No target maps to the sound pane; it serves only values outside the enumerators, where the
    // text mappings return an empty string.
    return platform::PrivacyPane::sound;
}

void openPreferences(PermissionTarget target) {
    // A value outside the enumerators yields an empty address, for which nothing is opened.
    Trust::openURLString(privacyPaneURLString(target));
}

const char* debugName(PermissionTarget target) {
    switch (target) {
    case PermissionTarget::microphone:
        return "microphone";
    case PermissionTarget::camera:
        return "camera";
    case PermissionTarget::screen:
        return "screen";
    case PermissionTarget::applescript:
        return "applescript";
    }
    return "?";
}

} // namespace mbw
