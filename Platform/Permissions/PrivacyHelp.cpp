/*
 * Maps a privacy pane to fixed English help: a title and a text that says how to give this program
 * access on Linux. Nothing is probed and no state is kept, so the answer depends on the pane alone
 * and not on whether access is missing at the moment. The advice mirrors what
 * LinuxPermissionAuthority tests, so a change to one of its rules needs the matching text changed
 * here.
 */
#include "Platform/Permissions/PrivacyHelp.h"

namespace platform {

// Each return fills title, then text; both are QString, so swapped values would still compile.
PrivacyHelp privacyHelp(PrivacyPane pane) {
    switch (pane) {
    // Covers two readings: denied, where video nodes exist but none opens, and not determined,
    // where there is no node.
    case PrivacyPane::camera:
        return {QStringLiteral("Camera access on Linux"),
                QStringLiteral(
                    "Cameras are opened through their video device files (/dev/video0, /dev/video1, ...). "
                    "Your user needs read and write access to them: usually by being a member of the \"video\" "
                    "group (for example \"sudo usermod -aG video $USER\", then log out and in again), or through "
                    "device permissions set by your administrator.\n\n"
                    "When no camera is found at all, check that it is connected.")};
    case PrivacyPane::microphone:
        return {QStringLiteral("Microphone access on Linux"),
                QStringLiteral(
                    "Microphones are recorded through the audio server of your session (PulseAudio, or PipeWire "
                    "with its PulseAudio service). Make sure it is running, for example with \"systemctl --user "
                    "start pipewire-pulse\" or \"pulseaudio --start\", and that PULSE_SERVER, when set, names it.")};
    case PrivacyPane::screenCapture:
        return {QStringLiteral("Screen recording on Linux"),
                QStringLiteral(
                    "Screens and windows are captured through an X11 display server with its Composite and "
                    "MIT-SHM extensions. Start the program in an X11 session, or under XWayland with DISPLAY set; "
                    "a session without X11 offers nothing to capture.")};
    case PrivacyPane::automation:
        return {QStringLiteral("Scripting on Linux"),
                QStringLiteral("Other applications are never controlled by scripts on Linux, so there is nothing "
                               "to allow.")};
    case PrivacyPane::sound:
        return {QStringLiteral("Sound settings"),
                QStringLiteral("Choose the input and output devices in your desktop's sound settings, or with a "
                               "mixer of the audio server such as pavucontrol.")};
    }
    // Reached only by a value that names no pane, such as 0, since the enumerators start at 1;
    // title and text are then both null strings.
    return {};
}

} // namespace platform
