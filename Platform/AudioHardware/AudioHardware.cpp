#include "Platform/AudioHardware/AudioHardware.h"

#include "Platform/AudioHardware/PulseAudioHardware.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

namespace platform {

AudioServerKind audioServerKindForName(const std::string& serverName) {
    std::string name = serverName;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // PipeWire's pulse server calls itself PulseAudio too, and names PipeWire after it.
    if (name.find("pipewire") != std::string::npos)
        return AudioServerKind::pipeWire;
    if (name.find("pulseaudio") != std::string::npos)
        return AudioServerKind::pulseAudio;
    return AudioServerKind::unknown;
}

std::optional<std::string> audioChannelLabelName(std::uint32_t label) {
    using namespace AudioChannelLabelValue;
    switch (label) {
    case kLeft: return "Left";
    case kRight: return "Right";
    case kCenter: return "Center";
    case kLFEScreen: return "LFE Screen";
    case kLeftSurround: return "Left Surround";
    case kRightSurround: return "Right Surround";
    case kLeftCenter: return "Left Center";
    case kRightCenter: return "Right Center";
    case kCenterSurround: return "Center Surround";
    case kLeftSurroundDirect: return "Left Surround Direct";
    case kRightSurroundDirect: return "Right Surround Direct";
    case kTopCenterSurround: return "Top Center Surround";
    case kRearSurroundLeft: return "Rear Surround Left";
    case kRearSurroundRight: return "Rear Surround Right";
    case kMono: return "Mono";
    default: break;
    }
    if (label >= kDiscrete0 && label < kDiscrete0 + 0x10000u)
        return "Discrete " + std::to_string(label - kDiscrete0);
    return std::nullopt;
}

const std::vector<std::pair<std::string, std::string>>& captureDeviceNameTable() {
    // Never destroyed: the audio server's thread reads it while the process exits.
    static const auto* const table = new std::vector<std::pair<std::string, std::string>>{
        {"OveltaAudioEngine:0", "ovelta_audio_engine_0"},
        {"MBWAudioCapture:3", "mbw_audio_capture_3"},
    };
    return *table;
}

std::optional<std::string> serverNameForDeviceUID(const std::string& uid) {
    for (const auto& [tableUid, name] : captureDeviceNameTable())
        if (tableUid == uid)
            return name;
    if (uid.empty() || uid.find(':') != std::string::npos)
        return std::nullopt;
    // A server name that the table gives to a capture device belongs to that device's UID only.
    for (const auto& entry : captureDeviceNameTable())
        if (entry.second == uid)
            return std::nullopt;
    return uid;
}

std::string deviceUIDForServerName(const std::string& serverName) {
    for (const auto& [uid, name] : captureDeviceNameTable())
        if (name == serverName)
            return uid;
    return serverName;
}

// ---------------------------------------------------------------------------------------------------------------
// Listeners

namespace {

template <typename Listener>
struct ListenerEntry {
    // Let go when the listener ends: work already queued holds the entry, and the queue holds that work.
    std::mutex queueMutex;
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<DispatchQueue> currentQueue() {
        std::lock_guard lock(queueMutex);
        return queue;
    }
    // Held while the listener runs, so that cancelling waits for a call running elsewhere; recursive so that a
    // listener may end itself.
    std::recursive_mutex callMutex;
    bool active = true;
    int running = 0; // calls under way on the thread holding callMutex (a listener may end itself)
    Listener listener;

    // The listener and what it holds go on the thread that ends it (or, when it ends itself, once its call
    // returns): never on whichever thread happens to drop the last queued work, such as the server's.
    template <typename... Args>
    void call(const Args&... args) {
        Listener finished;
        {
            std::lock_guard lock(callMutex);
            if (!active)
                return;
            struct Depth {
                int& running;
                ~Depth() { --running; }
            } depth{++running};
            listener(args...);
            if (!active && running == 1)
                finished = std::move(listener);
        }
    }

