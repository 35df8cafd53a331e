#pragma once
// Microphones through the audio server: a record stream on the device's source, read as 32-bit float in the
// source's own rate and channel layout and handed on as AudioBuffers. Each running stream has its own connection
// and threaded main loop ("capture.pulse"), made when the stream starts and ended when it stops.
//
// The stream is not moved to another source when its source goes away. An unplugged microphone, or a server that
// goes away, interrupts it, and so does a stream that goes without samples for kStall though its source is not
// suspended; it connects again every kRevive, and once the source is back (replugged, the server restarted) the
// interruption ends and buffers flow on. A suspended source is an interruption too. Connecting again
// runs on a serial queue of the stream's own ("capture.pulse.revive").
//
// Buffers are timed by the stream's sample count, anchored to the host clock when each connection's stream starts:
// the first buffer of a recording is there from the start (a source that hands over seconds at a time included),
// buffers never overlap, and the time a source was away is a gap of its own length.

#include "Platform/Capture/CaptureSession.h"

#include <chrono>
#include <string>

namespace platform {

class PulseCaptureInput final : public CaptureDeviceInput, public std::enable_shared_from_this<PulseCaptureInput> {
public:
    // How long connecting and starting the record stream may take.
    static constexpr std::chrono::milliseconds kStartTimeout{3000};
    // The length of the buffers the server is asked for.
    static constexpr std::chrono::milliseconds kFragment{20};
    // How often a stream whose source went away tries to connect to it again, and how often a running one is
    // checked for samples.
    static constexpr std::chrono::milliseconds kRevive{300};
    // How long, beyond its source's latency, a running stream that is not suspended may go without samples before
    // it counts as lost and is connected again.
    static constexpr std::chrono::milliseconds kStall{2000};

    // `server` empty: the one the environment names (PULSE_SERVER, else the user's). The source is the device's
    // path.
    PulseCaptureInput(CaptureDevicePtr device, std::string server = {},
                      std::chrono::milliseconds timeout = kStartTimeout);

    std::vector<CaptureDeviceFormat> formats() const override { return {}; }
    std::optional<CaptureDeviceFormat> activeFormat() const override { return std::nullopt; }
    MediaTime activeMinFrameDuration() const override { return MediaTime(); }
    std::optional<MediaTime> setActiveMinFrameDuration(MediaTime duration, CaptureError* error) override;
    std::unique_ptr<CaptureStream> startStream(CaptureStreamSink sink, CaptureError* error) override;

private:
    class Stream;
    std::string server_;
    std::chrono::milliseconds timeout_;
};

} // namespace platform
