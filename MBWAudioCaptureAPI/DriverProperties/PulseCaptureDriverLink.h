#pragma once
// The capture driver's properties answered by the audio server (libpulse), for the null sink that is the capture
// device:
// - state: "knownClient" (a client of the server carries the ping property), "recentPing" (a stamp in it is
//   under 5 s old), "playingMsg" (the sink's state and the streams playing into it) and "sampleRate" (the sink's);
// - ping: this link's own client gets the ping property with the current time (milliseconds since the epoch), so
//   that any other client of the server sees it for as long as this connection lasts;
// - application volumes: the streams playing into the sink with their application names and volumes. Setting
//   takes only streams of that sink: a list naming any other stream is refused whole, and nothing changes.
//
// The connection is made on first use and made again after it is lost. Calls wait for the server's answer at most
// `answerTimeout`, then fail with kNotRunning.
//
// Threads: any; one call at a time, which waits for the server (at most answerTimeout). libpulse runs its own
// loop thread ("pulse.driverlink") while the link lives.

#include "MBWAudioCaptureAPI/DriverProperties/CaptureDriverLink.h"

#include <chrono>
#include <memory>

namespace mbw {

// The client property the ping writes, and how long a ping stays recent.
inline constexpr char kDriverPingClientProperty[] = "mbw.capture.ping";
inline constexpr std::chrono::milliseconds kRecentPingAge{5000};

class PulseCaptureDriverLink final : public MBWCaptureDriverLink {
public:
    struct Options {
        // Empty: the session's server (PULSE_SERVER, or the default).
        std::string server;
        std::string clientName = "Ovelta Vidmixer driver link";
        std::chrono::milliseconds answerTimeout{5000};
    };

    PulseCaptureDriverLink();
    explicit PulseCaptureDriverLink(Options options);
    ~PulseCaptureDriverLink() override;
    PulseCaptureDriverLink(const PulseCaptureDriverLink&) = delete;
    PulseCaptureDriverLink& operator=(const PulseCaptureDriverLink&) = delete;

    QVariant propertyData(const std::string& serverName, std::uint32_t selector) override;
    void setPropertyData(const std::string& serverName, std::uint32_t selector, const QVariant& data) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mbw
