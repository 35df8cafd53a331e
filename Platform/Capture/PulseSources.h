#pragma once
// Microphones as the audio server's sources (PulseAudio, or PipeWire's pulse server). Monitor sources (the sound
// going out of a sink) are no microphones and are left out. No state; any thread.

#include "Platform/Capture/CaptureDevice.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace platform {

struct PulseSourceInfo {
    QString name;        // the source name, stable for a card: "alsa_input.usb-Maker_Mic_0001-00.mono-fallback"
    QString description; // the name people see
    bool isMonitor = false;
    QString bus;         // device.bus: "pci", "usb", "bluetooth" ...; empty for virtual sources
    QString formFactor;  // device.form_factor: "internal", "webcam", "microphone" ...
    QString productID;   // device.vendor.id ":" device.product.id, when both are known

    friend bool operator==(const PulseSourceInfo&, const PulseSourceInfo&) = default;
};

class PulseSources {
public:
    PulseSources() = delete;

    // How long one look at the server may take before it counts as no answer.
    static constexpr std::chrono::milliseconds kTimeout{2000};

    // Every source of the server the environment names (PULSE_SERVER, else the user's), monitors included, in
    // the server's order. Absent when there is no server. A server that has not finished its answer within
    // `timeout` (one that takes the connection and stays silent, say) is given up with a warning on the
    // "platform.capture.pulse" category: the sources it listed by then, absent when none. Never starts a server.
    static std::optional<std::vector<PulseSourceInfo>> sources(std::chrono::milliseconds timeout = kTimeout);

    // The microphones: sources() without monitors, described. Empty when there is no server.
    static std::vector<CaptureDeviceDescription> microphones(std::chrono::milliseconds timeout = kTimeout);

    // The description of one source; absent for a monitor source.
    static std::optional<CaptureDeviceDescription> describe(const PulseSourceInfo& source);

    // "pulse:" followed by the source name.
    static QString uniqueID(const QString& sourceName);
};

} // namespace platform
