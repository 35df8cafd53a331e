#pragma once
// What a permission is for, with the words its alert uses, its picture and its settings page.

#include <QImage>
#include <QString>
#include <QUrl>

#include "Platform/Permissions/PrivacyHelp.h"

namespace mbw {

enum class PermissionTarget {
    microphone = 1,
    camera,
    screen,
    applescript, // automating another application
};

// Completes the explanatory alert's title ("... needs your permission to record <dialogWhat>").
QString dialogWhat(PermissionTarget target);
// Completes its message ("... access to <dialogPermissionDesc>").
QString dialogPermissionDesc(PermissionTarget target);

// The name of the target's picture among the library's images ("Types/Microphone" ...).
QString imageName(PermissionTarget target);
// The target's picture; the computer picture when the library has none of that name.
QImage image(PermissionTarget target);
// The library's picture of that name, else the computer picture.
QImage imageNamed(const QString& name);
// The desktop's computer icon, or the library's own when the icon theme has none (or there is no GUI).
QImage computerImage();

// The address of the target's privacy settings page, as the system names it. Opening it through the workspace
// (Trust::workspace()) shows how to grant the permission on Linux.
QString privacyPaneURLString(PermissionTarget target);
platform::PrivacyPane privacyPane(PermissionTarget target);
// Opens the target's settings page through Trust::workspace(); nothing when the address is no URL.
void openPreferences(PermissionTarget target);

const char* debugName(PermissionTarget target);

} // namespace mbw
