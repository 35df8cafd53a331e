#include "MBWVideo2/Audio/SelectedMicrophoneFinder.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Capture/AudioServerWatch.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/CancellableSet.h"

#include <map>
#include <optional>

namespace mbw {

namespace {

// Main thread only, like everything it is fed.
struct Finder : std::enable_shared_from_this<Finder> {
    Finder(SelectedMicrophoneFinder::Dispatch dispatch, std::weak_ptr<platform::CaptureDeviceRegistry> registry)
        : dispatch(std::move(dispatch)), registry(std::move(registry)) {}

    // The arrived device the state still lacks; null when it lacks none (or none has arrived).
    AVCaptureDevicePtr missingFrom(const AudioRecordingState& state) const {
        const std::optional<QString>& id = state.selectedMicrophoneID();
        if (state.selectedMicrophone() || !id)
            return nullptr;
        const auto found = arrived.find(*id);
        return found == arrived.end() ? nullptr : found->second;
    }

    void give(const AVCaptureDevicePtr& device) {
        if (cancelled || !device)
            return;
        V2Logging::monitoring()->info("The selected microphone {} arrived", device->uniqueID());
        dispatch(MicrophoneArrived{device});
    }

    void deviceChanged(const platform::CaptureDeviceEvent& change) {
        MBW_ASSERT_MAIN_QUEUE();
        if (cancelled || !change.device)
            return;
        if (change.kind == platform::CaptureDeviceEvent::Kind::Disconnected) {
            arrived.erase(change.device->uniqueID());
            return;
        }
        arrived[change.device->uniqueID()] = change.device;
        if (current && missingFrom(*current) == change.device)
            give(change.device);
    }

    // The server runs: the microphones a first connection finds are not announced (a lookup then lists them), so
    // a state still lacking its microphone looks it up. After the announcements of the same connection, which come
    // first on the main queue.
    void serverRuns() {
        MBW_ASSERT_MAIN_QUEUE();
        if (cancelled || !current || current->selectedMicrophone())
            return;
        const std::optional<QString>& id = current->selectedMicrophoneID();
        if (!id || id->isEmpty() || arrived.count(*id))
            return;
        const auto devices = registry.lock();
        AVCaptureDevicePtr device = devices ? devices->deviceWithUniqueID(*id) : nullptr;
        if (!device)
            return;
        arrived[*id] = device;
        give(device);
    }

    void stateChanged(const AudioRecordingState& state) {
        MBW_ASSERT_MAIN_QUEUE();
        current = state;
        if (!missingFrom(state) || waiting)
            return;
        // Not from inside the publication: it may be an undo, whose states must not take new steps.
        waiting = true;
        platform::DispatchQueue::main()->async([weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self)
                return;
            self->waiting = false;
            // The state of this turn, which may have found its microphone meanwhile.
            if (self->current)
                self->give(self->missingFrom(*self->current));
        });
    }

    const SelectedMicrophoneFinder::Dispatch dispatch;
    const std::weak_ptr<platform::CaptureDeviceRegistry> registry;
    std::optional<AudioRecordingState> current;
    // The microphones announced since the finder started and not gone since, by unique id.
    std::map<QString, AVCaptureDevicePtr> arrived;
    bool waiting = false;
    bool cancelled = false;
    platform::CancellableSet subscriptions;
};

} // namespace

platform::AnyCancellable SelectedMicrophoneFinder::follow(platform::Publisher<AudioRecordingState> states,
                                                          Dispatch dispatch,
                                                          std::shared_ptr<platform::CaptureDeviceRegistry> registry) {
    MBW_ASSERT_MAIN_QUEUE();
    auto finder = std::make_shared<Finder>(std::move(dispatch), registry);
    const std::weak_ptr<Finder> weak = finder;
    if (registry) {
        finder->subscriptions.insert(registry->events()
                                         .receiveOn(platform::DispatchQueue::main())
                                         .sink([weak](const platform::CaptureDeviceEvent& change) {
                                             if (const auto self = weak.lock())
                                                 self->deviceChanged(change);
                                         }));
    }
    // Through the main queue too, so that a connection's announcements come before its word that the server runs.
    if (auto* watch = dynamic_cast<platform::AudioServerWatch*>(registry.get())) {
        finder->subscriptions.insert(watch->audioServerStatus()
                                         .receiveOn(platform::DispatchQueue::main())
                                         .sink([weak](platform::AudioServerStatus status) {
                                             const auto self = weak.lock();
                                             if (self && status == platform::AudioServerStatus::running)
                                                 self->serverRuns();
                                         }));
    }
    finder->subscriptions.insert(states.sink([weak](const AudioRecordingState& state) {
        if (const auto self = weak.lock())
            self->stateChanged(state);
    }));
    return platform::AnyCancellable([finder] {
        finder->cancelled = true;
        finder->subscriptions.clear();
    });
}

} // namespace mbw
