#pragma once
// Microphones through the audio server: a record stream on the device's source, read as 32-bit float in the
// source's own rate and channel layout and handed on as AudioBuffers. Each running stream has its own connection
// and threaded main loop ("capture.pulse"), made when the stream starts and ended when it stops.
//
// The stream is not moved to another source when its source goes away. An unplugged microphone, or a server that
// goes away, interrupts it; it connects again every kRevive until the source is back (replugged, the server
// restarted). A suspended source interrupts it too. So does a stream that stalls: ready, its source not suspended,
// it brings no buffers, or only zeros though its server counts neither the source nor the stream as muted (asked
// when the zeros begin, and again whenever either changes), for kStall beyond its source's latency. A stalled stream is
// released at once, leaving the source to its server, and the source is looked at there every kRevive over the same
// connection until the stream is opened again: a source its server suspended (a stuck PipeWire node starts afresh
// only so, once no stream has held it for 5 s) is opened at once; one that other programs' streams hold (which keeps
// it from being suspended) after a pause of kReopenFirst, doubling up to kReopenLongest while each new stream stalls
// as well, kReopenFirst again once sound comes; one nothing holds once it has been so for kReopenLongest (a server
// that never suspends idle sources). The sink hears interrupted(true) once when the stream stops giving sound and
// interrupted(false) once when it gives sound again (after that sound was handed over), whatever the path; sound
// then flows on into the same sink. Connecting again and watching for stalls run on a serial queue of the stream's
// own ("capture.pulse.revive").
//
// The sink hears muted(true) when the server mutes the source or the stream (its samples are zeros then, which are no
// stall), and muted(false) when it no longer does: each change once, whatever connection it comes on; a stream that
// starts muted says so at once.
//
// Buffers are timed by the stream's sample count, anchored to the host clock when each connection's stream starts:
// the first buffer of a recording is there from the start (a source that hands over seconds at a time included),
// buffers never overlap, and the time a source was away or its stream released is a gap of its own length.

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
    // How long, beyond its source's latency, a running stream that is not suspended may go without sound (no
    // buffers, or zeros its source is not muted to give) before it counts as stalled.
    static constexpr std::chrono::milliseconds kStall{2000};
    // How long a stalled stream stays released before it is opened again while other programs hold its source, the
    // first time and at most; the longest is also how long it waits for a source nothing holds to be suspended. That
    // is longer than the servers wait before they suspend such a source (5 s), with room for a loaded machine, and no
    // longer: a microphone that gives exact zeros on purpose (a switch on the device that mutes it) loses at most
    // that much of its sound once it is switched on again.
    static constexpr std::chrono::milliseconds kReopenFirst{1000};
    static constexpr std::chrono::milliseconds kReopenLongest{8000};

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
