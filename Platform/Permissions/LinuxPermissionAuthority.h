#pragma once
// Permissions the Linux way: a permission is granted exactly when this process can open what the capture needs.
//   camera      authorized when a video device file ("video" and digits, in the device folder) opens for reading
//               and writing; denied when such files exist but none opens; not determined when there is none.
//   microphone  authorized when a connection to the audio server (libpulse: PulseAudio or PipeWire's pulse
//               service) succeeds; denied when the server refuses this client; not determined when there is no
//               server to ask (none runs, the address leads nowhere, or none answered in time): a missing server
//               is no refusal, and the microphone may come with one started later.
//   screen      recordable when an X11 connection offers the Composite and MIT-SHM extensions.
//   automation  always authorized, and nothing is run: no script, no message to the other application.
// A request for capture access has no question to ask the user: it probes again on the global queue and reports
// whether the capture can be opened now (so a camera plugged in since the first reading is granted, and a folder
// with no camera at all, or a microphone without an audio server, is refused while the status stays not
// determined).

#include "Platform/Permissions/PermissionAuthority.h"

#include <QByteArray>

#include <chrono>

namespace platform {

class LinuxPermissionAuthority final : public PermissionAuthority {
public:
    struct Options {
        // Where the video device files are.
        QString deviceFolder = QStringLiteral("/dev");
        // The X11 display; absent: DISPLAY.
        std::optional<QByteArray> display;
        // The audio server; absent: libpulse's own choice (PULSE_SERVER, its client configuration, the session's
        // server). A server is never started for the probe.
        std::optional<QByteArray> audioServer;
        // How long the audio server may take to accept the connection before it counts as unreachable.
        std::chrono::milliseconds audioServerTimeout{5000};
    };

    LinuxPermissionAuthority() = default;
    explicit LinuxPermissionAuthority(Options options) : options_(std::move(options)) {}

    int captureAuthorizationStatus(CaptureMediaType mediaType) override;
    void requestCaptureAccess(CaptureMediaType mediaType, AccessCompletion completion) override;
    bool canRecordScreen() override;
    AutomationAnswer probeAutomation(const QString& applicationName) override;

    const Options& options() const { return options_; }

    // The single rules, for callers that want one reading without an authority.
    static int cameraStatus(const QString& deviceFolder);
    static int microphoneStatus(const std::optional<QByteArray>& server, std::chrono::milliseconds timeout);
    static bool displayOffersCapture(const std::optional<QByteArray>& display);

private:
    Options options_;
};

} // namespace platform
