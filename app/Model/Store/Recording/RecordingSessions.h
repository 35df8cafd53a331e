#pragma once
// The microphone side of recording: one capturer on the microphone chosen in the audio-recording settings, its
// level fed to the recording panel's meter every 0.05 s, and, while a recording runs, its buffers handed to the
// buffer sink (the recording writer).
//
//   auto sessions = RecordingSessions::create(*store->streamStateAndActions(), recordingSlice(store), writer);
//   sessions->listenForMicrophoneBuffers();          // start of a recording
//   sessions->stopListeningForMicrophoneBuffers();   // its end
//
// The capturer is made again only when the selected microphone changes (another identifier, or its device came
// or went): a change of the preview device or of application audio leaves a running recording alone. While a
// recording runs, the buffer subscription follows the current capturer: a new microphone's capturer takes over
// when its first buffer arrives, and the one it replaces delivers until then, so a change leaves no gap.
//
// A source may hand over its sound ahead of the clock (seconds at a time, during an earlier recording or none): a
// recording that starts listening gets first what the current capturer was given that reaches past the host
// clock's now, so that its movie has the sound from its first frame.
//
// Threads: the selection subscription, the meter timer, capturer changes and both listening operations run on
// the main thread; buffers reach the sink on the delivering capturer's sample queue. The hand-over to a new
// capturer hops to the main queue, where capturers are made and released.

#include "app/Model/Store/Recording/BufferSink.h"

#include "MBWVideo2/Audio/AudioRecordingState.h"
#include "MBWVideo2/Capture/Devices/AudioDeviceCapturer.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Model/Store/UndoableObservableViewModel.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"

#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/Publisher.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mbw {

class RecordingSessions : public std::enable_shared_from_this<RecordingSessions> {
    struct Key {};

public:
    // The meter's period.
    static constexpr std::chrono::milliseconds kMeterPeriod{50};

    // Makes the capturer of a microphone stream; null when none can be made.
    using CapturerMaker = std::function<std::shared_ptr<AudioDeviceCapturer>(std::shared_ptr<BaseStreamImpl>)>;

    // Over the store: capturers follow its states; the selection comes from the audio-recording slice.
    template <StreamStateTruth State>
    static std::shared_ptr<RecordingSessions>
    create(const StreamStateAndActions<State>& store,
           const std::shared_ptr<UndoableObservableViewModel<AudioRecordingActions, AudioRecordingState>>& recordingSlice,
           std::weak_ptr<BufferSink> bufferSink) {
        CapturerMaker maker = [provider = store.provider](std::shared_ptr<BaseStreamImpl> mic) {
            return AudioDeviceCapturer::make(provider, std::move(mic));
        };
        return create(recordingSlice->statePublisher(), std::move(maker), std::move(bufferSink));
    }
    // Over any source of audio-recording states (the current one at once, then every new one).
    static std::shared_ptr<RecordingSessions> create(platform::Publisher<AudioRecordingState> recordingStates,
                                                     CapturerMaker makeCapturer, std::weak_ptr<BufferSink> bufferSink);

    RecordingSessions(Key, CapturerMaker makeCapturer, std::weak_ptr<BufferSink> bufferSink);
    ~RecordingSessions();
    RecordingSessions(const RecordingSessions&) = delete;
    RecordingSessions& operator=(const RecordingSessions&) = delete;

    // Opens a capturer on the stream's device, or (no stream, no device) logs that there is none and keeps none.
    // While listening, the buffers move over to it. Main thread.
    void setupMicrophoneCapturer(const std::shared_ptr<AVFAudioCaptureDeviceStream>& mic);
    // From now on the current capturer's buffers go to the sink, whatever capturer that becomes. Main thread.
    void listenForMicrophoneBuffers();
    // No more buffers reach the sink once this returns. Main thread.
    void stopListeningForMicrophoneBuffers();

    // Main thread.
    const std::shared_ptr<AudioDeviceCapturer>& microphoneCapturer() const { return microphoneCapturer_; }
    bool isListening() const { return listening_; }

private:
    void start(platform::Publisher<AudioRecordingState> recordingStates);
    void microphoneSelected(const AudioRecordingState& state);
    void meterTick();
    // Ends every buffer subscription and lets a capturer waiting to be replaced go.
    void stopBuffers();
    // Subscribes the sink to `capturer`; a hand-over pending ends when its first buffer comes.
    void subscribeBuffers(const std::shared_ptr<AudioDeviceCapturer>& capturer);
    void takeOver(std::uint64_t generation);
    // Hands the current capturer's buffers that reach past the clock to the sink.
    void handOverAhead();

    CapturerMaker makeCapturer_;
    std::weak_ptr<BufferSink> bufferSink_;
    platform::CancellableSet subscriptions_;
    std::shared_ptr<platform::TimerSource> meterTimer_;
    std::optional<AudioRecordingState> lastState_;
    std::shared_ptr<AudioDeviceCapturer> microphoneCapturer_;
    bool deviceHasChanged_ = false;

    // The recording's buffer subscription, and the one it replaces with its capturer until the new capturer's
    // first buffer. `generation_` names the newest subscription; a hand-over for an older one is ignored.
    bool listening_ = false;
    std::uint64_t generation_ = 0;
    platform::AnyCancellable bufferSubscription_;
    platform::AnyCancellable previousBufferSubscription_;
    std::shared_ptr<AudioDeviceCapturer> previousCapturer_;
};

} // namespace mbw
