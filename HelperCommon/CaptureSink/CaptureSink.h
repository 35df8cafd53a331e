#pragma once
// The capture device as the audio server holds it: a null sink whose monitor carries what applications play into
// it. Defined once here; the package's audio-server snippets and the client that loads the sink into its own server
// both take it from these values.

#include <string>

namespace mbw {

// The sink's name: the audio device model's server name for the UID kCaptureSinkUID.
inline constexpr char kCaptureSinkName[] = "mbw_audio_capture_3";
inline constexpr char kCaptureSinkDescription[] = "Ovelta Vidmixer App Audio";
inline constexpr int kCaptureSinkChannels = 2;
inline constexpr int kCaptureSinkRate = 48000;
// The sink property that carries the device's UID.
inline constexpr char kCaptureSinkUIDProperty[] = "mbw.device.uid";
inline constexpr char kCaptureSinkUID[] = "MBWAudioCapture:3";
inline constexpr char kCaptureSinkModule[] = "module-null-sink";

// The module's arguments, as both audio servers' module-argument parsers read them: the sink's properties sit in
// single quotes, each value with spaces or a colon in double quotes inside them. `monitor.channel-volumes=false`
// makes PipeWire's monitor of the sink ignore the sink's volume; PulseAudio keeps it as a plain property.
std::string captureSinkModuleArguments();

} // namespace mbw
