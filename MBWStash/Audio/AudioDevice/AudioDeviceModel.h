#pragma once
// The process-wide state of the device model, shared by its source files. Not for other folders.

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include <QString>

#include <map>
#include <mutex>
#include <string>

namespace mbw::stash::detail {

struct Model {
    std::recursive_mutex registryMutex;
    std::map<std::string, std::shared_ptr<AudioDevice>> registry; // guarded by registryMutex
    std::recursive_mutex deadMutex;
    std::map<std::string, std::shared_ptr<AudioDevice>> possiblyDead; // guarded by deadMutex
    std::mutex listenerTokensMutex; // every device's listener tokens

    std::mutex setupMutex; // guards the three below
    std::shared_ptr<platform::AudioHardware> hardware;
    std::shared_ptr<platform::DispatchQueue> queue;
    std::vector<platform::AnyCancellable> systemListeners;

    std::atomic<bool> useNewHALDriver{true};
    std::atomic<bool> usePropertiesCache{true};
    std::atomic<bool> disappearCaptureDriver{false};
};

Model& model();

inline constexpr const char* kProxyUID = "__MBW:defaultSystemOutputAudioDeviceUniqueID";

// printf arguments from text.
inline QByteArray utf8(const QString& text) { return text.toUtf8(); }

// Logs a device's revival and tells the main queue (kAudioDriverDeviceAliveAgain).
void announceRevival(const std::shared_ptr<AudioDevice>& device);

} // namespace mbw::stash::detail

// The audio layers' log lines: "app" (no category), "audio" (category 1), "debug" (category 4).
#define STASH_LOG_APP(level, ...) MBW_APP_LOG(level, __VA_ARGS__)
#define STASH_LOG_AUDIO(level, ...) MBW_APP_LOG_WITH(::mbw::stash::OldLogCategory::kAudio, level, __VA_ARGS__)
#define STASH_LOG_DEBUG(level, ...) MBW_APP_LOG_WITH(::mbw::stash::OldLogCategory::kDebug, level, __VA_ARGS__)
