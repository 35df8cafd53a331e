#pragma once
// Whether the audio server the microphones come from is there: a capability of a capture-device registry that
// follows one (LinuxCaptureDeviceRegistry), found by dynamic_cast. A registry without it says nothing about
// servers, and its callers take the server as running.
//
//   if (auto* watch = dynamic_cast<AudioServerWatch*>(registry.get()))
//       watch->audioServerStatus().sink([](AudioServerStatus status) { ... });

#include "Platform/Reactive/Publisher.h"

#include <cstdint>

namespace platform {

enum class AudioServerStatus : std::uint8_t {
    // Not followed: monitoring has not started, or its first connection has not ended yet.
    unknown = 1,
    // Connected, and the microphones present then were listed (the newly found ones announced before this).
    running = 2,
    // No server answered: none runs, or it went away. It is tried again every few seconds.
    missing = 3,
};

inline const char* debugName(AudioServerStatus status) {
    switch (status) {
    case AudioServerStatus::unknown:
        return "unknown";
    case AudioServerStatus::running:
        return "running";
    case AudioServerStatus::missing:
        return "missing";
    }
    return "?";
}

class AudioServerWatch {
public:
    virtual ~AudioServerWatch() = default;

    // The status now, at once on the subscriber's thread, then each change once, on the main thread.
    virtual Publisher<AudioServerStatus> audioServerStatus() = 0;
};

} // namespace platform
