#pragma once
// The two audio-server snippets that create the capture sink at each server start, made from the one sink
// definition. The build writes them into the package; the helper tool copies them into the servers' drop-in folders.

#include <string>

namespace mbw {

// For PulseAudio's /etc/pulse/default.pa.d/ (read only from files ending in ".pa").
inline constexpr char kPulseAudioSnippetName[] = "mbw-audio-capture.pa";
// For PipeWire's pulse server, /etc/pipewire/pipewire-pulse.conf.d/ (files ending in ".conf").
inline constexpr char kPipeWirePulseSnippetName[] = "mbw-audio-capture.conf";

std::string pulseAudioSnippet();
// A `pulse.cmd` entry with the flag "nofail": a sink that cannot be made does not stop the server.
std::string pipeWirePulseSnippet();

} // namespace mbw
