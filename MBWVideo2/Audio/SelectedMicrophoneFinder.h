#pragma once
// The selected microphone found when its device arrives after its identifier was set: a document read while no
// audio server ran (or while the microphone was unplugged) names a microphone whose device is absent, and the
// registry's announcement of it later (a server started, a source loaded, a device plugged in) is dispatched as
// MicrophoneArrived, so that whoever follows the states (the recording sessions, the movie writer's settings) gets
// the device as if it had been there all along.
//
//   subscriptions.insert(SelectedMicrophoneFinder::follow(
//       recordingSlice->statePublisher(),
//       [slice](const AudioRecordingActions& action) { slice->dispatch(action); }));
//
// Where the registry follows an audio server (AudioServerWatch), the microphone is also looked up when the server is
// said to run: a first connection announces none of its microphones, which a lookup made then lists, yet the
// state's own lookup may have been made earlier, while the server did not answer.
//
// The action is dispatched unnamed, so that a store taking only named steps (the application's) makes no undo step
// of it, and it changes nothing that is saved. A state published later without the device although it has arrived
// (an undo back to a state from before the arrival) is given it again, on a later turn of the main queue: never from
// inside the publication, which may be an undo under way.
//
// Threads: made, fed and cancelled on the main thread; the registry's events and status are taken on the main queue,
// and the lookup made there.

#include "MBWVideo2/Audio/AudioRecordingState.h"

#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/Publisher.h"

#include <functional>
#include <memory>

namespace mbw {

class SelectedMicrophoneFinder {
public:
    using Dispatch = std::function<void(const AudioRecordingActions& action)>;

    SelectedMicrophoneFinder() = delete;

    // Follows `states` (the current one at once, then each new one) and the registry's arrivals and departures
    // until the token is cancelled or dropped; nothing is dispatched after that. Main thread.
    static platform::AnyCancellable follow(
        platform::Publisher<AudioRecordingState> states, Dispatch dispatch,
        std::shared_ptr<platform::CaptureDeviceRegistry> registry = platform::CaptureDeviceRegistry::current());
};

} // namespace mbw