    void end() {
        Listener finished;
        {
            std::lock_guard lock(callMutex);
            active = false;
            if (running == 0)
                finished = std::move(listener);
        }
        std::lock_guard queueLock(queueMutex);
        queue.reset();
    }
};

struct SystemEntry : ListenerEntry<AudioHardware::SystemListener> {};

struct DeviceEntry : ListenerEntry<AudioHardware::DeviceListener> {
    AudioDeviceId device = kNoAudioDevice;
};

} // namespace

struct AudioHardware::Listeners {
    std::mutex mutex;
    std::vector<std::shared_ptr<SystemEntry>> system;
    std::vector<std::shared_ptr<DeviceEntry>> devices;
};

std::shared_ptr<AudioHardware::Listeners> AudioHardware::makeListeners() { return std::make_shared<Listeners>(); }

AudioHardware::~AudioHardware() = default;

namespace {
std::mutex gSharedMutex;
std::shared_ptr<AudioHardware> gShared;
} // namespace

std::shared_ptr<AudioHardware> AudioHardware::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared)
        gShared = std::make_shared<PulseAudioHardware>();
    return gShared;
}

void AudioHardware::setShared(std::shared_ptr<AudioHardware> hardware) {
    std::shared_ptr<AudioHardware> previous;
    {
        std::lock_guard lock(gSharedMutex);
        previous = std::exchange(gShared, std::move(hardware));
    }
    // `previous` goes here, outside the lock: a backend's tear-down may wait for its own thread.
}

// Ends a listener: no new call starts, and one running elsewhere is waited for.
#define MBW_LISTENER_TOKEN(listeners, entry, list)                                                               \
    AnyCancellable([weakListeners = std::weak_ptr<Listeners>(listeners), entry] {                              \
        if (const auto strong = weakListeners.lock()) {                                                          \
            std::lock_guard lock(strong->mutex);                                                                 \
            auto& entries = strong->list;                                                                        \
            entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());                    \
        }                                                                                                        \
        entry->end();                                                                                            \
    })

AnyCancellable AudioHardware::addSystemListener(std::shared_ptr<DispatchQueue> queue, SystemListener listener) {
    auto entry = std::make_shared<SystemEntry>();
    entry->queue = std::move(queue);
    entry->listener = std::move(listener);
    {
        std::lock_guard lock(listeners_->mutex);
        listeners_->system.push_back(entry);
    }
    return MBW_LISTENER_TOKEN(listeners_, entry, system);
}

AnyCancellable AudioHardware::addDeviceListener(AudioDeviceId device, std::shared_ptr<DispatchQueue> queue,
                                                DeviceListener listener) {
    auto entry = std::make_shared<DeviceEntry>();
    entry->queue = std::move(queue);
    entry->device = device;
    entry->listener = std::move(listener);
    {
        std::lock_guard lock(listeners_->mutex);
        listeners_->devices.push_back(entry);
    }
    return MBW_LISTENER_TOKEN(listeners_, entry, devices);
}

void AudioHardware::notifySystem(AudioSystemEvent event) {
    std::vector<std::shared_ptr<SystemEntry>> entries;
    {
        std::lock_guard lock(listeners_->mutex);
        entries = listeners_->system;
    }
    for (const auto& entry : entries) {
        const auto queue = entry->currentQueue();
        if (!queue)
            continue;
        queue->async([entry, event] { entry->call(event); });
    }
}

void AudioHardware::notifyDevice(AudioDeviceId device, std::vector<AudioPropertyAddress> changes) {
    if (changes.empty())
        return;
    std::vector<std::shared_ptr<DeviceEntry>> entries;
    {
        std::lock_guard lock(listeners_->mutex);
        for (const auto& entry : listeners_->devices)
            if (entry->device == device)
                entries.push_back(entry);
    }
    auto shared = std::make_shared<const std::vector<AudioPropertyAddress>>(std::move(changes));
    for (const auto& entry : entries) {
        const auto queue = entry->currentQueue();
        if (!queue)
            continue;
        queue->async([entry, shared] { entry->call(*shared); });
    }
}

} // namespace platform
